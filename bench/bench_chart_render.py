"""Render of a 1,000,000-point scatter chart.

The figure route builds Figure(series=[Dotstrand(data=rows)]) and calls render(): axis inference of the series
and the JSON-safe copy of the option (NaN as None). The reference is a straightforward Python conversion of the
same rows, [[float(x), float(y)] ...] with NaN checks, measured in the same run. Rows are plain lists, as the
plot functions hand them over; 1% of the y values are NaN. A second case hands the series a float array.
"""
import math
import statistics
import time

import numpy as np

from veltora.plotvane.plot.result import Figure
from veltora.plotvane.plot.series import Dotstrand

N = 1_000_000
REPEAT = 5


def python_reference(rows):
    out = []
    for x, y in rows:
        x, y = float(x), float(y)
        out.append([None if math.isnan(x) or math.isinf(x) else x, None if math.isnan(y) or math.isinf(y) else y])
    return out


def render(data):
    return Figure(series=[Dotstrand(data=data)]).render()


def main():
    rng = np.random.default_rng(0)
    arr = rng.normal(size=(N, 2))
    arr[rng.random(N) < 0.01, 1] = np.nan
    rows = arr.tolist()

    routes = {"figure render (list rows)": lambda: render(rows), "figure render (float array)": lambda: render(arr),
              "python conversion": lambda: python_reference(rows)}
    # Warm up, then interleave the routes so drift hits them alike.
    option = render(rows)
    assert option["series"][0]["data"][:3] == python_reference(rows[:3])
    python_reference(rows[:1000])
    times = {k: [] for k in routes}
    for _ in range(REPEAT):
        for name, fn in routes.items():
            t = time.perf_counter()
            fn()
            times[name].append(time.perf_counter() - t)
    print(f"scatter chart of {N:,} points, {REPEAT} repeats (min / median, seconds)")
    for name, ts in times.items():
        print(f"  {name:30s} {min(ts):7.3f} / {statistics.median(ts):7.3f}")
    ref = min(times["python conversion"])
    for name in ("figure render (list rows)", "figure render (float array)"):
        print(f"  ratio python conversion / {name}: {ref / min(times[name]):5.1f}x")


if __name__ == "__main__":
    main()
