"""veltora.plotvane.plot.plots: the plot functions, each in its own extension module.

Names are imported from their modules on first use (PEP 562). Most modules share their function's name; the
import system binds a submodule to its package when it loads, so the package binds the function instead.
"""
import sys
import types

_LAZY = {
    "branchview": "veltora.plotvane.plot.plots.branchview",
    "cloudtrio": "veltora.plotvane.plot.plots.cloudtrio",
    "columnview": "veltora.plotvane.plot.plots.columnview",
    "dotfield": "veltora.plotvane.plot.plots.dotfield",
    "heatmap": "veltora.plotvane.plot.plots.glowview",
    "lexibloom": "veltora.plotvane.plot.plots.lexibloom",
    "histplot": "veltora.plotvane.plot.plots.tallyview",
    "lollipane": "veltora.plotvane.plot.plots.lollipane",
    "nodemesh": "veltora.plotvane.plot.plots.nodemesh",
    "parallel": "veltora.plotvane.plot.plots.railview",
    "smoothview": "veltora.plotvane.plot.plots.smoothview",
    "spokeview": "veltora.plotvane.plot.plots.spokeview",
    "terrainview": "veltora.plotvane.plot.plots.terrainview",
    "text": "veltora.plotvane.plot.plots.text",
    "traceview": "veltora.plotvane.plot.plots.traceview",
    "whiskerview": "veltora.plotvane.plot.plots.whiskerview",
}


def __getattr__(name):
    module = _LAZY.get(name)
    if module is None:
        raise AttributeError(f"module {__name__!r} has no attribute {name!r}")
    from importlib import import_module

    value = getattr(import_module(module), name)
    globals()[name] = value
    return value


def __dir__():
    return sorted(set(globals()) | set(_LAZY))


class _Package(types.ModuleType):
    def __setattr__(self, name, value):
        if isinstance(value, types.ModuleType) and _LAZY.get(name) == value.__name__:
            value = getattr(value, name)
        super().__setattr__(name, value)


sys.modules[__name__].__class__ = _Package
