"""The 3-D scatter plot: inputs, sampling, groups, clouds, name placement and the figure."""
import importlib
import inspect
import json
import warnings

import numpy as np
import pytest

import veltora.plotvane as pv
from veltora.plotvane.plot.series import Cloudstrand, Helixstrand
from veltora.plotvane.plot.utils import auto_lim

module = importlib.import_module("veltora.plotvane.plot.plots.cloudtrio")
cloudtrio = module.cloudtrio

# A group name reads dark on a light plate, over points of its own colour.
PLATE = {"color": "#222", "backgroundColor": "rgba(255,255,255,0.8)", "padding": 3, "borderRadius": 3}


@pytest.fixture(autouse=True)
def no_warnings():
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        yield


def clouds(fig):
    return [s for s in fig.series if isinstance(s, Cloudstrand) and s.symbolSize != 1]


def strict(option):
    return json.loads(json.dumps(option, allow_nan=False))


def test_signature_and_face():
    assert str(inspect.signature(cloudtrio)) == (
        "(x, y, z, label=None, label_order=None, symbol_size=10, symbol='circle', colors=None, sampling=False, "
        "show_label: 'bool' = False, label_distance_ratio=None)")
    assert cloudtrio.__annotations__ == {"show_label": "bool", "label_distance_ratio": "float"}
    assert cloudtrio.__doc__.startswith("Draw 3D scatter plot")
    assert pv.cloudtrio is cloudtrio


@pytest.mark.parametrize("ratio, ok", [(2, "int"), (np.float64(2.0), "numpy.float64"), ("2", "str"), (True, "bool"),
                                       (2.0, True), (0.0, True), (None, True)])
def test_label_distance_ratio_is_none_or_a_float_checked_first(ratio, ok, monkeypatch):
    seen = []
    monkeypatch.setattr(module, "check_input", lambda items: seen.append(items) or auto_lim and items)
    if ok is True:
        monkeypatch.undo()
        cloudtrio([1, 2], [1, 2], [1, 2], label=["a", "b"], show_label=True, label_distance_ratio=ratio)
        return
    with pytest.raises(TypeError, match=f"Argument 'label_distance_ratio' has incorrect type "
                                        f"\\(expected float, got {ok}\\)"):
        cloudtrio([1, 2], [1, 2], [1, 2], label_distance_ratio=ratio)
    assert seen == []


def test_one_group_rows_sorted_by_x_without_a_name():
    fig = cloudtrio([3, 1, 2], [0, 5, 1], [0, 5, 1])
    s, = fig.series
    assert s.data == [[1, 5, 5], [2, 1, 1], [3, 0, 0]] and s.name_ is None
    assert (s.symbolSize, s.symbol, s.silent, s.legendHoverLink, s.emphasis) == (10, "circle", False, False,
                                                                                 {"label": {"show": False}})
    shown = cloudtrio([3, 1, 2], [0, 5, 1], [0, 5, 1], show_label=True)
    assert [type(s) for s in shown.series] == [Cloudstrand, Cloudstrand, Helixstrand]
    assert shown.series[1].label == {"show": True, "formatter": None, "fontSize": 15, **PLATE}
    assert all(s.name_ is None for s in shown.series)


@pytest.mark.parametrize("label, label_order, names, sizes", [
    (["b", "a", "b", "c"], None, ["b", "a", "c"], [2, 1, 1]),
    (["b", "a", "b", "c"], ["c", "a"], ["c", "a"], [1, 1]),
    (["b", "a", "b", "c"], ["c", "zz", "a"], ["c", "zz", "a"], [1, 0, 1]),
    ([1, 2, 1, 2], None, ["1", "2"], [2, 2]),
    ("g", None, ["g"], [4]),
    (["a", None, "b", None], None, ["a", "nan", "b"], [1, 2, 1]),
    ([1.0, np.nan, 2.0, np.nan], None, ["1.0", "nan", "2.0"], [1, 2, 1]),
    (["a", None, "b", np.nan], ["b", None], ["b", "nan"], [1, 2]),
    (["a", None, "b", np.nan], [np.nan, "a"], ["nan", "a"], [2, 1]),
])
def test_groups(label, label_order, names, sizes):
    fig = cloudtrio([1, 2, 3, 4], [4, 3, 2, 1], [0, 0, 1, 1], label=label, label_order=label_order)
    assert [s.name_ for s in fig.series] == names
    assert [len(s.data) for s in fig.series] == sizes


def test_string_label_is_repeated_per_point_before_normalising(monkeypatch):
    seen = []
    real = module.check_input
    monkeypatch.setattr(module, "check_input", lambda items: seen.append(items) or real(items))
    cloudtrio([1, 2, 3], [1, 2, 3], [1, 2, 3], label="g")
    assert seen[0][3].tolist() == ["g", "g", "g"] and seen[0][4] is None


class Recording:
    """A sampler that keeps every other row and records what it was given."""

    def __init__(self):
        self.seen = []

    def sample(self, matrix):
        self.seen.append(matrix)
        return matrix[::2]


@pytest.mark.parametrize("label, colors, width", [(None, None, 3), (["a", "b"] * 5, None, 4),
                                                  (None, np.arange(10.0), 4), (["a", "b"] * 5, np.arange(10.0), 5)])
def test_sampling_keeps_labels_and_colours_with_their_points(label, colors, width):
    x = np.arange(10)
    sampler = Recording()
    fig = cloudtrio(x, x * 10, x * 100, label=label, colors=colors, sampling=sampler)
    matrix, = sampler.seen
    assert matrix.dtype == object and matrix.shape == (10, width)
    rows = [r for s in fig.series for r in s.data]
    assert sorted(r[0] for r in rows) == [0, 2, 4, 6, 8]
    for r in rows:
        assert r[1] == r[0] * 10 and r[2] == r[0] * 100
        if colors is not None:
            assert r[3] == float(r[0])
    if label is not None:
        assert [s.name_ for s in fig.series] == ["a"]           # the rows kept all carry "a"
    # the limits come from the kept coordinates
    assert fig.xAxis[0]._fixed_lim == tuple(auto_lim(np.array([0, 2, 4, 6, 8], dtype=object)))


def test_default_sampler_and_samplers_by_identity(monkeypatch):
    made = []

    class Sampler:
        def __init__(self, **kwargs):
            made.append(list(kwargs.items()))

        def sample(self, matrix):
            return matrix[:3]

    monkeypatch.setattr(module, "Sampler", Sampler)
    fig = cloudtrio(np.arange(8), np.arange(8), np.arange(8), sampling=True)
    assert made == [[("sample_ratio", 0.1), ("sample_max", 500), ("sample_min", 100), ("bins", 50),
                     ("random_state", 0), ("sample_method", "random"), ("dimension", 3)]]
    assert len(fig.series[0].data) == 3
    cloudtrio([1], [1], [1], sampling=Recording())
    assert len(made) == 1                                          # a given sampler is used as it is
    for not_a_sampler in (None, 0, np.False_):
        with pytest.raises(AttributeError, match="sample"):
            cloudtrio([1], [1], [1], sampling=not_a_sampler)


def test_the_real_3d_sampler_keeps_whole_rows():
    from veltora.plotvane.calculation.sampler import Sampler
    rng = np.random.default_rng(1)
    x, y, z = rng.normal(size=(3, 3000))
    label = np.where(x > 0, "up", "down")
    fig = cloudtrio(x, y, z, label=label, colors=z * 2, sampling=True)
    rows = [(s.name_, r) for s in fig.series for r in s.data]
    assert len(rows) == 300
    where = {xv: i for i, xv in enumerate(x)}
    for name, (a, b, c, colour) in rows:
        i = where[a]
        assert (b, c, colour, name) == (y[i], z[i], z[i] * 2, label[i])
    assert Sampler(dimension=3).dimension == 3
    with pytest.raises(ValueError, match="dimension"):
        Sampler(dimension=4)
    with pytest.raises(TypeError, match="dimension"):
        Sampler(dimension=3.0)
    with pytest.raises(ValueError, match="3 coordinates"):
        Sampler(dimension=3).sample(np.zeros((200, 2)))


@pytest.mark.parametrize("n, silent", [(5000, False), (5001, True)])
def test_silent_beyond_5000_points(n, silent):
    x = np.arange(n, dtype=float)
    assert cloudtrio(x, x, x).series[0].silent is silent


def test_colours_per_group_and_one_colour_scale(monkeypatch):
    from veltora.plotvane.plot import result
    calls = []
    real = result.Figure3D.set_huescale
    monkeypatch.setattr(result.Figure3D, "set_huescale", lambda self, **kw: calls.append(kw) or real(self, **kw))
    fig = cloudtrio([3, 1, 2, 4], [0, 0, 0, 0], [1, 1, 1, 1], label=["a", "b", "a", "b"],
                    colors=[0.3, np.nan, 0.2, np.inf])
    assert repr([s.data for s in fig.series]) == repr([[[2.0, 0.0, 1.0, 0.2], [3.0, 0.0, 1.0, 0.3]],
                                                      [[1.0, 0.0, 1.0, np.nan], [4.0, 0.0, 1.0, np.inf]]])
    assert calls == [{"map_min": 0.2, "map_max": 0.3}]           # the finite ends
    cloudtrio([1, 2], [1, 2], [1, 2], colors=[np.nan, np.nan])
    assert calls[-1] == {"map_min": None, "map_max": None}
    cloudtrio([1, 2], [1, 2], [1, 2])
    assert len(calls) == 2
    option = strict(fig.render())
    assert option["visualMap"][0]["min"] == 0.2 and option["visualMap"][0]["max"] == 0.3


def search_case(monkeypatch, points_a, points_b):
    monkeypatch.setattr(module, "auto_lim", lambda values: (0, 10))
    pts = np.array(points_a + points_b, dtype=float)
    return cloudtrio(pts[:, 0], pts[:, 1], pts[:, 2], label=["A"] * len(points_a) + ["B"] * len(points_b),
                     show_label=True)


def test_name_search(monkeypatch):
    fig = search_case(monkeypatch, [[7, 5, 5], [9, 5, 5]], [[1, 5, 5], [3, 5, 5]])
    kinds = [(type(s).__name__, s.name_) for s in fig.series]
    assert kinds == [("Cloudstrand", "A"), ("Cloudstrand", "A"), ("Helixstrand", "A"),
                     ("Cloudstrand", "B"), ("Cloudstrand", "B"), ("Helixstrand", "B")]
    # A's name leaves the box at r = 14 * 0.05 (x = 8 + 3r = 10.1) and stands on the face it crossed; B reuses r
    assert fig.series[1].data == [[10.0, 5.0, 5.0]]
    assert fig.series[2].data == [[10.0, 5.0, 5.0], [8.0, 5.0, 5.0]]
    assert fig.series[4].data == [[0.0, 5.0, 5.0]]
    assert fig.series[1].label == {"show": True, "formatter": "{a}", "fontSize": 15, **PLATE} and fig.series[1].symbolSize == 1
    # leaving on two axes at once never stops the search: the last candidate
    fig = search_case(monkeypatch, [[9, 9, 5], [9, 9, 5]], [[1, 1, 5], [1, 1, 5]])
    # (9 + 4.0 * (39 * 0.05), 9 + 4.0 * (39 * 0.05), 5.0), brought back into the box
    assert fig.series[1].data == [[10.0, 10.0, 5.0]]
    assert fig.series[4].data == [[0.0, 0.0, 5.0]]


def test_given_ratio(monkeypatch):
    monkeypatch.setattr(module, "auto_lim", lambda values: (0, 10))
    x = np.array([7, 9, 1, 3], dtype=float)
    fig = cloudtrio(x, [5] * 4, [5] * 4, label=list("AABB"), show_label=True, label_distance_ratio=1.0)
    # a distance of 1.0 puts the names at x = 11 and -1, beyond the box: they stand on its faces
    assert fig.series[1].data == [[10.0, 5.0, 5.0]] and fig.series[4].data == [[0.0, 5.0, 5.0]]
    fig = cloudtrio(x, [5] * 4, [5] * 4, label=list("AABB"), show_label=True, label_distance_ratio=0.0)
    assert fig.series[1].data == [[8.0, 5.0, 5.0]]


@pytest.mark.parametrize("kwargs, markers", [
    # one group: its centre is the overall centre (d = 0, mean distance 0): the name at the centre
    ({"x": [1, 3], "y": [2, 2], "z": [0, 4], "label": ["a", "a"]}, [[2.0, 2.0, 2.0]]),
    ({"x": [1, 3], "y": [2, 2], "z": [0, 4], "label": ["a", "a"], "label_distance_ratio": 1.0}, [[2.0, 2.0, 2.0]]),
    # a group at the overall centre among others keeps its centre; an entry with no point marks the overall centre
    ({"x": [0, 2, 4, 2], "y": [0, 0, 0, 0], "z": [0, 0, 0, 0], "label": ["l", "m", "r", "m"],
      "label_order": ["l", "m", "none", "r"]}, None),
    # NaN and infinite coordinates do not count towards any centre
    ({"x": [1, np.nan, 3, np.inf], "y": [1, 1, 1, 1], "z": [1, 1, 1, 1], "label": ["a", "a", "b", "b"]}, None),
    ({"x": [np.nan, np.nan], "y": [1, 1], "z": [1, 1], "label": ["a", "b"]}, None),
])
def test_name_markers_never_hold_nan(kwargs, markers):
    fig = cloudtrio(show_label=True, **kwargs)
    found = [s.data for s in fig.series if isinstance(s, Cloudstrand) and s.symbolSize == 1]
    lines = [s.data for s in fig.series if isinstance(s, Helixstrand)]
    assert all(np.isfinite(v) for m in found + lines for p in m for v in p)
    if markers is not None:
        assert [m[0] for m in found] == markers
    option = strict(fig.render())
    assert len(option["series"]) == len(fig.series)
    if "label_order" in kwargs:
        (nx, ny, nz), = found[1]
        assert (nx, ny, nz) == (2.0, 0.0, 0.0) and lines[1] == [[2.0, 0.0, 0.0], [2.0, 0.0, 0.0]]   # d = 0
        # no point: the overall centre, where m's name stands already: its name a line (0.15 of the drawn z axis,
        # -0.6 to 0.6) above
        assert found[2] == [[2.0, 0.0, pytest.approx(0.15 * 1.2)]] and lines[2][1] == [2.0, 0.0, 0.0]


def test_figure_carries_the_limits_and_renders_strict_json():
    x, y, z = [1.0, 2.0, 4.0], [0.0, 1.0, 0.5], [3.0, 2.0, 1.0]
    fig = cloudtrio(x, y, z, label=["a", "a", "a"], show_label=True)
    option = strict(fig.render())
    for key, values in zip(("xAxis3D", "yAxis3D", "zAxis3D"), (x, y, z)):
        # the limits, widened to the ticks around them (the 3-D axes label both ends)
        lo, hi = auto_lim(np.array(values))
        lo = 0.0 if min(values) >= 0 > lo else lo  # the margin stays on the data's side of 0
        axis = option[key]
        assert axis["min"] <= lo < axis["min"] + axis["interval"] and axis["max"] - axis["interval"] < hi <= axis["max"]
        assert axis["min"] / axis["interval"] == round(axis["min"] / axis["interval"])
    assert [s["type"] for s in option["series"]] == ["scatter3D", "scatter3D", "line3D"]
    text = strict(cloudtrio(["b", "a", "c"], y, z).render())             # the limits never cut a category axis
    placed = ("nameGap", "axisLabel", "nameTextStyle")                 # where the name and labels stand, their lines
    assert {k: v for k, v in text["xAxis3D"].items() if k not in placed} == {"type": "category", "data": ["a", "b", "c"]}
    empty = strict(cloudtrio(x, y, z, label=["a", "b", "a"], label_order=["a", "c"]).render())
    assert [len(s["data"]) for s in empty["series"]] == [2, 0] and empty["xAxis3D"]["type"] == "value"


def test_text_labels_with_gaps_group_in_the_xy_plots_too():
    fig = pv.dotfield([1, 2, 3, 4], [1, 2, 3, 4], label=["a", None, "b", "a"])
    assert [(s.name_, len(s.data)) for s in fig.series] == [("a", 2), ("nan", 1), ("b", 1)]
    fig = pv.dotfield([1, 2, 3, 4], [1, 2, 3, 4], label=[1.0, np.nan, 2.0, np.nan])
    assert [(s.name_, len(s.data)) for s in fig.series] == [("1.0", 1), ("nan", 2), ("2.0", 1)]
    fig = pv.dotfield([1, 2, 3, 4], [1, 2, 3, 4], label=["a", None, "b", np.nan], label_order=[None, "b"])
    assert [(s.name_, len(s.data)) for s in fig.series] == [("nan", 2), ("b", 1)]
    fig = pv.traceview([1, 2, 3, 4], [1, 2, 3, 4], label=["a", None, "a", None])
    assert [s.name_ for s in fig.series] == ["a", "nan"]
    for plot in (lambda lab: pv.columnview(["x", "y", "x", "y"], [1, 2, 3, 4], label=lab),
                 lambda lab: pv.histplot([1.0, 2.0, 3.0, 4.0], label=lab),
                 lambda lab: pv.smoothview([1.0, 2.0, 3.0, 4.0, 2.5, 1.5], label=lab + ["a", None])):
        fig = plot(["a", None, "b", np.nan])
        assert [s.name_ for s in fig.series if s.name_ is not None][:3] == ["a", "nan", "b"]
        strict(fig.render())


_RNG = np.random.default_rng(5)
_CLOUD = _RNG.normal(size=(3, 300))
_FROM_0 = np.abs(_RNG.normal(size=(3, 300))) * [[40], [3], [12]]


@pytest.mark.parametrize("x, y, z, label", [
    ([0, 2, 2, 0, 5, 6], [0, 2, 0, 2, 5, 6], [0, 2, 2, 0, 5, 6], list("AABBCC")),   # A and B share their mean
    ([0, 2, 2, 0, 0, 2], [0, 2, 0, 2, 2, 0], [0, 2, 2, 0, 1, 1], list("AABBCC")),   # every group at the centre
    (*_CLOUD, np.array(list("qrs"))[np.arange(300) % 3]),                          # three groups about one centre
    (*_FROM_0, np.where(_FROM_0[0] > 40, "high", np.where(_FROM_0[0] < 15, "low", "mid"))),  # never below 0
])
@pytest.mark.parametrize("ratio", [None, 0.5, 3.0])
def test_group_names_stand_apart_inside_the_axes(x, y, z, label, ratio):
    fig = cloudtrio(x, y, z, label=label, show_label=True, label_distance_ratio=ratio)
    markers = [s.data[0] for s in fig.series if isinstance(s, Cloudstrand) and s.symbolSize == 1]
    lines = [s.data for s in fig.series if isinstance(s, Helixstrand)]
    assert [line[0] for line in lines] == markers  # each line still runs from its name to its centre
    option = strict(fig.render())
    ends = np.array([[option[a]["min"], option[a]["max"]] for a in ("xAxis3D", "yAxis3D", "zAxis3D")])
    span = ends[:, 1] - ends[:, 0]
    assert all(lo <= v <= hi for p in markers for v, (lo, hi) in zip(p, ends)), (markers, ends)
    for i, p in enumerate(markers):
        for q in markers[i + 1:]:
            d = np.abs(np.subtract(p, q)) / span
            # a name's width apart across the box, or most of a line (0.15 of the drawn z axis) up it
            assert np.hypot(d[0], d[1]) >= 0.2 or d[2] >= 0.1, (p, q, markers)


# --- against a direct transcription of the steps -------------------------------------------------------------

def transcription(x, y, z, label=None, label_order=None, colors=None, show_label=False, label_distance_ratio=None):
    """The plot's steps written out in numpy (no sampling): per group its rows, centre and name point."""
    if isinstance(label, str):
        label = np.array([label] * len(x))
    x, y, z = (np.asarray(a) for a in (x, y, z))
    label = None if label is None else np.asarray(label)
    colors = None if colors is None else np.asarray(colors)
    lims = [auto_lim(a) for a in (x, y, z)]
    without_name = label is None
    if without_name:
        label = np.array(["Serie 0"] * len(x))
    _, idx = np.unique(label, return_index=True)
    unique_label = label[np.sort(idx)] if label_order is None else label_order

    def group(uni):
        mask = label == uni
        sort_ind = np.argsort(x[mask])
        return x[mask][sort_ind], y[mask][sort_ind], z[mask][sort_ind], mask, sort_ind

    out = []
    if show_label:
        total = np.array([np.mean(x), np.mean(y), np.mean(z)])
        dist_list = []
        for uni in unique_label:
            tx, ty, tz, _, _ = group(uni)
            centre = np.array([np.mean(tx), np.mean(ty), np.mean(tz)])
            dist_list.append(np.sqrt(np.sum((centre - total) ** 2, axis=0)))
        mean_dist = np.mean(dist_list)
    for uni in unique_label:
        tx, ty, tz, mask, sort_ind = group(uni)
        cols = [tx.reshape(-1, 1), ty.reshape(-1, 1), tz.reshape(-1, 1)]
        if colors is not None:
            cols.append(colors[mask][sort_ind].reshape(-1, 1))
        rows = np.concatenate(cols, 1).tolist()
        entry = {"name": None if without_name else str(uni), "rows": rows}
        if show_label:
            centre = np.array([np.mean(tx), np.mean(ty), np.mean(tz)])
            d = np.sqrt(np.sum((centre - total) ** 2, axis=0))
            ratio = d / mean_dist

            def place(r):
                return [centre[a] + ((centre[a] - total[a]) / ratio) * r for a in range(3)]

            if label_distance_ratio is None:
                for i in range(40):
                    r = i * 0.05
                    p = place(r)
                    outs = [(-(p[a] - lims[a][0]) > 0) or (p[a] - lims[a][1] > 0) for a in range(3)]
                    if sum(outs) == 1:
                        break
                label_distance_ratio = r
            entry["marker"] = [float(v) for v in place(label_distance_ratio)]
            entry["centre"] = centre.tolist()
        out.append(entry)
    return out


def as_drawn(fig, show_label):
    out, series = [], list(fig.series)
    step = 3 if show_label else 1
    for k in range(0, len(series), step):
        entry = {"name": series[k].name_, "rows": series[k].data}
        if show_label:
            entry["marker"] = series[k + 1].data[0]
            entry["centre"] = series[k + 2].data[1]
            assert series[k + 2].data[0] == entry["marker"]
        out.append(entry)
    return out


def assert_drawn_as(fig, drawn, want):
    """Rows and centres as transcribed (values and types); each name at its transcribed point brought into the axes
    as drawn, or moved from there up or down the z axis by whole lines (0.15 of it), away from a name it would
    print over."""
    option = fig.render()
    box = [(option[a]["min"], option[a]["max"]) for a in ("xAxis3D", "yAxis3D", "zAxis3D")]
    line = 0.15 * (box[2][1] - box[2][0])
    markers = [(d.pop("marker", None), w.pop("marker", None)) for d, w in zip(drawn, want)]
    assert repr(drawn) == repr(want)
    for got, point in markers:
        if point is None:
            continue
        point = [min(max(v, lo), hi) for v, (lo, hi) in zip(point, box)]
        assert got[:2] == point[:2]
        lines = (got[2] - point[2]) / line
        assert abs(lines - round(lines)) < 1e-6, (got, point, line)


RNG = np.random.default_rng(3)
N = 600
LABELS = {
    "str": np.array([f"g{i}" for i in RNG.integers(0, 20, N)]).tolist(),
    "int": RNG.integers(0, 20, N).tolist(),
    "float": (RNG.integers(0, 20, N) / 4).tolist(),
    "bool": (RNG.random(N) > 0.4).tolist(),
    "numpy str": list(np.array([f"h{i}" for i in RNG.integers(0, 20, N)])),
}


@pytest.mark.parametrize("kind", list(LABELS))
@pytest.mark.parametrize("show_label, ratio", [(True, None), (True, 0.5), (False, None)])
def test_equals_the_transcription(kind, show_label, ratio):
    x = RNG.normal(size=N) + np.repeat(np.arange(6), N // 6)
    x[::7] = np.round(x[::7])                                      # ties in x
    y, z = RNG.normal(size=N), RNG.integers(-5, 5, N)
    colors = RNG.random(N)
    fig = cloudtrio(x, y, z, label=LABELS[kind], colors=colors, show_label=show_label, label_distance_ratio=ratio)
    want = transcription(x, y, z, label=LABELS[kind], colors=colors, show_label=show_label,
                         label_distance_ratio=ratio)
    assert_drawn_as(fig, as_drawn(fig, show_label), want)


def test_label_order_equals_the_transcription():
    x, y, z = RNG.normal(size=(3, 200))
    label = [f"g{i}" for i in RNG.integers(0, 5, 200)]
    order = ["g3", "g0", "g4"]
    fig = cloudtrio(x, y, z, label=label, label_order=order, show_label=True)
    assert_drawn_as(fig, as_drawn(fig, True), transcription(x, y, z, label=label, label_order=order, show_label=True))


def test_draws_in_the_browser(browser):
    rng = np.random.default_rng(0)
    x, y, z = rng.normal(size=(3, 200))
    label = np.where(x > 0, "right", "left")
    charts = [cloudtrio(x, y, z), cloudtrio(x, y, z, label=label), cloudtrio(x, y, z, colors=z),
              cloudtrio(x, y, z, label=label, show_label=True),
              cloudtrio(x, y, z, label=label, label_order=["left", "none"], show_label=True)]
    options = []
    for fig in charts:
        option = fig.render()
        option["animation"] = False
        options.append(option)
    probe = browser.draw_gl(*options)
    assert probe["errors"] == [] and probe["drawn_all"] == ["true"] * len(options), probe
    assert all(n > 5000 for n in probe["report"]), probe["report"]


@pytest.mark.parametrize("label", [
    np.array([0.5, -0.0, 0.5, 0.0, 2.5, -1.0]),
    np.array([3, 2 ** 40, 3, -7, 2 ** 40, 0], dtype=np.int64),
    np.array([2 ** 63 + 5, 1, 2 ** 63 + 5, 1, 2, 3], dtype=np.uint64),
    np.array([5, -3, 5, 0, 1, 1], dtype=np.int8),
    np.array([True, False, True, True, False, False]),
    np.array(["b ", "b", "a", "b ", "ab", "a"]),
    np.array(["é", "e", "é", "ß", "e", "ẞ"]),
    np.array([1, "1", 1.0, "a", "1", True], dtype=object),
])
def test_groups_follow_first_appearance_as_numpy_finds_it(label):
    fig = cloudtrio(np.arange(6), np.zeros(6), np.zeros(6), label=label)
    if label.dtype == object:
        first = {}
        for i, v in enumerate(label.tolist()):
            first.setdefault(v, i)                      # Python's equality: 1, 1.0 and True are one label
        order = [label[i] for i in first.values()]
    else:
        _, idx = np.unique(label, return_index=True)
        order = label[np.sort(idx)]
    assert [s.name_ for s in fig.series] == [str(v) for v in order]
    assert sum(len(s.data) for s in fig.series) == 6
    for s, v in zip(fig.series, order):
        assert [r[0] for r in s.data] == [i for i in range(6) if label[i] == v]
