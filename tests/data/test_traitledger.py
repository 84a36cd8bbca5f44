import itertools
import json
import pathlib
import pickle

import numpy as np
import pytest

from veltora.data.traitledger import DataTraitledger, Feature
from veltora.utils.constants import CATEGORICAL as C
from veltora.utils.constants import CLASSIFICATION as K
from veltora.utils.constants import NUMERICAL as N
from veltora.utils.constants import REGRESSION as R

ARG_TYPE = "Argument '{}' has incorrect type (expected {}, got {})"
ROLES = ["target", "sample_weight", "prediction", "prediction_proba"]
SETTERS = {
    "target": "set_target_feature",
    "sample_weight": "set_sample_weight",
    "prediction": "set_prediction",
    "prediction_proba": "set_prediction_proba",
}
DICT_KEYS = ["name", "description", "tags", "version", "features", "feature_names", "feature_types", "train_idx",
             "test_idx", "inactive_sample_idx", "inactive_sample_idx_train", "inactive_sample_idx_test", "task_type"]


def conflict(held, new):
    return (f"This feature is already assigned to be {held}.Please reset {held} to be None or another feature "
            f"before setting it as {new} feature.")


def flags(meta):
    return {n: meta.get_feature(n).to_dict() for n in meta.all_feature_names}


@pytest.fixture
def abwy():
    return DataTraitledger(name="d", feature_names=["a", "b", "w", "y"], feature_types=[N, C, N, N], task_type="x")


@pytest.fixture
def roles():
    """One column per role (t, s, p, q) beside two inputs (a, b)."""
    m = DataTraitledger(feature_names=["a", "b", "s", "p", "q", "t"], feature_types=[N, C, N, N, N, C])
    m.set_sample_weight("s")
    m.set_prediction("p")
    m.set_prediction_proba("q")
    return m


def entry(i, name, type_=N, **flags_):
    d = {"id": i, "name": name, "type": type_, "active": True, "target": False, "sample_weight": False,
         "prediction": False, "prediction_proba": False}
    d.update(flags_)
    return d


# ----------------------------------------------------------------------------------------------------
# The road


def test_what_must_hold():
    f = Feature(0, "age", N)
    assert f.is_feature() is True and f._Feature__name == "age"
    assert f.to_dict() == {"id": 0, "name": "age", "type": N, "active": True, "target": False,
                           "sample_weight": False, "prediction": False, "prediction_proba": False}
    assert Feature(**f.to_dict(light=False)).to_dict(light=False) == f.to_dict(light=False)
    m = DataTraitledger(name="d", feature_names=["a", "b", "w", "y"], feature_types=[N, C, N, N], task_type="x")
    assert m.task_type == R and m.target_feature_name == "y" and m.target_feature_index == 3
    assert m.feature_names == ["a", "b", "w"] and m.all_feature_names == ["a", "b", "w", "y"]
    m.set_sample_weight("w")
    assert m.sample_weight_index == 2 and m.feature_names == ["a", "b"]
    m.set_target_feature("b")
    assert m.task_type == K and m.feature_names == ["a", "y"]
    before = m.to_dict()
    try:
        m.set_target_feature("zz")
    except ValueError:
        pass
    assert m.to_dict() == before and m.target_feature_name == "b"


def _set_name(m):
    m.name = "x"


@pytest.mark.parametrize("call, exc, message", [
    (lambda m, f: Feature(True, "x", N), TypeError, ARG_TYPE.format("id", "int", "bool")),
    (lambda m, f: f.set_type("ordinal"), ValueError, "Invalid feature type, must be numerical or categorical"),
    (lambda m, f: DataTraitledger(), TypeError, ARG_TYPE.format("feature_names", "list", "NoneType")),
    (lambda m, f: m.set_sample_weight("y"), ValueError, conflict("target", "sample_weight")),
    (lambda m, f: m.set_inactive_features(["y"]), RuntimeError, "Cannot set target feature as inactive features"),
    (lambda m, f: m.get_feature("zz"), ValueError, "Invalid feature name"),
    (lambda m, f: _set_name(m), AttributeError, None),
], ids=["id-bool", "set_type", "no-args", "conflict", "inactive-target", "get_feature", "assign"])
def test_error_texts(abwy, call, exc, message):
    f = Feature(0, "age", N)
    with pytest.raises(exc) as info:
        call(abwy, f)
    if message is not None:
        assert str(info.value) == message


# ----------------------------------------------------------------------------------------------------
# Feature


def test_feature_is_a_plain_class_with_private_members():
    f = Feature(3, "x", C, statistics={"n": 1})
    assert Feature.__bases__ == (object,) and DataTraitledger.__bases__ == (object,)
    assert list(vars(f)) == ["_Feature__id", "_Feature__name", "_Feature__type", "_Feature__active",
                             "_Feature__target", "_Feature__sample_weight", "_Feature__prediction",
                             "_Feature__prediction_proba", "_Feature__statistics"]
    assert (f.id, f.name, f.type, f.is_categorical(), f.is_numerical()) == (3, "x", C, True, False)
    assert Feature(0, "a", N) != Feature(0, "a", N)  # no equality of its own


class StrSub(str):
    pass


@pytest.mark.parametrize("args, kwargs, arg, expected, got", [
    ((True, "x", N), {}, "id", "int", "bool"),
    ((np.int64(1), "x", N), {}, "id", "int", None),
    ((None, "x", N), {}, "id", "int", "NoneType"),
    ((0, None, N), {}, "name", "str", "NoneType"),
    ((0, StrSub("x"), N), {}, "name", "str", "StrSub"),
    ((0, np.str_("x"), N), {}, "name", "str", None),
    ((0, "x", None), {}, "type", "str", "NoneType"),
    ((0, "x", StrSub(N)), {}, "type", "str", "StrSub"),
    ((0, "x", N), {"statistics": []}, "statistics", "dict", "list"),
    ((0, 1, 2), {"statistics": []}, "name", "str", "int"),  # tested in parameter order
])
def test_feature_argument_types(args, kwargs, arg, expected, got):
    with pytest.raises(TypeError) as info:
        Feature(*args, **kwargs)
    text = str(info.value)
    assert text.startswith(f"Argument '{arg}' has incorrect type (expected {expected}, got ")
    if got is not None:
        assert text == ARG_TYPE.format(arg, expected, got)


@pytest.mark.parametrize("args, kwargs", [
    ((0, "x"), {}),
    ((0, "x", N, True, False, False, False, False, None, 1), {}),
    ((0, "x", N), {"colour": 1}),
    ((0, "x", N), {"id": 1}),
])
def test_feature_arity(args, kwargs):
    with pytest.raises(TypeError):
        Feature(*args, **kwargs)


def test_feature_accepts_any_type_text_but_set_type_checks_it():
    f = Feature(0, "x", "ordinal")
    assert f.is_numerical() is False and f.is_categorical() is False
    with pytest.raises(ValueError, match="Invalid feature type, must be numerical or categorical"):
        f.set_type("ordinal")
    assert f.type == "ordinal"
    with pytest.raises(TypeError, match=r"Argument 'type_value' .*got NoneType"):
        f.set_type(None)
    with pytest.raises(TypeError, match="type_value"):
        f.set_type(np.str_(C))
    f.set_type(C)
    assert f.type == C and f.is_categorical()


def test_feature_statistics_are_shared_not_copied():
    stats = {"mean": 1.5}
    f = Feature(0, "x", C, statistics=None)
    assert f.statistics is None
    with pytest.raises(TypeError, match=r"Argument 'statistics' .*expected dict, got NoneType"):
        f.set_statistics(None)
    f.set_statistics(stats)
    assert f.statistics is stats
    full = f.to_dict(light=False)
    assert full["statistics"] is stats
    assert Feature(**full).statistics is stats


@pytest.mark.parametrize("light, keys", [(True, 8), (1, 8), (False, 9), (0, 9), (None, 9)])
def test_feature_to_dict_light(light, keys):
    d = Feature(0, "x", N).to_dict(light=light)
    assert list(d)[:8] == ["id", "name", "type", "active", "target", "sample_weight", "prediction",
                           "prediction_proba"]
    assert len(d) == keys
    if keys == 9:
        assert list(d)[-1] == "statistics" and d["statistics"] is None


@pytest.mark.parametrize("role", ROLES)
def test_feature_role_mutators(role):
    f = Feature(0, "x", N)
    f.deactivate()
    getattr(f, f"set_as_{role}")()
    assert f.is_active() is True and getattr(f, f"is_{role}")() is True and f.is_feature() is False
    assert [getattr(f, f"is_{r}")() for r in ROLES].count(True) == 1
    getattr(f, f"remove_as_{role}")()
    assert f.is_active() is True and f.is_feature() is True


def test_feature_flags_kept_as_given():
    f = Feature(0, "x", N, active=0)
    assert f.is_active() == 0 and f.is_active() is not False
    assert f.is_feature() is False and f.to_dict()["active"] == 0
    t = Feature(1, "y", N, target=True)
    t.deactivate()
    assert t.is_target() is True  # deactivating keeps the role
    t.remove_all_tags()
    assert t.is_active() is False and t.is_feature() is False
    assert [t.is_target(), t.is_sample_weight(), t.is_prediction(), t.is_prediction_proba()] == [False] * 4


@pytest.mark.parametrize("prop", ["id", "name", "type", "statistics"])
def test_feature_properties_read_only(prop):
    f = Feature(0, "x", N)
    with pytest.raises(AttributeError):
        setattr(f, prop, 1)


# ----------------------------------------------------------------------------------------------------
# DataTraitledger: construction and accessors


def test_list_road_state():
    m = DataTraitledger(feature_names=["a", "b", "y"], feature_types=[N, C, N], task_type=K)
    assert [m.get_feature(n).id for n in "aby"] == [0, 1, 2]
    assert m.task_type == R and m.is_regression() and not m.is_classification()
    assert (m.feature_names, m.feature_types, m.feature_indices) == (["a", "b"], [N, C], [0, 1])
    assert (m.all_feature_names, m.all_feature_types) == (["a", "b", "y"], [N, C, N])
    assert (m.target_feature_name, m.target_feature_index) == ("y", 2)
    assert [m.sample_weight_name, m.prediction_name, m.prediction_proba_name] == [None] * 3
    assert [m.sample_weight_index, m.prediction_index, m.prediction_proba_index] == [None] * 3
    assert m.version == 1 and m.name is None and m.tags is None
    assert list(vars(m))[:10] == [f"_DataTraitledger__{k}" for k in (
        "name", "description", "tags", "version", "raw_train_idx", "raw_test_idx", "inactive_sample_idx",
        "inactive_sample_idx_train", "inactive_sample_idx_test", "task_type")]


@pytest.mark.parametrize("last_type, given, expected", [(N, None, R), (C, None, K), ("ordinal", None, None),
                                                        ("ordinal", "custom", "custom")])
def test_list_road_task_type(last_type, given, expected):
    m = DataTraitledger(feature_names=["a", "y"], feature_types=[N, last_type], task_type=given)
    assert m.task_type == expected and m.target_feature_name == "y"


def test_list_road_uneven_and_repeated_names():
    with pytest.raises(ValueError, match="Invalid feature name"):
        DataTraitledger(feature_names=["a", "b", "c"], feature_types=[N, N])
    m = DataTraitledger(feature_names=["a", "b"], feature_types=[N, C, N])
    assert m.all_feature_names == ["a", "b"]
    m = DataTraitledger(feature_names=["a", "b", "a", "y"], feature_types=[N, N, C, N])
    assert m.all_feature_names == ["a", "b", "y"]
    assert m.get_feature("a").id == 2 and m.get_feature("a").type == C
    assert m.feature_indices == [2, 1]


@pytest.mark.parametrize("kwargs, exc, message", [
    ({"feature_names": ["a", 1], "feature_types": [N, N]}, TypeError, ARG_TYPE.format("name", "str", "int")),
    ({"feature_names": ["a", "b"], "feature_types": [N, None]}, TypeError, ARG_TYPE.format("type", "str", "NoneType")),
    ({"feature_names": [], "feature_types": []}, IndexError, None),
    ({"feature_names": ("a",), "feature_types": [N]}, TypeError, ARG_TYPE.format("feature_names", "list", "tuple")),
    ({"feature_names": ["a"], "feature_types": None}, TypeError, ARG_TYPE.format("feature_types", "list", "NoneType")),
    ({"name": 1, "version": True}, TypeError, ARG_TYPE.format("name", "str", "int")),
    ({"task_type": 1, "version": "1"}, TypeError, ARG_TYPE.format("task_type", "str", "int")),
    ({"feature_names": ["a"], "feature_types": [N], "version": True}, TypeError,
     ARG_TYPE.format("version", "int", "bool")),
    ({"features": type("D", (dict,), {})()}, TypeError, ARG_TYPE.format("features", "dict", "D")),
    ({"features": {}, "feature_names": type("L", (list,), {})()}, TypeError,
     ARG_TYPE.format("feature_names", "list", "L")),
    ({"features": {}, "tags": []}, TypeError, ARG_TYPE.format("tags", "dict", "list")),
])
def test_constructor_errors(kwargs, exc, message):
    with pytest.raises(exc) as info:
        DataTraitledger(**kwargs)
    if message:
        assert str(info.value) == message


def test_version_none_only_through_constructor():
    m = DataTraitledger(features={}, version=None)
    assert m.version is None
    for bad in (None, True):
        with pytest.raises(TypeError, match="Argument 'version'"):
            m.set_version(bad)
    m.set_version(3)
    assert m.version == 3


def test_dictionary_road():
    feats = {"a": entry(5, "a"), "b": entry(7, "other", C, active=False), "y": entry(9, "y", C, target=True)}
    m = DataTraitledger(features=feats, feature_names=["ignored"], feature_types=[], task_type=R)
    assert m.all_feature_names == ["a", "b", "y"] and m.feature_names == ["a"]
    assert m.get_feature("b").name == "other" and m.get_feature("y").id == 9
    assert m.target_feature_name == "y" and m.target_feature_index == 9
    assert m.task_type == R  # kept as given, not taken from the target
    feats["a"]["active"] = False
    assert m.get_feature("a").is_active() is True  # the entries were copied


def test_dictionary_road_without_roles():
    m = DataTraitledger(features={"a": entry(0, "a")})
    assert [m.has_target(), m.has_sample_weight(), m.has_prediction(), m.has_prediction_proba()] == [False] * 4
    with pytest.raises(TypeError, match=ARG_TYPE.format("name", "str", "NoneType").replace("(", r"\(").replace(")", r"\)")):
        m.target_feature_index
    assert [m.sample_weight_index, m.prediction_index, m.prediction_proba_index] == [None] * 3
    empty = DataTraitledger(features={})
    assert empty.all_feature_names == [] and empty.feature_names == [] and empty.has_features() is False


@pytest.mark.parametrize("feats, column, role", [
    ({"y1": entry(0, "y1", target=True), "y2": entry(1, "y2", target=True)}, "y2", "target"),
    ({"a": entry(0, "a"), "w": entry(1, "w", sample_weight=True), "v": entry(2, "v", sample_weight=True)}, "v",
     "sample_weight"),
    ({"y": entry(0, "y", target=True, sample_weight=True)}, "y", "target"),
    ({"p": entry(0, "p", prediction=True, prediction_proba=True)}, "p", "prediction_proba"),
])
def test_dictionary_road_refuses_shared_roles(feats, column, role):
    with pytest.raises(ValueError) as info:
        DataTraitledger(features=feats)
    assert f"'{column}'" in str(info.value) and role in str(info.value)


@pytest.mark.parametrize("record, exc", [
    ({"id": 0, "name": "a", "type": N, "target": False, "prediction": False, "prediction_proba": False}, KeyError),
    (dict(entry(0, "a"), colour="red"), TypeError),
    ({k: v for k, v in entry(0, "a").items() if k != "id"}, TypeError),
    (dict(entry(0, "a"), id=True), TypeError),
    (["not", "a", "record"], TypeError),
])
def test_dictionary_road_bad_records(record, exc):
    with pytest.raises(exc):
        DataTraitledger(features={"a": record})


def test_non_string_role_slot():
    m = DataTraitledger(features={7: entry(0, "seven", target=True)})
    with pytest.raises(TypeError, match="Expected unicode, got int"):
        m.target_feature_name
    with pytest.raises(TypeError, match=r"Argument 'name'.*got int"):
        m.set_target_feature(None)  # the previous holder cannot be looked up by a non-string name
    assert m._DataTraitledger__target_feature == 7


def test_get_feature_and_live_views(abwy):
    rec = abwy.get_feature("a")
    assert rec is abwy.features["a"]
    rec.deactivate()
    assert abwy.feature_names == ["b", "w"] and "a" in abwy.all_feature_names
    with pytest.raises(TypeError, match=r"Argument 'name'.*got NoneType"):
        abwy.get_feature(None)
    with pytest.raises(ValueError, match="Invalid feature name"):
        abwy._validate_feature_name_("zz")
    assert abwy._validate_feature_name_("a") is None
    names = abwy.all_feature_names
    names.append("zz")
    assert abwy.all_feature_names == ["a", "b", "w", "y"] and abwy.all_feature_names is not abwy.all_feature_names
    assert abwy.feature_names is not abwy.feature_names


def test_index_sets_stored_as_given():
    idx = np.arange(5)
    m = DataTraitledger(feature_names=["a"], feature_types=[N], train_idx=idx, test_idx=[1], inactive_sample_idx=(2,))
    assert m.raw_train_idx is idx and m.to_dict()["train_idx"] is idx
    assert m.raw_test_idx == [1] and m.inactive_sample_idx == (2,)
    other = {"any": "thing"}
    for setter, prop in [("set_train_idx", "raw_train_idx"), ("set_test_idx", "raw_test_idx"),
                         ("set_inactive_sample_idx", "inactive_sample_idx"),
                         ("set_inactive_sample_idx_train", "inactive_sample_idx_train"),
                         ("set_inactive_sample_idx_test", "inactive_sample_idx_test")]:
        getattr(m, setter)(other)
        assert getattr(m, prop) is other


@pytest.mark.parametrize("setter, arg, value", [
    ("set_name", "name", 1), ("set_name", "name", None), ("set_description", "description", None),
    ("set_tags", "tags", []), ("set_tags", "tags", None), ("set_version", "version", 1.0),
])
def test_simple_setters_refuse(abwy, setter, arg, value):
    with pytest.raises(TypeError, match=f"Argument '{arg}'"):
        getattr(abwy, setter)(value)


def test_simple_setters_store():
    m = DataTraitledger(features={})
    tags = {"k": "v"}
    m.set_name("n")
    m.set_description("d")
    m.set_tags(tags)
    assert (m.name, m.description, m.tags) == ("n", "d", tags) and m.tags is tags


PROPERTIES = ["name", "description", "tags", "version", "task_type", "features", "raw_train_idx", "raw_test_idx",
              "inactive_sample_idx", "inactive_sample_idx_train", "inactive_sample_idx_test", "all_feature_names",
              "all_feature_types", "feature_names", "feature_types", "feature_indices", "target_feature_name",
              "sample_weight_name", "prediction_name", "prediction_proba_name", "target_feature_index",
              "sample_weight_index", "prediction_index", "prediction_proba_index"]


@pytest.mark.parametrize("prop", PROPERTIES)
def test_container_properties_read_only(abwy, prop):
    assert isinstance(vars(DataTraitledger)[prop], property)
    with pytest.raises(AttributeError):
        setattr(abwy, prop, None)


def test_pickle_round_trip(abwy):
    abwy.set_feature_statistics("a", {"mean": 1})
    back = pickle.loads(pickle.dumps(abwy))
    assert back.to_dict() == abwy.to_dict()
    assert back.get_feature("a").statistics == {"mean": 1}


# ----------------------------------------------------------------------------------------------------
# Roles, active features and task type


def test_moving_the_target(abwy):
    abwy.set_target_feature("b")
    assert abwy.get_feature("y").is_active() is True and abwy.get_feature("y").is_target() is False
    assert abwy.feature_names == ["a", "w", "y"] and abwy.task_type == K
    abwy.get_feature("a").deactivate()
    abwy.set_target_feature("a")
    assert abwy.get_feature("a").is_active() is True and abwy.task_type == R
    assert abwy.get_feature("b").is_target() is False


def test_same_column_again_reactivates(abwy):
    abwy.get_feature("y").deactivate()
    abwy.set_target_feature("y")
    assert abwy.target_feature_name == "y" and abwy.get_feature("y").is_active() is True


def test_clearing_the_target_keeps_task_type(abwy):
    abwy.set_target_feature(None)
    assert abwy.has_target() is False and abwy.target_feature_name is None and abwy.task_type == R
    assert abwy.get_feature("y").is_target() is False and "y" in abwy.feature_names


@pytest.mark.parametrize("held, new", list(itertools.permutations(ROLES, 2)))
def test_conflicts_leave_everything_as_it_was(roles, held, new):
    holder = {"target": "t", "sample_weight": "s", "prediction": "p", "prediction_proba": "q"}
    before, before_flags = roles.to_dict(), flags(roles)
    with pytest.raises(ValueError) as info:
        getattr(roles, SETTERS[new])(holder[held])
    assert str(info.value) == conflict(held, new)
    assert roles.to_dict() == before and flags(roles) == before_flags
    assert getattr(roles, f"has_{new}")() is True


@pytest.mark.parametrize("role", ROLES)
def test_unknown_name_leaves_everything_as_it_was(roles, role):
    before = roles.to_dict()
    with pytest.raises(ValueError, match="^Invalid feature name$"):
        getattr(roles, SETTERS[role])("zz")
    assert roles.to_dict() == before


@pytest.mark.parametrize("role", ROLES)
def test_role_setter_argument_type(roles, role):
    with pytest.raises(TypeError, match=r"^Argument 'feature' has incorrect type \(expected str, got int\)$"):
        getattr(roles, SETTERS[role])(1)


@pytest.mark.parametrize("setter, held", [("set_target_feature", "prediction"), ("set_prediction", "sample_weight"),
                                          ("set_sample_weight", "prediction"),
                                          ("set_prediction_proba", "prediction")])
def test_conflict_check_order(abwy, setter, held):
    rec = abwy.get_feature("a")
    rec.set_as_prediction()
    rec.set_as_sample_weight()
    new = {v: k for k, v in SETTERS.items()}[setter]
    with pytest.raises(ValueError, match=f"^{conflict(held, new)}$".replace(".", r"\.")):
        getattr(abwy, setter)("a")


def test_role_slots_and_indices(roles):
    assert (roles.sample_weight_name, roles.prediction_name, roles.prediction_proba_name) == ("s", "p", "q")
    assert (roles.sample_weight_index, roles.prediction_index, roles.prediction_proba_index) == (2, 3, 4)
    assert roles.feature_names == ["a", "b"] and roles.task_type == K
    roles.set_prediction_proba(None)
    assert roles.has_prediction_proba() is False and roles.has_prediction() is True
    roles.set_prediction_proba("b")
    assert roles.prediction_proba_name == "b" and roles.prediction_name == "p" and roles.feature_names == ["a", "q"]


def test_set_active_features(roles):
    roles.set_active_features(["a", "t", "zz"])
    assert [roles.get_feature(n).is_active() for n in roles.all_feature_names] == [True, False, False, False,
                                                                                   False, True]
    assert roles.get_feature("s").is_sample_weight() is True
    roles.set_active_features([])
    assert roles.has_features() is False and roles.feature_names == []
    with pytest.raises(TypeError, match=ARG_TYPE.format("features", "list", "tuple").replace("(", r"\(").replace(")", r"\)")):
        roles.set_active_features(("a",))


def test_set_inactive_features(roles):
    roles.get_feature("t").deactivate()
    roles.set_inactive_features(("a", "p"))
    assert roles.get_feature("a").is_active() is False and roles.get_feature("p").is_active() is False
    assert roles.get_feature("t").is_active() is True  # unlisted columns are switched on
    roles.set_inactive_features("b")  # one name, not its letters
    assert roles.feature_names == ["a"]
    roles.set_inactive_features({"q"})
    assert roles.get_feature("q").is_active() is False and roles.feature_names == ["a", "b"]


@pytest.mark.parametrize("names, message", [(["a", "t"], "Cannot set target feature as inactive features"),
                                            (["s"], "Cannot set sample_weight feature as inactive features"),
                                            (["s", "t"], "Cannot set target feature as inactive features"),
                                            ("t", "Cannot set target feature as inactive features")])
def test_set_inactive_features_protects_target_and_weight(roles, names, message):
    before = flags(roles)
    with pytest.raises(RuntimeError, match=f"^{message}$"):
        roles.set_inactive_features(names)
    assert flags(roles) == before


@pytest.mark.parametrize("extra", [[], [1.5, ("c0",)]], ids=["names-only", "mixed"])
def test_wide_group_activation(extra):
    names = [f"c{i}" for i in range(40)]
    m = DataTraitledger(feature_names=names, feature_types=[N] * 40)
    m.set_inactive_features(names[:20] + extra)
    assert m.feature_names == names[20:39]
    m.set_active_features(names[10:] + extra)
    assert [m.get_feature(n).is_active() for n in names] == [False] * 10 + [True] * 30
    assert m.feature_names == names[10:39]


def test_task_type_operations(abwy):
    abwy.set_task_type("ranking")
    assert abwy.task_type == "ranking" and not abwy.is_regression() and not abwy.is_classification()
    with pytest.raises(TypeError, match="Argument 'task'"):
        abwy.set_task_type(None)
    abwy.set_task_type(K)
    assert abwy.is_classification()


def test_feature_type_and_statistics(abwy):
    abwy.set_feature_type("y", C)
    assert abwy.get_feature("y").type == C and abwy.task_type == R  # not recomputed
    abwy.set_target_feature("y")
    assert abwy.task_type == K
    with pytest.raises(ValueError, match="Invalid feature name"):
        abwy.set_feature_type("zz", N)
    with pytest.raises(ValueError, match="Invalid feature type"):
        abwy.set_feature_type("a", "ordinal")
    with pytest.raises(TypeError, match="Argument 'feature_type'"):
        abwy.set_feature_type("a", None)
    stats = {"min": 0}
    abwy.set_feature_statistics("a", stats)
    assert abwy.get_feature("a").statistics is stats
    with pytest.raises(KeyError, match="zz"):
        abwy.set_feature_statistics("zz", stats)
    with pytest.raises(TypeError, match="Argument 'statistics'"):
        abwy.set_feature_statistics("a", None)


# ----------------------------------------------------------------------------------------------------
# Metadata dictionary and JSON


def test_to_dict_layout(roles):
    roles.set_tags({"k": "v"})
    roles.get_feature("b").deactivate()
    d = roles.to_dict()
    assert list(d) == DICT_KEYS
    assert d["feature_names"] == ["a", "b", "s", "p", "q", "t"] and d["feature_types"] == [N, C, N, N, N, C]
    assert d["features"] == roles.features_to_dict() and list(d["features"]["b"]) == list(entry(0, "b"))
    assert d["features"]["b"]["active"] is False and d["features"]["t"]["target"] is True
    again = roles.to_dict()
    assert again == d and again["features"] is not d["features"] and again["tags"] is d["tags"]


def test_empty_to_dict():
    d = DataTraitledger(features={}).to_dict()
    assert d["features"] == {} and d["feature_names"] == [] and d["feature_types"] == []


def write(tmp_path, obj, name="meta.json"):
    path = tmp_path / name
    path.write_text(json.dumps(obj, ensure_ascii=False), encoding="utf-8")
    return path


def test_json_round_trip(tmp_path, roles):
    roles.set_name("Ünïcode ☃")
    roles.set_description("données")
    roles.set_tags({"owner": "me"})
    roles.set_train_idx([0, 1, 2])
    roles.set_inactive_sample_idx_test([5])
    roles.set_feature_statistics("a", {"mean": 1.0})
    roles.get_feature("b").deactivate()
    roles.set_target_feature("t")
    roles.set_task_type("custom")
    back = DataTraitledger.from_json(str(write(tmp_path, roles.to_dict())))
    assert back.to_dict() == roles.to_dict()
    assert back.task_type == "custom" and back.target_feature_name == "t" and back.sample_weight_name == "s"
    assert back.prediction_name == "p" and back.prediction_proba_name == "q"
    assert back.feature_names == ["a"] and back.get_feature("a").statistics is None


def test_from_json_path_object_and_subclass(tmp_path, abwy):
    class Sub(DataTraitledger):
        pass

    path = write(tmp_path, abwy.to_dict())
    back = Sub.from_json(pathlib.Path(path))
    assert type(back) is DataTraitledger and back.to_dict() == abwy.to_dict()


def test_from_json_arrays_come_back_as_lists(tmp_path):
    m = DataTraitledger(feature_names=["a", "y"], feature_types=[N, N], train_idx=np.array([3, 4]))
    d = m.to_dict()
    assert isinstance(d["train_idx"], np.ndarray)
    d["train_idx"] = d["train_idx"].tolist()
    assert DataTraitledger.from_json(write(tmp_path, d)).raw_train_idx == [3, 4]


def test_from_json_missing_task_type(tmp_path, abwy):
    d = abwy.to_dict()
    del d["task_type"]
    assert DataTraitledger.from_json(write(tmp_path, d)).task_type is None


@pytest.mark.parametrize("content, exc", [
    ({"features": {}, "colour": 1}, TypeError),
    (None, TypeError),
    ([1, 2], TypeError),
    ({"features": {}, "version": "1"}, TypeError),
    ({"features": {}, "version": 1.0}, TypeError),
    ({"features": {"y": entry(0, "y", target=True), "z": entry(1, "z", target=True)}}, ValueError),
])
def test_from_json_refuses(tmp_path, content, exc):
    with pytest.raises(exc):
        DataTraitledger.from_json(write(tmp_path, content))


def test_from_json_file_errors(tmp_path):
    with pytest.raises(FileNotFoundError):
        DataTraitledger.from_json(str(tmp_path / "missing.json"))
    bad = tmp_path / "bad.json"
    bad.write_text("{not json", encoding="utf-8")
    with pytest.raises(json.JSONDecodeError):
        DataTraitledger.from_json(bad)


def test_repr_html_is_an_escaped_table(abwy):
    abwy.set_description("<script>alert('x')</script> & co")
    html = abwy._repr_html_()
    assert isinstance(html, str) and html.startswith("<table>") and html.endswith("</table>")
    assert html.count("<tr>") == 13 and "<script>" not in html
    assert "&lt;script&gt;" in html and "&amp; co" in html
    for key in DICT_KEYS:
        assert f"<th>{key}</th>" in html


def test_classes_survive_their_module_names_being_rebound(monkeypatch):
    import gc

    from veltora.data import traitledger

    monkeypatch.setattr(traitledger, "Feature", type("Unrelated", (), {}))
    monkeypatch.delattr(traitledger, "DataTraitledger")
    gc.collect()
    m = DataTraitledger(name="d", features={"a": entry(0, "a")})
    assert type(m.get_feature("a")) is Feature and m.feature_names == ["a"]


class FailsPartWay:
    """A container whose membership test fails at its third question."""

    def __init__(self, names):
        self.names, self.asked = set(names), 0

    def __contains__(self, name):
        self.asked += 1
        if self.asked == 3:
            raise RuntimeError("lost the connection")
        return name in self.names


def test_a_failed_switch_changes_no_column(abwy):
    before = flags(abwy)
    with pytest.raises(RuntimeError, match="lost the connection"):
        abwy.set_inactive_features(FailsPartWay(["a"]))
    assert flags(abwy) == before
