"""ValidationResult on a result whose chart holds 1,000,000 points.

get_figure_names() walks the options in place: its time and memory do not depend on the chart data.
The reference is a walk over a deep copy of the options (what a copying walk costs), run in the same process.
Routes are warmed up and interleaved; min and median of the repeats are printed. A second part walks options
nested 500 deep and 20,000 wide: the walk's cost per chart must not grow with their number.
"""
import copy
import os
import statistics
import sys
import tracemalloc

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "common"))

from timing import compare, report  # noqa: E402

import veltora.plotvane as pv  # noqa: E402
from veltora.utils.results import ValidationResult  # noqa: E402

N = 1_000_000


def peak_bytes(fn):
    tracemalloc.start()
    tracemalloc.reset_peak()
    fn()
    _, peak = tracemalloc.get_traced_memory()
    tracemalloc.stop()
    return peak


def main():
    big = {
        "chart_id": "scores",
        "xAxis": {"type": "value"},
        "yAxis": {"type": "value"},
        "series": [{"type": "line", "data": [i * 0.5 for i in range(N)]}],
    }
    options = {
        "scores": big,
        "summary": {"bar": {"chart_id": "bar", "series": [{"type": "bar", "data": [1.0, 2.0, 3.0]}]}, "none": None},
    }
    r = ValidationResult("bench", options=options)
    names = r.get_figure_names()
    assert names == ["scores", ("summary", "bar")], names

    def copying_walk():
        return [n for n, c in r._flatten_options(copy.deepcopy(r.options)) if c is not None]

    walks = compare({"get_figure_names() (in place)": r.get_figure_names, "walk over a deep copy": copying_walk}, repeats=5)
    peak_names = peak_bytes(r.get_figure_names)
    peak_ref = peak_bytes(copying_walk)
    print(f"chart data: {N:,} points")
    ratios = report(walks, "walk over a deep copy")
    print(f"time ratio (copy / walk, median): {ratios['get_figure_names() (in place)']:.0f}x")
    print(f"memory: get_figure_names {peak_names:,} bytes, the copying walk {peak_ref:,} bytes"
          f" ({'no copy' if peak_names < 64 * 1024 else 'COPIED'})")

    # plot() copies only the charts it displays: the 1,000,000-point chart is untouched when another is shown.
    shown = []
    pv.plotvane_plot = shown.append
    plots = compare({"plot(('summary', 'bar'))": lambda: r.plot(("summary", "bar")),
                     "plot('scores') (copied)": lambda: r.plot("scores")}, repeats=3)
    report(plots, "plot('scores') (copied)", "plot copies only the charts it shows:")
    assert "canvasdim" not in big and shown[-1]["series"][0]["data"] is not big["series"][0]["data"]

    # Deep and wide options: linear in the number of charts.
    def nested(depth, leaf):
        for _ in range(depth):
            leaf = {"k": leaf}
        return leaf

    sizes = (5_000, 20_000)
    deep = {n: ValidationResult("deep", options={i: nested(500 if i == 0 else 20, {"chart_id": i}) for i in range(n)})
            for n in sizes}
    walk = compare({f"{n:,} charts": deep[n].get_figure_names for n in sizes}, repeats=3)
    per_chart = {n: statistics.median(walk[f"{n:,} charts"]["wall"]) / n for n in sizes}
    report(walk, f"{sizes[0]:,} charts", "get_figure_names over nested groups (one 500 deep, the rest 20 deep):")
    print(f"cost per chart, {sizes[1]:,} against {sizes[0]:,} charts: {per_chart[sizes[1]] / per_chart[sizes[0]]:.2f} "
          f"(1 = linear)")

if __name__ == "__main__":
    main()
