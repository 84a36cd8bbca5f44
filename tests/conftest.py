import os
import tempfile

import pytest

# No test may touch the user's real store: point the home at a throw-away folder before anything imports it.
_SESSION_HOME = tempfile.mkdtemp(prefix="veltora-test-home-")
os.environ["VELTORA_HOME"] = _SESSION_HOME


@pytest.fixture
def veltora_home(tmp_path, monkeypatch):
    """A fresh, empty VELTORA_HOME for one test."""
    home = tmp_path / "veltora-home"
    home.mkdir()
    monkeypatch.setenv("VELTORA_HOME", str(home))
    return home


@pytest.fixture
def shown_charts(monkeypatch):
    """Replace the chart display with a list that collects every chart option handed to it."""
    import veltora.plotvane as pv

    shown = []
    monkeypatch.setattr(pv, "plotvane_plot", shown.append)
    return shown
