"""Axis information of the 3-D scatter series on 1,000,000 points x 3, against the literal numpy route.

The literal route is what the series' steps say, written out in numpy: view the rows as an object table, take
each coordinate column as a list, type it afresh (np.array), and bound a value column with auto_lim or list the
sorted distinct texts of a text column. The series' get_axis types and bounds every column in one pass over the
rows (or the buffer of a numeric array) and hands numpy only what it cannot type for certain. Both produce
the same dictionary (checked). Cases: float rows as a list of lists, the same as a float array, and rows with a
text x column. Routes are warmed up, then interleaved; wall and CPU time, min and median.
"""
import os
import sys

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "common"))
from timing import compare, report  # noqa: E402

from veltora.plotvane.plot.series import Cloudstrand  # noqa: E402
from veltora.plotvane.plot.utils import auto_lim  # noqa: E402

N = 1_000_000


def literal_axis(data):
    axis = {}
    for col, key in enumerate("xy"):
        column = np.array(np.array(data, dtype=object)[:, col].tolist())
        if column.dtype.type is np.str_:
            axis[key] = {"axis_type": "category", "data": np.unique(column).tolist()}
        else:
            lower, upper = auto_lim(column, round_num=4)
            axis[key] = {"axis_type": "value", "lim": (lower, upper)}
    if np.array(data, dtype=object).shape[1] > 2:
        column = np.array(np.array(data, dtype=object)[:, 2].tolist())
        if column.dtype.type is np.str_:
            axis["z"] = {"axis_type": "category", "data": np.unique(column).tolist()}
        else:
            lower, upper = auto_lim(column, round_num=4)
            axis["z"] = {"axis_type": "value", "lim": (lower, upper)}
    return axis


def main():
    rng = np.random.default_rng(0)
    values = rng.normal(size=(N, 3))
    text_rows = [[f"g{int(a * 10) % 50}", b, c] for a, b, c in values.tolist()]
    cases = [("float rows, list of lists", values.tolist()), ("float array", values), ("text x, float y z", text_rows)]
    print(f"Cloudstrand.get_axis, {N:,} points x 3 (machine shared with other builds; figures vary)")
    ratios = {}
    for title, data in cases:
        series = Cloudstrand(data=data)
        results = compare({"literal numpy route": lambda: literal_axis(data), "get_axis": series.get_axis},
                          repeats=5)
        assert repr(results["literal numpy route"]["output"]) == repr(results["get_axis"]["output"])
        ratios[title] = report(results, "literal numpy route", title=title)["get_axis"]
    worst = min(ratios.values())
    print(f"smallest speed-up (wall, median): {worst:.1f}x")


if __name__ == "__main__":
    main()
