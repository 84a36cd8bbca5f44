"""veltora.plotvane: chart option builders and their display in a notebook.

Names are imported from their extension modules on first use (PEP 562).
"""

_LAZY = {
    "Figure": "veltora.plotvane.plot.result",
    "Figure3D": "veltora.plotvane.plot.result",
    "SubPlots": "veltora.plotvane.plot.result",
    "plotvane_plot": "veltora.plotvane.render.display",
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
