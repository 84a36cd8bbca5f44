"""Every plot, with labels and without, draws in headless Chromium; a scatter and a bar chart paint their
plotting area."""
import numpy as np
import pytest

import veltora.plotvane as pv

RNG = np.random.default_rng(0)
V = RNG.normal(size=60)
W = RNG.normal(size=60)
G = np.where(V > 0, "up", "down")
CATS = np.array(list("abcdef"))[np.arange(60) % 6]

CHARTS = {
    "dotfield": lambda lab: pv.dotfield(V, W, lab, smoother_order=1, show_label="serie" if lab is not None else None),
    "dotfield colours": lambda lab: pv.dotfield(V, W, lab, colors=W, symbol_size=np.abs(V) * 10 + 2,
                                                show_label="point"),
    "dotfield sampled": lambda lab: pv.dotfield(np.r_[V, V], np.r_[W, W], None if lab is None else np.r_[lab, lab],
                                                sampling=True),
    "traceview": lambda lab: pv.traceview(V, W, lab, fill_area=True),
    "traceview text x": lambda lab: pv.traceview(CATS, W, lab),
    "columnview": lambda lab: pv.columnview(CATS, np.abs(W), lab),
    "columnview horizontal": lambda lab: pv.columnview(CATS, W, lab, orient="horizontal", multiple="stack"),
    "columnview numeric x": lambda lab: pv.columnview(np.arange(60) % 7, W, lab, multiple="layer"),
    "histplot": lambda lab: pv.histplot(V, label=lab, stat="density"),
    "smoothview": lambda lab: pv.smoothview(V, label=lab),
    "lollipane": lambda lab: pv.lollipane(list("abcde"), W[:5], W[5:10], -W[10:15],
                                          value=None if lab is None else V[:5]),
    "text": lambda lab: pv.text(V[:5], W[:5], list("abcde") if lab is None else G[:5]),
}


def test_every_plot_draws_with_and_without_labels(browser):
    options = [make(lab).render() for make in CHARTS.values() for lab in (None, G)]
    browser.assert_draws(*options)


# Keep only saturated pixels (series colours, not the grey axes, grid and split lines) inside the plotting
# area, so the probe's painted count is what the series drew there.
_PLOT_AREA_ONLY = """<script>
window.addEventListener("load", function () { setTimeout(function () {
  document.querySelectorAll(".veltora-chart").forEach(function (el) {
    var chart = echarts.getInstanceByDom(el), canvas = el.querySelector("canvas");
    chart.getZr().refreshImmediately();  // paint now, whatever frame the loaded machine is on
    var rect = chart.getModel().getComponent("grid").coordinateSystem.getRect();
    var ratio = canvas.width / el.clientWidth, ctx = canvas.getContext("2d");
    var img = ctx.getImageData(0, 0, canvas.width, canvas.height), px = img.data;
    for (var i = 0; i < px.length; i += 4) {
      var x = (i / 4) % canvas.width / ratio, y = Math.floor(i / 4 / canvas.width) / ratio;
      var inside = x > rect.x + 2 && x < rect.x + rect.width - 2 && y > rect.y + 2 && y < rect.y + rect.height - 2;
      var spread = Math.max(px[i], px[i + 1], px[i + 2]) - Math.min(px[i], px[i + 1], px[i + 2]);
      if (!inside || spread < 60) px[i + 3] = 0;
    }
    ctx.putImageData(img, 0, 0);
  });
}, 200); });
</script>
"""


@pytest.mark.parametrize("make", [
    lambda: pv.dotfield(V[:30], W[:30]),
    lambda: pv.columnview(["a", "b", "c"], [3, 1, 2]),
], ids=["scatter", "bars"])
def test_scatter_and_bars_paint_their_plotting_area(browser, make):
    def painted(emptied):
        option = make().render()
        option["animation"] = False
        if emptied:  # the same chart and axes with no data: what the frame alone paints there
            for s in option["series"]:
                s["data"] = []
        return browser.run_page(browser.page_of(option) + _PLOT_AREA_ONLY)

    drawn, empty = painted(False), painted(True)
    assert drawn["errors"] == [] and empty["errors"] == []
    assert drawn["painted"] > 300 and empty["painted"] < 50, (drawn["painted"], empty["painted"])
