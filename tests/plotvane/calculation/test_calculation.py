"""Chart calculations against independent references (numpy, scipy)."""
import numpy as np
import pytest
from scipy.cluster import hierarchy
from scipy.stats import gaussian_kde

from veltora.plotvane.calculation.plugin import hierarchical_heatmap, smooth_fit
from veltora.plotvane.calculation.sampler import Sampler
from veltora.plotvane.calculation.utils import cal_hist, calculate_density_curve

RNG = np.random.default_rng(7)
VALUES = np.concatenate([RNG.normal(size=997), [np.nan, 0.25, 3.0]])


@pytest.mark.parametrize("values, bins, range_", [
    (VALUES, 10, None),
    (VALUES, 7, [-1.0, 1.0]),                       # values outside the range are left out
    (np.linspace(0, 1, 11), 10, [0.0, 1.0]),        # values on the edges, the last bin closed
    (np.array([2.0, 2.0, 2.0]), 4, [2.0, 2.0]),     # an empty range widens by 0.5 each way
    (RNG.integers(0, 5, size=100), 5, [0, 4]),
])
def test_histogram_against_numpy(values, bins, range_):
    finite = values[np.isfinite(values)]
    ref_range = range_ if range_ is not None else (finite.min(), finite.max())
    counts, edges = np.histogram(finite, bins=bins, range=ref_range)
    heights, ours = cal_hist(values, stat="count", bins=bins, range=range_)
    assert np.allclose(ours, edges) and heights.tolist() == counts.tolist()
    density, _ = cal_hist(values, stat="density", bins=bins, range=range_)
    assert np.allclose(density, np.histogram(finite, bins=bins, range=ref_range, density=True)[0])
    percent, _ = cal_hist(values, stat="percent", bins=bins, range=range_)
    assert percent.sum() == pytest.approx(100)


@pytest.mark.parametrize("kwargs, error", [({"stat": "share"}, ValueError), ({"bins": 0}, ValueError),
                                           ({"bins": 2.5}, TypeError), ({"range": [1, 0]}, ValueError)])
def test_histogram_refuses(kwargs, error):
    with pytest.raises(error):
        cal_hist([1.0, 2.0], **kwargs)


def test_density_curve_is_scipys_kernel_estimate():
    data = RNG.normal(size=300)
    curve, (lo, hi) = calculate_density_curve(data, "value", weight=0.5)
    xs, ys = np.array(curve).T
    assert xs[0] == lo and xs[-1] == hi and lo < data.min() and hi > data.max() and np.all(np.diff(xs) > 0)
    assert np.allclose(ys, 0.5 * gaussian_kde(data)(xs))
    assert np.trapezoid(ys, xs) == pytest.approx(0.5, abs=1e-3)
    single, (a, b) = calculate_density_curve([4.0, 4.0], "value")
    assert a < 4 < b and np.trapezoid(*np.array(single).T[::-1]) == pytest.approx(1, abs=1e-2)
    shares, _ = calculate_density_curve(np.array(["b", "a", "b", "b"]), "category", weight=2)
    assert shares == [["b", 1.5], ["a", 0.5]]


@pytest.mark.parametrize("values, n_points", [
    (RNG.normal(size=30_000), 2_000),                                                  # pieces on several threads
    (np.concatenate([RNG.normal(size=20_000) * 0.01, RNG.uniform(-50, 50, 500)]), 3_000),  # cost in few points
    (np.array([1.0, 2.0, 3.0]), 10_000),                                                # a grid denser than the values
])
def test_density_curve_on_a_dense_grid_is_scipys_estimate(values, n_points):
    curve, _ = calculate_density_curve(values, n_points=n_points)
    xs, ys = np.array(curve).T
    assert len(xs) == n_points and np.allclose(ys, gaussian_kde(values)(xs), rtol=1e-9, atol=1e-15)


def test_smooth_fit_against_numpy_polyfit():
    x = np.linspace(-2, 3, 40)
    y = 1 - 2 * x + 0.5 * x ** 2 + RNG.normal(scale=0.1, size=40)
    x_obj, y_obj = x.astype(object), y.astype(object)
    x_obj[3] = np.nan                                    # points without finite x or y are left out
    keep = np.arange(40) != 3
    points = np.array(smooth_fit(x_obj, y_obj, 2))
    assert points[0, 0] == x[keep].min() and points[-1, 0] == x.max()
    assert np.allclose(points[:, 1], np.polyval(np.polyfit(x[keep], y[keep], 2), points[:, 0]))
    flat = smooth_fit([1.0, 1.0], [2.0, 4.0], 3)          # one distinct x: a constant at the mean
    assert flat == [[1.0, pytest.approx(3.0)]]


def test_sampler_keeps_a_spread_reproducible_subset():
    n = 20_000
    x = np.concatenate([RNG.normal(size=n - 10), np.full(10, 50.0)])   # ten far outliers
    table = np.column_stack([x, RNG.normal(size=n), np.repeat(["g1", "g2"], n // 2)]).astype(object)
    sampler = Sampler()
    kept = sampler.sample(table)
    assert kept.shape == (500, 3)
    rows = {tuple(r) for r in table.tolist()}
    assert all(tuple(r) in rows for r in kept.tolist())
    positions = [int(np.flatnonzero((table == r).all(axis=1))[0]) for r in kept[:20]]
    assert positions == sorted(positions)                               # original order kept
    assert np.array_equal(kept, Sampler().sample(table))                # seeded
    kept_x = kept[:, 0].astype(float)
    assert kept_x.max() == 50.0 and kept_x.min() == x.min()             # the thinned chart keeps its extent
    # Spread: every tenth of the x ranks holds about a tenth of the kept points.
    deciles = np.searchsorted(np.sort(x), kept_x, side="right") * 10 // (n + 1)
    assert np.bincount(deciles, minlength=10).min() >= 40
    assert Sampler(sample_method="random", random_state=1).sample(table).shape == (500, 3)
    small = table[:50]
    assert Sampler().sample(small) is not None and len(Sampler().sample(small)) == 50
    assert len(Sampler(sample_ratio=0.5, sample_min=10, sample_max=10_000).sample(table[:300])) == 150


def test_3d_sampler_keeps_whole_rows_and_the_extent_of_every_coordinate():
    n = 20_000
    x, y, z = RNG.normal(size=(3, n))
    z[123], z[4567] = 40.0, -40.0                                      # extremes of z only
    table = np.column_stack([x, y, z, np.arange(n)]).astype(object)
    for method in ("rosenblatt", "random"):
        kept = Sampler(sample_method=method, dimension=3).sample(table)
        assert kept.shape == (500, 4)
        ids = kept[:, 3].astype(int)
        assert np.array_equal(kept[:, :3].astype(float), np.column_stack([x, y, z])[ids])   # whole rows
    assert {123, 4567} <= set(Sampler(dimension=3).sample(table)[:, 3].astype(int))
    assert not {123, 4567} <= set(Sampler(dimension=2).sample(table)[:, 3].astype(int))


@pytest.mark.parametrize("kwargs", [{"sample_method": "other"}, {"sample_ratio": 0}, {"sample_min": 10, "sample_max": 5},
                                    {"dimension": 1}, {"dimension": 4}])
def test_sampler_refuses_bad_settings(kwargs):
    with pytest.raises(ValueError):
        Sampler(**kwargs)


def test_hierarchical_order_matches_scipy():
    m = np.corrcoef(RNG.normal(size=(6, 40)))
    order = hierarchical_heatmap(m)
    assert order.tolist() == hierarchy.leaves_list(hierarchy.linkage(m, method="average")).tolist()
    assert sorted(order.tolist()) == list(range(6))
    assert hierarchical_heatmap(np.eye(2)).tolist() == [0, 1]
