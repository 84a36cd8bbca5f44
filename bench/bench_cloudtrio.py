"""cloudtrio on 1,000,000 points in 100 text-labelled groups with the group names shown, against the plot's
steps transcribed directly in numpy.

The transcription masks the whole label array once per group in each of its three passes (distances, clouds,
names), as the steps are written; cloudtrio groups the labels once in one hashing pass and reuses each group's
rows. Both build the same series and the same Figure3D (checked on the series' data). Routes are warmed up,
then interleaved; wall and CPU time, min and median.
"""
import os
import sys

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "common"))
from timing import compare, report  # noqa: E402

from veltora.plotvane.plot.plots.cloudtrio import cloudtrio  # noqa: E402
from veltora.plotvane.plot.result import Figure3D  # noqa: E402
from veltora.plotvane.plot.series import Cloudstrand, Helixstrand  # noqa: E402
from veltora.plotvane.plot.utils import auto_lim, check_input  # noqa: E402

N, GROUPS = 1_000_000, 100


def transcription(x, y, z, label=None, label_order=None, symbol_size=10, symbol="circle", colors=None,
                  show_label=False, label_distance_ratio=None):
    x, y, z, label, colors = check_input([x, y, z, label, colors])
    lim_x, lim_y, lim_z = auto_lim(x), auto_lim(y), auto_lim(z)
    limits = {"lim_x": lim_x, "lim_y": lim_y, "lim_z": lim_z}
    without_name = label is None
    if without_name:
        label = np.array(["Serie 0"] * len(x))
    _, idx = np.unique(label, return_index=True)
    unique_label = label[np.sort(idx)] if label_order is None else label_order
    series = []
    if show_label:
        tx_, ty_, tz_ = np.mean(x), np.mean(y), np.mean(z)
        dist_list = []
        for uni_label in unique_label:
            mask = label == uni_label
            sort_ind = np.argsort(x[mask])
            mx, my, mz = np.mean(x[mask][sort_ind]), np.mean(y[mask][sort_ind]), np.mean(z[mask][sort_ind])
            dist_list.append(np.sqrt(np.sum((np.array([mx, my, mz]) - np.array([tx_, ty_, tz_])) ** 2, axis=0)))
        mean_dist = np.mean(dist_list)
    silent = x.shape[0] > 5000
    for uni_label in unique_label:
        uni_name = None if without_name else str(uni_label)
        mask = label == uni_label
        sort_ind = np.argsort(x[mask])
        tmp_x, tmp_y, tmp_z = x[mask][sort_ind], y[mask][sort_ind], z[mask][sort_ind]
        cols = [tmp_x.reshape(-1, 1), tmp_y.reshape(-1, 1), tmp_z.reshape(-1, 1)]
        if colors is not None:
            cols.append(colors[mask][sort_ind].reshape(-1, 1))
        data_list = np.concatenate(cols, 1).tolist()
        series.append(Cloudstrand(symbolSize=symbol_size, symbol=symbol, data=data_list, silent=silent,
                                  name_=uni_name, emphasis={"label": {"show": False}}, legendHoverLink=False))
        if show_label:
            mx, my, mz = np.mean(tmp_x), np.mean(tmp_y), np.mean(tmp_z)
            d = np.sqrt(np.sum((np.array([mx, my, mz]) - np.array([tx_, ty_, tz_])) ** 2, axis=0))
            ratio = d / mean_dist

            def place(r):
                return (mx + ((mx - tx_) / ratio) * r, my + ((my - ty_) / ratio) * r, mz + ((mz - tz_) / ratio) * r)

            if label_distance_ratio is None:
                for i in range(40):
                    r = i * 0.05
                    p = place(r)
                    outs = [-(p[0] - lim_x[0]) > 0 or p[0] - lim_x[1] > 0, -(p[1] - lim_y[0]) > 0 or p[1] - lim_y[1] > 0,
                            -(p[2] - lim_z[0]) > 0 or p[2] - lim_z[1] > 0]
                    if sum(outs) == 1:
                        break
                label_distance_ratio = r
            nx, ny, nz = place(label_distance_ratio)
            series.append(Cloudstrand(symbolSize=1, symbol=symbol, data=[[nx, ny, nz]], name_=uni_name,
                                      emphasis={"label": {"show": False}}, legendHoverLink=False,
                                      label={"show": True, "formatter": uni_name, "fontSize": 15}))
            series.append(Helixstrand(data=[[nx, ny, nz], [mx, my, mz]], name_=uni_name))
    fig = Figure3D(series=series, traitledger=limits)
    if colors is not None:
        fig.set_huescale(map_min=min(colors), map_max=max(colors))
    return fig


def main():
    rng = np.random.default_rng(0)
    x, y, z = rng.normal(size=(3, N))
    label = np.array([f"group {i:03d}" for i in range(GROUPS)])[rng.integers(0, GROUPS, N)]
    print(f"cloudtrio, {N:,} points in {GROUPS} text-labelled groups, names shown "
          "(machine shared with other builds; figures vary)")
    results = compare({"transcription of the steps": lambda: transcription(x, y, z, label=label, show_label=True),
                       "cloudtrio": lambda: cloudtrio(x, y, z, label=label, show_label=True)}, repeats=3)
    ours, ref = results["cloudtrio"]["output"], results["transcription of the steps"]["output"]
    assert [s.data for s in ours.series] == [s.data for s in ref.series]
    ratios = report(results, "transcription of the steps")
    print(f"speed-up (wall, median): {ratios['cloudtrio']:.1f}x")


if __name__ == "__main__":
    main()
