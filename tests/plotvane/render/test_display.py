import json
import math
import os
import re
from pathlib import Path

import numpy as np
import pytest

import veltora.plotvane as pv
from veltora.plotvane.render import display
from veltora.plotvane.render.frontend import pageskel


@pytest.fixture
def handed(monkeypatch):
    """Everything the display function hands to IPython's display."""
    import IPython.display

    out = []
    monkeypatch.setattr(IPython.display, "display", lambda *objs, **kw: out.extend(objs))
    return out


def page_of(handed, option):
    """The HTML of the output the display hands to IPython, rendered as a notebook shows it."""
    assert display.plotvane_plot(option) is None
    assert len(handed) == 1
    return handed[0]._repr_html_()


def option_in(page):
    literal = re.search(r"\n    option = ([^\n]*);\n", page).group(1)
    return literal, json.loads(literal)


def test_package_exposes_the_display_lazily():
    assert pv.plotvane_plot is display.plotvane_plot
    assert "plotvane_plot" in dir(pv)
    with pytest.raises(AttributeError, match="no attribute 'nothing_here'"):
        pv.nothing_here


def test_option_is_embedded_safely_with_numpy_values(handed):
    option = {
        "chart_id": "c",
        "title": {"text": "</script><script>alert(1)</script> <!-- & > \u2028\u2029"},
        "series": [{"data": np.arange(3, dtype=np.int64)}, {"data": [np.float32(0.5), np.bool_(True), np.nan]}],
    }
    page = page_of(handed, option)
    literal, embedded = option_in(page)
    assert "</" not in literal and "<!--" not in literal and "<" not in literal
    assert "\u2028" not in literal and "\u2029" not in literal
    assert embedded["title"]["text"] == option["title"]["text"]
    assert embedded["series"][0]["data"] == [0, 1, 2]
    assert embedded["series"][1]["data"][:2] == [0.5, True] and math.isnan(embedded["series"][1]["data"][2])
    assert "</script><script>alert(1)" not in page


@pytest.mark.parametrize(
    "canvasdim, style",
    [
        (None, "height: 600px; width: 600px; overflow: auto"),
        ({"width": 650.0, "height": 400}, "height: 400px; width: 650px; overflow: auto"),
        ({"width": np.int64(300), "height": 12.5}, "height: 12.5px; width: 300px; overflow: auto"),
    ],
)
def test_canvasdim_sizes_the_chart(canvasdim, style, handed):
    option = {"chart_id": "c"}
    if canvasdim is not None:
        option["canvasdim"] = canvasdim
    page = page_of(handed, option)
    assert f'style="{style}"' in page


@pytest.mark.parametrize(
    "canvasdim",
    [[600, 600], {"width": 600}, {"width": "600", "height": 600}, {"width": -1, "height": 600},
     {"width": float("inf"), "height": 600}, {"width": True, "height": 600}],
)
def test_bad_canvasdim_is_refused(canvasdim, handed):
    with pytest.raises(ValueError, match='"canvasdim" must be a dict'):
        display.plotvane_plot({"chart_id": "c", "canvasdim": canvasdim})
    assert handed == []


def test_option_must_be_a_dict(handed):
    with pytest.raises(TypeError) as e:
        display.plotvane_plot([("chart_id", "c")])
    assert str(e.value) == "Argument 'option' has incorrect type (expected dict, got list)"
    assert handed == []


def test_first_shown_output_carries_the_package_scripts_later_ones_rely_on_it(handed, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    monkeypatch.setattr(pageskel, "loaded", False)
    first = page_of(handed, {"chart_id": "c"})
    js = Path(display.__file__).parent / "frontend" / "dist" / "js"
    for name in ("echarts.min.js", "echarts-gl.min.js", "dat.gui.min.js", "echarts-wordcloud.min.js"):
        text = (js / name).read_text(encoding="utf-8").replace("\r", "").replace("\n", "")
        assert text[-200:] in first, name
    assert first.count("<script>(function (define, module, exports, require)") == 4
    assert first.rindex("}).call(window);</script>") < first.index("<!DOCTYPE html>")
    assert pageskel.loaded is True

    handed.clear()
    second = page_of(handed, {"chart_id": "c"})
    assert second.count("<script") == 1 and "<!DOCTYPE html>" in second


def test_an_output_built_but_never_shown_leaves_the_scripts_to_the_next_one(handed, monkeypatch):
    """The flag is set when an output is rendered: a chart handed over but never shown (a value dropped in the
    middle of a cell, a terminal) does not stand for the scripts the notebook never got."""
    monkeypatch.setattr(pageskel, "loaded", False)
    display.plotvane_plot({"chart_id": "never shown"})
    assert pageskel.loaded is False and "chart output: 1 chart" in repr(handed[0])
    handed.clear()
    shown = page_of(handed, {"chart_id": "shown"})
    script = pageskel.get_trusted_html_for_vulcanized_js()[1][0][:300]
    assert script in shown and pageskel.loaded is True
    assert script not in handed[0]._repr_html_()  # shown again: the notebook has them now

    monkeypatch.setattr(pageskel, "loaded", False)
    assert display.ChartOutput("<p>no chart</p>")._repr_html_() == "<p>no chart</p>" and pageskel.loaded is False


def test_colab_pages_load_the_scripts_from_public_hosts(handed, monkeypatch):
    import sys
    import types

    monkeypatch.setitem(sys.modules, "google.colab", types.ModuleType("google.colab"))
    monkeypatch.setattr(pageskel, "loaded", False)
    page = page_of(handed, {"chart_id": "c"})
    assert page.count('<script type="text/javascript" src="https://') == 4
    assert page.index("https://") < page.index("<!DOCTYPE html>") and pageskel.loaded is False
    handed.clear()
    assert page_of(handed, {"chart_id": "c"}).count('src="https://') == 4  # every output: a frame of its own


def test_every_display_gets_its_own_element(handed):
    display.plotvane_plot({"chart_id": "c"})
    display.plotvane_plot({"chart_id": "c"})
    pages = [h._repr_html_() for h in handed]
    ids = [re.search(r'<div id="([^"]+)"', p).group(1) for p in pages]
    assert len(set(ids)) == 2
    assert all(re.fullmatch(r"[A-Za-z0-9_-]+", i) for i in ids)
    assert all(f"document.getElementById('{i}')" in p for i, p in zip(ids, pages))


def test_hostile_title_is_drawn_as_text_in_a_browser(handed, browser, monkeypatch):
    monkeypatch.setattr(pageskel, "loaded", False)
    title = "</script><script>alert(1)</script><script>window.__injected = true</script> <!-- \u2028 &amp;"
    option = {"chart_id": "c", "title": {"text": title}, "xAxis": {"data": ["a", "b"]}, "yAxis": {},
              "series": [{"type": "bar", "data": [1, 2]}]}
    page = page_of(handed, option)
    read_back = ("<script>window.__report = echarts.getInstanceByDom(document.querySelector('.veltora-chart'))"
                 ".getOption().title[0].text;</script>")
    probe = browser.run_page(page + read_back, scripts=False)
    assert probe["errors"] == [] and probe["injected"] is False
    assert probe["drawn"] == "true" and probe["painted"] > 500
    assert probe["report"] == title


# On a page with RequireJS (the classic Notebook, an exported notebook) the chart scripts must still leave
# `echarts` as a global, every output must draw, and the page's own loader must work as before afterwards.
LOADER_AFTER = ("<script>window.__report = [typeof define, !!(window.define && define.amd), "
                "typeof window.__veltoraDefine, typeof echarts];</script>")


@pytest.mark.parametrize("with_result_plot", [False, True], ids=["plotvane_plot", "result.plot"])
def test_outputs_draw_on_a_page_with_requirejs(handed, browser, monkeypatch, with_result_plot):
    from veltora.utils.results import ValidationResult

    monkeypatch.setattr(pageskel, "loaded", False)
    bars = {"chart_id": "b", "xAxis": {"type": "category", "data": ["a", "b"]}, "yAxis": {},
            "series": [{"type": "bar", "data": [1, 2]}]}
    line = dict(bars, series=[{"type": "line", "data": [2, 1]}])
    if with_result_plot:
        ValidationResult("k", options={"bars": bars, "line": line}).plot()
    else:
        display.plotvane_plot(bars)
        display.plotvane_plot(line)
    assert len(handed) == 2
    page = "".join(h._repr_html_() for h in handed)
    probe = browser.run_page(page + LOADER_AFTER, scripts=False)
    assert probe["errors"] == []
    assert probe["drawn_all"] == ["true", "true"] and all(n > 0 for n in probe["painted_all"]), probe
    assert probe["report"] == ["function", True, "undefined", "object"]


def test_heat_map_cells_are_written_into_the_page_as_json_writes_them(handed):
    first = pv.heatmap(np.array([[1.5, np.nan], [2.0, -np.inf]])).render()
    second = pv.heatmap(np.arange(6).reshape(2, 3)).render()
    kept = first["series"][0]["data"]
    option = dict(first, series=[first["series"][0], {"type": "line", "data": [1, None]}, second["series"][0]])
    literal, embedded = option_in(page_of(handed, option))
    assert literal == json.dumps(option, allow_nan=False)
    assert embedded["series"][0]["data"] == [[0, 0, 1.5], [0, 1, None], [1, 0, 2.0], [1, 1, None]]
    assert option["series"][0]["data"] is kept  # the caller's option stays as it was


@pytest.mark.parametrize("text", ["x\ud800y", "\u00e9\udfff", "\U0001f600 ok"])
def test_page_text_that_utf8_cannot_carry_is_written_escaped(text):
    written = text.encode("utf-8", "backslashreplace").decode()
    page = pageskel.html_template("id", None, 10, 10, "auto", text, "", None)
    assert f"option = {written};" in page
    assert display.ChartOutput(text, 0)._repr_html_() == written
