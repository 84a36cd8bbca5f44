"""The README, followed literally: its Python blocks run as written, in order, in one fresh interpreter, as the
cells of a notebook (the last expression of a block is its output), with a store of their own. Every chart they
hand to the display is strict JSON, and what the blocks show draws on one page like a notebook's (RequireJS,
the outputs one after another, no scripts added by the test)."""
import json
import os
import pathlib
import re
import subprocess
import sys
import textwrap

import pytest

README = pathlib.Path(__file__).resolve().parent.parent / "README.md"


def python_blocks(text):
    """The README's ```python blocks, in order; blocks inside list items are indented with their item."""
    return [textwrap.dedent(m.group(2)) for m in re.finditer(r"^( *)```python\n(.*?)^\1```", text, re.M | re.S)]


# Runs in the fresh interpreter: the blocks as notebook cells. The display keeps what a notebook renders, in
# order (an object's HTML, rendered when it is shown); the chart display checks each option is strict JSON first.
CELLS = r"""
import ast, json, sys

blocks = json.loads(open(sys.argv[1], encoding="utf-8").read())
import IPython.display
import veltora.plotvane as pv
from veltora.plotvane.render import local_server

outputs, options, block = [], [], [0]


def display(*objs, **kwargs):
    for obj in objs:
        html = getattr(obj, "_repr_html_", None)
        if html is not None:
            outputs.append({"block": block[0], "html": html()})


IPython.display.display = display
shown_by_package = pv.plotvane_plot


def plotvane_plot(option):
    json.dumps(option, allow_nan=False)  # strict JSON: raises on NaN or infinity
    options.append({"block": block[0], "option": option})
    shown_by_package(option)


pv.plotvane_plot = plotvane_plot
serve = local_server.serve
local_server.serve = lambda port=5001, **kw: serve(port=0, **kw)  # other runs may hold the README's port

namespace = {"__name__": "__main__"}
for k, code in enumerate(blocks, start=1):
    block[0] = k
    tree = ast.parse(code)
    last = tree.body.pop() if tree.body and isinstance(tree.body[-1], ast.Expr) else None
    exec(compile(tree, f"<README block {k}>", "exec"), namespace)
    if last is not None:
        value = eval(compile(ast.Expression(last.value), f"<README block {k}>", "eval"), namespace)
        if value is not None:
            display(value)
    print(f"block {k} ran", flush=True)

with open(sys.argv[2], "w", encoding="utf-8") as f:
    json.dump({"outputs": outputs, "options": options}, f, default=str)
"""


@pytest.fixture(scope="module")
def road(tmp_path_factory):
    """The README's blocks run once: (blocks, outputs, chart options), each output and option with its block."""
    tmp = tmp_path_factory.mktemp("readme")
    blocks = python_blocks(README.read_text(encoding="utf-8"))
    (tmp / "blocks.json").write_text(json.dumps(blocks), encoding="utf-8")
    env = dict(os.environ, VELTORA_HOME=str(tmp / "home"))
    run = subprocess.run([sys.executable, "-c", CELLS, str(tmp / "blocks.json"), str(tmp / "shown.json")], cwd=tmp,
                         env=env, capture_output=True, text=True, timeout=900)
    assert run.returncode == 0, run.stdout[-2000:] + run.stderr[-5000:]
    assert run.stdout.split() == " ".join(f"block {k} ran" for k in range(1, len(blocks) + 1)).split()
    shown = json.loads((tmp / "shown.json").read_text(encoding="utf-8"))
    return blocks, shown["outputs"], shown["options"]


def block_of(blocks, text):
    return next(k for k, code in enumerate(blocks, start=1) if text in code)


def test_every_block_runs_and_shows_what_it_says(road):
    blocks, outputs, options = road
    assert len(blocks) >= 7
    assert all("chart_id" in o["option"] for o in options)
    charts_of = lambda k: [o["option"] for o in options if o["block"] == k]  # noqa: E731
    assert len(charts_of(block_of(blocks, 'ds.plot("Utilization")'))) >= 2  # the feature and the components
    lines = [[p.get("yAxis") for s in c["series"] for p in ((s or {}).get("markLine") or {}).get("data", [])]
             for c in charts_of(block_of(blocks, "diagnose_fairness"))]
    assert sum(0.8 in found for found in lines) == 2  # the AIR charts of the one-model and the compare test
    assert len(charts_of(block_of(blocks, "whiskerview"))) == 1
    # The report panel and the experiment's panel are the outputs of their blocks.
    for text in ("display_test_results", "exp.model_test()"):
        k = block_of(blocks, text)
        assert any(o["block"] == k and 'class="veltora-chart"' in o["html"] for o in outputs), text
    assert pathlib.Path(README).read_text(encoding="utf-8").count("make demo") >= 1


def test_every_chart_of_the_readme_draws_on_a_notebook_page(road, browser):
    blocks, outputs, options = road
    page = "\n".join(o["html"] for o in outputs)
    # A displayed chart marks its element when its script runs; a panel's elements carry the class already.
    expected = len(options) + sum(o["html"].count('class="veltora-chart"') for o in outputs)
    probe = browser.run_page(page, scripts=False)
    assert probe["errors"] == []
    assert probe["drawn_all"] == ["true"] * expected, probe["drawn_all"]


def test_chromium_is_a_prerequisite_and_a_run_without_it_says_so_once(tmp_path):
    prerequisites = README.read_text(encoding="utf-8").split("```sh")[0]
    assert "Chromium" in prerequisites
    browser_test = pathlib.Path(__file__).parent / "plotvane" / "render" / "test_display.py"
    env = dict(os.environ, PATH=str(tmp_path))  # no browser to be found
    run = subprocess.run([sys.executable, "-m", "pytest", "-q", "-p", "no:cacheprovider", "-rs",
                          f"{browser_test}::test_hostile_title_is_drawn_as_text_in_a_browser"],
                         env=env, capture_output=True, text=True, timeout=300)
    assert run.returncode == 0, run.stdout[-3000:]
    assert run.stdout.count("browser checks of the charts are skipped") == 1
    assert run.stdout.index("browser checks") < run.stdout.index("1 skipped")
