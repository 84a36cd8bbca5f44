import importlib

import pytest


@pytest.fixture
def record_series_base(monkeypatch):
    """record(modules): replace the SeriesBase of each named series module with one that records how it is
    called (positional arguments, keywords in order) and return the list it records into."""
    from veltora.plotvane.plot.series import SeriesBase

    def record(modules):
        calls = []

        class Recorder(SeriesBase):
            def __init__(self, *args, **kwargs):
                calls.append((args, list(kwargs.items())))
                SeriesBase.__init__(self, **kwargs)

        for module in modules:
            monkeypatch.setattr(importlib.import_module("veltora.plotvane.plot.series." + module), "SeriesBase",
                                Recorder)
        return calls

    return record
