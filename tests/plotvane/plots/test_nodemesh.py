"""Graph: node and link items from a networkx graph, weights, layouts, checks, drawing."""
import importlib
import json
import subprocess
import sys

import networkx as nx
import numpy as np
import pytest

from veltora import plotvane

nodemesh = plotvane.nodemesh
module = importlib.import_module("veltora.plotvane.plot.plots.nodemesh")


def weighted():
    G = nx.Graph()
    G.add_node(1, weight=2.5)
    G.add_node(2)
    G.add_node("c", weight=3)
    G.add_edge(1, 2, weight=2)
    G.add_edge(2, "c", weight=0)
    G.add_edge("c", 1)
    return G


@pytest.mark.parametrize("kwargs, widths, sizes", [
    ({}, [16, 8, 0], [125.0, 50, 150]),
    ({"edge_size": 3}, [6, 3, 0], [125.0, 50, 150]),
    ({"node_size": 10, "edge_size": 1}, [2, 1, 0], [25.0, 10, 30]),
])
def test_weights_scale_widths_and_sizes(kwargs, widths, sizes):
    G = weighted()
    assert list(G.edges) == [(1, 2), (1, "c"), (2, "c")]
    s = nodemesh(G, **kwargs).series[0]
    assert [link["lineStyle"]["width"] for link in s.links] == widths
    assert [type(w) for w in widths] == [type(link["lineStyle"]["width"]) for link in s.links]
    assert [n["symbolSize"] for n in s.data] == sizes
    assert [type(n["symbolSize"]) for n in s.data] == [type(v) for v in sizes]
    assert s.links[0] == {"source": "1", "target": "2", "value": 2, "lineStyle": {"width": widths[0]}}
    assert list(s.links[1]) == ["source", "target", "lineStyle"]
    assert list(s.links[2]) == ["source", "target", "value", "lineStyle"] and s.links[2]["value"] == 0
    assert list(s.data[0]) == ["id", "name", "label", "x", "y", "value", "symbolSize"] and s.data[0]["value"] == 2.5
    assert list(s.data[1]) == ["id", "name", "label", "x", "y", "symbolSize"]


def test_nodes_and_links_in_graph_order_with_text_ids():
    G = nx.Graph()
    G.add_nodes_from([3, 1, (0, 1), "b"])
    G.add_edges_from([((0, 1), 3), (1, "b")])
    s = nodemesh(G).series[0]
    assert [n["id"] for n in s.data] == ["3", "1", "(0, 1)", "b"]
    assert all(n["name"] == n["id"] and n["label"] == {"show": "true"} for n in s.data)
    assert [(link["source"], link["target"]) for link in s.links] == [("3", "(0, 1)"), ("1", "b")]
    ids = {n["id"] for n in s.data}
    assert all(link["source"] in ids and link["target"] in ids for link in s.links)


def test_positions_are_the_circular_layout_or_the_given_one_as_is(monkeypatch):
    G = nx.path_graph(5)
    expected = nx.circular_layout(G, scale=1)
    s = nodemesh(G).series[0]
    assert [(n["x"], n["y"]) for n in s.data] == [(expected[k][0], expected[k][1]) for k in G.nodes]

    layout = {k: (k * 1.5, [-k]) for k in G.nodes}  # used as it is: items 0 and 1, unconverted
    monkeypatch.setattr(module.nx, "circular_layout", lambda *a, **k: pytest.fail("no layout is computed"))
    s = nodemesh(G, layout).series[0]
    assert [(n["x"], n["y"]) for n in s.data] == [(k * 1.5, [-k]) for k in G.nodes]


def test_empty_graph_and_graph_without_edges():
    s = nodemesh(nx.Graph()).series[0]
    assert s.data == [] and s.links == []
    s = nodemesh(nx.empty_graph(3), node_size=7).series[0]
    assert s.links == [] and [n["symbolSize"] for n in s.data] == [7, 7, 7]


def test_series_options(monkeypatch):
    calls = []
    real = module.Webstrand
    monkeypatch.setattr(module, "Webstrand", lambda **kw: calls.append(kw) or real(**kw))
    fig = nodemesh(nx.path_graph(2))
    (kw,) = calls
    assert list(kw) == ["name_", "layout", "data", "links", "label", "roam", "lineStyle", "emphasis"]
    assert (kw["name_"], kw["layout"], kw["roam"]) == ("graph", "none", True)
    assert kw["label"] == {"position": "right", "formatter": "{b}"}
    assert kw["lineStyle"] == {"color": "source", "curveness": 0.001}
    assert kw["emphasis"] == {"focus": "adjacency", "lineStyle": {"width": 10}}
    json.dumps(fig.render(), allow_nan=False)


@pytest.mark.parametrize("kwargs, name, got", [
    ({"edge_size": True}, "edge_size", "bool"),
    ({"edge_size": 8.0}, "edge_size", "float"),
    ({"edge_size": np.int64(8)}, "edge_size", "numpy.int64"),
    ({"node_size": None}, "node_size", "NoneType"),
    ({"edge_size": None, "node_size": 1.5}, "edge_size", "NoneType"),
])
def test_sizes_must_be_plain_ints(kwargs, name, got):
    with pytest.raises(TypeError, match=rf"Argument '{name}' has incorrect type \(expected int, got {got}\)"):
        nodemesh(nx.path_graph(2), **kwargs)
    assert nodemesh(nx.path_graph(2), None, 8, 50).series[0].links[0]["lineStyle"] == {"width": 8}


def test_networkx_is_loaded_with_the_module_not_with_the_package():
    code = ("import sys, veltora.plotvane as pv; before = 'networkx' in sys.modules; pv.nodemesh; "
            "print(before, 'networkx' in sys.modules)")
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True).stdout
    assert out.split() == ["False", "True"]


# The chart's own graph model: which node ids each edge joins, as the chart engine resolved them.
_EDGES = ("<script>var m = echarts.getInstanceByDom(document.querySelector('.veltora-chart')).getModel();"
          "window.__report = m.getSeriesByIndex(0).getGraph().edges.map(function (e) {"
          " return [e.node1.id, e.node2.id]; });</script>")


@pytest.mark.parametrize("G", [nx.relabel_nodes(nx.cycle_graph(4), lambda k: k + 1), nx.grid_2d_graph(2, 2)],
                         ids=["integers 1..4", "tuples"])
def test_the_drawn_edges_join_the_right_nodes(browser, G):
    probe = browser.run_page(browser.page_of(nodemesh(G).render()) + _EDGES)
    assert probe["errors"] == [] and probe["drawn"] == "true" and probe["painted"] > 0
    assert probe["report"] == [[str(u), str(v)] for u, v in G.edges]


def test_graphs_draw(browser):
    G = nx.karate_club_graph()
    browser.assert_draws(nodemesh(G).render(), nodemesh(weighted(), edge_size=2, node_size=20).render())
