import os
import pathlib

import numpy as np
import pandas as pd
import pytest

from veltora.data.base import DataSetBase
from veltora.utils.constants import CATEGORICAL, CLASSIFICATION, NUMERICAL, REGRESSION
from veltora.utils.mlflow import get_mlflow_config


@pytest.fixture(scope="module")
def credit():
    ds = DataSetBase()
    ds.load("SimuCredit")
    return ds


@pytest.fixture
def small():
    frame = pd.DataFrame({
        "x1": np.arange(10, dtype=float),
        "x2": np.arange(10) * 2,
        "color": list("rgbrgbrgbr"),
        "w": np.linspace(0.5, 1.5, 10),
        "y": [0, 1] * 5,
    })
    ds = DataSetBase(name="small")
    ds.load_dataframe(frame, sample_weight="w", protected_features=["color"], test_ratio=0.3, random_state=1)
    return ds, frame


def test_empty():
    ds = DataSetBase()
    assert ds.name == "dataset" and ds.data is None and ds.task_type is None and ds.to_df() is None
    with pytest.raises(ValueError, match="empty"):
        ds.get_X_y_data()


def test_simucredit(credit):
    frame = credit.data
    assert frame.shape == (20000, 10)
    assert credit.task_type == CLASSIFICATION and credit.target_feature_name == "Status"
    assert credit.protected_feature_names == ["Gender", "Race"]
    assert not {"Gender", "Race", "Status"} & set(credit.feature_names)
    assert 0.1 < frame["Status"].mean() < 0.5
    # Seeded: a second load gives the same rows.
    again = DataSetBase()
    again.load("SimuCredit")
    pd.testing.assert_frame_equal(again.data, frame)


@pytest.mark.parametrize("dataset", ["main", "train", "test"])
def test_get_X_y_data_follows_the_frame(credit, dataset):
    X, y, w = credit.get_X_y_data(dataset=dataset)
    rows = {"main": np.arange(20000), "train": credit.train_idx, "test": credit.test_idx}[dataset]
    expected = credit.data[credit.feature_names].to_numpy(dtype=float)[rows]
    assert X.dtype == np.float64 and X.flags.c_contiguous and X.flags.writeable
    np.testing.assert_array_equal(X, expected)
    np.testing.assert_array_equal(y, credit.data["Status"].to_numpy()[rows])
    assert w is None
    data = credit.get_data(dataset=dataset)
    np.testing.assert_array_equal(data, credit.data[credit.all_feature_names].to_numpy(dtype=float)[rows])
    protected = credit.get_protected_data(dataset=dataset)
    assert protected.columns.tolist() == ["Gender", "Race"] and len(protected) == len(rows)


@pytest.mark.parametrize("n", [50, 300_001])  # the larger block is gathered by several threads
def test_numeric_columns_of_every_machine_type_read_as_numpy_converts_them(n):
    rng = np.random.default_rng(4)
    big = np.resize(np.array([2**62 + 1, 2**63 - 1, -(2**62) - 3]), n)
    frame = pd.DataFrame({
        "f64": rng.normal(size=n), "f32": rng.normal(size=n).astype(np.float32),
        "f16": rng.normal(size=n).astype(np.float16),  # converted first, not read as it is
        "i64": big, "i32": rng.integers(-2**31, 2**31 - 1, size=n, dtype=np.int32),
        "i16": rng.integers(-300, 300, size=n).astype(np.int16), "i8": rng.integers(-100, 100, size=n).astype(np.int8),
        "u64": np.resize(np.array([2**64 - 1, 2**63 + 5, 7], dtype=np.uint64), n),
        "u32": rng.integers(0, 2**32 - 1, size=n, dtype=np.uint32), "u16": rng.integers(0, 60000, size=n).astype(np.uint16),
        "u8": rng.integers(0, 255, size=n).astype(np.uint8), "flag": rng.random(n) < 0.5,
        "nullable": pd.array(np.resize(np.array([1, None, 3, 4, None], dtype=object), n), dtype="Int64"),
        "swapped": rng.normal(size=n).astype(">f8"),
        "y": rng.normal(size=n),
    })
    frame.loc[[3, n - 1], "f64"] = np.nan
    ds = DataSetBase()
    ds.load_dataframe(frame, target="y", task_type="regression")
    names = ds.all_feature_names
    expected = np.column_stack([frame[c].to_numpy(dtype=float, na_value=np.nan) for c in names])
    np.testing.assert_array_equal(ds.get_data("main"), expected)
    for split in ("train", "test"):
        rows = getattr(ds, f"{split}_idx")
        np.testing.assert_array_equal(ds.get_data(split), expected[rows])
        features = [names.index(c) for c in ds.feature_names]
        np.testing.assert_array_equal(ds.get_X_y_data(split)[0], expected[rows][:, features])


def test_split_is_a_partition(credit):
    train, test = credit.train_idx, credit.test_idx
    assert len(test) == 4000 and len(train) == 16000
    assert np.array_equal(np.sort(np.concatenate([train, test])), np.arange(20000))
    assert np.array_equal(credit.train_x, credit.get_X_y_data(dataset="train")[0])


def test_load_dataframe_infers_types_and_roles(small):
    ds, frame = small
    assert ds.all_feature_names == ["x1", "x2", "color", "w", "y"]
    assert ds.all_feature_types == [NUMERICAL, NUMERICAL, CATEGORICAL, NUMERICAL, CATEGORICAL]
    assert ds.feature_names == ["x1", "x2", "color"] and ds.task_type == CLASSIFICATION
    assert ds.sample_weight_name == "w"
    X, y, w = ds.get_X_y_data(dataset="test")
    assert X.dtype == object and X.shape == (3, 3)
    np.testing.assert_array_equal(w, frame["w"].to_numpy()[ds.test_idx])
    frame.loc[0, "x1"] = 99.0  # the caller's frame changes; the data set's does not
    assert ds.data.loc[0, "x1"] == 0.0


@pytest.mark.parametrize("target", [
    [0.0, -0.0, 1.0, 0.0],                             # -0.0 is 0.0: two values
    np.array([1, 2, 3, 1], dtype=np.int32),
    np.array([0, 1, 2, 0], dtype=np.uint8),
    [True, False, True, True],
    [2**62, 2**62 + 1, 0, 0],                          # equal as floats, three integers
    np.array([1.5, 2.5, 1.5, 1.5], dtype=np.float32),
    pd.array([1, 3, 2, 1], dtype="Int64"),
    ["a", "b", "c", "a"],
])
def test_target_type_follows_its_number_of_values(target):
    frame = pd.DataFrame({"x": np.arange(4.0), "y": target})
    ds = DataSetBase()
    ds.load_dataframe(frame, target="y", test_ratio=0.25)
    series = frame["y"]
    few = series.nunique() <= 2 or not pd.api.types.is_numeric_dtype(series)
    assert ds.all_feature_types[1] == (CATEGORICAL if few else NUMERICAL)


@pytest.mark.parametrize("change", [
    lambda ds: None,
    lambda ds: ds.set_random_split(test_ratio=0.4, random_state=3),
    lambda ds: ds.train_idx.__setitem__(0, ds.test_idx[0]),  # the stored positions changed in place
    lambda ds: ds.set_inactive_sample_idx_train(list(ds.train_idx[:5])),
    lambda ds: ds.set_inactive_features(["x1"]),
    lambda ds: ds.set_target("x2"),
    lambda ds: ds._set_data(ds.data.assign(x1=ds.data["x1"] * 10)),
    lambda ds: ds.load_dataframe(ds.data.assign(x0=ds.data["x0"] + 1), target="y", random_state=5),
])
def test_repeated_reads_are_fresh_arrays_that_follow_every_change(change):
    rng = np.random.default_rng(1)
    frame = pd.DataFrame(rng.normal(size=(60, 4)), columns=["x0", "x1", "x2", "y"])
    ds = DataSetBase()
    ds.load_dataframe(frame, target="y", task_type="regression")

    def expected(split):
        data, rows = ds._split_rows(split)
        return data[ds.feature_names].to_numpy(dtype=float)[rows]

    def shared(split):  # the package's own readers: the cached matrix itself, which nobody can write
        X = ds._split_matrix(split)
        np.testing.assert_array_equal(X, expected(split))
        assert not X.flags.writeable and ds._split_matrix(split) is X
        with pytest.raises(ValueError, match="read-only"):
            X[0, 0] = -1.0
        return X

    held = shared("train")
    for split in ("train", "test", "train", "train", "test", "test"):
        X = ds.get_X_y_data(split)[0]
        np.testing.assert_array_equal(X, expected(split))
        assert X.flags.writeable and X.flags.c_contiguous
        X[:] = -1.0  # a caller writing into its array changes nothing kept
    assert shared("train") is held
    shared("test")
    change(ds)
    for split in ("train", "test", "train"):
        X = ds.get_X_y_data(split)[0]
        np.testing.assert_array_equal(X, expected(split))
        X[:] = -1.0
        shared(split)
    np.testing.assert_array_equal(ds.train_x, expected("train"))


def test_roles_and_types(small):
    ds, _ = small
    ds.set_target("x1")
    assert ds.task_type == REGRESSION and "y" in ds.feature_names
    ds.set_feature_type("x1", CATEGORICAL)
    assert ds.task_type == CLASSIFICATION
    ds.set_inactive_features(["color"])
    assert ds.feature_names == ["x2", "y"]


@pytest.mark.parametrize("call, message", [
    (lambda ds: ds.get_X_y_data(dataset="valid"), "Unknown data split 'valid'"),
    (lambda ds: ds.set_target("nope"), "Unknown column 'nope'"),
    (lambda ds: ds.load_dataframe(pd.DataFrame({"a": [1, 2]}), target="b"), "Unknown column 'b'"),
    (lambda ds: ds.load_dataframe(pd.DataFrame({"a": [1, 2]}), feature_types={"a": "ordinal"}), "Invalid feature type 'ordinal'"),
    (lambda ds: ds.set_protected_features(["nope"]), "Unknown column 'nope'"),
    (lambda ds: ds.set_random_split(test_ratio=1.5), "test_ratio"),
    (lambda ds: ds.load("Iris"), "Unknown built-in data set 'Iris'"),
    (lambda ds: ds._set_data(pd.DataFrame({"a": [1]})), "as many rows"),
])
def test_bad_input_is_a_value_error_naming_it(small, call, message):
    ds, frame = small
    with pytest.raises(ValueError, match=message):
        call(ds)
    assert ds.data.shape == frame.shape


def test_stratified_split_keeps_class_shares(credit):
    ds = DataSetBase()
    ds.load("SimuCredit")
    ds.set_random_split(test_ratio=0.25, stratify="Status", random_state=3)
    y = ds.data["Status"].to_numpy()
    assert abs(y[ds.test_idx].mean() - y[ds.train_idx].mean()) < 0.002


def test_set_data_with_new_columns_keeps_roles(small):
    ds, frame = small
    encoded = pd.get_dummies(frame, columns=["color"], dtype=float)
    ds._set_data(encoded)
    assert ds.target_feature_name == "y" and ds.sample_weight_name == "w"
    assert ds.feature_names == ["x1", "x2", "color_b", "color_g", "color_r"]
    assert ds.get_X_y_data(dataset="train")[0].dtype == np.float64
    ds._set_data()
    assert ds.feature_names == ["x1", "x2", "color"]


@pytest.mark.parametrize("name, target, task, columns", [
    ("BikeSharing", "cnt", REGRESSION, 13),
    ("CaliforniaHousing", "MedHouseVal", REGRESSION, 9),
    ("TaiwanCredit", "FlagDefault", CLASSIFICATION, 24),
])
def test_public_data_sets_offline(name, target, task, columns, veltora_home):
    ds = DataSetBase()
    ds.load(name)
    assert ds.target_feature_name == target and ds.task_type == task and ds.data.shape[1] == columns
    assert ds.metadata.description.startswith("Synthetic sample")
    # The public file, once placed in the home folder, is used instead.
    (veltora_home / "datasets").mkdir()
    ds.data.head(50).assign(extra_column=1).to_csv(veltora_home / "datasets" / f"{name}.csv", index=False)
    placed = DataSetBase()
    placed.load(name)
    assert placed.data.shape == (50, columns) and "read from" in placed.metadata.description


def test_mlflow_config_follows_the_home(veltora_home, monkeypatch, tmp_path):
    home, uri, folder = get_mlflow_config()
    assert home == str(veltora_home) and uri == f"sqlite:///{veltora_home}/mlflow.db"
    assert folder == os.path.join(str(veltora_home), "mlruns") and os.path.isdir(folder)
    monkeypatch.delenv("VELTORA_HOME")
    monkeypatch.setenv("HOME", str(tmp_path / "user"))
    monkeypatch.chdir(tmp_path)
    assert get_mlflow_config()[0] == str(tmp_path / "user" / ".veltora")


def test_init_mlflow_settings_is_lazy_and_idempotent(veltora_home):
    ds = DataSetBase()
    ds._init_mlflow_settings()
    ds._init_mlflow_settings()
    assert not (veltora_home / "mlflow.db").exists()  # no store is opened before it is used


def test_registry_round_trip(veltora_home, monkeypatch, tmp_path):
    work = tmp_path / "work"
    work.mkdir()
    monkeypatch.chdir(work)
    empty = DataSetBase().list_registered_data()
    assert "Name" in empty.columns and len(empty) == 0

    ds = DataSetBase()
    ds.load("SimuCredit")
    ds.set_feature_type("Open Trade", CATEGORICAL)
    ds.register(name="credit")
    assert ds.name == "credit"
    table = DataSetBase().list_registered_data()
    assert table["Name"].tolist() == ["credit"] and table["Rows"].tolist() == ["20000"]
    with pytest.raises(ValueError, match="registered already"):
        ds.register(name="credit")

    back = DataSetBase()
    back.load_registered_data("credit")
    assert back.name == "credit"
    pd.testing.assert_frame_equal(back.data, ds.data)
    assert np.array_equal(back.test_idx, ds.test_idx) and back.feature_names == ds.feature_names
    assert back.all_feature_types == ds.all_feature_types and back.protected_feature_names == ["Gender", "Race"]
    with pytest.raises(ValueError, match="No data set named 'other'"):
        back.load_registered_data("other")
    assert list(work.iterdir()) == []  # nothing lands in the working folder


def state_of(ds):
    meta = ds.metadata
    return (ds.raw_data.copy(), meta.to_dict(), ds.target_feature_name, ds.sample_weight_name, ds.feature_names, ds.feature_types,
            list(ds.train_idx), list(ds.test_idx))


@pytest.mark.parametrize("kwargs", [
    dict(data=pd.DataFrame({"a": [1.0], "q": [0]}), target="q"),
    dict(data=pd.DataFrame({"a": np.arange(20.0), "q": [0, 1] * 10}), target="q", test_ratio=1.5),
    dict(data=pd.DataFrame({"a": np.arange(20.0), "q": [0, 1] * 10}), target="q", random_state=-1),
    dict(data=pd.DataFrame({"a": np.arange(20.0), "q": [0, 1] * 10}), target="nope"),
    dict(data=pd.DataFrame({"a": np.arange(20.0) * 1j, "q": [0, 1] * 10}), target="q"),
])
def test_a_refused_load_keeps_the_data_set(small, kwargs):
    ds, frame = small
    before = state_of(ds)
    with pytest.raises(ValueError):
        ds.load_dataframe(**kwargs)
    after = state_of(ds)
    pd.testing.assert_frame_equal(after[0], before[0])
    assert after[1:] == before[1:]


@pytest.mark.parametrize("call", [
    lambda ds: ds.set_target("color"),
    lambda ds: ds.set_sample_weight("color"),
    lambda ds: ds.set_feature_type("color", NUMERICAL),
])
def test_a_refused_setter_changes_nothing(call):
    from veltora.data.tablehold import Tablehold

    frame = pd.DataFrame({"x": np.arange(12.0), "color": list("rgb") * 4, "y": [0, 1] * 6})
    ds = Tablehold()
    ds.load_dataframe(frame, target="y")
    ds.encode_categorical(features=["color"], method="onehot")
    ds.preprocess()  # the current data has no column "color" any more
    raw_before, cur_before = ds._DataSetBase__raw_metadata.to_dict(), ds.metadata.to_dict()
    with pytest.raises(ValueError, match="Unknown column 'color'"):
        call(ds)
    assert ds._DataSetBase__raw_metadata.to_dict() == raw_before and ds.metadata.to_dict() == cur_before
    ds.reset_preprocess()
    assert ds.target_feature_name == "y" and ds.sample_weight_name is None
    assert ds.metadata.get_feature("color").type == CATEGORICAL


def test_index_sets_may_be_masks_and_are_checked(small):
    ds, frame = small
    meta = ds._DataSetBase__raw_metadata
    mask = np.zeros(10, dtype=bool)
    mask[[1, 4, 7]] = True
    meta.set_train_idx(mask)
    X, y, w = ds.get_X_y_data("train")
    np.testing.assert_array_equal(X[:, 0], frame["x1"].to_numpy()[mask])
    np.testing.assert_array_equal(y, frame["y"].to_numpy()[mask])
    assert len(w) == 3
    for bad, error in [(mask[:-1], ValueError), ([0, 10], ValueError), ([-1], ValueError), (["a"], TypeError)]:
        meta.set_train_idx(bad)
        with pytest.raises(error, match="train_idx"):
            ds.get_X_y_data("train")


def rows_of(ds, split):
    return ds.get_X_y_data(split)[0][:, 0].astype(int).tolist()


def test_inactive_samples_are_left_out(small):
    ds, frame = small
    labelled = frame.set_axis([f"r{i}" for i in range(10)])
    ds.load_dataframe(labelled, sample_weight="w", test_ratio=0.5, random_state=1)
    train, test = list(ds.train_idx), list(ds.test_idx)
    ds.set_inactive_sample_idx({"r0", "r1", "r2"})
    assert rows_of(ds, "main") == list(range(3, 10))  # a set of labels too
    ds.set_inactive_sample_idx(["r0", "r1", "r2"])
    ds.set_inactive_sample_idx_train([f"r{train[-1]}"])
    ds.set_inactive_sample_idx_test([f"r{test[-1]}"])
    assert ds.metadata.inactive_sample_idx == ["r0", "r1", "r2"]  # kept as given

    assert rows_of(ds, "main") == list(range(3, 10))
    assert rows_of(ds, "train") == [i for i in train[:-1] if i >= 3]
    assert rows_of(ds, "test") == [i for i in test[:-1] if i >= 3]
    ds.set_inactive_sample_idx(None)
    assert rows_of(ds, "main") == list(range(10))


def test_raw_extra_data_stays_raw_through_preprocessing():
    from veltora.data.tablehold import Tablehold

    frame = pd.DataFrame({"x": np.arange(10.0), "y": np.arange(10.0) ** 2})
    ds = Tablehold()
    ds.load_dataframe(frame, target="y")
    ds.add_extra_data("e", frame + 100)
    ds.reset_preprocess()
    ds.scale_numerical(features=["x"], method="minmax")
    ds.preprocess()
    ds.preprocess()
    pd.testing.assert_frame_equal(ds.raw_extra_data["e"], frame + 100)
    np.testing.assert_allclose(ds.extra_data["e"]["x"], (frame["x"] + 100) / 9)
    ds.raw_extra_data["e"] = None  # the returned dicts are copies
    assert ds.raw_extra_data["e"] is not None and ds.extra_data["e"] is not None


@pytest.mark.parametrize("name", ["../x", "a/b", "a\\b", "a\0b", "it's", 'say "x"', "line\nbreak", " ", "", "..",
                                  "/abs", "x" * 300])
def test_register_refuses_names_that_are_not_plain(veltora_home, small, name):
    ds, _ = small
    with pytest.raises(ValueError, match="plain name|cannot serve"):
        ds.register(name=name)
    assert ds.name == "small" and not (veltora_home / "mlflow.db").exists()  # nothing was written


def test_data_that_parquet_cannot_hold_is_refused_before_the_store_is_touched(veltora_home):
    ds = DataSetBase(name="mixed")
    ds.load_dataframe(pd.DataFrame({"m": [1, "a", 2.5] * 4, "y": [0, 1] * 6}), feature_types={"m": CATEGORICAL})
    with pytest.raises(ValueError, match="cannot be stored in the registry.*column m"):
        ds.register()
    assert ds.name == "mixed" and not (veltora_home / "mlflow.db").exists()


def test_registry_round_trip_is_exact_for_every_column_type(veltora_home):
    frame = pd.DataFrame({
        "code": ["00012", "NA", "", "7", None, "x"],
        "": [1.5, 2.5, 3.5, 4.5, 5.5, 6.5],
        "when": pd.to_datetime(["2020-01-01", "2021-06-30", None, "2022-01-01", "2023-01-01", "2024-01-01"]),
        "count": pd.array([1, None, 3, 4, 5, 6], dtype="Int64"),
        "kind": pd.Categorical(list("abcabc")),
        "flag": [True, False, True, False, True, False],
        "small": np.arange(6, dtype=np.uint8),
        "y": [0, 1, 0, 1, 0, 1],
    }, index=[f"r{i}" for i in range(6)])
    ds = DataSetBase(name="typed")
    with pytest.warns(UserWarning, match="'when': categorical"):
        ds.load_dataframe(frame, target="y", test_ratio=0.5)
    ds.set_inactive_sample_idx(["r0"])
    ds.register()
    back = DataSetBase()
    back.load_registered_data("typed")
    pd.testing.assert_frame_equal(back.raw_data, ds.raw_data)
    mine, theirs = back.metadata.to_dict(), ds.metadata.to_dict()
    for key in ("train_idx", "test_idx"):
        np.testing.assert_array_equal(mine.pop(key), theirs.pop(key))
    assert mine == theirs
    for split in ("main", "train", "test"):
        for mine, theirs in zip(back.get_X_y_data(split), ds.get_X_y_data(split)):
            assert (mine is None) == (theirs is None)
            if mine is not None:
                pd.testing.assert_frame_equal(pd.DataFrame(mine), pd.DataFrame(theirs))


REGISTER_SCRIPT = """
import sys
import pandas as pd
from veltora.data.base import DataSetBase
name = NAMES[int(sys.argv[1])]
ds = DataSetBase(name=name)
ds.load_dataframe(pd.DataFrame({"a": range(10), "y": [0, 1] * 5}))
at_once()
try:
    ds.register()
    print("ok")
except ValueError as e:
    print("refused" if "registered already" in str(e) else repr(e))
"""


def register_at_once(run_at_once, names, home):
    outs = run_at_once(REGISTER_SCRIPT.replace("NAMES", repr(names)), len(names), env={"VELTORA_HOME": str(home)})
    return [out.strip().splitlines()[-1] for out in outs]


def test_concurrent_registrations_on_a_fresh_store(veltora_home, run_at_once):
    # Creating the store and its tables is serialised: every distinct name gets in.
    assert register_at_once(run_at_once, [f"p{i}" for i in range(4)], veltora_home) == ["ok"] * 4
    # The name check and the run that claims the name are one step: exactly one process wins.
    outcome = register_at_once(run_at_once, ["same"] * 6, veltora_home)
    assert sorted(outcome) == ["ok"] + ["refused"] * 5
    names = DataSetBase().list_registered_data()["Name"].tolist()
    assert sorted(names) == ["p0", "p1", "p2", "p3", "same"]


# ---- a user's own frame -----------------------------------------------------------------------------------

def no_pandas_missing_markers(values):
    return not any(v is pd.NA or v is pd.NaT for v in np.asarray(values, dtype=object).ravel())


def test_a_messy_frame_loads_as_plain_numbers_and_text(messy_frame):
    before = messy_frame.copy()
    ds = DataSetBase()
    with pytest.warns(UserWarning, match=r"'signup': categorical, one category per distinct date") as caught:
        ds.load_dataframe(messy_frame, target="churn")
    assert len([w for w in caught if issubclass(w.category, UserWarning)]) == 1
    pd.testing.assert_frame_equal(messy_frame, before)  # the caller's frame keeps its types
    data = ds.data
    assert data["visits"].dtype == np.float64 and data["visits"].isna().sum() == 20
    np.testing.assert_array_equal(data["visits"].dropna(), before["visits"].dropna().to_numpy(dtype=float))
    assert ds.all_feature_types == [NUMERICAL, NUMERICAL, CATEGORICAL, CATEGORICAL, CATEGORICAL, CATEGORICAL,
                                    NUMERICAL, NUMERICAL, NUMERICAL, CATEGORICAL]
    assert data["signup"].iloc[0] == before["signup"].iloc[0].strftime("%Y-%m-%d") and pd.isna(data["signup"].iloc[7])
    assert data["signup"].nunique() == before["signup"].nunique()
    X, y, _ = ds.get_X_y_data()
    assert X.dtype == object and no_pandas_missing_markers(X) and no_pandas_missing_markers(ds.get_data())
    assert set(y) == {"yes", "no"}


@pytest.mark.parametrize("tz, declared, first, said", [
    (None, None, "2023-01-05", "categorical"),
    (None, CATEGORICAL, "2023-01-05", "categorical"),
    (None, NUMERICAL, 19362.25, "numerical, read as days since 1970-01-01"),
    ("Europe/Paris", None, "2023-01-05T06:00:00+01:00", "categorical"),
    ("Europe/Paris", NUMERICAL, 19362.208333333332, "numerical"),  # 05:00 UTC
])
def test_a_date_column_is_read_as_its_type_says(tz, declared, first, said):
    when = pd.Series(pd.to_datetime(["2023-01-05 06:00", "2023-01-06 12:30", None, "2023-03-01 00:00"] * 5))
    if tz:
        when = when.dt.tz_localize(tz)
    elif declared != NUMERICAL:
        when = when.dt.normalize()  # midnights only: written as dates
    frame = pd.DataFrame({"x": np.arange(20.0), "when": when, "y": [0, 1] * 10})
    ds = DataSetBase()
    with pytest.warns(UserWarning, match="'when': " + said):
        ds.load_dataframe(frame, feature_types=None if declared is None else {"when": declared})
    X = ds.get_X_y_data()[0]
    assert X[0, 1] == first and pd.isna(X[2, 1])
    if declared == NUMERICAL:
        assert X.dtype == np.float64 and X[1, 1] - X[0, 1] == pytest.approx(1 + 6.5 / 24)
    else:
        assert ds.all_feature_types[1] == CATEGORICAL and no_pandas_missing_markers(X)
        json_safe = [v for v in X[:, 1] if isinstance(v, str)]
        assert len(json_safe) == 15
    # An extra data set reads its dates the same way.
    ds.add_extra_data("later", frame)
    pd.testing.assert_frame_equal(pd.DataFrame(ds.get_X_y_data("later")[0]), pd.DataFrame(X))


@pytest.mark.parametrize("values, dtype", [
    (pd.array([1, None, 3, 4], dtype="Int64"), np.float64),
    (pd.array([1, 2, 3, 4], dtype="Int64"), np.int64),
    (pd.array([1.5, None, 3.0, 4.0], dtype="Float64"), np.float64),
    (pd.array([True, None, False, True], dtype="boolean"), object),
    (pd.array(["a", None, "b", "a"], dtype="string"), None),  # text: object, or pandas' own text type with NaN
    (pd.Series(["a", pd.NA, "b", pd.NaT], dtype=object), None),
])
def test_pandas_missing_markers_become_nan_beside_a_text_column(values, dtype):
    frame = pd.DataFrame({"v": values, "text": ["p", "q", "r", "s"], "y": [0, 1, 0, 1]})
    ds = DataSetBase()
    ds.load_dataframe(frame, test_ratio=0.5)
    assert dtype is None or ds.data["v"].dtype == dtype
    X = ds.get_X_y_data()[0]
    assert no_pandas_missing_markers(X)
    np.testing.assert_array_equal(pd.isna(X[:, 0]), pd.isna(frame["v"]).to_numpy())


@pytest.mark.parametrize("target, missing", [
    ([0.0, np.nan, 1.0, np.nan] * 5, 10),
    (pd.array([1, None, 2, 1] * 5, dtype="Int64"), 5),
    (["a", "b", None, "a"] * 5, 5),
    ([1.0, np.nan, 2.0, 3.0] + [1.0] * 16, 1),
])
def test_a_target_with_missing_values_is_refused_naming_it(small, target, missing):
    ds, _ = small
    before = state_of(ds)
    frame = pd.DataFrame({"x": np.arange(20.0), "label": target})
    s = "" if missing == 1 else "s"
    with pytest.raises(ValueError, match=rf"target 'label' has {missing} missing value{s} \(of 20 rows\)"):
        ds.load_dataframe(frame, target="label")
    after = state_of(ds)
    pd.testing.assert_frame_equal(after[0], before[0])
    assert after[1:] == before[1:]


def test_a_column_with_missing_values_is_refused_as_the_target_and_the_roles_stay():
    from veltora.data.tablehold import Tablehold

    ds = Tablehold(name="t")
    ds.load_dataframe(pd.DataFrame({"x": np.arange(20.0), "gap": [1.0, np.nan] * 10, "y": [0, 1] * 10}), target="y")
    with pytest.raises(ValueError, match=r"target 'gap' has 10 missing values \(of 20 rows\): drop or fill those rows first"):
        ds.set_target("gap")
    assert ds.target_feature_name == "y" and ds.task_type == "classification"


def frame_of(**columns):
    """20 rows: a feature "x", a regression target "y", weights "w", a text column "g", then the given columns."""
    base = {"x": np.arange(20.0), "y": np.linspace(0, 1, 20), "w": np.ones(20), "g": list("ab") * 10}
    return pd.DataFrame({**base, **columns})


BAD_WEIGHTS = [1.0, -2.0, np.inf, np.nan, -np.inf] + [1.0] * 15


@pytest.mark.parametrize("frame, kwargs, message", [
    (frame_of(y=[np.inf, -np.inf] + [0.5] * 18), {}, r"The target 'y' has 2 infinite values \(of 20 rows\): drop or fix"),
    (frame_of(w=BAD_WEIGHTS), dict(sample_weight="w"),
     r"The sample_weight column 'w' has 1 negative value, 2 infinite values, 1 missing value \(of 20 rows\)"),
    (frame_of(w=[-0.5] + [1.0] * 19), dict(sample_weight="w"), r"'w' has 1 negative value \(of 20 rows\)"),
    (frame_of(), dict(sample_weight="g"), r"The sample_weight column 'g' holds \w+ values, not numbers"),
    (frame_of(), dict(protected_features=["g", "y"]), r"protected_features names the target 'y'"),
])
def test_values_that_cannot_be_right_are_refused_at_load_naming_them(small, frame, kwargs, message):
    ds, _ = small
    before = state_of(ds)
    with pytest.raises(ValueError, match=message):
        ds.load_dataframe(frame, target="y", **kwargs)
    after = state_of(ds)
    pd.testing.assert_frame_equal(after[0], before[0])
    assert after[1:] == before[1:] and ds.protected_feature_names == ["color"]


@pytest.mark.parametrize("call, message", [
    (lambda ds: ds.set_sample_weight("bad"), r"sample_weight column 'bad' has 1 negative value, 2 infinite values"),
    (lambda ds: ds.set_protected_features(["g", "y"]), r"features names the target 'y'"),
    (lambda ds: ds.set_target("g"), r"The protected feature 'g' cannot be the target"),
    (lambda ds: ds.set_target("far"), r"The target 'far' has 1 infinite value \(of 20 rows\): drop or fix those rows first"),
])
def test_setters_refuse_the_same_values_and_change_nothing(call, message):
    from veltora.data.tablehold import Tablehold

    ds = Tablehold()
    with pytest.warns(UserWarning, match="'far': 1 infinite value"):
        ds.load_dataframe(frame_of(bad=BAD_WEIGHTS, far=[np.inf] + [1.0] * 19), target="y", protected_features=["g"])
    before = state_of(ds)
    with pytest.raises(ValueError, match=message):
        call(ds)
    assert state_of(ds)[1:] == before[1:] and ds.protected_feature_names == ["g"]


def test_infinite_features_are_warned_naming_each_column_and_count():
    frame = frame_of(a=[np.inf, 1.0, -np.inf, np.inf] + [0.0] * 16, b=[1.0] * 19 + [-np.inf])
    ds = DataSetBase()
    with pytest.warns(UserWarning) as said:
        ds.load_dataframe(frame, target="y", sample_weight="w")
    text = "\n".join(str(w.message) for w in said)
    assert "infinite values" in text and "'a': 3 infinite values" in text and "'b': 1 infinite value" in text
    assert "'x'" not in text and "'y'" not in text
    assert ds.feature_names == ["x", "g", "a", "b"]  # loaded as they are


def test_listing_the_target_among_the_active_features_is_said(small):
    ds, _ = small
    with pytest.warns(UserWarning, match=r"lists the target 'y', which stays the target .* model inputs are \['x1', 'color'\]"):
        ds.set_active_features(["x1", "color", "y"])
    assert ds.feature_names == ["x1", "color"] and ds.target_feature_name == "y"


@pytest.mark.parametrize("declared, first, said", [
    (None, "0 days 01:30:00", "categorical, one category per distinct duration, read as text"),
    (NUMERICAL, 5400.0, "numerical, read as seconds"),
])
def test_a_duration_column_is_read_as_a_date_column_is(declared, first, said):
    took = pd.Series(pd.to_timedelta(["1h30min", "2 days", None, "45s"] * 5))
    frame = pd.DataFrame({"x": np.arange(20.0), "took": took, "y": [0, 1] * 10})
    ds = DataSetBase()
    with pytest.warns(UserWarning, match="'took': " + said):
        ds.load_dataframe(frame, feature_types=None if declared is None else {"took": declared})
    X = ds.get_X_y_data()[0]
    assert X[0, 1] == first and pd.isna(X[2, 1])
    if declared == NUMERICAL:
        assert X.dtype == np.float64 and X[1, 1] == 2 * 86400 and X[3, 1] == 45
    else:
        assert ds.all_feature_types[1] == CATEGORICAL and len(set(X[:, 1][~pd.isna(X[:, 1])])) == 3
    ds.add_extra_data("later", frame)
    pd.testing.assert_frame_equal(pd.DataFrame(ds.get_X_y_data("later")[0]), pd.DataFrame(X))


def test_a_load_killed_midway_leaves_its_copy_to_the_next_call(veltora_home, die_in_child, write_leftovers):
    ds = DataSetBase()
    ds.load_dataframe(pd.DataFrame({"x": [1.0, 2.0, 3.0, 4.0], "y": [0, 1, 0, 1]}), target="y")
    ds.register(name="small")
    child_tmp = die_in_child("""
        import pandas as pd
        from veltora.data.base import DataSetBase
        die_at(pd, "read_parquet")                        # the copy made, not yet read
        DataSetBase().load_registered_data("small")
    """)
    (left,) = write_leftovers(child_tmp)                  # in the store, none in the system's temporary folder
    assert sorted(p.name for p in pathlib.Path(left).iterdir()) == ["data.parquet", "metadata.json"]
    back = DataSetBase()
    back.load_registered_data("small")
    pd.testing.assert_frame_equal(back.raw_data, ds.raw_data)
    assert write_leftovers(child_tmp) == []               # the next call removed it


def test_a_failed_registration_leaves_no_run_and_no_file(veltora_home, monkeypatch, write_leftovers):
    ds = DataSetBase()
    ds.load_dataframe(pd.DataFrame({"x": [1.0, 2.0, 3.0, 4.0], "y": [0, 1, 0, 1]}), target="y")
    client = ds.mlflow_client

    def full(*args, **kwargs):
        raise OSError("disk full")

    with monkeypatch.context() as patch, pytest.raises(OSError, match="disk full"):  # undoes the patch alone
        patch.setattr(client, "set_terminated", full)  # the files in the run, which never becomes visible
        ds.register(name="small")
    assert len(DataSetBase().list_registered_data()) == 0
    assert list((veltora_home / "mlruns" / "veltora_dataset").iterdir()) == [] and write_leftovers() == []
