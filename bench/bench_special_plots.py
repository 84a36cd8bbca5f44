"""Heat map and parallel coordinates on large inputs, each against Python routes measured in the same run.

- heatmap of a 1000 x 1000 float matrix: the whole call (cells built in one pass over the matrix buffer)
  against the same function with its cells made element by element (``[i, j, data[i, j].item()]``), and
  against the quickest Python line for the same cells (``ravel().tolist()`` and one comprehension).
- heatmap of a clustered 1000 x 1000 matrix: the order gathered in the same pass, against
  ``data[idx][:, idx]`` and the element-by-element cells.
- parallel on 1,000,000 rows x 10 columns: the whole call (line items from the buffer) against the same
  function with its items made row by row (``row.tolist()``), and against ``data.tolist()`` and one
  comprehension.

Every route does the rest of the work the same way (input check, colour range or axis limits, series,
figure), so the ratios show what the cell and line building costs. Routes are warmed up, then interleaved;
min and median of wall and CPU time are printed. The machine may be shared: the figures vary with its load.

    PYTHONPATH=build/dev/stage python bench/bench_special_plots.py
"""
import importlib
import os
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from common.timing import compare, report  # noqa: E402

import veltora.plotvane as pv  # noqa: E402

glowview = importlib.import_module("veltora.plotvane.plot.plots.glowview")


def heatmap_with(make_cells):
    """The heat map with its cells made by ``make_cells(data, order)``; everything else as the plot does it."""

    def heatmap(data, clustermap=False):
        data = glowview.check_input([data])
        map_max = np.nanmax(data).item()
        map_min = np.nanmin(data).item()
        order = glowview.hierarchical_heatmap(data).tolist() if clustermap else None
        series = glowview.Glowgrid(name_="heatmap", data=make_cells(data, order), colsize=1, label={"show": False},
                                   row_names=None, col_names=None, huescale_type="continuous", extent=None,
                                   map_range=(map_min, map_max), hierarchical_sorted_idx=order)
        return glowview.Figure(series=[series])

    return heatmap


def cells_per_element(data, order):
    if order is not None:
        data = data[order][:, order]
    value = []
    for i in range(data.shape[0]):
        for j in range(data.shape[1]):
            value.append([i, j, data[i, j].item()])
    return value


def cells_comprehension(data, order):
    if order is not None:
        data = data[order][:, order]
    cols = data.shape[1]
    return [[k // cols, k % cols, v] for k, v in enumerate(data.ravel().tolist())]


def parallel_with(make_items):
    """parallel with its line items made by ``make_items(data, labels)``; everything else as the plot does it."""
    railview = importlib.import_module("veltora.plotvane.plot.plots.railview")

    def parallel(data, axis_list, labels=None, emphasis=True):
        data, labels = railview.check_input([data, labels])
        for k in range(data.shape[1]):
            if "type" not in axis_list[k] or axis_list[k]["type"] != "category":
                axis_list[k]["min"], axis_list[k]["max"] = railview.auto_lim(data[:, k])
        series = railview.Railstrand(data=make_items(data, labels),
                                     emphasis={"disabled": not emphasis, "lineStyle": {"color": "red"}},
                                     lineStyle={"width": 2})
        fig = railview.Figure(series=[series])
        fig.parallelAxis = axis_list
        fig.xAxis, fig.yAxis = [], []
        return fig

    return parallel


def items_per_row(data, labels):
    items = []
    for idx, row in enumerate(data):
        items.append({"value": row.tolist()} if labels is None else {"name": labels[idx], "value": row.tolist()})
    return items


def items_comprehension(data, labels):
    if labels is None:
        return [{"value": row} for row in data.tolist()]
    return [{"name": name, "value": row} for name, row in zip(labels, data.tolist())]


def heatmaps():
    rng = np.random.default_rng(0)
    m = rng.normal(size=(1000, 1000))
    ours = pv.heatmap(m).series[0].data
    assert ours == cells_per_element(m, None) == cells_comprehension(m, None)
    results = compare({
        "heatmap (whole call)": lambda: pv.heatmap(m),
        "heatmap, cells element by element": lambda: heatmap_with(cells_per_element)(m),
        "heatmap, cells by ravel().tolist()": lambda: heatmap_with(cells_comprehension)(m),
    }, repeats=5)
    report(results, "heatmap, cells element by element", "heatmap: 1000 x 1000 float matrix")

    c = np.corrcoef(rng.normal(size=(1000, 50)))
    order = glowview.hierarchical_heatmap(c).tolist()
    assert pv.heatmap(c, clustermap=True).series[0].data == cells_comprehension(c, order)
    results = compare({
        "heatmap clustered (whole call)": lambda: pv.heatmap(c, clustermap=True),
        "clustered, cells element by element": lambda: heatmap_with(cells_per_element)(c, clustermap=True),
        "clustered, data[idx][:, idx] + ravel().tolist()": lambda: heatmap_with(cells_comprehension)(c, clustermap=True),
    }, repeats=5)
    report(results, "clustered, cells element by element",
           "heatmap: clustered 1000 x 1000 correlation matrix (the clustering itself is in every route)")


def parallels():
    rng = np.random.default_rng(0)
    data = rng.normal(size=(1_000_000, 10))
    axes = lambda: [{"dim": k, "name": f"c{k}"} for k in range(10)]  # noqa: E731
    small = data[:2000]
    assert (pv.parallel(small, axes()).series[0].data == items_per_row(small, None)
            == items_comprehension(small, None))
    results = compare({
        "parallel (whole call)": lambda: pv.parallel(data, axes()),
        "parallel, items row by row (row.tolist())": lambda: parallel_with(items_per_row)(data, axes()),
        "parallel, items by data.tolist()": lambda: parallel_with(items_comprehension)(data, axes()),
    }, repeats=3)
    report(results, "parallel, items row by row (row.tolist())", "parallel: 1,000,000 rows x 10 columns")


if __name__ == "__main__":
    heatmaps()
    parallels()
