"""Trees: one series per tree in stacked bands, the legend for several trees, checks, drawing."""
import importlib
import json

import pytest

from veltora import plotvane

branchview = plotvane.branchview
module = importlib.import_module("veltora.plotvane.plot.plots.branchview")


def tree(name="root", depth=2):
    node = {"name": name}
    if depth:
        node["children"] = [tree(f"{name}.{k}", depth - 1) for k in range(2)]
    return node


def bands(fig):
    return [(s.top, s.bottom) for s in fig.series]


@pytest.mark.parametrize("n, depth, expected", [
    (1, 2, [("15%", "10%")]),
    (2, 2, [("15%", "48%"), ("62%", "1%")]),
    (3, 1, [("15%", "60%"), ("45%", "30%"), ("75%", "0%")]),
    (4, 1, [("15%", "67%"), ("36%", "46%"), ("57%", "25%"), ("78%", "4%")]),
    (5, 0, [("15%", "70%"), ("32%", "53%"), ("49%", "36%"), ("66%", "19%"), ("83%", "2%")]),
])
def test_band_layout(n, depth, expected):
    fig = branchview([tree(f"t{k}") for k in range(n)])
    assert bands(fig) == expected
    opt = fig.render()
    assert [s["name"] for s in opt["series"]] == [f"tree: {k}" for k in range(n)]
    assert all(s["initialTreeDepth"] == depth and s["type"] == "tree" for s in opt["series"])
    assert ("legend" in opt) == (n > 1)
    if n > 1:
        assert opt["legend"]["orient"] == "horizontal"
    # drawn, the bands stay as built, but those reaching into the legend's row at the foot end above it
    drawn = [(s["top"], s["bottom"]) for s in opt["series"]]
    clear = [(top, 40 if n > 1 and float(bottom[:-1]) < 10 else bottom) for top, bottom in expected]
    assert drawn == clear
    json.dumps(opt, allow_nan=False)


@pytest.mark.parametrize("n, first, last", [
    (12, ("15%", "79%"), ("81%", "13%")),   # no gap between the bands any more
    (76, ("15%", "85%"), ("15%", "85%")),   # and no height either
])
def test_many_trees(n, first, last):
    b = bands(branchview([tree(depth=0) for _ in range(n)]))
    assert len(b) == n and b[0] == first and b[-1] == last


def test_one_tree_alone_or_in_a_list_and_a_tuple_as_one_tree():
    t = tree()
    alone, listed = branchview(t), branchview([t])
    assert alone.series[0].data[0] is t and listed.series[0].data[0] is t
    strip = lambda opt: {k: v for k, v in opt.items() if k != "chart_id"}  # noqa: E731
    assert strip(alone.render()) == strip(listed.render())
    pair = (tree("a"), tree("b"))
    fig = branchview(pair)
    assert len(fig.series) == 1 and fig.series[0].data == [pair] and fig.legend is None


def test_series_options(monkeypatch):
    calls = []
    real = module.Branchstrand
    monkeypatch.setattr(module, "Branchstrand", lambda **kw: calls.append(kw) or real(**kw))
    branchview([tree(), tree()], orient="vertical", edge_shape="polyline")
    assert len(calls) == 2
    kw = calls[1]
    assert list(kw) == ["data", "top", "left", "right", "bottom", "symbolSize", "name_", "initialTreeDepth", "label",
                        "edgeShape", "orient", "leaves", "emphasis", "expandAndCollapse", "animationDuration",
                        "animationDurationUpdate"]
    assert (kw["orient"], kw["edgeShape"], kw["left"], kw["right"], kw["symbolSize"]) == (
        "vertical", "polyline", "15%", "15%", 7)
    assert kw["label"] == {"position": "left", "verticalAlign": "middle", "align": "right", "fontSize": 9,
                           "color": "black", "backgroundColor": "transparent", "borderWidth": 0.3,
                           "borderColor": "black", "padding": 2}
    assert kw["leaves"] == {"label": {"position": "right", "verticalAlign": "middle", "align": "left"}}
    assert kw["emphasis"] == {"focus": "descendant"}
    assert (kw["expandAndCollapse"], kw["animationDuration"], kw["animationDurationUpdate"]) == (True, 550, 750)


class Text(str):
    pass


@pytest.mark.parametrize("call, error, message", [
    (lambda: branchview(tree(), orient=None), TypeError,
     r"Argument 'orient' has incorrect type \(expected str, got NoneType\)"),
    (lambda: branchview(tree(), edge_shape=None), TypeError,
     r"Argument 'edge_shape' has incorrect type \(expected str, got NoneType\)"),
    (lambda: branchview(tree(), Text("vertical")), TypeError, r"expected str, got Text"),
    (lambda: branchview([]), ValueError, "tree_diagram is empty"),
], ids=["orient None", "edge_shape None", "str subclass", "no tree"])
def test_bad_arguments(call, error, message):
    with pytest.raises(error, match=message):
        call()


def test_trees_draw(browser):
    browser.assert_draws(branchview(tree(depth=3)).render(),
                         branchview([tree("a"), tree("b"), tree("c")], orient="vertical", edge_shape="polyline").render())
