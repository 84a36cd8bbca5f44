"""veltora.factsheet.utils: the helpers the validation tests stand on.

- ``SlicingTestBase`` (slicing_base): base of the slice-by-feature tests, with their per-bin chart methods.
- ``get_slicing_bins`` (slicing_utils): bin edges of every numerical feature ("uniform", "quantile",
  "auto-xgb1", "precompute").
- ``get_scorer_funcs``, ``get_predict_func`` (metric_utils): (sign, score function, prediction function) of a
  metric; the response a model is explained by.
- ``calculate_metric``, ``parse_group_config`` (fairness_utils): fairness metrics of a protected/reference
  group; a group configuration as row memberships.

Names are imported from their extension modules on first use (PEP 562).
"""

import importlib

_LAZY = {
    "SlicingTestBase": "slicing_base",
    "get_slicing_bins": "slicing_utils",
    "get_scorer_funcs": "metric_utils",
    "get_predict_func": "metric_utils",
    "calculate_metric": "fairness_utils",
    "parse_group_config": "fairness_utils",
}
_MODULES = ("slicing_base", "slicing_utils", "metric_utils", "fairness_utils")

__all__ = sorted(_LAZY)


def __getattr__(name):
    if name in _MODULES:
        return importlib.import_module(f"{__name__}.{name}")
    module = _LAZY.get(name)
    if module is None:
        raise AttributeError(f"module {__name__!r} has no attribute {name!r}")
    value = getattr(importlib.import_module(f"{__name__}.{module}"), name)
    globals()[name] = value
    return value


def __dir__():
    return sorted(set(globals()) | set(_LAZY) | set(_MODULES))
