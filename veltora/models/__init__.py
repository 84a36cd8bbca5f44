"""veltora.models: model wrappers and the model base.

Names are resolved on first use, so importing the package loads no estimator library.
"""

import importlib

__all__ = ["LocalModelZoo", "VelXGBRegressor", "base"]

_LAZY = {
    "LocalModelZoo": ("veltora.models.local_model_zoo", "LocalModelZoo"),
    "VelXGBRegressor": ("veltora.models.wrappers.builtin.xgboost", "VelXGBRegressor"),
}


def __getattr__(name):
    if name == "base":
        return importlib.import_module("veltora.models.base")
    if name in _LAZY:
        module, attr = _LAZY[name]
        value = getattr(importlib.import_module(module), attr)
        globals()[name] = value
        return value
    raise AttributeError(f"module {__name__!r} has no attribute {name!r}")


def __dir__():
    return sorted(set(globals()) | set(__all__))
