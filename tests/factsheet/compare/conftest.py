"""Reading compare charts back, and a per-model test whose results each test chooses."""
from types import SimpleNamespace

import pytest


def _bars(option):
    """{series name: {category: height}} of the bar series of a chart option."""
    return {s["name"]: {d["value"][0]: d["value"][1] for d in s["data"]} for s in option["series"] if s["type"] == "bar"}


def _hlines(option):
    return [d["yAxis"] for s in option["series"] for d in s.get("markLine", {}).get("data", [])]


def _lines(option):
    """{series name: [[x, y], ...]} of the line series that hold data."""
    return {s["name"]: s["data"] for s in option["series"] if s["type"] == "line" and s["data"]}


@pytest.fixture
def charts():
    return SimpleNamespace(bars=_bars, hlines=_hlines, lines=_lines)


class Given:
    """A model that hands its per-model test a value and a table of the test's choosing."""

    def __init__(self, name, value, table):
        self.name, self.value, self.table = name, value, table


class Scripted:
    """Stands for a per-model test: returns what its Given model carries and records each run's keywords."""

    def __init__(self, dataset, model):
        self.model = model

    def run(self, **kw):
        self.calls.append((self.model.name, kw))
        return SimpleNamespace(value=self.model.value, table=self.model.table)


@pytest.fixture
def scripted(monkeypatch):
    """scripted(module, test_name) puts the scripted test in the compare module's place; returns (Given, calls)."""
    def install(module, test_name):
        calls = []
        monkeypatch.setattr(module, test_name, type("Scripted", (Scripted,), {"calls": calls}))
        return Given, calls
    return install


class Renamed:
    """A fitted model under another name."""

    def __init__(self, model, name):
        self._model, self.name = model, name

    def __getattr__(self, attr):
        return getattr(self._model, attr)


@pytest.fixture
def renamed():
    return Renamed
