"""Importing the package is cheap: initialisers are thin and import no heavy library."""
import json
import os
import subprocess
import sys

HEAVY = ["mlflow", "sklearn", "shap", "lime", "umap", "xgboost", "lightgbm", "catboost"]

PROBE = """
import importlib, json, pkgutil, sys, time
t = time.perf_counter()
import veltora
names = []
def walk(pkg):
    for info in pkgutil.iter_modules(pkg.__path__, pkg.__name__ + "."):
        if info.ispkg:
            sub = importlib.import_module(info.name)
            names.append(info.name)
            walk(sub)
walk(veltora)
print(json.dumps({"seconds": time.perf_counter() - t, "packages": names, "modules": sorted(sys.modules)}))
"""


def test_package_initialisers_are_light():
    out = subprocess.run([sys.executable, "-c", PROBE], capture_output=True, text=True, check=True,
                         env=dict(os.environ))
    got = json.loads(out.stdout)
    assert "veltora.data" in got["packages"] and "veltora.plotvane.plot.series" in got["packages"]
    assert got["seconds"] < 1.0
    loaded = {m.split(".")[0] for m in got["modules"]}
    assert not loaded & set(HEAVY), loaded & set(HEAVY)


def _probe(code, **env):
    full = {k: v for k, v in os.environ.items() if k != "OMP_WAIT_POLICY"}
    full.update(env)
    return subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True, env=full).stdout.strip()


def test_idle_model_threads_sleep_unless_the_user_chose():
    code = "import veltora, os; print(os.environ.get('OMP_WAIT_POLICY'))"
    assert _probe(code) == "PASSIVE"
    assert _probe(code, OMP_WAIT_POLICY="active") == "active"


def test_fact_sheet_import_loads_no_model_library():
    code = ("import sys, veltora.factsheet.quillbook\n"
            "print(sorted({m.split('.')[0] for m in sys.modules} & {'xgboost', 'lightgbm', 'catboost'}))")
    assert _probe(code) == "[]"
