"""The small outside modules: constants, helpers and the package exceptions."""
import datetime
import json

import numpy as np
import pandas as pd
import pytest

from veltora.utils import helper
from veltora.utils.constants import CATEGORICAL, CLASSIFICATION, NUMERICAL, REGRESSION


def test_constants():
    assert (NUMERICAL, CATEGORICAL) == ("numerical", "categorical")
    assert len({NUMERICAL, CATEGORICAL, REGRESSION, CLASSIFICATION}) == 4


def test_add_docs_sets_doc_and_returns_the_same_object():
    class C:
        pass

    def f():
        pass

    deco = helper.add_docs("the text")
    assert deco(C) is C and C.__doc__ == "the text"
    assert deco(f) is f and f.__doc__ == "the text"


@pytest.mark.parametrize("value, expected", [
    (None, None), (3, 3), (0.5, 0.5), ("a", "a"),
    ([1, [2, 3]], (1, (2, 3))),
    ((1, [2]), (1, (2,))),
])
def test_hash_list_dict_plain(value, expected):
    out = helper.hash_list_dict(value)
    assert out == expected and type(out) is type(expected)
    hash(out)


def test_hash_list_dict_dicts_are_hashable_and_equal():
    value = {"a": [1, 2], "b": {"c": [3]}}
    out = helper.hash_list_dict(value)
    assert out == {"a": (1, 2), "b": {"c": (3,)}}
    assert hash(out) == hash(helper.hash_list_dict({"b": {"c": [3]}, "a": [1, 2]}))
    assert value == {"a": [1, 2], "b": {"c": [3]}}  # the argument is not changed


def test_numpy_encoder():
    data = {"a": np.arange(3), "b": np.float32(0.5), "c": np.int64(2), "d": np.bool_(True),
            "e": {1}, "f": pd.Timestamp("2024-01-02 03:04:05")}
    assert json.loads(json.dumps(data, cls=helper.NumpyEncoder)) == {
        "a": [0, 1, 2], "b": 0.5, "c": 2, "d": True, "e": [1], "f": "2024-01-02T03:04:05"}
    with pytest.raises(TypeError):
        json.dumps(object(), cls=helper.NumpyEncoder)


def test_convert_timestamp_to_datetime():
    ms = 1_700_000_000_123
    expected = datetime.datetime.fromtimestamp(ms / 1000).strftime("%Y-%m-%d %H:%M:%S")
    assert helper.convert_timestamp_to_datetime(ms) == expected
    assert helper.convert_timestamp_to_datetime(None) is None


def test_exceptions():
    from veltora.exceptions import ComparisonNotEnable, EmptyDataset, EmptyModel

    for exc in (EmptyDataset, EmptyModel, ComparisonNotEnable):
        assert issubclass(exc, Exception)
        with pytest.raises(exc, match="msg"):
            raise exc("msg")


def deep_list(depth):
    value = []
    for _ in range(depth):
        value = [value]
    return value


def self_containing_list():
    a = []
    a.append(a)
    return a


@pytest.mark.parametrize("make", [self_containing_list, lambda: deep_list(100_000),
                                  lambda: {"a": deep_list(100_000)}])
@pytest.mark.parametrize("limit", [None, 1_000_000])  # a raised limit must not let the C stack overflow
def test_hash_list_dict_refuses_values_too_deep_to_walk(make, limit):
    import sys

    value, before = make(), sys.getrecursionlimit()
    sys.setrecursionlimit(limit or before)
    try:
        with pytest.raises(RecursionError):
            helper.hash_list_dict(value)
    finally:
        sys.setrecursionlimit(before)


def test_hashable_mapping_shows_as_a_dict():
    out = helper.hash_list_dict({"a": [1, {"b": [2]}]})
    assert repr(out) == "{'a': (1, {'b': (2,)})}" == str(out)
    out["me"] = out  # a cycle is shown as dict shows one
    assert repr(out).endswith("'me': {...}}")


def test_hash_list_dict_survives_its_class_being_rebound(monkeypatch):
    import gc

    monkeypatch.setattr(helper, "HashableDict", None)
    gc.collect()
    out = helper.hash_list_dict({"a": [1]})
    assert out == {"a": (1,)} and hash(out) == hash(helper.hash_list_dict({"a": [1]}))


def test_store_lock_is_reentrant_and_excludes_other_threads(tmp_path):
    import threading

    from veltora.utils.mlflow import store_lock

    order = []

    def take():
        with store_lock(str(tmp_path)):
            order.append("other")

    with store_lock(str(tmp_path)) as lock:
        assert lock.path == str(tmp_path / ".veltora-store.lock")
        with store_lock(str(tmp_path)):  # a helper called under the lock takes it again
            other = threading.Thread(target=take)
            other.start()
            other.join(0.2)
            order.append("holder")
    other.join(5)
    assert order == ["holder", "other"]
