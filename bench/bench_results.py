"""ValidationResult on a result whose chart holds 1,000,000 points.

get_figure_names() walks the options in place: its time and memory do not depend on the chart data.
The reference is a walk over a deep copy of the options (what a copying walk costs), run in the same process.
"""
import copy
import time
import tracemalloc

import veltora.plotvane as pv
from veltora.utils.results import ValidationResult

N = 1_000_000


def best_of(fn, repeat):
    times = []
    for _ in range(repeat):
        t = time.perf_counter()
        fn()
        times.append(time.perf_counter() - t)
    return min(times)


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

    t_names = best_of(r.get_figure_names, 200)
    t_ref = best_of(copying_walk, 3)
    peak_names = peak_bytes(r.get_figure_names)
    peak_ref = peak_bytes(copying_walk)

    print(f"chart data: {N:,} points")
    print(f"get_figure_names():        {t_names * 1e3:9.4f} ms   peak {peak_names:>12,} bytes")
    print(f"walk over a deep copy:     {t_ref * 1e3:9.4f} ms   peak {peak_ref:>12,} bytes")
    print(f"time ratio (copy / walk):  {t_ref / t_names:9.0f}x")
    print(f"memory: get_figure_names allocates {peak_names / peak_ref:.2e} of the copy's peak"
          f" ({'no copy' if peak_names < 64 * 1024 else 'COPIED'})")

    # plot() copies only the charts it displays: the 1,000,000-point chart is untouched when another is shown.
    shown = []
    pv.plotvane_plot = shown.append
    t_small = best_of(lambda: r.plot(("summary", "bar")), 50)
    peak_small = peak_bytes(lambda: r.plot(("summary", "bar")))
    t_big = best_of(lambda: r.plot("scores"), 3)
    peak_big = peak_bytes(lambda: r.plot("scores"))
    assert "canvasdim" not in big and shown[-1]["series"][0]["data"] is not big["series"][0]["data"]
    print(f"plot(('summary', 'bar')):  {t_small * 1e3:9.4f} ms   peak {peak_small:>12,} bytes")
    print(f"plot('scores') (copied):   {t_big * 1e3:9.4f} ms   peak {peak_big:>12,} bytes")


if __name__ == "__main__":
    main()
