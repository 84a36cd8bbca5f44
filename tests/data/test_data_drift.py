import numpy as np
import pandas as pd
import pytest
from scipy import stats

from veltora.data.base import DataSetBase
from veltora.data.data_tests.data_drift import DataDriftTest
from veltora.utils.results import ValidationResult


@pytest.fixture(scope="module")
def ds():
    rng = np.random.default_rng(0)
    n = 4000
    frame = pd.DataFrame({
        "shifted": np.concatenate([rng.normal(0, 1, n // 2), rng.normal(0.8, 1.3, n // 2)]),
        "stable": rng.normal(0, 1, n),
        "ties": rng.integers(0, 4, n).astype(float),
        "group": np.where(np.arange(n) < n // 2, rng.choice(["a", "b"], n), rng.choice(["a", "b", "c"], n)),
        "y": rng.normal(size=n),
    })
    data = DataSetBase(name="drift")
    data.load_dataframe(frame, feature_types={"group": "categorical"}, target="y")
    data.set_random_split(test_ratio=0.5, shuffle=False)  # first half train, second half test
    return data


def reference_psi(x1, x2, edges, eps=1e-4):
    c1 = np.histogram(np.clip(x1, edges[0], edges[-1]), bins=edges)[0]
    c2 = np.histogram(np.clip(x2, edges[0], edges[-1]), bins=edges)[0]
    p, q = np.maximum(c1 / c1.sum(), eps), np.maximum(c2 / c2.sum(), eps)
    return float(np.sum((p - q) * np.log(p / q)))


@pytest.mark.parametrize("method", ["uniform", "quantile"])
def test_psi_and_ks_against_references(ds, method):
    result = DataDriftTest(ds).run(psi_method=method, psi_bins=8)
    assert isinstance(result, ValidationResult) and result.key == "data_drift_test" and result.data == "drift"
    frame = ds.data
    for feature in ["shifted", "stable", "ties"]:
        x1 = frame[feature].to_numpy()[ds.train_idx]
        x2 = frame[feature].to_numpy()[ds.test_idx]
        if method == "uniform":
            edges = np.linspace(x1.min(), x1.max(), 9)
        else:
            edges = np.unique(np.quantile(x1, np.linspace(0, 1, 9)))
        got = result.value["features"][feature]
        assert got["PSI"] == pytest.approx(reference_psi(x1, x2, edges), rel=1e-12, abs=1e-12)
        assert got["KS"] == pytest.approx(stats.ks_2samp(x1, x2).statistic, abs=1e-12)
        assert 0.0 <= got["KS p-value"] <= 1.0
    psi = result.table["PSI"].to_numpy()
    assert (np.diff(psi) <= 0).all()  # largest drift first
    assert result.value["features"]["shifted"]["PSI"] > 10 * result.value["features"]["stable"]["PSI"]


def test_categorical_feature(ds):
    result = DataDriftTest(ds).run(distance_metric="KS")
    group = result.value["features"]["group"]
    x1 = ds.data["group"].to_numpy()[ds.train_idx]
    x2 = ds.data["group"].to_numpy()[ds.test_idx]
    p = np.maximum(np.array([np.mean(x1 == c) for c in "abc"]), 1e-4)
    q = np.maximum(np.array([np.mean(x2 == c) for c in "abc"]), 1e-4)
    assert group["PSI"] == pytest.approx(np.sum((p - q) * np.log(p / q)))
    assert np.isnan(group["KS"])
    assert result.table["Feature"].iloc[-1] == "group"  # NaN sorts last


def test_same_sample_has_no_drift(ds):
    idx = np.arange(500)
    result = DataDriftTest(ds).run(dataset1="main", dataset2="main", sample_idx1=idx, sample_idx2=list(idx), name1="a", name2="b")
    assert result.value["name1"] == "a" and result.inputs["sample_idx1"] is idx
    for entry in result.value["features"].values():
        assert entry["PSI"] == pytest.approx(0.0, abs=1e-12)
        assert np.isnan(entry["KS"]) or entry["KS"] == 0.0


@pytest.mark.parametrize("kwargs, message", [
    ({"distance_metric": "WD"}, "distance_metric"),
    ({"psi_method": "kmeans"}, "psi_method"),
    ({"psi_bins": 0}, "psi_bins"),
    ({"sample_idx1": [0, 10**6]}, "sample_idx1"),
    ({"sample_idx2": [0.5]}, "sample_idx2"),
    ({"dataset1": "valid"}, "valid"),
])
def test_bad_arguments(ds, kwargs, message):
    with pytest.raises(ValueError, match=message):
        DataDriftTest(ds).run(**kwargs)


@pytest.mark.parametrize("n1, n2, method", [(8, 30, "uniform"), (300, 300, "quantile"), (9000, 11000, "quantile"),
                                            (20000, 15000, "uniform")])
def test_ks_and_its_p_value_are_scipys(n1, n2, method):
    rng = np.random.default_rng(n1)
    x = np.concatenate([rng.normal(0, 1, n1), rng.normal(0.1, 1.2, n2)])
    x[::7] = np.round(x[::7], 1)  # ties within and across the samples
    x[3], x[n1 + 1] = -np.inf, np.inf
    x[4:9] = [-0.0, 0.0, 5e-324, -5e-324, -1e308]  # signed zeros, subnormals, extremes: the sort's bit patterns
    frame = pd.DataFrame({"x": x, "i": rng.integers(-5, 5, n1 + n2), "y": rng.normal(size=n1 + n2)})
    data = DataSetBase()
    data.load_dataframe(frame, target="y")
    idx1, idx2 = np.arange(n1), np.arange(n1, n1 + n2)
    result = DataDriftTest(data).run(dataset1="main", dataset2="main", sample_idx1=idx1, sample_idx2=idx2,
                                     psi_method=method, psi_bins=7)
    for feature in ("x", "i"):
        x1, x2 = frame[feature].to_numpy(float)[idx1], frame[feature].to_numpy(float)[idx2]
        expected = stats.ks_2samp(x1, x2)
        got = result.value["features"][feature]
        assert got["KS"] == expected.statistic
        assert got["KS p-value"] == pytest.approx(expected.pvalue, rel=1e-13, abs=1e-300)
        finite = x1[np.isfinite(x1)]
        edges = (np.linspace(finite.min(), finite.max(), 8) if method == "uniform"
                 else np.unique(np.quantile(finite, np.linspace(0, 1, 8))))
        assert got["PSI"] == pytest.approx(reference_psi(x1, x2, edges), rel=1e-12, abs=1e-12)


def test_nan_is_left_out_and_inactive_rows_are_not_read():
    rng = np.random.default_rng(3)
    x = rng.normal(size=400)
    x[::9] = np.nan
    frame = pd.DataFrame({"x": x, "y": rng.normal(size=400)})
    data = DataSetBase()
    data.load_dataframe(frame, target="y", test_ratio=0.5)
    data.set_inactive_sample_idx(list(range(0, 400, 5)))
    got = DataDriftTest(data).run().value["features"]["x"]
    keep = np.ones(400, bool)
    keep[::5] = False
    x1 = x[data.train_idx][keep[data.train_idx]]
    x2 = x[data.test_idx][keep[data.test_idx]]
    x1, x2 = x1[~np.isnan(x1)], x2[~np.isnan(x2)]
    expected = stats.ks_2samp(x1, x2)
    assert got["KS"] == expected.statistic and got["KS p-value"] == pytest.approx(expected.pvalue, rel=1e-13)


@pytest.mark.parametrize("empty, kwargs, message", [
    ("test", {}, r"^The test split has no active rows \(it is empty, or every row of it is set inactive\)"),
    ("train", {"dataset2": "main"}, r"^The train split has no active rows"),
    (None, {"sample_idx2": []}, r"^sample_idx2 selects no row of the test split"),
])
def test_an_empty_sample_is_named(empty, kwargs, message):
    from veltora.data.tablehold import Tablehold

    rng = np.random.default_rng(4)
    data = Tablehold(name="empty")
    data.load_dataframe(pd.DataFrame({"x": rng.normal(size=60), "g": rng.choice(["a", "b"], 60), "y": rng.normal(size=60)}),
                        feature_types={"g": "categorical"}, target="y", test_ratio=0.5)
    if empty:
        getattr(data, f"set_inactive_sample_idx_{empty}")(data.data.index[getattr(data, f"{empty}_idx")])
    with pytest.raises(ValueError, match=message):
        DataDriftTest(data).run(**kwargs)
    with pytest.raises(ValueError, match=message):  # as the data set's own method
        data.data_drift_test(**kwargs)


@pytest.mark.parametrize("bins, message", [
    (10 ** 30, "psi_bins"),
    (10 ** 8, r"^Argument 'psi_bins' must be between 1 and 10000 for \d+ values, got 100000000$"),
    (10001, r"^Argument 'psi_bins' must be between 1 and 10000 for \d+ values, got 10001$"),
])
def test_huge_bin_counts_are_refused_by_name(ds, bins, message):
    with pytest.raises(ValueError, match=message):
        DataDriftTest(ds).run(psi_bins=bins)


def test_bins_up_to_the_first_samples_size_are_taken():
    rng = np.random.default_rng(4)
    frame = pd.DataFrame({"x": rng.normal(size=30000), "y": rng.normal(size=30000)})
    data = DataSetBase()
    data.load_dataframe(frame, target="y")
    idx1, idx2 = np.arange(12000), np.arange(12000, 30000)
    run = lambda bins: DataDriftTest(data).run(dataset1="main", dataset2="main", sample_idx1=idx1, sample_idx2=idx2,
                                               psi_bins=bins)
    x1, x2 = frame.x.to_numpy()[idx1], frame.x.to_numpy()[idx2]
    got = run(12000).value["features"]["x"]["PSI"]
    assert got == pytest.approx(reference_psi(x1, x2, np.linspace(x1.min(), x1.max(), 12001)), rel=1e-12)
    with pytest.raises(ValueError, match="between 1 and 12000 for 12000 values, got 12001"):
        run(12001)


# Default positions: every row of a split, exactly as if the caller passed them all. Run in a child process so
# that a crash shows as a failed test.
DEFAULT_POSITIONS = """
import json, sys
import numpy as np
from veltora.data.tablehold import Tablehold
ds = Tablehold(name="SimuCredit")
ds.load("SimuCredit")
one, two = sys.argv[1], sys.argv[2]
got = ds.data_drift_test(dataset1=one, dataset2=two)
n1, n2 = (len(ds.get_X_y_data(dataset=s)[0]) for s in (one, two))
want = ds.data_drift_test(dataset1=one, dataset2=two, sample_idx1=np.arange(n1), sample_idx2=np.arange(n2))
got.table.equals(want.table) or sys.exit("tables differ")
print(json.dumps(got.table.shape))
"""


@pytest.mark.parametrize("one, two", [("main", "test"), ("main", "train"), ("train", "main"), ("main", "main"),
                                      ("train", "test")])
def test_default_positions_are_every_row(one, two):
    import subprocess
    import sys

    out = subprocess.run([sys.executable, "-c", DEFAULT_POSITIONS, one, two], capture_output=True, text=True,
                         timeout=300)
    assert out.returncode == 0, out.stderr[-3000:]
    assert out.stdout.strip().startswith("[")
