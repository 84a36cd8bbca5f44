"""columnview: grid completion, lining the groups up, display settings and the argument checks."""
import numpy as np
import pytest

import veltora.plotvane as pv
from veltora.plotvane.plot.config import DEFAULT_QUALITATIVE_PALETTE as P


def bars(fig):
    return [(s.name_, [d["value"] for d in s.data]) for s in fig.series]


@pytest.mark.parametrize("x, y, label, kw, expected", [
    (["a", "b", "c"], [3, 1, 2], None, {}, [(None, [["a", 3], ["b", 1], ["c", 2]])]),
    (["a", "b", "a", "b"], [1, 2, 3, 4], ["g", "g", "h", "h"], {},
     [("g", [["a", 1], ["b", 2]]), ("h", [["a", 3], ["b", 4]])]),
    # each height stays with its own x, whatever the row order of the group
    (["a", "b", "b", "a"], [1, 2, 3, 4], ["g", "g", "h", "h"], {},
     [("g", [["a", 1], ["b", 2]]), ("h", [["a", 4], ["b", 3]])]),
    (["a", "b", "a"], [1, 2, 5], ["g", "g", "h"], {}, [("g", [["a", 1], ["b", 2]]), ("h", [["a", 5], ["b", 0]])]),
    # the first group lacks positions: completed cells follow the input rows
    (["a", "b", "c"], [1, 2, 3], ["g", "h", "h"], {},
     [("g", [["a", 1], ["b", 0], ["c", 0]]), ("h", [["a", 0], ["b", 2], ["c", 3]])]),
    (["c", "a", "b"], [3, 1, 2], None, {"sorted_x": True}, [(None, [["a", 1], ["b", 2], ["c", 3]])]),
    ([9, 10], [1, 2], [1, 1], {"sorted_x": True, "orient": "horizontal"}, [("1", [[2, "10"], [1, "9"]])]),
    (["a", "b"], [1, 2], None, {"orient": "horizontal"}, [(None, [[1, "a"], [2, "b"]])]),
    (["a", "b"], [1, 2], "A", {}, [("A", [["a", 1], ["b", 2]])]),
    ([1, 2], [5, 6], [7, 7], {"multiple": "stack"}, [("7", [[1.0, 5], [2.0, 6]])]),
    # numeric positions stay numbers (and in numeric order) when cells are missing
    ([10.0, 9.0, 10.0], [3, 4, 5], ["g", "g", "h"], {}, [("g", [[10.0, 3], [9.0, 4]]), ("h", [[10.0, 5], [9.0, 0]])]),
    ([10, 9, 10], [3, 4, 5], ["g", "g", "h"], {"sorted_x": True},
     [("g", [[9.0, 4], [10.0, 3]]), ("h", [[9.0, 0], [10.0, 5]])]),
    # rows whose label is NaN are one group of their own
    (["a", "b", "a"], [1, 2, 3], [1.0, np.nan, np.nan], {}, [("1.0", [["a", 1], ["b", 0]]), ("nan", [["a", 3], ["b", 2]])]),
])
def test_groups_positions_and_heights(x, y, label, kw, expected):
    assert bars(pv.columnview(x, y, label, **kw)) == expected


def test_default_bar_items_and_series_settings():
    s, = pv.columnview(["a", "b", "c"], [3, 1, 2]).series
    assert s.data[0] == {"value": ["a", 3], "itemStyle": {"color": P[0]}, "visualMap": False}
    assert (s.barWidth, s.barGap, s.stack, s.itemStyle, s.showBackground, s.orient, s.label, s.type_) == \
        ("90%", "0", "", {}, True, "vertical", {}, "bar")
    assert s.backgroundStyle == {"color": "rgba(180, 180, 180, 0.2)"}
    assert s.x_value == ["a", "b", "c"] and s.data_value == [["a", "3"], ["b", "1"], ["c", "2"]]


@pytest.mark.parametrize("multiple, groups, bar_width, expected", [
    ("dodge", 1, "30%", ("90%", "0", "", {})),
    ("dodge", 4, None, ("22%", "0", "", {})),
    ("dodge", 7, None, ("12%", "0", "", {})),
    ("layer", 3, None, ("80%", "-100%", "", {"opacity": 0.8})),
    ("layer", 1, "30%", ("30%", "-100%", "", {})),
    ("stack", 2, None, ("80%", "0", "total", {})),
    ("side", 2, None, ("80%", "0", "", {})),
])
def test_display_settings_of_each_mode(multiple, groups, bar_width, expected):
    x = np.repeat(["a", "b"], groups)
    label = np.tile(np.arange(groups), 2)
    fig = pv.columnview(x, np.ones(x.size), label, multiple=multiple, bar_width=bar_width)
    assert len(fig.series) == groups
    assert {(s.barWidth, s.barGap, s.stack, str(s.itemStyle)) for s in fig.series} == \
        {expected[:3] + (str(expected[3]),)}


def test_float_positions_have_no_background_and_full_width():
    s, = pv.columnview([0.5, 1.5], [2, 4], [1, 1], multiple="layer").series
    assert (s.name_, s.barWidth, s.showBackground, s.itemStyle) == ("1", "100%", False, {})
    assert [d["value"] for d in s.data] == [[0.5, 2], [1.5, 4]]


def test_colours_names_labels_and_palette_cycling():
    fig = pv.columnview(["a", "b", "a", "b"], [1, 2, 3, 4], ["g", "g", "h", "h"], color=["#ff7f0e", "#1f77b4"],
                        bar_name=["first", "second"], support_huescale=True, show_label="top")
    for s in fig.series:
        assert [list(d) for d in s.data] == [["value", "name", "itemStyle"]] * 2
        assert [(d["name"], d["itemStyle"]["color"]) for d in s.data] == [("first", "#ff7f0e"), ("second", "#1f77b4")]
        assert s.label == {"show": True, "color": "black", "position": "top"}
    n = len(P) + 2
    fig = pv.columnview(np.zeros(n, int).astype(str), np.ones(n), np.arange(n), multiple="layer")
    assert [s.data[0]["itemStyle"]["color"] for s in fig.series] == P + P[:2]
    with pytest.raises(ValueError, match="'color' holds 2 entries for 3 bars"):
        pv.columnview(["a", "b", "c"], [1, 2, 3], color=["red", "blue"])


def test_lining_up_matches_a_direct_computation():
    rng = np.random.default_rng(3)
    x = rng.integers(0, 40, 600).astype(str)
    label = rng.choice(list("pqrst"), 600)
    y = rng.integers(1, 100, 600)
    fig = pv.columnview(x, y, label)
    groups = list(dict.fromkeys(label))
    present = set(zip(x, label))
    full_x = list(x) + [u for u in sorted(set(x)) for g in sorted(set(label)) if (u, g) not in present]
    full_label = list(label) + [g for u in sorted(set(x)) for g in sorted(set(label)) if (u, g) not in present]
    full_y = list(y) + [0] * (len(full_x) - len(x))
    positions = [u for u, g in zip(full_x, full_label) if g == groups[0]]
    for s, g in zip(fig.series, groups):
        first = {}
        for u, h, lab in zip(full_x, full_y, full_label):
            if lab == g:
                first.setdefault(u, h)
        assert s.name_ == g
        assert [d["value"] for d in s.data] == [[u, first.get(u, 0)] for u in positions]


@pytest.mark.parametrize("kw, exc, words", [
    ({"orient": "Vertical"}, ValueError, "orient"),
    ({"orient": None}, TypeError, "Argument 'orient' has incorrect type (expected str, got NoneType)"),
    ({"multiple": None}, TypeError, "'multiple'"),
    ({"color": ("red",)}, TypeError, "Argument 'color' has incorrect type (expected list, got tuple)"),
    ({"bar_width": 30}, TypeError, "'bar_width'"),
])
def test_bad_arguments(kw, exc, words):
    with pytest.raises(exc, match=words.replace("(", r"\(").replace(")", r"\)")):
        pv.columnview(["a"], [1], **kw)


def test_no_rows():
    with pytest.raises(ValueError, match="dodge"):
        pv.columnview([], [])
    assert pv.columnview([], [], multiple="stack").series == []
