"""smoothview: the density curve against scipy, group order, weights, the common range and what has no
density."""
import importlib

import numpy as np
import pytest
from scipy.stats import gaussian_kde

import veltora.plotvane as pv

smoothview_module = importlib.import_module("veltora.plotvane.plot.plots.smoothview")


def curve(series):
    return np.array(series.data, dtype=float).T


def test_density_curve_matches_scipy():
    x = np.random.default_rng(0).gamma(2.0, size=500)
    s, = pv.smoothview(x).series
    grid, density = curve(s)
    np.testing.assert_allclose(density, gaussian_kde(x)(grid), rtol=1e-9, atol=1e-12)
    bw = 3 * np.sqrt(gaussian_kde(x).covariance).item()
    assert s.xlim == pytest.approx((x.min() - bw, x.max() + bw))
    assert (s.name_, s.smooth, s.symbol, s.color, s.areaStyle, s.emphasis) == \
        ("density", True, "none", None, {}, {"focus": "series"})


def test_group_curves_are_weighted_by_their_share():
    rng = np.random.default_rng(1)
    x = np.r_[rng.normal(0, 1, 300), rng.normal(4, 1, 100)]
    label = np.r_[["big"] * 300, ["small"] * 100]
    for common_norm, shares in [(True, (0.75, 0.25)), (False, (1.0, 1.0))]:
        fig = pv.smoothview(x, label=label, common_norm=common_norm)
        assert [s.name_ for s in fig.series] == ["big", "small"]
        for s, name, share in zip(fig.series, ["big", "small"], shares):
            grid, density = curve(s)
            np.testing.assert_allclose(density, share * gaussian_kde(x[label == name])(grid), rtol=1e-9, atol=1e-12)
            assert (s.tooltip_trigger, s.areaStyle) == ("item", {"opacity": 0.8})


def test_groups_follow_their_smallest_value_and_the_range_only_widens(monkeypatch):
    calls = []
    extents = iter([(-10.0, 0.0), (2.0, 20.0)])

    def fake(values, axis_type, **kw):
        calls.append((list(values), axis_type, kw))
        return [[0, 0]], next(extents)

    monkeypatch.setattr(smoothview_module, "calculate_density_curve", fake)
    fig = pv.smoothview([5, 1, 3, 2], label=["a", "b", "a", "b"])
    assert calls == [([1, 2], "value", {"weight": 0.5}), ([3, 5], "value", {"weight": 0.5})]
    assert [s.name_ for s in fig.series] == ["b", "a"]
    lower, upper = fig.series[0].xlim
    assert lower == -10.0 and upper > 5 and fig.series[1].xlim == (-10.0, 20.0)


def test_single_valued_group_and_constant_column():
    fig = pv.smoothview([2, 2, 2, 1, 3, 4], label=["same"] * 3 + ["spread"] * 3)
    spread, same = fig.series  # by smallest value
    assert (same.name_, same.data, getattr(same, "xlim", None)) == ("same", [[2, 0.0]], None)
    assert spread.areaStyle == {"opacity": 0.8}
    s, = pv.smoothview([7.0, 7.0, np.nan]).series
    assert s.data == [[7.0, 0.0], [7.0, 1.0]] and s.xlim == (6.5, 7.5)


def test_nan_and_infinities_are_left_out():
    x = np.random.default_rng(2).normal(size=200)
    a = pv.smoothview(np.r_[x, np.nan, np.inf, -np.inf]).series[0]
    b = pv.smoothview(x).series[0]
    assert a.data == b.data and a.xlim == b.xlim
    with pytest.raises(ValueError, match="x holds no finite value"):
        pv.smoothview([np.nan, np.inf])


@pytest.mark.parametrize("kw, check", [
    ({"fill_area": False}, lambda s: s.areaStyle is None),
    ({"fill_area": 0}, lambda s: s.areaStyle is None),
    ({"color": "red"}, lambda s: s.color == "red"),
    ({"y": np.arange(5)}, lambda s: s.name_ == "density"),
])
def test_settings_without_label(kw, check):
    assert check(pv.smoothview([1.0, 2.0, 4.0, 4.5, 7.0], **kw).series[0])


def test_one_label_has_no_fill_and_no_colour():
    s, = pv.smoothview([1.0, 2.0, 4.0], label="A", color="red").series
    assert (s.name_, s.areaStyle, s.tooltip_trigger, getattr(s, "color", None)) == ("A", None, "item", None)
    with pytest.raises(TypeError, match=r"Argument 'color' has incorrect type \(expected str, got int\)"):
        pv.smoothview([1.0, 2.0], color=5)
