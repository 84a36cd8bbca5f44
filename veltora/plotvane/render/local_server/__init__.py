"""veltora.plotvane.render.local_server: the local chart server.

`serve()` starts it on 127.0.0.1 in a background thread of this process; `stop()` stops it. Names are
imported from their extension modules on first use (PEP 562).
"""

_LAZY = {
    "LocalServer": "veltora.plotvane.render.local_server.app",
    "create_app": "veltora.plotvane.render.local_server.app",
    "serve": "veltora.plotvane.render.local_server.app",
    "stop": "veltora.plotvane.render.local_server.app",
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
