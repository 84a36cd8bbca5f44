"""Cell checks, the detectors' preprocessing and the feature statistics, against numpy/pandas by hand."""
import numpy as np
import pandas as pd
import pytest
from sklearn.preprocessing import OneHotEncoder, StandardScaler

from veltora.data.utils.checks import check_duplicate, check_inf, check_nan
from veltora.data.utils.preprocess import preprocess_data
from veltora.data.utils.statistics import analyze_categorical, analyze_numerical, analyze_overview
from veltora.utils.constants import CATEGORICAL, NUMERICAL


# ---- checks --------------------------------------------------------------------------------------------


@pytest.mark.parametrize("data, nan, inf", [
    (np.array([[1.0, np.nan], [np.inf, -np.inf]]), [[0, 1], [0, 0]], [[0, 0], [1, 1]]),
    (np.array([[1, "a"], [None, np.float64(np.inf)], [float("nan"), -np.inf]], dtype=object),
     [[0, 0], [1, 0], [1, 0]], [[0, 0], [0, 1], [0, 1]]),
    (pd.DataFrame({"a": [1, 2], "b": ["x", None]}), [[0, 0], [0, 1]], [[0, 0], [0, 0]]),
    (np.array([[1, 2], [3, 4]]), [[0, 0], [0, 0]], [[0, 0], [0, 0]]),
])
def test_nan_and_inf_masks(data, nan, inf):
    np.testing.assert_array_equal(check_nan(data), np.array(nan, dtype=bool))
    np.testing.assert_array_equal(check_inf(data), np.array(inf, dtype=bool))


@pytest.mark.parametrize("check", [check_nan, check_inf, check_duplicate])
def test_none_is_no_table(check):
    with pytest.raises(TypeError, match=f"{check.__name__}\\(\\) takes an array or a DataFrame as data, not None"):
        check(None)


def test_duplicates_are_the_repeated_rows():
    arr = np.array([[1, 2], [3, 4], [1, 2], [1, 2], [3, 5]])
    np.testing.assert_array_equal(check_duplicate(arr), [[1, 2], [1, 2]])
    frame = pd.DataFrame(arr, columns=["a", "b"])
    pd.testing.assert_frame_equal(check_duplicate(frame), frame[frame.duplicated()])


# ---- preprocessing -------------------------------------------------------------------------------------


@pytest.fixture
def raw():
    rng = np.random.default_rng(0)
    n = 200
    return pd.DataFrame({"a": rng.normal(size=n), "c": rng.choice(["x", "y", "z"], size=n),
                         "k": np.full(n, 2.0), "one": ["only"] * n, "o": rng.normal(size=n)})


def test_numerical_and_categorical_blocks_by_hand(raw):
    types = [NUMERICAL, CATEGORICAL, NUMERICAL, CATEGORICAL, "other"]
    scaled, transform = preprocess_data(raw, feature_types=types)
    X = raw.to_numpy()
    ohe = OneHotEncoder(drop="first").fit(X[:, [1, 3]])
    XX = np.hstack([X[:, [0, 2]], ohe.transform(X[:, [1, 3]]).toarray()])
    expected = StandardScaler().fit_transform(XX)
    # 2 numerical + (3 - 1) + (1 - 1): the single-category column adds nothing, the "other" column is left out
    assert scaled.shape == (200, 4)
    np.testing.assert_allclose(scaled, expected)
    assert (scaled[:, 1] == 0).all()  # a constant column is zeros, not NaN
    np.testing.assert_allclose(transform(raw), scaled)
    np.testing.assert_allclose(transform(X=X), scaled)
    np.testing.assert_allclose(preprocess_data(X, types)[0], scaled)
    with pytest.raises(ValueError, match="unknown categor"):
        transform(pd.DataFrame({"a": [0.0], "c": ["new"], "k": [2.0], "one": ["only"], "o": [0.0]}))


def test_without_categorical_every_column_is_scaled(raw):
    X = raw[["a", "k", "o"]].to_numpy()
    scaled, transform = preprocess_data(X, [NUMERICAL, "other", NUMERICAL])
    np.testing.assert_allclose(scaled, StandardScaler().fit_transform(X))
    np.testing.assert_allclose(transform(X[:5]), scaled[:5])
    only_cat, _ = preprocess_data(raw[["c"]], [CATEGORICAL])
    assert only_cat.shape == (200, 2)


def test_oversized_one_hot_is_refused_before_allocation():
    # 300,000 rows x 20,000 categories would need ~140 GiB dense: refused with a clear error, not an OOM kill
    codes = np.arange(300_000) % 20_000
    with pytest.raises(ValueError, match="One-hot encoding the categorical features gives 300000 x 19999 values"):
        preprocess_data(codes.reshape(-1, 1), [CATEGORICAL])


# ---- statistics ----------------------------------------------------------------------------------------


def test_overview():
    data = np.arange(20, dtype=float).reshape(4, 5)
    data[0, 1] = data[2, 3] = np.nan
    data[3, 4] = np.inf
    out = analyze_overview(data, [NUMERICAL] * 3 + [CATEGORICAL, "other"])
    assert list(out) == ["samples", "features", "numerical", "categorical", "duplicated", "missing cells",
                         "missing cells (%)", "infinite cells", "infinite cells (%)"]
    assert (out["samples"], out["features"], out["numerical"], out["categorical"], out["duplicated"]) == (4, 5, 3, 1, 0)
    assert out["missing cells"] == 2 and out["missing cells (%)"] == pytest.approx(0.1)
    assert out["infinite cells"] == 1 and out["infinite cells (%)"] == pytest.approx(0.05)
    # feature_types left out: both type counts are 0; duplicates counted
    out = analyze_overview(pd.DataFrame([[1, 2], [1, 2], [3, 4]]))
    assert (out["numerical"], out["categorical"], out["duplicated"]) == (0, 0, 1)
    with pytest.warns(RuntimeWarning):
        empty = analyze_overview(np.empty((0, 3)))
    assert empty["samples"] == 0 and empty["missing cells"] == 0 and np.isnan(empty["missing cells (%)"])


@pytest.mark.parametrize("data, error, says", [
    (np.zeros(7), ValueError, "got shape (7,)"),
    (np.zeros((2, 2, 2)), ValueError, "got shape (2, 2, 2)"),
    ([[1, 2], [3, 4]], TypeError, "Argument 'data'"),
])
def test_overview_needs_a_table(data, error, says):
    with pytest.raises(error, match=r"data") as caught:
        analyze_overview(data)
    assert says in str(caught.value)


def test_numerical():
    out = analyze_numerical("f", np.array([1.0, np.nan, np.inf, 3.0]))
    assert list(out) == ["type", "name", "missing", "inf", "unique", "mean", "std", "min", "25%", "median", "75%", "max"]
    assert out["type"] == NUMERICAL and out["name"] == "f"
    assert [out[k] for k in list(out)[2:]] == [1, 1, 2, 2.0, 1.0, 1.0, 1.5, 2.0, 2.5, 3.0]
    x = np.random.default_rng(0).normal(size=101)
    out = analyze_numerical("g", pd.DataFrame({"g": x}))
    assert out["mean"] == pytest.approx(x.mean()) and out["std"] == pytest.approx(x.std())
    assert out["median"] == pytest.approx(np.median(x))
    # nothing left to describe: NaN statistics rather than numpy's empty-quantile error
    out = analyze_numerical("h", np.array([np.nan, np.inf]))
    assert out["unique"] == 0 and all(np.isnan(out[k]) for k in ["mean", "std", "min", "median", "max"])


def test_categorical():
    out = analyze_categorical("c", np.array([2.0, 1.0, 2.0, np.nan, 3.0, 3.0, 3.0]))
    assert list(out) == ["type", "name", "missing", "unique", "categories", "counts", "percentage",
                         "top1", "top1-counts", "top2", "top2-counts", "top3", "top3-counts"]
    assert out["missing"] == 1 and out["unique"] == 3
    np.testing.assert_array_equal(out["categories"], [1.0, 2.0, 3.0])
    np.testing.assert_array_equal(out["counts"], [1, 2, 3])
    np.testing.assert_allclose(out["percentage"], [1 / 6, 1 / 3, 1 / 2])
    assert [out[k] for k in ["top1", "top1-counts", "top2", "top2-counts", "top3", "top3-counts"]] == [3.0, 3, 2.0, 2, 1.0, 1]
    two = analyze_categorical("d", np.array(["a", "b", "b", None], dtype=object))
    assert "top3" not in two and "top3-counts" not in two and two["top1"] == "b"
    assert np.inf in analyze_categorical("e", np.array([1.0, np.inf]))["categories"]
    none = analyze_categorical("n", np.array([np.nan, np.nan]))
    assert none["unique"] == 0 and len(none["categories"]) == 0 and "top1" not in none
