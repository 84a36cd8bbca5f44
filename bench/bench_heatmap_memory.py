"""Time and peak memory of a 3000 x 3000 heat map, from the matrix to the notebook output.

Each route runs in a fresh process, so its peak resident memory is its own. Both routes make the calls a user
writes: ``fig = heatmap(m)``, ``opt = fig.render()``, ``plotvane_plot(opt)``, then the output rendered as the
notebook shows it. The package keeps the cells as the matrix and writes them straight into the page; the
reference hands the same figure its cells as a plain list of [i, j, value] lists (``fig.series[0].data.copy()``),
which the option then copies and json.dumps writes: the figure as it held its cells before. Figures: wall and
CPU seconds, peak memory above the matrix already loaded, and ratios (reference / package: above 1 means the
package costs less).
"""
import json
import subprocess
import sys

CHILD = r"""
import json, sys, time
import numpy as np

def rss(key):
    with open("/proc/self/status") as f:
        return next(int(line.split()[1]) * 1024 for line in f if line.startswith(key))

kind, route = sys.argv[1], sys.argv[2]
m = np.zeros((3000, 3000)) if kind == "zeros" else np.random.default_rng(0).normal(size=(3000, 3000))
from veltora import plotvane
from veltora.plotvane.render import display
import IPython.display
shown = []
IPython.display.display = lambda *objs, **kw: shown.extend(objs)
with open("/proc/self/clear_refs", "w") as f:
    f.write("5")
start = rss("VmRSS:")
wall, cpu = time.perf_counter(), time.process_time()
fig = plotvane.heatmap(m)
if route == "reference":
    fig.series[0].data = fig.series[0].data.copy()
opt = fig.render()
display.plotvane_plot(opt)
size = len(shown[0]._repr_html_())
wall, cpu = time.perf_counter() - wall, time.process_time() - cpu
json.dump({"wall": wall, "cpu": cpu, "peak": rss("VmHWM:") - start, "text": size, "matrix": m.nbytes}, sys.stdout)
"""


def run(kind, route):
    done = subprocess.run([sys.executable, "-c", CHILD, kind, route], capture_output=True, text=True, check=True)
    return json.loads(done.stdout)


def main():
    print("heat map of a 3000 x 3000 matrix (69 MB), fresh process per route")
    for kind in ("zeros", "normal"):
        got = {route: run(kind, route) for route in ("reference", "package")}
        ref, pkg = got["reference"], got["package"]
        print(f"  {kind}: page text {pkg['text'] / 2**20:.0f} MB")
        for route, r in got.items():
            print(f"    {route:9s} wall {r['wall']:6.2f} s  cpu {r['cpu']:6.2f} s  peak +{r['peak'] / 2**20:6.0f} MB"
                  f"  ({r['peak'] / r['matrix']:4.1f} x the matrix)")
        print(f"    ratio reference / package: wall {ref['wall'] / pkg['wall']:4.1f}x  cpu {ref['cpu'] / pkg['cpu']:4.1f}x"
              f"  peak memory {ref['peak'] / pkg['peak']:4.1f}x")


if __name__ == "__main__":
    main()
