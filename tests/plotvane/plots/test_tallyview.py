"""histplot: shared bins, the three statistics per group, display settings and what has no bin."""
import numpy as np
import pytest

import veltora.plotvane as pv


@pytest.mark.parametrize("stat", ["count", "percent", "density"])
def test_heights_per_group_over_common_bins(stat):
    rng = np.random.default_rng(0)
    x = np.r_[rng.normal(0, 1, 300), rng.normal(3, 0.5, 100)]
    label = np.r_[["wide"] * 300, ["narrow"] * 100]
    fig = pv.histplot(x, label=label, bins=12, stat=stat)
    edges = np.histogram_bin_edges(x, bins=12, range=(x.min(), x.max()))
    centres = np.round((edges[1:] + edges[:-1]) / 2, 4)
    assert [s.name_ for s in fig.series] == ["wide", "narrow"]
    for s, name in zip(fig.series, ["wide", "narrow"]):
        counts, _ = np.histogram(x[label == name], bins=edges)
        expected = {"count": counts, "percent": 100 * counts / counts.sum(),
                    "density": counts / counts.sum() / np.diff(edges)}[stat]
        got = np.array(s.data)
        np.testing.assert_allclose(got[:, 0], centres)
        np.testing.assert_allclose(got[:, 1], expected, rtol=1e-12)
        assert s.x_value == centres.tolist() and all(type(v) is float for row in s.data for v in row)


@pytest.mark.parametrize("label, multiple, expected", [
    (None, "layer", [(None, "100%", "-100%", "", {})]),
    ("A", "dodge", [("A", "90%", "0", "", {})]),
    (["b", "a", "b", "c"], "layer", [(n, "100%", "-100%", "", {"opacity": 0.8}) for n in "bac"]),
    (["b", "a", "b", "c"], "dodge", [(n, "30%", "0", "", {}) for n in "bac"]),
    ([1, 2, 3, 4], "dodge", [(n, "22%", "0", "", {}) for n in "1234"]),
    (["b", "a", "b", "c"], "stack", [(n, "100%", "0", "total", {}) for n in "bac"]),
    (["b", "a", "b", "c"], "side", [(n, "100%", "0", "", {}) for n in "bac"]),
])
def test_display_settings(label, multiple, expected):
    fig = pv.histplot([1.0, 2.0, 3.0, 4.0], label=label, multiple=multiple, show_label="insideTop")
    assert [(s.name_, s.barWidth, s.barGap, s.stack, s.itemStyle) for s in fig.series] == expected
    for s in fig.series:
        assert (s.barMaxWidth, s.orient, len(s.data)) == ("100%", "vertical", 10)
        assert s.label == {"show": True, "color": "black", "position": "insideTop"}


def test_nan_and_infinities_are_left_out():
    fig = pv.histplot([1.0, np.nan, 2.0, np.inf, 3.0, -np.inf], label=["a", "a", "b", "b", "a", "c"], bins=2)
    assert [(s.name_, [h for _, h in s.data]) for s in fig.series] == [("a", [1.0, 1.0]), ("b", [0.0, 1.0])]
    assert [c for c, _ in fig.series[0].data] == [1.5, 2.5]


def test_a_constant_column_keeps_the_callers_bins(monkeypatch):
    # The zero-width range [v, v] goes to cal_hist as it is; cal_hist widens it by 0.5 each way, as numpy does.
    from veltora.plotvane.plot.plots import tallyview

    seen = []
    real = tallyview.cal_hist
    monkeypatch.setattr(tallyview, "cal_hist", lambda *a, **kw: seen.append(kw) or real(*a, **kw))
    s, = pv.histplot([2, 2, 2]).series
    assert all(kw["bins"] == 10 and list(kw["range"]) == [2, 2] for kw in seen) and seen
    counts, edges = np.histogram([2, 2, 2], bins=10, range=(2, 2))
    assert [h for _, h in s.data] == counts.tolist()
    assert [c for c, _ in s.data] == pytest.approx(((edges[:-1] + edges[1:]) / 2).tolist())


@pytest.mark.parametrize("x", [[], [np.nan, np.inf]])
def test_nothing_finite_to_count(x):
    with pytest.raises(ValueError, match="x holds no finite value"):
        pv.histplot(x)


@pytest.mark.parametrize("kw, exc, message", [
    ({"y": [1, 2]}, ValueError, "Not support input y with label: histplot counts the values of x alone, so "
                                "argument 'y' must be None"),
    ({"bins": 10.0}, TypeError, "Argument 'bins' has incorrect type (expected int, got float)"),
    ({"bins": True}, TypeError, "Argument 'bins' has incorrect type (expected int, got bool)"),
    ({"bins": np.int64(3)}, TypeError, "Argument 'bins' has incorrect type (expected int, got numpy.int64)"),
    ({"stat": None}, TypeError, "Argument 'stat' has incorrect type (expected str, got NoneType)"),
    ({"multiple": None}, TypeError, "Argument 'multiple' has incorrect type (expected str, got NoneType)"),
])
def test_bad_arguments(kw, exc, message):
    with pytest.raises(exc) as e:
        pv.histplot([1.0, 2.0], **kw)
    assert str(e.value) == message
