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

import numpy as np
import pandas as pd
from sklearn import metrics

import veltora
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

# 5. HTML report: the tables and two charts drawn with the package's own chart scripts.
dist = pathlib.Path(veltora.__file__).parent / "plotvane" / "render" / "frontend" / "dist" / "js"
echarts_js = (dist / "echarts.min.js").read_text(encoding="utf-8")


def bar_chart(title, labels, values):
    return {"title": {"text": title}, "tooltip": {}, "grid": {"left": 140}, "animation": False,
            "xAxis": {"type": "value"}, "yAxis": {"type": "category", "data": labels[::-1]},
            "series": [{"type": "bar", "data": values[::-1]}]}


charts = {
    "drift": bar_chart("PSI, train vs test", list(drift.table["Feature"]), [round(v, 6) for v in drift.table["PSI"]]),
    "effects": bar_chart("XGBoost main-effect share", list(importance["Feature"]), list(importance["Share"])),
}


def script_json(obj):
    return json.dumps(obj, cls=NumpyEncoder).replace("<", "\\u003c").replace(">", "\\u003e").replace("&", "\\u0026")


def chart_div(name):
    return f'<div id="{name}" style="width:720px;height:420px"></div>'


parts = [f"<h1>veltora report: {html.escape(ds.name)}</h1>",
         f"<p>{len(ds.data)} rows, task {html.escape(ds.task_type)}, target {html.escape(ds.target_feature_name)}</p>",
         "<h2>Accuracy</h2>", accuracy.to_html(),
         "<h2>Data drift</h2>", drift.table.round(4).to_html(index=False), chart_div("drift"),
         "<h2>Main effects</h2>", importance.to_html(index=False), chart_div("effects")]
page = ("<!DOCTYPE html><html><head><meta charset='utf-8'><title>veltora report</title>"
        "<style>body{font-family:sans-serif;margin:2em}table{border-collapse:collapse}"
        "td,th{border:1px solid #ccc;padding:2px 8px}</style></head><body>" + "\n".join(parts) +
        f"<script>{echarts_js}</script><script>var charts = {script_json(charts)};"
        "for (var id in charts) { echarts.init(document.getElementById(id)).setOption(charts[id]); }</script>"
        "</body></html>")
report = OUT / "report.html"
tmp = report.with_suffix(".tmp")
tmp.write_text(page, encoding="utf-8")
tmp.replace(report)
section("Report")
print(f"{report} ({report.stat().st_size // 1024} KiB), done in {time.perf_counter() - t0:.1f} s")
