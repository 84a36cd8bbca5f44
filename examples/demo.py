"""The main job: what a user would run first. For now it checks the installation and reports it."""
import importlib
import importlib.metadata as md
import pkgutil
import time

import veltora

print(f"veltora {veltora.__version__}")
print()
rows = []
for info in pkgutil.walk_packages(veltora.__path__, "veltora."):
    t = time.perf_counter()
    importlib.import_module(info.name)
    rows.append((info.name, "package" if info.ispkg else "module", (time.perf_counter() - t) * 1000))
width = max(len(r[0]) for r in rows)
print(f"{'module':<{width}}  {'kind':<8}  import ms")
for name, kind, ms in rows:
    print(f"{name:<{width}}  {kind:<8}  {ms:8.2f}")
print()
print(f"{'dependency':<14}version")
for dist in ["numpy", "pandas", "scipy", "scikit-learn", "xgboost", "lightgbm", "catboost", "shap", "lime",
             "umap-learn", "networkx", "mlflow", "fastapi", "uvicorn", "ipython"]:
    try:
        version = md.version(dist)
    except md.PackageNotFoundError:
        version = "missing"
    print(f"{dist:<14}{version}")
