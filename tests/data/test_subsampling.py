"""Random and stratified subsampling against scikit-learn's splitter."""
import math

import numpy as np
import pandas as pd
import pytest
from sklearn.model_selection import train_test_split

from veltora.data.subsampling.random import SubsampleRandom
from veltora.data.tablehold import Tablehold


@pytest.fixture(scope="module")
def ds():
    rng = np.random.default_rng(0)
    n = 500
    frame = pd.DataFrame({"a": rng.normal(size=n), "g": rng.choice(["p", "q", "r"], p=[0.6, 0.3, 0.1], size=n),
                          "y": rng.normal(size=n)})
    data = Tablehold(name="sub")
    data.load_dataframe(frame, target="y", feature_types={"g": "categorical"})
    return data


@pytest.mark.parametrize("kwargs", [{}, {"sample_size": 37}, {"sample_size": 0.33, "random_state": 4},
                                    {"dataset": "train", "sample_size": 0.1}, {"sample_size": None}])
def test_equals_the_splitters_test_part(ds, kwargs):
    res = SubsampleRandom(ds).run(**kwargs)
    n = ds.get_data(dataset=kwargs.get("dataset", "main")).shape[0]
    expected = train_test_split(np.arange(n), test_size=kwargs.get("sample_size", 0.2), shuffle=True,
                                random_state=kwargs.get("random_state", 0))[1]
    np.testing.assert_array_equal(res.value["sample_idx"], expected)
    assert list(res.value) == ["sample_idx"]
    assert res.key == "subsample_random" and res.data == "sub"
    assert list(res.inputs) == ["dataset", "random_state", "sample_size", "shuffle", "stratify"]
    assert res.model is None and res.table is None and res.func is None and res.options is None


def test_defaults_sizes_and_no_shuffle(ds):
    res = ds.subsample_random()
    assert len(res.value["sample_idx"]) == math.ceil(0.2 * 500)
    np.testing.assert_array_equal(res.value["sample_idx"], ds.subsample_random().value["sample_idx"])
    tail = SubsampleRandom(ds).run(sample_size=0.1, shuffle=False).value["sample_idx"]
    np.testing.assert_array_equal(tail, np.arange(450, 500))


def test_stratified_keeps_shares(ds):
    idx = SubsampleRandom(ds).run(sample_size=0.4, stratify="g").value["sample_idx"]
    g = ds.get_data(dataset="main")[:, ds.all_feature_names.index("g")]
    whole = pd.Series(g).value_counts(normalize=True)
    drawn = pd.Series(g[idx]).value_counts(normalize=True)
    assert (abs(whole - drawn) < 0.01).all()


class Unread:
    name = "unread"
    all_feature_names = ["a", "g"]

    def get_data(self, **kwargs):
        raise AssertionError("data was read")


@pytest.mark.parametrize("kwargs, exc, message", [
    ({"random_state": None}, TypeError, "Argument 'random_state' has incorrect type (expected int, got NoneType)"),
    ({"random_state": True}, TypeError, "Argument 'random_state' has incorrect type (expected int, got bool)"),
    ({"dataset": None}, TypeError, "Argument 'dataset' has incorrect type (expected str, got NoneType)"),
    ({"stratify": "nope"}, ValueError, "stratify 'nope' is not a column of the data set"),
])
def test_refused_before_data_is_read(kwargs, exc, message):
    with pytest.raises(exc) as err:
        SubsampleRandom(Unread()).run(**kwargs)
    assert str(err.value) == message


@pytest.mark.parametrize("size, exc, got", [
    (0, ValueError, "; got 0."), (500, ValueError, "; got 500."), (-3, ValueError, "; got -3."),
    (0.0, ValueError, "; got 0.0."), (1.5, ValueError, "; got 1.5."), (float("nan"), ValueError, "; got nan."),
    ("half", TypeError, ", not str."), (True, TypeError, ", not bool."),
])
def test_a_sample_size_that_draws_nothing_or_everything_is_named(ds, size, exc, got):
    accepts = ("sample_size must be a share of the rows strictly between 0 and 1, or a number of rows from 1 to 499 "
               "(the split has 500 rows)")
    with pytest.raises(exc) as err:
        SubsampleRandom(ds).run(sample_size=size)
    assert str(err.value) == accepts + got
