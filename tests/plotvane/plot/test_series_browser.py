"""The 3-D and layout series draw in headless Chromium: the 3-D ones with the GL extension on a software WebGL
context, the word cloud with its extension, the others on the 2-D canvas."""
import numpy as np

from veltora.plotvane.plot.result import Figure, Figure3D
from veltora.plotvane.plot.series import (Branchstrand, Cloudstrand, Helixstrand, Lexistrand, Railstrand,
                                          Spokestrand, Terrainstrand, Webstrand)

RNG = np.random.default_rng(0)


def still(option):
    option["animation"] = False
    return option


def test_3d_series_paint_more_than_their_empty_frame(browser):
    points = RNG.normal(size=(60, 3)).tolist()
    grid = [[i, j, float(np.sin(i / 3) * np.cos(j / 3))] for i in range(15) for j in range(15)]
    charts = [
        Figure3D(series=[Cloudstrand(name_="a", data=points, symbolSize=8),
                         Helixstrand(name_="a", data=[[2.0, 2.0, 2.0], [0.0, 0.0, 0.0]])]),
        Figure3D(series=[Cloudstrand(name_="t", data=[["b", 1, 2], ["a", 3, 4], ["c", 2, 1]])]),
        Figure3D(series=[Terrainstrand(name_="surface", data=grid, silent=False)]),
        Figure3D(series=[Cloudstrand(name_="a", data=[])]),                         # the frame alone
    ]
    probe = browser.draw_gl(*[still(f.render()) for f in charts])
    assert probe["errors"] == [] and probe["drawn_all"] == ["true"] * 4, probe
    cloud, text, surface, frame = probe["report"]
    assert frame > 0 and min(cloud, text, surface) > frame + 500, probe["report"]


def test_layout_series_draw(browser):
    graph = Figure(series=[Webstrand(name_="graph", layout="circular", roam=True,
                                     data=[{"name": n, "symbolSize": 20} for n in "abcd"],
                                     links=[{"source": "a", "target": t} for t in "bcd"],
                                     label={"position": "right", "formatter": "{b}"})])
    tree = Figure(series=[Branchstrand(name_="tree", data=[{"name": "root", "children": [
        {"name": "left", "children": [{"name": "leaf"}]}, {"name": "right"}]}])])
    words = Figure(series=[Lexistrand(data=[{"name": w, "value": float(v)} for w, v in
                                            zip(["alpha", "beta", "gamma", "delta", "eps"], [9, 7, 5, 3, 1])],
                                      sizeRange=[20, 60], left="5%", right="5%", top="5%", bottom="5%")])
    radar = Figure(series=[Spokestrand(data=[{"name": "g1", "value": [3, 1, 2], "lineStyle": {}},
                                             {"name": "g2", "value": [1, 3, 2], "lineStyle": {"color": "red"}}])])
    radar.set_radar(["a", "b", "c"])
    parallel = Figure(series=[Railstrand(data=[{"value": [1, 5, 2]}, {"value": [3, 1, 4], "name": "r"}],
                                         lineStyle={"width": 2}, emphasis={"disabled": False})])
    parallel.parallelAxis = [{"dim": k, "name": n} for k, n in enumerate("abc")]
    parallel.xAxis, parallel.yAxis = [], []
    empty = [Figure(series=[Webstrand(data=[])]), Figure(series=[Lexistrand(data=[])])]
    probe = browser.assert_draws(*[f.render() for f in (graph, tree, words, radar, parallel)])
    assert probe["errors"] == []
    hidden = browser.draw(*[f.render() for f in empty])
    assert hidden["errors"] == [] and hidden["drawn_all"] == ["true", "true"]
    assert hidden["painted_all"] == [0, 0]                  # no default axes drawn for an empty graph or cloud
