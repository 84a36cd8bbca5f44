"""veltora: model validation for tabular machine learning.

Every module of the package is a compiled extension; this initialiser imports nothing heavy.
"""
import os as _os

# The model libraries' OpenMP runtimes (XGBoost, LightGBM, scikit-learn) keep idle threads spinning between
# parallel regions, and the tests call predict many times: on a shared machine the spinning threads take the
# cores. Idle threads sleep instead, unless the user chose a policy. A runtime reads this once, when it
# loads, so it holds for the libraries imported after veltora.
_os.environ.setdefault("OMP_WAIT_POLICY", "PASSIVE")
del _os

__version__ = "0.1.0"
