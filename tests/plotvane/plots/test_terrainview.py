"""3-D surface: the rows as nested lists on one surface series of a new 3-D figure, drawing."""
import importlib
import json

import numpy as np
import pytest

from veltora import plotvane
from veltora.plotvane.plot.result import Figure3D

terrainview = plotvane.terrainview
module = importlib.import_module("veltora.plotvane.plot.plots.terrainview")


def surface(n=12):
    g = np.linspace(-2, 2, n)
    xx, yy = np.meshgrid(g, g)
    return np.column_stack([xx.ravel(), yy.ravel(), np.sin(xx * yy).ravel()])


def test_rows_as_nested_lists_on_a_new_figure(monkeypatch):
    calls = []
    real = module.Terrainstrand
    monkeypatch.setattr(module, "Terrainstrand", lambda **kw: calls.append(kw) or real(**kw))
    m = surface(4)
    fig, again = terrainview(m), terrainview(m.tolist(), silent=1)
    assert isinstance(fig, Figure3D) and fig is not again and fig.series[0] is not again.series[0]
    assert [list(kw) for kw in calls] == [["name_", "data", "silent"]] * 2
    assert calls[0]["data"] == m.tolist() and type(calls[0]["data"]) is list
    assert (calls[0]["silent"], calls[1]["silent"]) == (False, 1)
    opt = fig.render()
    json.dumps(opt, allow_nan=False)
    s = opt["series"][0]
    assert (s["type"], s["name"], s["coordinateSystem"]) == ("surface", "surface", "cartesian3D")


def test_two_columns_give_x_and_y_axes_only():
    assert list(terrainview(np.array([[0, 1], [1, 2]])).series[0].get_axis()) == ["x", "y"]
    assert list(terrainview(surface(3)).series[0].get_axis()) == ["x", "y", "z"]


def test_documentation_and_a_value_without_rows(monkeypatch):
    assert terrainview.__doc__.startswith("Draw 3D surface plot")
    monkeypatch.setattr(module, "check_input", lambda items: None)
    with pytest.raises(TypeError, match="surface matrix"):
        terrainview([[1, 2, 3]])


# Paint the WebGL layer now and count its coloured pixels (a 3-D chart has no 2-D layer to read).
_GL_PIXELS = """<script>
window.addEventListener("load", function () { setTimeout(function () {
  var el = document.querySelector(".veltora-chart"), chart = echarts.getInstanceByDom(el);
  chart.getZr().refreshImmediately();
  var img = new Image();
  img.onload = function () {
    var c = document.createElement("canvas");
    c.width = img.width; c.height = img.height;
    var ctx = c.getContext("2d");
    ctx.drawImage(img, 0, 0);
    var px = ctx.getImageData(0, 0, c.width, c.height).data, n = 0;
    for (var i = 0; i < px.length; i += 4) {
      var spread = Math.max(px[i], px[i + 1], px[i + 2]) - Math.min(px[i], px[i + 1], px[i + 2]);
      if (px[i + 3] && spread > 40) n++;
    }
    window.__report = n;
  };
  img.src = chart.getDataURL({type: "png", pixelRatio: 1, backgroundColor: "#fff"});
}, 150); });
</script>
"""


def test_surface_paints_its_canvas(browser):
    probe = browser.run_page(browser.page_of(terrainview(surface()).render()) + _GL_PIXELS)
    assert probe["errors"] == [] and probe["drawn"] == "true"
    assert probe["report"] is not None and probe["report"] > 500, probe
