"""The report page built from report rows: every text escaped, chart options as strict script-safe JSON."""
import json
import re

import pytest

from veltora.dashboard.utils.report import create_html_reprt

CHART = {"chart_id": "bars", "xAxis": {"type": "category", "data": ["a", "b"]}, "yAxis": {"type": "value"},
         "series": [{"type": "bar", "data": [1, 2]}]}


def row(name="acc", data="d", model="m", inputs=None, table=None, plots=()):
    return {"name": name, "data": json.dumps(data), "model": json.dumps(model), "inputs": json.dumps(inputs or {}),
            "table": json.dumps(table or {}), "plots": json.dumps(list(plots))}


def literals(page):
    """The chart options as the drawing scripts hand them to the chart."""
    draws = page[page.rindex("}).call(window);</script>"):]  # after the inlined chart scripts
    return re.findall(r"setOption\((.*)\);\n", draws)


@pytest.mark.parametrize("text", ["</script><script>window.__injected = true</script>", "a\u2028b\u2029c & <!--"])
def test_chart_options_cannot_leave_their_script(text):
    option = dict(CHART, title={"text": text}, series=[{"type": "bar", "data": [1, float("nan")]}])
    page = create_html_reprt("exp", [row(plots=[option])])
    (literal,) = literals(page)
    assert not re.search("[<>&\u2028\u2029]", literal)
    assert json.loads(literal)["title"]["text"] == text               # strict JSON, same text
    assert json.loads(literal)["series"][0]["data"] == [1, None]      # NaN is no JSON


def test_sections_tables_and_texts():
    table = {"index": ["train", "test"], "columns": [["XGB", "AUC"], "n"], "data": [[0.81, 3], [None, "<b>"]]}
    page = create_html_reprt("<exp>", [row("acc", "Crédit", ["XGB", "GLM"], {"metric": "AUC"}, table, [CHART, CHART]),
                                       row("fair", None)])
    body = page[:page.index("<script>")]
    assert page.startswith("<!DOCTYPE html>") and "<h1>Validation report: &lt;exp&gt;</h1>" in body
    assert body.count('<section class="veltora-test">') == 2 and "2 registered tests" in body
    assert "<dd>Crédit</dd>" in body and "<dd>XGB, GLM</dd>" in body and '<dd>{&quot;metric&quot;: &quot;AUC&quot;}</dd>' in body
    assert "<th>XGB / AUC</th>" in body and "<td>0.81</td>" in body and "<td>&lt;b&gt;</td>" in body
    assert body.count('class="veltora-chart"') == 2 and len(literals(page)) == 2
    ids = re.findall(r'<div id="([^"]+)" class="veltora-chart"', body)
    assert len(set(ids)) == 2 and not set(ids) & set(re.findall(r'id="([^"]+)"', create_html_reprt("exp", [row(plots=[CHART])])))


def test_no_rows_no_scripts():
    page = create_html_reprt("exp", [])
    assert "0 registered tests" in page and "<script" not in page


def test_long_tables_show_their_first_rows_and_arrays_among_the_inputs_their_shape():
    n = 2000
    table = {"index": list(range(n)), "columns": ["residual"], "data": [[k + 0.5] for k in range(n)]}
    inputs = {"X": [[0.25, 1.5, 2.0]] * n, "features": ["a", "b"], "ragged": [[1] * 30, [2]]}
    page = create_html_reprt("exp", [row(inputs=inputs, table=table)])
    body = page[:page.index("</section>")]
    assert "<td>49.5</td>" in body and "<td>50.5</td>" not in body and "The first 50 of 2,000 rows." in body
    assert "array of shape (2000, 3), float64" in body and "list of 2 items" in body
    assert "[&quot;a&quot;, &quot;b&quot;]" in body and "0.25" not in body
    assert len(body) < 20_000  # not 2,000 rows and 6,000 numbers


def test_plots_that_are_no_chart_draw_nothing_and_groups_draw_their_charts():
    plots = [5, {"n": 5}, {"inner": CHART, "deeper": {"x": CHART}}, CHART, None]
    page = create_html_reprt("exp", [row(plots=plots), row("next")])
    assert page.count('class="veltora-chart"') == 3 and len(literals(page)) == 3
    assert page.count('<section class="veltora-test">') == 2
