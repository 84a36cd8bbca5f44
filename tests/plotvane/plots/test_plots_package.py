"""The plot functions are reached lazily from the chart package and from the plot-function package."""
import subprocess
import sys

import pytest

import veltora.plotvane as pv
import veltora.plotvane.plot.plots as plots

NAMES = {"columnview": "columnview", "dotfield": "dotfield", "histplot": "tallyview", "lollipane": "lollipane",
         "smoothview": "smoothview", "text": "text", "traceview": "traceview", "heatmap": "glowview",
         "branchview": "branchview", "nodemesh": "nodemesh", "spokeview": "spokeview", "lexibloom": "lexibloom",
         "terrainview": "terrainview", "parallel": "railview", "cloudtrio": "cloudtrio", "whiskerview": "whiskerview"}


@pytest.mark.parametrize("name, module", NAMES.items())
def test_exposed_lazily(name, module):
    f = getattr(pv, name)
    assert f is getattr(plots, name)
    assert f.__module__ == f"veltora.plotvane.plot.plots.{module}" and f.__name__ == name
    assert name in dir(pv) and name in dir(plots)


def test_importing_the_package_loads_no_plot_module():
    code = "import sys, veltora.plotvane, veltora.plotvane.plot.plots; print([m for m in sys.modules if '.plots.' in m])"
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True)
    assert out.stdout.strip() == "[]"
