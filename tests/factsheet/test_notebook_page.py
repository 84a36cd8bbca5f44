"""What a notebook user sees: every fact-sheet test on SimuCredit with two models, the data set's exploration views
and every plot shown as cell outputs on one page with RequireJS (as in the classic Notebook and its HTML export),
every chart option strict JSON, also where a group's reference rate is 0."""
import inspect
import json
import re

import networkx as nx
import numpy as np
import pandas as pd
import pytest

import veltora.plotvane as pv
from veltora.factsheet.compare.base import Comparer
from veltora.factsheet.diagnose.base import Diagnoser
from veltora.factsheet.explain.base import Explainer
from veltora.factsheet.interpret.base import Interpreter
from veltora.factsheet.quillbook import Quillbook

GIVEN = {"features": "Utilization",
         "group_config": {"Race": {"feature": "Race", "protected": 0.0, "reference": 1.0}}}
DISPATCHERS = [Diagnoser, Comparer, Explainer, Interpreter]
NAMES = sorted(n for d in DISPATCHERS for n in vars(d) if re.match(r"(diagnose|compare|explain|interpret)_", n))
# Views that only a linear model or only a decision tree offers; the boosted model takes every other one.
LINEAR_ONLY = ["interpret_coef", "interpret_local_linear_fi"]
TREE_ONLY = ["interpret_global_tree", "interpret_local_tree"]
INTERPRET_VIEWS = ["interpret_effects", "interpret_ei", "interpret_fi", "interpret_local_ei", "interpret_local_fi",
                   *LINEAR_ONLY, *TREE_ONLY]


def required(name, given):
    sig = inspect.signature(getattr(Quillbook, name))
    return {p: given[p] for p in sig.parameters if p != "self" and sig.parameters[p].default is inspect._empty}


def run_all(sheet, given, names=NAMES):
    """Every fact-sheet method that is built, with the arguments it requires: name -> result."""
    out = {}
    for name in names:
        try:
            out[name] = getattr(sheet, name)(**required(name, given))
        except NotImplementedError:
            continue
    return out


def charts(result):
    return [(n, c) for n, c in result._flatten_options(result.options) if c is not None]


@pytest.fixture(scope="module")
def sheet_results(credit_pair):
    from veltora.models.wrappers.builtin.decision_tree import VelDecisionTreeClassifier

    ds, xgb, glm = credit_pair
    X, y, _ = ds.get_X_y_data(dataset="train")
    tree = VelDecisionTreeClassifier(name="Tree", max_depth=3, random_state=0).fit(X, y)
    out = run_all(Quillbook(dataset=ds, model=xgb, models=[xgb, glm], name="notebook-page"), GIVEN,
                  [n for n in NAMES if n not in LINEAR_ONLY + TREE_ONLY])
    out.update(run_all(Quillbook(dataset=ds, model=glm, models=[xgb, glm], name="notebook-page"), GIVEN, LINEAR_ONLY))
    out.update(run_all(Quillbook(dataset=ds, model=tree, models=[xgb, glm], name="notebook-page"), GIVEN, TREE_ONLY))
    return out


def test_every_test_of_the_fact_sheet_ran_and_its_charts_are_strict_json(sheet_results):
    assert {n.split("_")[0] for n in sheet_results} == {"diagnose", "compare", "explain", "interpret"}
    assert set(INTERPRET_VIEWS) <= set(sheet_results), set(INTERPRET_VIEWS) - set(sheet_results)
    for name, result in sheet_results.items():
        for chart_name, chart in charts(result):
            json.dumps(chart, allow_nan=False)  # raises on NaN or infinity
            assert "chart_id" in chart, (name, chart_name)


@pytest.fixture(scope="module")
def explored(credit_pair):
    """The data set's exploration views with a chart, as the data set's own methods return them."""
    from veltora.data.exploration.axisprobe import Axisprobe

    ds = credit_pair[0]
    probe = Axisprobe(ds)
    scores = probe.run(n_components=3).table.to_numpy()  # the scatter draws the rows of the probe's last run
    return {
        "spanprobe density": ds.spanprobe("Utilization"),
        "spanprobe histogram": ds.spanprobe("Balance", plot_type="histogram"),
        "spanprobe categories": ds.spanprobe("Delinquency Status"),
        "kinprobe": ds.kinprobe(),
        "axisprobe": ds.axisprobe(n_components=3),
        "cubeprobe": ds.cubeprobe("Mortgage", "Balance", "Utilization", feature_color="Delinquency Status"),
        "component scatter": probe.visualize_pca_scatter(scores, feature_color="Delinquency Status"),
    }


# One output per plot function; a new plot function adds its row.
RNG = np.random.default_rng(5)
V, W = RNG.normal(size=80), RNG.normal(size=80)
G = np.where(V > 0, "up", "down")
_GRID = np.meshgrid(np.linspace(-2, 2, 12), np.linspace(-2, 2, 12))
SURFACE = np.column_stack([_GRID[0].ravel(), _GRID[1].ravel(), np.sin(_GRID[0] * _GRID[1]).ravel()])
PLOTS = [
    lambda: pv.dotfield(V, W, G, smoother_order=1),
    lambda: pv.traceview(np.sort(V), W, G),
    lambda: pv.columnview(np.array(list("abcd"))[np.arange(80) % 4], np.abs(W), G),
    lambda: pv.histplot(V, label=G),
    lambda: pv.smoothview(V, label=G),
    lambda: pv.whiskerview(np.array(list("abc"))[np.arange(80) % 3], V, label=G),
    lambda: pv.lollipane(list("abcde"), W[:5], value=V[:5]),
    lambda: pv.text(V[:5], W[:5], list("abcde")),
    lambda: pv.heatmap(RNG.normal(size=(6, 6)) * 1e5, show_label=True, row_names=list("abcdef"),
                       col_names=list("abcdef")),
    lambda: pv.heatmap(RNG.normal(size=(4, 5)), extent=[0, 1, 10, 20], show_label=True),
    lambda: pv.heatmap(np.corrcoef(RNG.normal(size=(5, 30))), clustermap=True, row_names=list("vwxyz"),
                       col_names=list("vwxyz")),
    lambda: pv.cloudtrio(V, W, V * W, label=G),
    lambda: pv.terrainview(SURFACE),
    lambda: pv.parallel(np.column_stack([V, W, V * W]), [{"dim": 0, "name": "v"}, {"dim": 1, "name": "w"},
                                                          {"dim": 2, "name": "v w"}]),
    lambda: pv.nodemesh(nx.karate_club_graph()),
    lambda: pv.spokeview(list("pqrpqr"), [1, 2, 3, 3, 2, 1], list("AAABBB")),
    lambda: pv.branchview({"name": "root", "children": [{"name": "left", "children": [{"name": "leaf"}]},
                                                         {"name": "right"}]}),
    lambda: pv.lexibloom([{"name": w, "value": k + 1} for k, w in enumerate(["alpha", "beta", "gamma", "delta"])]),
]


def test_one_page_of_every_plot_and_every_test_draws_with_requirejs(sheet_results, explored, browser, monkeypatch):
    import IPython.display

    from veltora.plotvane.render.frontend import pageskel

    monkeypatch.setattr(pageskel, "loaded", False)  # the first output of the kernel carries the scripts
    handed = []
    monkeypatch.setattr(IPython.display, "display", lambda *objs, **kw: handed.extend(objs))
    three_d = []
    for make in PLOTS:
        option = make().render()
        option["canvasdim"] = {"width": 600, "height": 400}
        pv.plotvane_plot(option)
        three_d.append("grid3D" in option)
    for name, result in [*sheet_results.items(), *explored.items()]:
        first, chart = charts(result)[0]
        json.dumps(chart, allow_nan=False)
        result.plot(first, canvasdim=(6, 4))
        three_d.append("grid3D" in chart)
    assert len(handed) == len(PLOTS) + len(sheet_results) + len(explored)

    probe = browser.run_page("\n".join(h._repr_html_() for h in handed), scripts=False, gl=True)
    assert probe["errors"] == []
    assert probe["drawn_all"] == ["true"] * len(handed), probe["drawn_all"]
    unpainted = [k for k, (n, flat) in enumerate(zip(probe["painted_all"], three_d)) if n == 0 and not flat]
    assert unpainted == [], unpainted
    # 3-D charts paint on WebGL layers, which only the composed picture shows.
    assert any(three_d)
    unpainted_3d = [k for k, (n, deep) in enumerate(zip(probe["report"], three_d)) if deep and n == 0]
    assert unpainted_3d == [], (unpainted_3d, probe["report"])


@pytest.fixture(scope="module")
def zero_reference_rate():
    """A protected group "G" whose reference rows the model never predicts favourably (their rate is 0)."""
    from veltora.data.tablehold import Tablehold
    from veltora.models.wrappers.builtin.decision_tree import VelDecisionTreeClassifier

    rng = np.random.default_rng(11)
    n = 1200
    g = np.arange(n) % 2
    x1 = np.where(g == 1, rng.uniform(-2, -1, n), rng.uniform(-1, 1, n))
    df = pd.DataFrame({"x1": x1, "x2": rng.normal(size=n), "G": g.astype(float), "y": (x1 > 0).astype(int)})
    ds = Tablehold(name="zero-reference")
    ds.load_dataframe(df, target="y", feature_types={"y": "categorical"}, protected_features=["G"],
                      random_state=0)
    ds.set_inactive_features(["G"])
    X, y, _ = ds.get_X_y_data(dataset="train")
    models = [VelDecisionTreeClassifier(name=f"Tree{d}", max_depth=d, random_state=0).fit(X, y) for d in (2, 3)]
    return ds, models


FAIRNESS = ["diagnose_fairness", "compare_fairness", "diagnose_cohortequity", "compare_cohortequity",
            "diagnose_evencutoff", "diagnose_evenbucket"]


def test_a_zero_reference_rate_draws_a_gap_and_the_value_keeps_the_number(zero_reference_rate):
    ds, models = zero_reference_rate
    sheet = Quillbook(dataset=ds, model=models[0], models=models, name="zero-reference")
    given = {"features": "x1", "group_config": {"G": {"feature": "G", "protected": 0.0, "reference": 1.0}}}
    results = run_all(sheet, given, FAIRNESS)
    assert sorted(results) == sorted(FAIRNESS)
    for name, result in results.items():
        for chart_name, chart in charts(result):
            json.dumps(chart, allow_nan=False)  # raises on NaN or infinity
    assert results["diagnose_fairness"].value["G"]["AIR"] == np.inf
    chart = results["diagnose_fairness"].options["fairness"]
    assert chart["series"][0]["data"] == [None]
    axis = chart["yAxis"][0]
    assert axis["min"] == 0 and axis["max"] > 0  # a drawable axis, even with no finite bar



QUIET_RUN = """
import sys, types, warnings
import numpy as np, pandas as pd

# As in a Jupyter kernel without ipywidgets: tqdm's notebook front end is chosen.
sys.modules["ipykernel.zmqshell"] = types.ModuleType("ipykernel.zmqshell")
import IPython
IPython.get_ipython = lambda: types.SimpleNamespace()
warnings.simplefilter("always")

from veltora.data.tablehold import Tablehold
from veltora.models.wrappers.builtin.decision_tree import VelDecisionTreeClassifier
from veltora.factsheet.quillbook import Quillbook

rng = np.random.default_rng(0)
df = pd.DataFrame({"a": rng.normal(size=400), "b": rng.normal(size=400)})
df["y"] = (df.a > 0).astype(int)
ds = Tablehold(name="quiet")
ds.load_dataframe(df, target="y", feature_types={"y": "categorical"}, random_state=0)
ds.register(name="quiet")                      # the first use of the store
X, y, _ = ds.get_X_y_data(dataset="train")
model = VelDecisionTreeClassifier(name="Tree", max_depth=2).fit(X, y)
sheet = Quillbook(dataset=ds, model=model, name="quiet")
sheet.explain_shap(baseline_sample_size=150)   # more background rows than shap likes
print("done")
"""


def test_a_notebook_run_is_quiet(tmp_path):
    import os
    import subprocess
    import sys

    env = dict(os.environ, VELTORA_HOME=str(tmp_path / "home"))
    run = subprocess.run([sys.executable, "-c", QUIET_RUN], env=env, capture_output=True, text=True, timeout=300)
    assert run.returncode == 0 and run.stdout.strip().endswith("done"), run.stderr[-3000:]
    for noise in ("INFO", "alembic", "IProgress not found", "background data samples"):
        assert noise not in run.stderr, run.stderr[-3000:]
