"""veltora.plotvane.plot.series: the chart series classes.

Names are imported from their extension modules on first use (PEP 562).
"""

_LAZY = {
    "SeriesBase": "veltora.plotvane.plot.series.base",
    "Property": "veltora.plotvane.plot.series.property",
    "Tracestrand": "veltora.plotvane.plot.series.tracestrand",
    "Columnstrand": "veltora.plotvane.plot.series.columnstrand",
    "Dotstrand": "veltora.plotvane.plot.series.dotstrand",
    "Glowgrid": "veltora.plotvane.plot.series.glowgrid",
    "Whiskerstrand": "veltora.plotvane.plot.series.whiskerstrand",
    "PictorialColumnstrand": "veltora.plotvane.plot.series.miscstrand",
    "Cloudstrand": "veltora.plotvane.plot.series.cloudstrand",
    "Helixstrand": "veltora.plotvane.plot.series.helixstrand",
    "Terrainstrand": "veltora.plotvane.plot.series.terrainstrand",
    "Webstrand": "veltora.plotvane.plot.series.webstrand",
    "Branchstrand": "veltora.plotvane.plot.series.branchstrand",
    "Lexistrand": "veltora.plotvane.plot.series.lexistrand",
    "Spokestrand": "veltora.plotvane.plot.series.spokestrand",
    "Railstrand": "veltora.plotvane.plot.series.railstrand",
}

__all__ = list(_LAZY)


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
