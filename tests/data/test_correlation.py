"""calculate_corr: every pair against a plain pandas/scipy computation, the undefined pairs and the refusals."""
import numpy as np
import pandas as pd
import pytest
from scipy.stats import entropy

from veltora.data.utils.correlation import calculate_corr

NUM, CAT = "numerical", "categorical"


def reference(frame, features, types):
    """Pair by pair over the complete rows: Series.corr, symmetric Theil's U from a crosstab, eta by groupby."""
    kind = dict(zip(frame.columns, types))
    m = len(features)
    out = np.eye(m)
    for i in range(m):
        for j in range(i + 1, m):
            a, b = frame[features[i]], frame[features[j]]
            keep = a.notna() & b.notna()
            a, b = a[keep], b[keep]
            ka, kb = kind[features[i]], kind[features[j]]
            if len(a) < 2 or a.nunique() < 2 or b.nunique() < 2:
                v = np.nan
            elif ka == kb == NUM:
                v = a.astype(float).corr(b.astype(float))
            elif ka == kb == CAT:
                ct = pd.crosstab(a, b).to_numpy()
                hx, hy, hxy = entropy(ct.sum(axis=1)), entropy(ct.sum(axis=0)), entropy(ct.ravel())
                v = 2 * (hx + hy - hxy) / (hx + hy)
            else:
                x, c = (a, b) if ka == NUM else (b, a)
                x = x.astype(float)
                g = x.groupby(c.to_numpy())
                v = np.sqrt((g.count() * (g.mean() - x.mean()) ** 2).sum() / ((x - x.mean()) ** 2).sum())
            out[i, j] = out[j, i] = v
    return out


def mixed_frame(n=700, seed=0, gaps=0.08):
    rng = np.random.default_rng(seed)
    z = rng.normal(size=n)
    frame = pd.DataFrame({
        "a": z + rng.normal(scale=0.5, size=n),
        "b": rng.exponential(size=n) * 1e6 + 3e9,  # far from zero: the sums must not lose it
        "c": np.where(z > 0, "hi", "lo").astype(object),
        "d": rng.choice(["p", "q", "r", "s", "t"], size=n).astype(object),
        "e": rng.integers(0, 4, size=n).astype(float),  # a categorical held as numbers
        "f": -2 * z + rng.normal(size=n),
    })
    for col in frame.columns:
        hole = rng.random(n) < gaps
        frame.loc[hole, col] = None if frame[col].dtype == object else np.nan
    return frame


TYPES = [NUM, NUM, CAT, CAT, CAT, NUM]


@pytest.mark.parametrize("form", ["object array", "data frame"])
def test_every_pair_matches_the_by_hand_computation(form):
    frame = mixed_frame()
    data = frame.to_numpy(dtype=object) if form == "object array" else frame
    features = ["f", "c", "a", "e", "d", "b"]
    table = calculate_corr(data=data, features=features, feature_names=list(frame.columns), feature_types=TYPES)
    assert list(table.index) == features and list(table.columns) == features
    np.testing.assert_allclose(table.to_numpy(), reference(frame, features, TYPES), rtol=0, atol=1e-12)
    assert np.allclose(table.to_numpy(), table.to_numpy().T, equal_nan=True)


def test_numerical_columns_equal_pandas_pairwise_corr():
    rng = np.random.default_rng(3)
    x = rng.normal(size=(400, 5)) @ rng.normal(size=(5, 5))
    x[rng.random(x.shape) < 0.1] = np.nan
    frame = pd.DataFrame(x, columns=list("vwxyz"))
    table = calculate_corr(data=x, features=list("vwxyz"), feature_names=list("vwxyz"), feature_types=[NUM] * 5)
    np.testing.assert_allclose(table.to_numpy(), frame.corr().to_numpy(), rtol=0, atol=1e-12)


def test_exact_associations():
    rng = np.random.default_rng(4)
    cat = rng.choice(["a", "b", "c"], size=300).astype(object)
    frame = pd.DataFrame({
        "cat": cat,
        "relabelled": pd.Series(cat).map({"a": 7, "b": 8, "c": 9}).to_numpy(),
        "function": pd.Series(cat).map({"a": 1.5, "b": -2.0, "c": 10.0}).to_numpy(),
        "x": rng.normal(size=300),
    })
    frame.loc[::7, "function"] = np.nan
    table = calculate_corr(data=frame.to_numpy(dtype=object), features=["cat", "relabelled", "function", "x"],
                           feature_names=list(frame.columns), feature_types=[CAT, CAT, NUM, NUM])
    assert table.loc["cat", "relabelled"] == pytest.approx(1, abs=1e-12)   # the same partition
    assert table.loc["cat", "function"] == pytest.approx(1, abs=1e-12)     # a number fixed by the category
    assert table.loc["relabelled", "function"] == pytest.approx(1, abs=1e-12)
    assert 0 <= table.loc["cat", "x"] < 0.3


@pytest.mark.parametrize("column", [
    [3.0, 3.0, 3.0, 3.0, 3.0, 3.0],             # constant
    [1.0, np.nan, np.nan, np.nan, np.nan, np.nan],  # under two complete rows
    [np.nan] * 6,                               # nothing to pair with
    [1.0, 1.0, 1.0, 1.0, 2.0, np.nan],          # constant over the rows where the others are present
], ids=["constant", "one row", "empty", "constant where paired"])
def test_undefined_pairs_are_nan_off_the_diagonal(column):
    data = np.array([column, [0.5, 1.5, 2.5, 3.5, np.nan, 9.0], ["u", "v", "u", "v", None, "w"]], dtype=object).T
    table = calculate_corr(data=data, features=["c", "x", "k"], feature_names=["c", "x", "k"], feature_types=[NUM, NUM, CAT])
    assert np.isnan(table.loc["c", "x"]) and np.isnan(table.loc["x", "c"]) and np.isnan(table.loc["c", "k"])
    assert (np.diag(table.to_numpy()) == 1).all()


def test_many_levels_count_the_same():
    rng = np.random.default_rng(5)
    n = 6000
    a = rng.integers(0, 1500, size=n)
    frame = pd.DataFrame({"a": a.astype(str).astype(object), "b": ((a + rng.integers(0, 3, size=n)) % 1500).astype(float),
                          "x": a + rng.normal(size=n) * 300})
    frame.loc[::11, "b"] = np.nan
    types = [CAT, CAT, NUM]
    table = calculate_corr(data=frame, features=["a", "b", "x"], feature_names=["a", "b", "x"], feature_types=types)
    np.testing.assert_allclose(table.to_numpy(), reference(frame, ["a", "b", "x"], types), rtol=0, atol=1e-12)


def test_repeated_and_tuple_features():
    frame = mixed_frame(n=200, seed=8)
    table = calculate_corr(data=frame, features=("a", "d", "a"), feature_names=list(frame.columns), feature_types=TYPES)
    assert list(table.index) == ["a", "d", "a"]
    assert table.iloc[0, 2] == pytest.approx(1) and table.iloc[0, 1] == pytest.approx(table.iloc[2, 1])


@pytest.mark.parametrize("kwargs, message", [
    (dict(features=["a", "nope"]), "Unknown feature 'nope'"),
    (dict(features=["a", "w"], feature_types=[NUM, "text"]), "Feature 'w' has the type 'text'"),
    (dict(data=np.zeros((3, 5))), "data has 5 columns for 2 feature names"),
    (dict(data=np.zeros(3)), "data must be two-dimensional"),
    (dict(feature_types=[NUM]), "feature_names and feature_types differ in length"),
    (dict(data=np.array([["x", 1], ["y", 2]], dtype=object)), "Feature 'a' is numerical but holds values that are not numbers"),
])
def test_refusals(kwargs, message):
    args = dict(data=np.zeros((3, 2)), features=["a", "w"], feature_names=["a", "w"], feature_types=[NUM, NUM])
    args.update(kwargs)
    with pytest.raises(ValueError, match=message):
        calculate_corr(**args)


def test_names_are_checked_before_the_data_is_read():
    class Untouchable:
        def __getattr__(self, name):
            raise AssertionError("the data was read")

    with pytest.raises(ValueError, match="Unknown feature 'zz'"):
        calculate_corr(data=Untouchable(), features=["a", "zz"], feature_names=["a"], feature_types=[NUM])
