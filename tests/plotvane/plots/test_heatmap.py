"""Heat map: cells, colour range, clustering, value grids, checks, drawing."""
import gc
import importlib
import json

import numpy as np
import pytest

from veltora import plotvane

heatmap = plotvane.heatmap
module = importlib.import_module("veltora.plotvane.plot.plots.glowview")


def series(fig):
    return fig.render()["series"][0]


def test_cells_and_colour_range():
    fig = heatmap(np.array([[1, 2, 3], [4, 5, 6]]))
    s = series(fig)
    assert s["type"] == "heatmap" and s["name"] == "heatmap"
    assert s["data"] == [[0, 0, 1], [0, 1, 2], [0, 2, 3], [1, 0, 4], [1, 1, 5], [1, 2, 6]]
    assert all(isinstance(c[2], int) for c in s["data"])
    vm = fig.render()["visualMap"][0]
    assert (vm["min"], vm["max"], vm["type"]) == (1, 6, "continuous")


@pytest.mark.parametrize("kwargs, expected", [
    ({}, (0.5, 2.0)), ({"map_min": 0}, (0, 2.0)), ({"map_max": 9}, (0.5, 9)), ({"map_min": -1, "map_max": 1}, (-1, 1)),
])
def test_nan_cells_stay_and_the_range_ignores_them(kwargs, expected):
    fig = heatmap(np.array([[1.0, np.nan], [0.5, 2.0]]), **kwargs)
    s = series(fig)
    assert s["data"][1] == [0, 1, None]  # NaN is kept, and written as null
    vm = fig.render()["visualMap"][0]
    assert (vm["min"], vm["max"]) == expected


def cells_by_hand(m):
    """The cells as the element-by-element loop gives them: [i, j, m[i, j].item()] row by row."""
    return [[i, j, m[i, j].item()] for i in range(m.shape[0]) for j in range(m.shape[1])]


def same_cells(got, expected):
    """Equal cell by cell with the same Python types, NaN equal to NaN."""
    assert len(got) == len(expected)
    for g, e in zip(got, expected):
        assert [type(v) for v in g] == [type(v) for v in e], (g, e)
        assert g[:2] == e[:2]
        assert g[2] == e[2] or (g[2] != g[2] and e[2] != e[2]), (g, e)


_RNG = np.random.default_rng(7)
_FLOAT_NAN = _RNG.normal(size=(4, 5))
_FLOAT_NAN[1, 2] = np.nan
_BIG = np.arange(12, dtype=np.int64).reshape(3, 4) * (2 ** 40)


@pytest.mark.parametrize("m", [
    np.arange(12).reshape(3, 4),
    _BIG,
    _FLOAT_NAN,
    _FLOAT_NAN.astype(np.float32),
    _RNG.normal(size=(3, 3)) > 0,
    np.arange(6, dtype=np.uint8).reshape(2, 3),
    np.array([[2 ** 64 - 1, 0]], dtype=np.uint64),
    np.arange(20, dtype=np.int16).reshape(4, 5)[::2, ::-2],    # a strided view
    np.asfortranarray(_FLOAT_NAN),
    np.arange(6.0).reshape(2, 3).astype(">f8"),                # foreign byte order: numpy's own route
    np.arange(6.0).reshape(2, 3).astype(np.float16),
    np.zeros((0, 3)),
], ids=["int", "int64 large", "float NaN", "float32", "bool", "uint8", "uint64 max", "strided", "fortran",
        "big-endian", "float16", "no rows"])
def test_cells_match_the_element_by_element_values_and_types(m):
    fig = heatmap(m, map_min=0, map_max=1)
    same_cells(fig.series[0].data, cells_by_hand(m))


@pytest.mark.parametrize("kwargs, expected", [
    ({}, (1.0, 6.0)), ({"map_min": 0}, (0, 6.0)), ({"map_max": "top"}, (1.0, "top")),
])
def test_map_range_takes_only_missing_ends_from_the_matrix(kwargs, expected):
    m = np.array([[1.0, 2.0, 3.0], [4.0, np.nan, 6.0]])
    assert heatmap(m, **kwargs).series[0].map_range == expected
    one = heatmap(np.array([[4]])).series[0]
    assert one.data == [[0, 0, 4]] and one.map_range == (4, 4) and type(one.map_range[0]) is int


def test_all_nan_matrix_has_a_nan_range_and_still_draws(recwarn):
    import math

    fig = heatmap(np.array([[np.nan]]))
    lo, hi = fig.series[0].map_range
    assert math.isnan(lo) and math.isnan(hi)
    assert not [w for w in recwarn if "All-NaN" in str(w.message)]
    opt = fig.render()
    json.dumps(opt, allow_nan=False)
    assert opt["series"][0]["data"] == [[0, 0, None]]
    assert "min" not in opt["visualMap"][0] and "max" not in opt["visualMap"][0]


def test_object_matrix_with_both_ends_given_is_drawn_as_is():
    m = np.array([[1, 2.5], [None, "x"]], dtype=object)
    fig = heatmap(m, map_min=0, map_max=3)
    assert fig.series[0].data == [[0, 0, 1], [0, 1, 2.5], [1, 0, None], [1, 1, "x"]]
    json.dumps(fig.render(), allow_nan=False)


@pytest.mark.parametrize("cells, ends", [
    ([[1, None], [2, 3.5]], (1, 3.5)),  # None is a missing cell, as NaN is
    ([[1, 5], [2, 3]], (1, 5)),
])
def test_object_matrix_of_numbers_takes_its_range_from_them(cells, ends):
    m = np.array(cells, dtype=object)
    fig = heatmap(m)
    opt = fig.render()
    assert (opt["visualMap"][0]["min"], opt["visualMap"][0]["max"]) == ends
    assert fig.series[0].data == [[i, j, m[i, j]] for i in range(2) for j in range(2)]
    json.dumps(opt, allow_nan=False)


def test_object_matrix_holding_text_needs_the_range_given():
    m = np.array([[1, 2.5], [None, "x"]], dtype=object)
    with pytest.raises(TypeError, match=r"^heatmap: argument 'data' must hold real numbers to take the colour range "
                                        r"from, got 'x' at position 3 \(give map_min and map_max"):
        heatmap(m, map_min=0)


def test_clustering_reorders_rows_and_columns_alike():
    m = np.array([[1.0, 0.1, 0.9], [0.1, 1.0, 0.2], [0.9, 0.2, 1.0]])
    order = module.hierarchical_heatmap(m).tolist()
    fig = heatmap(m, clustermap=True, row_names=["a", "b", "c"], col_names=["a", "b", "c"])
    s = series(fig)
    expected = m[order][:, order]
    assert s["data"] == [[i, j, expected[i, j]] for i in range(3) for j in range(3)]
    opt = fig.render()
    assert opt["xAxis"][0]["data"] == np.array(["a", "b", "c"])[order].tolist()
    assert (opt["visualMap"][0]["min"], opt["visualMap"][0]["max"]) == (0.1, 1.0)


def test_only_cells_of_numbers_are_left_out_of_the_collectors_passes():
    cells = heatmap(np.eye(2), map_min=0, map_max=1).series[0].data
    assert gc.is_tracked(cells) and not any(gc.is_tracked(c) for c in cells)
    m = np.empty((1, 2), dtype=object)
    m[0, 0], m[0, 1] = [1], 2  # a cell that holds a container could close a cycle: the collector must see it
    cells = heatmap(m, map_min=0, map_max=1).series[0].data
    assert cells == [[0, 0, [1]], [0, 1, 2]] and all(gc.is_tracked(c) for c in cells)


def scipy_order(m):
    """Leaf order of scipy's average-linkage clustering with Euclidean distances, NaN counted as 0."""
    from scipy.cluster.hierarchy import leaves_list, linkage

    return leaves_list(linkage(np.nan_to_num(m), method="average", metric="euclidean")).tolist()


@pytest.mark.parametrize("m", [
    np.corrcoef(_RNG.normal(size=(7, 40))),
    np.where(np.eye(6) > 0, np.nan, np.corrcoef(_RNG.normal(size=(6, 30)))),
    (_RNG.integers(0, 9, size=(5, 5)) * 3),
], ids=["correlations", "NaN diagonal", "integers"])
def test_clustered_cells_follow_scipys_leaf_order(m):
    order = scipy_order(m)
    s = heatmap(m, clustermap=True).series[0]
    assert s.hierarchical_sorted_idx == order and type(s.hierarchical_sorted_idx) is list
    same_cells(s.data, cells_by_hand(m[order][:, order]))
    plain = heatmap(m).series[0]
    assert str(s.map_range) == str(plain.map_range)


def test_clustered_value_grid_reorders_cells_but_labels_come_from_the_extent():
    m = np.corrcoef(_RNG.normal(size=(4, 20)))
    order = scipy_order(m)
    fig = heatmap(m, clustermap=True, extent=[0, 3, 0, 3], row_names=list("abcd"))
    same_cells(fig.series[0].data, cells_by_hand(m[order][:, order]))
    assert fig.render()["xAxis"][0]["data"] == [0.0, 1.0, 2.0, 3.0]


@pytest.mark.parametrize("order, error", [
    ([2, 0, -1], None),             # numpy wraps a negative position
    ([0, 1, 3], IndexError),        # a column the matrix does not have
    ([0.0, 1.0, 2.0], IndexError),  # not positions at all
], ids=["negative", "out of range", "floats"])
def test_a_replaced_clustering_order_is_applied_as_numpy_indexing_would(monkeypatch, order, error):
    m = np.arange(12.0).reshape(4, 3)
    monkeypatch.setattr(module, "hierarchical_heatmap", lambda data: np.array(order))
    if error is None:
        same_cells(heatmap(m, clustermap=True).series[0].data, cells_by_hand(m[order][:, order]))
    else:
        with pytest.raises(error):
            heatmap(m, clustermap=True)
    assert gc.isenabled()


def test_value_grid_axes_from_extent_and_labels():
    fig = heatmap(np.arange(6.0).reshape(2, 3), extent=[0, 1, 10, 20], show_label=1)
    opt = fig.render()
    assert opt["series"][0]["label"] == {"show": 1}
    assert opt["xAxis"][0]["type"] == "category" and opt["yAxis"][0]["inverse"] is True
    assert series(heatmap(np.array([[7.5]])))["data"] == [[0, 0, 7.5]]


@pytest.mark.parametrize("kwargs, name, got", [
    ({"extent": (0, 1, 0, 1)}, "extent", "tuple"),
    ({"row_names": np.array(["a"])}, "row_names", "numpy.ndarray"),
    ({"col_names": ("a",)}, "col_names", "tuple"),
])
def test_list_arguments_are_checked_first(kwargs, name, got):
    with pytest.raises(TypeError, match=rf"Argument '{name}' has incorrect type \(expected list, got {got}\)"):
        heatmap("not even a matrix", **kwargs)


def test_one_dimensional_input_fails():
    with pytest.raises(ValueError, match="'data' must be a table of rows"):
        heatmap(np.arange(3.0))


# A numeric matrix's cells are kept as the matrix, in a list whose items are made when read.
_KEPT = {
    "float specials": np.array([[1.5, np.nan, -np.inf], [np.inf, -0.0, 1e-5], [1e16, 123456789.123, 5e-324]]),
    "float wide range": _RNG.normal(size=(6, 7)) * 10.0 ** _RNG.integers(-20, 20, size=(6, 7)),
    "float32": _RNG.normal(size=(3, 4)).astype(np.float32),
    "int64 extremes": np.array([[-2 ** 63, 2 ** 63 - 1], [0, -1]], dtype=np.int64),
    "uint64 beyond int64": np.array([[2 ** 64 - 1, 0], [5, 2 ** 63]], dtype=np.uint64),
    "uint8": np.arange(12, dtype=np.uint8).reshape(3, 4),
    "bool": np.array([[True, False], [False, True]]),
}


def finite_json(plain):
    """The cells as the option writes them: NaN and infinities as null."""
    return [[i, j, None if isinstance(v, float) and not np.isfinite(v) else v] for i, j, v in plain]


@pytest.mark.parametrize("m", list(_KEPT.values()), ids=list(_KEPT))
def test_kept_cells_read_as_the_list_of_cells(m):
    import copy
    import pickle

    fig = heatmap(m)
    cells, plain = fig.series[0].data, cells_by_hand(m)
    assert isinstance(cells, list) and len(cells) == len(plain) and bool(cells)
    same_cells(cells, plain)
    for k in (0, 1, -1, len(plain) // 2):
        same_cells([cells[k]], [plain[k]])
    for part in (slice(1, 4), slice(None, None, -2), slice(-3, None), slice(5, 2), slice(-100, 100)):
        same_cells(cells[part], plain[part])
    same_cells(list(reversed(cells)), plain[::-1])
    for bad, error in ((len(plain), IndexError), (-len(plain) - 1, IndexError), ("0", TypeError), (1.0, TypeError)):
        with pytest.raises(error):
            cells[bad]
    # Text, arrays, copies and pickles as of the plain list.
    assert json.dumps(cells) == json.dumps(plain) == cells._json_text().decode()
    assert repr(cells) == repr(plain)
    expected = np.array(plain)
    got = np.array(cells)
    assert got.dtype == expected.dtype and got.shape == expected.shape
    assert np.array_equal(got, expected, equal_nan=expected.dtype.kind == "f")
    for twin in (copy.copy(cells), copy.deepcopy(cells), pickle.loads(pickle.dumps(cells)), cells.copy()):
        assert type(twin) is list
        same_cells(twin, plain)
    # The option: plain JSON values, NaN and infinities as null, written the same by json.dumps and the page.
    data = fig.render()["series"][0]["data"]
    assert data == finite_json(plain)
    assert json.dumps(data, allow_nan=False) == data._json_text().decode()


def test_kept_cells_answer_list_operations_as_the_list_would():
    import pandas as pd

    m = np.array([[3, 1, 2], [0, 5, 4]])
    ops = {
        "==": lambda c: (c == cells_by_hand(m), c == c, c == [], c == [[0, 0, 3]], c == "x"),
        "!=": lambda c: (c != cells_by_hand(m), c != [[0, 0, 3]]),
        "order": lambda c: (c < [[0, 0, 4]], c <= c, c > [[0, 0, 3]], c >= [[1]], [[0, 0, 4]] > c),
        "in": lambda c: ([0, 1, 1] in c, [9, 9, 9] in c, [1, 2, 4] in c),
        "index, count": lambda c: (c.index([1, 0, 0]), c.count([0, 2, 2]), c.count(None)),
        "add": lambda c: (c + [[9]], [[9]] + c, c + c),
        "mul": lambda c: (c * 2, 2 * c, c * 0),
        "text": lambda c: (repr(c), str(c), f"{c}"),
        "reads": lambda c: (sorted(c, key=lambda x: x[2]), tuple(c), max(c), list(map(len, c)), len(c)),
        "pandas": lambda c: pd.DataFrame(c).values.tolist(),
    }
    for name, op in ops.items():
        assert op(heatmap(m).series[0].data) == op(cells_by_hand(m)), name
    with pytest.raises(TypeError):
        heatmap(m).series[0].data + (1,)
    with pytest.raises(TypeError):
        heatmap(m).series[0].data < 5


@pytest.mark.parametrize("change", [
    lambda c: c.append([9, 9, 9]),
    lambda c: c.extend([[9, 9, 9]]),
    lambda c: c.insert(1, [9, 9, 9]),
    lambda c: c.pop(),
    lambda c: c.pop(0),
    lambda c: c.remove([0, 1, 1]),
    lambda c: c.clear(),
    lambda c: c.sort(key=lambda x: -x[2]),
    lambda c: c.reverse(),
    lambda c: c.__setitem__(0, [7, 7, 7]),
    lambda c: c.__setitem__(slice(1, 3), []),
    lambda c: c.__delitem__(-1),
    lambda c: c.__iadd__([[8, 8, 8]]),
    lambda c: c.__imul__(2),
], ids=["append", "extend", "insert", "pop", "pop 0", "remove", "clear", "sort", "reverse", "set item",
        "set slice", "del item", "+=", "*="])
def test_changed_cells_are_held_by_the_list_and_drawn_as_changed(change):
    m = np.array([[3.0, 1.0, np.nan], [0.0, 5.0, 4.0]])
    fig = heatmap(m)
    cells, plain = fig.series[0].data, cells_by_hand(m)
    assert repr(change(cells)) == repr(change(plain))
    assert repr(cells) == repr(plain) and len(cells) == len(plain)
    assert not hasattr(cells, "_matrix")  # the list holds its cells now
    assert fig.render()["series"][0]["data"] == finite_json(plain)
    assert json.dumps(cells) == json.dumps(plain)


def test_the_figure_keeps_its_own_matrix():
    m = np.arange(6.0).reshape(2, 3)
    fig = heatmap(m)
    clustered = heatmap(np.eye(3), clustermap=True)
    m[0, 0] = 99.0
    assert fig.series[0].data[0] == [0, 0, 0.0]
    assert fig.render()["series"][0]["data"][0] == [0, 0, 0.0]
    assert sorted(c[2] for c in clustered.series[0].data) == sorted(np.eye(3).ravel().tolist())


_PEAK = """
import json, sys
import numpy as np
from veltora import plotvane
from veltora.plotvane.render import display
import IPython.display

def rss(key):
    with open("/proc/self/status") as f:
        return next(int(line.split()[1]) * 1024 for line in f if line.startswith(key))

def reset_peak():
    with open("/proc/self/clear_refs", "w") as f:
        f.write("5")

m = np.random.default_rng(0).normal(size=(2000, 2000))
shown = []
IPython.display.display = lambda *objs, **kw: shown.extend(objs)
reset_peak(); start = rss("VmRSS:")
opt = plotvane.heatmap(m).render()
built = rss("VmHWM:") - start
drawn = len(opt["series"][0]["data"]._json_text())
reset_peak(); start = rss("VmRSS:")
display.plotvane_plot(opt)
page = len(shown[0]._repr_html_())
shown_peak = rss("VmHWM:") - start
json.dump({"matrix": m.nbytes, "built": built, "drawn": drawn, "page": page, "shown": shown_peak}, sys.stdout)
"""


def test_a_large_heat_map_costs_a_few_times_what_it_draws(tmp_path):
    import os
    import subprocess
    import sys

    if not os.path.exists("/proc/self/clear_refs"):
        pytest.skip("peak memory is read from /proc")
    done = subprocess.run([sys.executable, "-c", _PEAK], capture_output=True, text=True, timeout=600)
    assert done.returncode == 0, done.stderr[-2000:]
    got = json.loads(done.stdout)
    # The figure and its option hold the matrix once (a list of 4 million cells took some 90 bytes a cell).
    assert got["built"] < 3 * got["matrix"], got
    # Shown in a notebook (the output built, then rendered as the notebook does): the page holds the cells' text
    # once, with a few copies of it on the way (lists of cells and json.dumps took 18 times its size).
    assert got["page"] > got["drawn"] > 4_000_000 * 10
    assert got["shown"] < 4 * got["drawn"], got


def test_heatmaps_draw(browser):
    rng = np.random.default_rng(0)
    m = rng.normal(size=(5, 5))
    browser.assert_draws(heatmap(m, row_names=list("abcde"), col_names=list("vwxyz")).render(),
                         heatmap(m, extent=[0, 1, 0, 1], show_label=True).render(),
                         heatmap(m @ m.T, clustermap=True, row_names=list("abcde"), col_names=list("abcde")).render(),
                         heatmap(np.array([[np.nan]])).render(),
                         heatmap(rng.normal(size=(30, 20)) * np.where(rng.random((30, 20)) < 0.05, np.inf, 1)).render())
