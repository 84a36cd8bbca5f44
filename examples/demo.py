"""The main job, as a user would type it in a notebook: load a built-in data set, fit models, validate them,
print the tables and write an HTML report.

Run with `make demo`. The report lands in demo-output/report.html (the MLflow store in demo-output/home).
"""
import html
import json
import os
import pathlib
import time

OUT = pathlib.Path(os.environ.get("VELTORA_DEMO_OUT", "demo-output")).resolve()
OUT.mkdir(parents=True, exist_ok=True)
os.environ.setdefault("VELTORA_HOME", str(OUT / "home"))

import veltora  # first: it sets how the model libraries' idle threads wait before they load (see README)

import numpy as np
import pandas as pd
from sklearn import metrics

from veltora.data.tablehold import Tablehold
from veltora.models.wrappers.builtin.decision_tree import VelDecisionTreeClassifier
from veltora.models.wrappers.builtin.lightgbm import VelLGBMClassifier
from veltora.models.wrappers.builtin.linear_model import VelLogisticRegression
from veltora.models.wrappers.builtin.xgboost import VelXGBClassifier
from veltora.utils.helper import NumpyEncoder

pd.set_option("display.width", 120)
pd.set_option("display.max_columns", 12)
t0 = time.perf_counter()


def section(title):
    print()
    print(title)
    print("-" * len(title))


# 1. Data
ds = Tablehold(name="SimuCredit")
ds.load("SimuCredit")
ds.set_random_split(test_ratio=0.2, random_state=0)
section(f"veltora {veltora.__version__}: data set {ds.name}")
print(f"{len(ds.data)} rows, {len(ds.feature_names)} features, task {ds.task_type}, "
      f"target {ds.target_feature_name!r}, protected {ds.protected_feature_names}")
summary = ds.summary()
print(summary.table if hasattr(summary, "table") else summary)

# 2. Models
X_train, y_train, _ = ds.get_X_y_data(dataset="train")
X_test, y_test, _ = ds.get_X_y_data(dataset="test")
models = [
    VelLogisticRegression(name="LogisticRegression", feature_names=ds.feature_names,
                          feature_types=ds.feature_types, C=1.0, max_iter=1000),
    VelDecisionTreeClassifier(name="DecisionTree", max_depth=4, random_state=0),
    VelXGBClassifier(name="XGBoost", n_estimators=200, max_depth=3, learning_rate=0.1, random_state=0),
    VelLGBMClassifier(name="LightGBM", n_estimators=200, max_depth=3, learning_rate=0.1, random_state=0,
                      verbose=-1),
]
rows = []
for model in models:
    model.fit(X_train, y_train)
    for split, X, y in (("train", X_train, y_train), ("test", X_test, y_test)):
        proba = model.predict_proba(X)[:, 1]
        rows.append({"Model": model.name, "Split": split, "AUC": metrics.roc_auc_score(y, proba),
                     "ACC": metrics.accuracy_score(y, proba > 0.5), "LogLoss": metrics.log_loss(y, proba)})
accuracy = pd.DataFrame(rows).pivot(index="Model", columns="Split").round(4)
section("Accuracy by model")
print(accuracy)

# 3. Drift between the train and test splits
drift = ds.data_drift_test(dataset1="train", dataset2="test", distance_metric="PSI")
section("Data drift, train vs test (PSI, KS)")
print(drift.table.round(4).head(10).to_string(index=False))

# 4. Main effects of the boosted model (functional ANOVA from the fitted trees)
xgb = models[2]
xgb.interpret(ds)
effects = xgb.veltora_effects_["main_effect"]
importance = pd.DataFrame([(name, float(effect["importance"])) for name, effect in effects.items()],
                          columns=["Feature", "Importance"]).sort_values("Importance", ascending=False)
importance = importance.reset_index(drop=True)
importance["Share"] = (importance["Importance"] / importance["Importance"].sum()).round(4)
section("XGBoost main-effect importance")
print(importance.head(10).to_string(index=False))

# 5. Validation tests through a fact sheet: the XGBoost model, and all four side by side
from veltora import plotvane
from veltora.factsheet.quillbook import Quillbook

sheet = Quillbook(dataset=ds, model=xgb, models=models, name="SimuCredit-demo")
groups = {"Gender": {"feature": "Gender", "protected": 1, "reference": 0},
          "Race": {"feature": "Race", "protected": 1, "reference": 0}}
results = {
    "Accuracy table (XGBoost)": sheet.diagnose_accuracy_table(),
    "Fairness (XGBoost)": sheet.diagnose_fairness(group_config=groups),
    "Permutation feature importance (XGBoost)": sheet.explain_pfi(sample_size=2000, n_repeats=3),
    "Partial dependence on Utilization (XGBoost)": sheet.explain_pdp(features="Utilization", sample_size=1000),
    "Robustness of the four models": sheet.compare_robustness(n_repeats=2),
    "Effect importance (XGBoost)": sheet.interpret_ei(),
    "Effect of Utilization (XGBoost)": sheet.interpret_effects(features="Utilization"),
    "Feature correlations": ds.kinprobe(),
}
for title, result in results.items():
    section(title)
    table = result.table
    print(table.round(4).head(12).to_string() if isinstance(table, pd.DataFrame) else table)
run_id = sheet.register("accuracy", results["Accuracy table (XGBoost)"])
section("Registered test results")
print(sheet.list_registered_tests().to_string(index=False))

outliers = ds.detect_outlier_cblof(threshold=0.99)
section("Outliers (CBLOF, 1% of the rows)")
print(outliers.table["outliers"].head(5).round(4).to_string())
scores = outliers.func(ds.get_X_y_data(dataset="main")[0])
box = plotvane.whiskerview(np.asarray(ds.data["Gender"]), scores, orient="vertical")
box.set_title("Outlier scores by gender")

# 5. HTML report: the tables and two charts drawn with the package's own chart scripts.
dist = pathlib.Path(veltora.__file__).parent / "plotvane" / "render" / "frontend" / "dist" / "js"
echarts_js = (dist / "echarts.min.js").read_text(encoding="utf-8")


def options_of(result):
    """The charts of a result: one option, or each named chart of a dictionary."""
    opts = result.options
    return [opts] if isinstance(opts, dict) and "chart_id" in opts else list(opts.values()) if isinstance(opts, dict) else []


charts = {}
for title, result in results.items():
    for k, option in enumerate(options_of(result)):
        charts[f"{title} {k}"] = option
charts["Outlier scores"] = outliers.options
charts["Outlier scores by gender"] = box.render()


def script_json(obj):
    return json.dumps(obj, cls=NumpyEncoder).replace("<", "\\u003c").replace(">", "\\u003e").replace("&", "\\u0026")


ids = {name: f"chart{k}" for k, name in enumerate(charts)}


def chart_div(name):
    return f'<div id="{ids[name]}" style="width:760px;height:440px"></div>'


parts = [f"<h1>veltora report: {html.escape(ds.name)}</h1>",
         f"<p>{len(ds.data)} rows, task {html.escape(ds.task_type)}, target {html.escape(ds.target_feature_name)}</p>",
         "<h2>Accuracy</h2>", accuracy.to_html(),
         "<h2>Data drift</h2>", drift.table.round(4).to_html(index=False),
         "<h2>Main effects</h2>", importance.to_html(index=False)]
for title, result in results.items():
    parts.append(f"<h2>{html.escape(title)}</h2>")
    if isinstance(result.table, pd.DataFrame):
        parts.append(result.table.round(4).head(20).to_html())
    parts += [chart_div(name) for name in charts if name.startswith(title + " ")]
parts += ["<h2>Outliers</h2>", chart_div("Outlier scores"), chart_div("Outlier scores by gender")]
page = ("<!DOCTYPE html><html><head><meta charset='utf-8'><title>veltora report</title>"
        "<style>body{font-family:sans-serif;margin:2em}table{border-collapse:collapse}"
        "td,th{border:1px solid #ccc;padding:2px 8px}</style></head><body>" + "\n".join(parts) +
        f"<script>{echarts_js}</script><script>var charts = {script_json({ids[k]: v for k, v in charts.items()})};"
        "for (var id in charts) { echarts.init(document.getElementById(id)).setOption(charts[id]); }</script>"
        "</body></html>")
report = OUT / "report.html"
tmp = report.with_suffix(".tmp")
tmp.write_text(page, encoding="utf-8")
tmp.replace(report)
section("Report")
print(f"{report} ({report.stat().st_size // 1024} KiB), done in {time.perf_counter() - t0:.1f} s")
