"""Heat map: cells, colour range, clustering, value grids, checks, drawing."""
import importlib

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


def test_all_nan_matrix_gets_a_finite_range(recwarn):
    vm = heatmap(np.array([[np.nan]])).render()["visualMap"][0]
    assert (vm["min"], vm["max"]) == (0.0, 1.0)
    assert not [w for w in recwarn if "All-NaN" in str(w.message)]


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
    with pytest.raises(IndexError):
        heatmap(np.arange(3.0))


def test_heatmaps_draw(browser):
    rng = np.random.default_rng(0)
    m = rng.normal(size=(5, 5))
    browser.assert_draws(heatmap(m, row_names=list("abcde"), col_names=list("vwxyz")).render(),
                         heatmap(m, extent=[0, 1, 0, 1], show_label=True).render(),
                         heatmap(np.array([[np.nan]])).render())
