"""What a careless caller hands the package's native loops and conversions: endless and huge iterables stop on
Ctrl-C or fail at once, and every wrong value is an error naming the argument (never the bare cast's
"Unable to cast Python instance ... to C++ type")."""
import subprocess
import sys

import numpy as np
import pytest

# Each case builds its call from the names below, inside a fresh interpreter.
SETUP = """
import itertools, signal, sys, time
import numpy as np
signal.signal(signal.SIGALRM, signal.default_int_handler)  # the alarm plays the user's Ctrl-C
signal.signal(signal.SIGINT, signal.default_int_handler)  # Python's own Ctrl-C, whatever the suite's shell left
"""

ENDLESS_CASES = {
    "Figure.set_toolbox": "from veltora.plotvane.plot.result import Figure\nFigure().set_toolbox(tool_list=VALUE)",
    "Figure3D.set_toolbox": "from veltora.plotvane.plot.result import Figure3D\nFigure3D().set_toolbox(tool_list=VALUE)",
    "preprocess_data": "from veltora.data.utils.preprocess import preprocess_data\n"
                       "preprocess_data(np.zeros((3, 2)), feature_types=VALUE)",
    "register_internal": "from veltora.plotvane.plot.series.base import register_internal\nregister_internal(int, VALUE)",
    "analyze_overview": "from veltora.data.utils.statistics import analyze_overview\n"
                        "analyze_overview(np.zeros((3, 2)), feature_types=VALUE)",
    "ReportTemplate.render": "from veltora.dashboard.report_template import ReportTemplate\n"
                             "ReportTemplate(ts=None).render(component_list=VALUE)",
    "dotfield label_order": "from veltora.plotvane import dotfield\ndotfield([1, 2], [3, 4], label_order=VALUE)",
    "cloudtrio label_order": "from veltora.plotvane import cloudtrio\ncloudtrio([1, 2], [3, 4], [5, 6], label_order=VALUE)",
    "lexibloom data": "from veltora.plotvane import lexibloom\nlexibloom(VALUE)",
    "interpret_coef features": "from veltora.factsheet.interpret.linear_model.slopeweights import LinearCoefficients\n"
                               "LinearCoefficients.run_coef(object(), features=VALUE)",
    "parse_group_config": "from veltora.factsheet.utils.fairness_utils import parse_group_config\n"
                          "parse_group_config(np.zeros((3, 1)), VALUE, {'g': {'feature': 'a', 'protected': 0, "
                          "'reference': 1}})",
    "Figure.set_radar": "from veltora.plotvane.plot.result import Figure\nFigure().set_radar(VALUE)",
}


# Inputs short by nature (a chart's tools, a radar's spokes, a cloud's words) or picking among a few things (the
# features of a model) are refused once they pass their limit, endless or not: {case: argument}.
LIMITED = {"Figure.set_toolbox": "tool_list", "Figure3D.set_toolbox": "tool_list",
           "dotfield label_order": "label_order", "cloudtrio label_order": "label_order",
           "lexibloom data": "data", "interpret_coef features": "features", "ReportTemplate.render": "component_list",
           "Figure.set_radar": "indicator"}


def run(code, timeout=120):
    return subprocess.run([sys.executable, "-c", SETUP + code], capture_output=True, text=True, timeout=timeout)


@pytest.mark.parametrize("case", sorted(ENDLESS_CASES))
def test_endless_iterables_stop_on_ctrl_c(case):
    # Imports come before the alarm: an interrupt inside an import's exec() would end the process by SIGINT.
    lines = ENDLESS_CASES[case].replace("VALUE", "itertools.count()").split("\n")
    imports = [line for line in lines if line.startswith("from ")]
    code = ("".join(line + "\n" for line in imports)
            + "signal.setitimer(signal.ITIMER_REAL, 1.0)\nstart = time.monotonic()\ntry:\n"
            + "".join("    " + line + "\n" for line in lines if line not in imports)
            + "except KeyboardInterrupt:\n    print('interrupted', round(time.monotonic() - start, 1))\n"
            + "except ValueError as e:\n    print('refused', round(time.monotonic() - start, 1))\n    print(e, file=sys.stderr)\n")
    out = run(code)
    assert out.returncode == 0, out.stderr[-2000:]
    said, seconds = out.stdout.split()
    if case in LIMITED:
        assert said == "refused" and float(seconds) < 0.5 and f"'{LIMITED[case]}' has more than" in out.stderr
    else:
        assert said == "interrupted" and float(seconds) < 10


# A small linear model's fact sheet, made in the child before any call.
LINEAR_SHEET = """
import pandas as pd
from veltora.data.tablehold import Tablehold
from veltora.models.wrappers.builtin.linear_model import VelElasticNet
from veltora.factsheet.quillbook import Quillbook
rng = np.random.default_rng(1)
frame = pd.DataFrame({"x0": rng.normal(size=200), "x1": rng.normal(size=200)})
frame["y"] = 2 * frame.x0 + rng.normal(size=200)
ds = Tablehold(name="lin")
ds.load_dataframe(frame, target="y")
X, y, _ = ds.get_X_y_data(dataset="train")
model = VelElasticNet(name="GLM", feature_names=ds.feature_names, feature_types=ds.feature_types).fit(X, y)
sheet = Quillbook(dataset=ds, model=model, name="lin")
"""

# Lists that pick among a data set's features (or a panel's tests): read under the count rule the plots use, so an
# endless one is refused at once, naming the argument, before it fills the memory. {case: (call, argument)}, each
# call run on an endless iterator of numbers and on one of repeated text.
FEATURE_LISTS = {
    "interpret_coef features": ("sheet.interpret_coef(features=VALUE)", "features"),
    "explain_pdp features": ("sheet.explain_pdp(features=VALUE)", "features"),
    "display_test_results test_list": ("sheet.display_test_results('lin', test_list=VALUE)", "test_list"),
    "kinprobe features": ("ds.kinprobe(features=VALUE)", "features"),
    "axisprobe features": ("ds.axisprobe(features=VALUE)", "features"),
    "scale_numerical features": ("ds.scale_numerical(features=VALUE)", "features"),
    "impute_missing features": ("ds.impute_missing(features=VALUE)", "features"),
    "bin_numerical features": ("ds.bin_numerical(features=VALUE, bins={'x0': 3})", "features"),
    "lexibloom data": ("lexibloom(VALUE)", "data"),
    "Figure.set_radar indicator": ("Figure().set_radar(VALUE)", "indicator"),
}
ENDLESS = ["itertools.count()", "itertools.repeat('x0')"]


@pytest.fixture(scope="module")
def endless_lists(tmp_path_factory):
    """Every call in one child, each with a 20 s alarm as its guard (the alarm plays the user's Ctrl-C)."""
    code = (f"import os\nos.environ['VELTORA_HOME'] = {str(tmp_path_factory.mktemp('lists-home'))!r}\n"
            + LINEAR_SHEET + "from veltora.plotvane import lexibloom\nfrom veltora.plotvane.plot.result import Figure\n")
    for case, (call, _) in FEATURE_LISTS.items():
        for endless in ENDLESS:
            code += (f"print('<<', {case + ' ' + endless!r})\nsignal.setitimer(signal.ITIMER_REAL, 20)\n"
                     "start = time.monotonic()\ntry:\n    " + call.replace("VALUE", endless) + "\n    print('returned')\n"
                     "except (KeyboardInterrupt, Exception) as e:\n    print(type(e).__name__, e)\n"
                     "signal.setitimer(signal.ITIMER_REAL, 0)\nprint('>>', round(time.monotonic() - start, 2))\n")
    out = run(code, timeout=600)
    assert out.returncode == 0, out.stderr[-2000:]
    said = {}
    for block in out.stdout.split("<< ")[1:]:
        case, *lines, seconds = block.strip().split("\n")
        said[case] = ("\n".join(lines), float(seconds.split()[1]))
    return said


@pytest.mark.parametrize("endless", ENDLESS)
@pytest.mark.parametrize("case", sorted(FEATURE_LISTS))
def test_endless_feature_lists_are_refused_at_once(endless_lists, case, endless):
    said, seconds = endless_lists[case + " " + endless]
    assert said == f"ValueError Argument '{FEATURE_LISTS[case][1]}' has more than 10000 items"
    assert seconds < 1.0


@pytest.mark.parametrize("case", sorted(ENDLESS_CASES))
def test_huge_ranges_fail_at_once(case):
    code = ENDLESS_CASES[case].replace("VALUE", "range(10**30)")
    out = run("signal.setitimer(signal.ITIMER_REAL, 20)\n" + code)
    assert out.returncode == 1
    assert "OverflowError" in out.stderr.splitlines()[-1], out.stderr[-2000:]


def test_memory_running_out_in_a_walk_leaves_the_process_working():
    """An endless generator of fresh objects under an address-space limit: the MemoryError reaches the caller
    (the first C++ exception of the process once aborted it, its per-thread state not yet allocated), and the
    figure setters work afterwards, under the same limit; an endless tool list is refused before it fills memory."""
    code = """
import resource
from veltora.plotvane.plot.result import Figure
from veltora.data.utils.preprocess import preprocess_data
used = int(open("/proc/self/statm").read().split()[0]) * resource.getpagesize()
resource.setrlimit(resource.RLIMIT_AS, (used + 300 * 2**20, resource.RLIM_INFINITY))
try:
    preprocess_data(np.zeros((3, 2)), feature_types=(i for i in itertools.count()))
except MemoryError:
    print("memory")
figure = Figure()
figure.set_toolbox(["saveAsImage", "restore"])
figure.set_radar(["a", "b"])
print(sorted(figure.render()["toolbox"]["feature"]), len(figure.render()["radar"]["indicator"]))
try:
    Figure().set_toolbox(tool_list=(str(i) for i in itertools.count()))
except ValueError as e:
    print(e)
"""
    out = run(code)
    assert out.returncode == 0, out.stderr[-2000:]
    assert out.stdout.splitlines() == ["memory", "['restore', 'saveAsImage'] 2",
                                       "Argument 'tool_list' has more than 1000 items"]


def test_memory_running_out_in_worker_threads_is_a_memory_error():
    """The drift test measures its features on several threads: under an address-space limit their allocations
    fail, and the failure comes back to the caller as a MemoryError (thrown out of a thread, it once ended the
    interpreter: "terminate called after throwing an instance of 'std::bad_alloc'"). The next call works."""
    code = """
import resource
import pandas as pd
from veltora.data.tablehold import Tablehold
rng = np.random.default_rng(0)
frame = pd.DataFrame({f"x{i}": rng.normal(size=1_500_000) for i in range(4)})
frame["y"] = rng.normal(size=len(frame))
ds = Tablehold(name="wide")
ds.load_dataframe(frame, target="y", test_ratio=0.3, random_state=0)
ds.data_drift_test(psi_bins=10)
used = int(open("/proc/self/statm").read().split()[0]) * resource.getpagesize()
resource.setrlimit(resource.RLIMIT_AS, (used + 30 * 2**20, resource.RLIM_INFINITY))  # a feature's bins take 25 MB
try:
    ds.data_drift_test(psi_bins=1_000_000)
    print("returned")
except MemoryError:
    print("memory")
resource.setrlimit(resource.RLIMIT_AS, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))
print(ds.data_drift_test(psi_bins=1_000_000).table.shape)
"""
    out = run(code, timeout=300)
    assert out.returncode == 0, out.stderr[-2000:]
    assert out.stdout.splitlines() == ["memory", "(4, 5)"]


# ---- Ctrl-C inside numpy's and scipy's own loops, and in the package's long ones -----------------------------------
LONG_CALLS = {  # case: (what is made first, the call)
    "whiskerview of digit-string categories": (
        "from veltora.plotvane import whiskerview\nx = np.arange(5_000_000).astype(str)\ny = np.ones(len(x))\n",
        "whiskerview(x, y)"),
    # scipy's clustering is imported first: an interrupt inside an import's exec() leaves CPython's flag that
    # ends the process by SIGINT at exit, though the KeyboardInterrupt was caught (seen on a loaded machine).
    "heatmap clustermap": ("from veltora.plotvane import heatmap\nimport scipy.cluster.hierarchy\n"
                           "m = np.random.default_rng(0).normal(size=(6000, 6000))\n",
                           "heatmap(m, clustermap=True)"),
    "terrainview": ("from veltora.plotvane import terrainview\nm = np.zeros((9_000_000, 3))\n", "terrainview(m)"),
    "smoothview of 2e7 values": ("from veltora.plotvane import smoothview\n"
                                 "x = np.random.default_rng(0).normal(size=20_000_000)\n", "smoothview(x)"),
    # In groups the values are put in order (sorted in steps) and gathered by numpy: a gather of 2e7 takes half a
    # second on a loaded machine, so 1e7 here.
    "smoothview of 1e7 values in two groups": (
        "from veltora.plotvane import smoothview\nrng = np.random.default_rng(0)\nx = rng.normal(size=10_000_000)\n"
        "label = np.where(rng.random(len(x)) < 0.5, 'a', 'b')\n", "smoothview(x, label=label)"),
    # Every grid point sums the values within its reach: a million points over a million values is
    # minutes of work on every core.
    "calculate_density_curve of 1e6 values on 1e6 points": (
        "from veltora.plotvane.calculation.utils import calculate_density_curve\n"
        "x = np.random.default_rng(0).normal(size=1_000_000)\n", "calculate_density_curve(x, n_points=1_000_000)"),
    "diagnose_evencutoff of a cut-off per row": (  # 150,000 rows and cut-offs: minutes of scoring
        "import pandas as pd\nfrom veltora.data.tablehold import Tablehold\n"
        "from veltora.models.wrappers.builtin.linear_model import VelLogisticRegression\n"
        "from veltora.factsheet.diagnose.evencutoff import Evencutoff\nrng = np.random.default_rng(0)\n"
        "frame = pd.DataFrame({'x': rng.normal(size=300_000), 'g': rng.integers(0, 2, 300_000)})\n"
        "frame['y'] = (frame.x + rng.normal(size=300_000) > 0).astype(int)\nds = Tablehold(name='big')\n"
        "ds.load_dataframe(frame, target='y', protected_features=['g'], test_ratio=0.5)\n"
        "X, y, _ = ds.get_X_y_data(dataset='train')\n"
        "model = VelLogisticRegression(name='GLM', feature_names=ds.feature_names, "
        "feature_types=ds.feature_types).fit(X, y)\n",
        "Evencutoff(ds, model).run({'G': {'feature': 'g', 'protected': 1, 'reference': 0}}, proba_cutoff=150_000)"),
}


@pytest.mark.parametrize("case", sorted(LONG_CALLS))
def test_long_calls_stop_within_a_second_of_ctrl_c(case, tmp_path):
    made, call = LONG_CALLS[case]
    code = (f"import os\nos.environ['VELTORA_HOME'] = {str(tmp_path)!r}\n" + made
            + "signal.setitimer(signal.ITIMER_REAL, 1.0)\nstart = time.monotonic()\ntry:\n    " + call + "\n"
            + "    print('returned', round(time.monotonic() - start - 1.0, 2))\n"
            + "except KeyboardInterrupt:\n    print('interrupted', round(time.monotonic() - start - 1.0, 2))\n")
    out = run(code)
    assert out.returncode == 0, out.stderr[-2000:]
    said, late = out.stdout.split()
    assert said == "interrupted" and float(late) < 1.0, out.stdout


@pytest.mark.parametrize("delay", [0.02, 0.2])
def test_ctrl_c_during_a_plots_first_import_leaves_the_plot_working(delay):
    """The first smoothview imports its module and scipy's: a Ctrl-C then is held until the module is whole, then
    raised (cut short, scipy's import once left every later smoothview failing: "initialization failed")."""
    code = f"""
import veltora.plotvane as pv
signal.signal(signal.SIGALRM, lambda *args: signal.raise_signal(signal.SIGINT))  # a real Ctrl-C this time
signal.setitimer(signal.ITIMER_REAL, {delay})
try:
    pv.smoothview([1.0, 2.0, 4.0])
    print("returned")
except KeyboardInterrupt:
    print("interrupted")
print(len(pv.smoothview([1.0, 2.0, 4.0]).series))
"""
    out = run(code)
    assert out.returncode == 0, out.stderr[-2000:]
    assert out.stdout.splitlines() == ["interrupted", "1"]


# ---- counts that set the size of what is built, checked before anything is allocated -----------------------------
# Each call runs in one child under an address-space limit far below what the count would take; it prints the
# error's type and message, or "ok" and what it checks of a result.
SIZES = {
    "histplot bins": ("histplot([1.0, 2, 3], bins=10**8)",
                      "ValueError Argument 'bins' must be between 1 and 10000 for 3 values, got 100000000"),
    "spanprobe bins": ("ds.spanprobe('x0', plot_type='histogram', bins=10**8)",
                       "ValueError Argument 'bins' must be between 1 and 10000 for 300 values, got 100000000"),
    "diagnose_cohortscore uniform bins": ("sheet.diagnose_cohortscore(features='x0', bins=10**8)",
                                          "ValueError Argument 'bins' must be between 1 and 10000 for 90 values, "
                                          "got 100000000"),
    "bin_numerical bins": ("ds.bin_numerical(bins=10**9)",
                           "ValueError Argument 'bins' must be between 2 and 10000 for 300 values, got 1000000000"),
    "bin_numerical bins of a feature": ("ds.bin_numerical(bins={'x1': 5, 'x0': 10**9})",
                                        "ValueError Argument 'bins['x0']' must be between 2 and 10000 for 300 values, "
                                        "got 1000000000"),
    "data_drift_test psi_bins": ("ds.data_drift_test(psi_bins=10**8)",  # once the end of the interpreter
                                 "ValueError Argument 'psi_bins' must be between 1 and 10000 for 210 values, "
                                 "got 100000000"),
    "interpret_effects grid_size": ("sheet.interpret_effects('x0', grid_size=10**8)",
                                    "ValueError Argument 'grid_size' must be between 2 and 10000 for 90 values, "
                                    "got 100000000"),
    "dotfield color": ("dotfield([1, 2], [3, 4], color=range(10**12))",      # a range holds no colours
                       "TypeError dotfield: argument 'color' must be one value, got range"),
    "dotfield label_order": ("dotfield([1, 2], [3, 4], label_order=range(10**12))",
                             "ValueError Argument 'label_order' has more than 10000 items"),
    "cloudtrio label_order": ("cloudtrio([1, 2], [3, 4], [5, 6], label_order=range(10**12))",
                              "ValueError Argument 'label_order' has more than 10000 items"),
    "text color": ("text([1, 2], [3, 4], ['a', 'b'], color=range(10**12))",
                   "ValueError Argument 'color' has more than 10000 items"),
    "cal_hist bins": ("cal_hist([1.0, 2, 3], bins=10**8)",  # once 7.7 GB of bins before a MemoryError
                      "ValueError Argument 'bins' must be between 1 and 10000 for 3 values, got 100000000"),
    "calculate_density_curve n_points": ("calculate_density_curve(np.array([1.0, 2, 3]), n_points=10**8)",
                                         "ValueError Argument 'n_points' must be between 2 and 10000 for 3 values, "
                                         "got 100000000"),
    "calculate_density_curve n_points of categories": (
        "calculate_density_curve(np.array(['a', 'b']), axis_type='category', n_points=10**8)",
        "ValueError Argument 'n_points' must be between 2 and 10000 for 2 values, got 100000000"),
    "smooth_fit n_points": ("smooth_fit([1.0, 2, 3], [1.0, 2, 3], n_points=10**8)",
                            "ValueError Argument 'n_points' must be between 2 and 10000 for 3 values, got 100000000"),
    # A grid of quantiles is capped at the distinct values: a finer one only adds points between them.
    "explain_ale grid_resolution 0": ("sheet.explain_ale('x0', grid_resolution=0)",
                                      "ValueError Argument 'grid_resolution' must be at least 1, got 0"),
    "explain_ale grid_resolution": ("r = sheet.explain_ale('x0', grid_resolution=10**8)\n"
                                    "print('ok', np.array_equal(r.value['Value'], np.unique(X[:, 0])))", "ok True"),
    "diagnose_cohortscore quantile bins": (
        "r = sheet.diagnose_cohortscore(features='x0', method='quantile', bins=10**8)\n"
        "print('ok', len(r.table) == len(np.unique(X[:, 0])) - 1)", "ok True"),
}


@pytest.fixture(scope="module")
def sized_calls(tmp_path_factory):
    home = tmp_path_factory.mktemp("sizes-home")
    code = f"""
import os, resource
os.environ["VELTORA_HOME"] = {str(home)!r}
import pandas as pd
from veltora.data.tablehold import Tablehold
from veltora.models.wrappers.builtin.linear_model import VelElasticNet
from veltora.factsheet.quillbook import Quillbook
from veltora.plotvane import cloudtrio, dotfield, histplot, text
from veltora.plotvane.calculation.plugin import smooth_fit
from veltora.plotvane.calculation.utils import cal_hist, calculate_density_curve
rng = np.random.default_rng(1)
frame = pd.DataFrame({{"x0": rng.normal(size=300).round(1), "x1": rng.normal(size=300)}})
frame["y"] = 2 * frame.x0 + rng.normal(size=300)
ds = Tablehold(name="lin")
ds.load_dataframe(frame, target="y", test_ratio=0.3, random_state=0)
X, y, _ = ds.get_X_y_data(dataset="train")
model = VelElasticNet(name="GLM", feature_names=ds.feature_names, feature_types=ds.feature_types).fit(X, y)
sheet = Quillbook(dataset=ds, model=model, name="lin")
X = ds.get_X_y_data(dataset="test")[0]
used = int(open("/proc/self/statm").read().split()[0]) * resource.getpagesize()
resource.setrlimit(resource.RLIMIT_AS, (used + 600 * 2**20, resource.RLIM_INFINITY))
"""
    for case, (call, _) in SIZES.items():
        code += (f"print('<<', {case!r})\nstart = time.monotonic()\ntry:\n"
                 + "".join("    " + line + "\n" for line in call.split("\n"))
                 + "except Exception as e:\n    print(type(e).__name__, e)\n"
                 + "print('>>', round(time.monotonic() - start, 1))\n")
    out = run(code, timeout=600)
    assert out.returncode == 0, out.stderr[-2000:]
    said = {}
    for block in out.stdout.split("<< ")[1:]:
        case, *lines, seconds = block.strip().split("\n")
        said[case] = ("\n".join(lines), float(seconds.split()[1]))
    return said


@pytest.mark.parametrize("case", sorted(SIZES))
def test_counts_beyond_the_data_are_refused_or_capped_at_once(sized_calls, case):
    said, seconds = sized_calls[case]
    assert said == SIZES[case][1]
    assert seconds < 5


# ---- a fallback on a Python error never takes Ctrl-C, an exit or a failed allocation for it ---------------------
class Fuse:
    """A value whose conversion to a number raises what it is given: Ctrl-C or running out of memory arriving
    while the package converts it."""

    def __init__(self, error):
        self.error = error

    def __float__(self):
        raise self.error()


def _whiskerview(bad):
    from veltora.plotvane import whiskerview

    return whiskerview([bad, bad, bad], [1.0, 2.0, 3.0])


def _calculate_corr(bad):
    from veltora.data.utils.correlation import calculate_corr

    return calculate_corr(np.array([[bad], [bad], [bad]], dtype=object), ["a"], ["a"], ["numerical"])


def _get_params(bad):  # a parameter whose lookup fails reads None
    from veltora.models.wrappers.builtin.decision_tree import VelDecisionTreeRegressor

    class Tree(VelDecisionTreeRegressor):
        name = property(lambda self: float(bad), lambda self, value: None)

    return Tree(name="t").get_params()


def _load(bad):  # an object without `read` is taken for a path
    from veltora.data.preprocessing.base import Preprocessing

    class Reader:
        read = property(lambda self: float(bad))

    return Preprocessing(None).load(Reader())


def _compare_models(bad):  # a list of models is told from one model by whether it has `predict`
    from veltora.factsheet.compare.accuracy import CompareAccuracyTable

    class Models(list):
        predict = property(lambda self: float(bad))

    return CompareAccuracyTable(None, Models()).run()


FALLBACKS = {"whiskerview x": _whiskerview, "calculate_corr column": _calculate_corr,
             "wrapper get_params": _get_params, "Preprocessing.load": _load, "compare models": _compare_models}


@pytest.mark.parametrize("error", [KeyboardInterrupt, MemoryError, SystemExit])
@pytest.mark.parametrize("case", sorted(FALLBACKS))
def test_a_fallback_passes_fatal_errors_on(case, error):
    with pytest.raises(error):
        FALLBACKS[case](Fuse(error))


# ---- conversions of a caller's value ----------------------------------------------------------------------------
def _named(path):
    import importlib

    module, _, name = path.partition(":")
    return getattr(importlib.import_module(module), name)


@pytest.mark.parametrize("path, kwargs, name", [
    ("veltora.plotvane.render.local_server:serve", dict(port=10**30), "port"),
    ("veltora.plotvane:histplot", dict(x=[1.0, 2.0], bins=10**30), "bins"),
    ("veltora.plotvane.calculation.utils:cal_hist", dict(values=[1.0], stat=None), "stat"),
    ("veltora.plotvane.calculation.plugin:smooth_fit", dict(x=[1.0, 2.0, 3.0], y=[1.0, 2.0, 3.0], n_points=1.5),
     "n_points"),
    ("veltora.plotvane:lollipane", dict(x=["a"], y=np.array([1j])), "y"),
])
def test_wrong_values_name_the_argument(path, kwargs, name):
    with pytest.raises((TypeError, ValueError, OverflowError)) as e:
        _named(path)(**kwargs)
    assert f"'{name}'" in str(e.value), str(e.value)
    assert "C++ type" not in str(e.value)


# ---- calls that once ended in a bare error from inside ----------------------------------------------------------
class _World:
    """A small data set, a fitted tree, a fact sheet and an experiment, each made on first use."""

    def __init__(self, home):
        self.home = home
        self._made = {}

    def _once(self, key, make):
        if key not in self._made:
            self._made[key] = make()
        return self._made[key]

    @property
    def ds(self):
        def make():
            import pandas as pd
            from veltora.data.tablehold import Tablehold

            rng = np.random.default_rng(0)
            frame = pd.DataFrame({"a": rng.normal(size=60), "b": rng.uniform(size=60), "G": rng.integers(0, 2, 60)})
            frame["y"] = (frame.a > 0).astype(int)
            ds = Tablehold(name="errors")
            ds.load_dataframe(frame, target="y", feature_types={"y": "categorical"}, protected_features=["G"],
                              random_state=0)
            return ds
        return self._once("ds", make)

    @property
    def sheet(self):
        def make():
            from veltora.factsheet.quillbook import Quillbook
            from veltora.models.wrappers.builtin.decision_tree import VelDecisionTreeClassifier

            X, y, _ = self.ds.get_X_y_data(dataset="train")
            model = VelDecisionTreeClassifier(name="tree", max_depth=2, random_state=0).fit(X, y)
            return Quillbook(dataset=self.ds, model=model, name="errors")
        return self._once("sheet", make)

    @property
    def exp(self):
        from veltora.dashboard.experiment import Experiment

        return self._once("exp", lambda: Experiment(name="errors"))


@pytest.fixture(scope="module")
def world(tmp_path_factory):
    import os

    home = tmp_path_factory.mktemp("errors-home")
    saved = os.environ["VELTORA_HOME"]
    os.environ["VELTORA_HOME"] = str(home)
    yield _World(home)
    os.environ["VELTORA_HOME"] = saved


def _plot(name):
    import veltora.plotvane as pv

    return getattr(pv, name)


_X4, _Y4, _L4 = ["p", "q", "r", "s"], [1.0, -2.0, 3.0, 0.5], ["g", "g", "h", "h"]


def _new(path, **kwargs):
    return _named(path)(**kwargs)


FEATURES = "['a', 'b', 'G', 'y']"  # the data set's columns, as the message lists them


def _preprocess_column(values):
    """Encode a categorical column holding `values` and preprocess: the encoder's own failure names no column."""
    import pandas as pd
    from veltora.data.tablehold import Tablehold

    frame = pd.DataFrame({"a": np.arange(10.0), "m": pd.Series(values, dtype=object), "y": np.linspace(0, 1, 10)})
    ds = Tablehold(name="mixed")
    ds.load_dataframe(frame, target="y", feature_types={"m": "categorical"})
    ds.encode_categorical(features=["m"], method="ordinal")
    ds.preprocess()


_GROUP = {"feature": "G", "reference": {"upper": 0.5}}


@pytest.mark.parametrize("call, error, names", [
    pytest.param(lambda w: w.exp.data_load(None), TypeError, ["dataset", "Tablehold"], id="data_load"),
    pytest.param(lambda w: w.exp.register_factsheet("x", None), TypeError, ["test_result", "ValidationResult"],
                 id="register_factsheet"),
    pytest.param(lambda w: _new("veltora.factsheet.quillbook:Quillbook", name="c").register("x", None), TypeError,
                 ["test_result", "ValidationResult"], id="Quillbook.register"),
    pytest.param(lambda w: _new("veltora.models.local_model_zoo:LocalModelZoo").add_model(None), TypeError,
                 ["model", "'name'"], id="add_model"),
    pytest.param(lambda w: _new("veltora.models.wrappers.builtin.linear_model:VelLogisticRegression", name="g")
                 .fit(np.zeros(7), np.arange(7) % 2), ValueError, ["'X'", "(7,)", "two-dimensional"], id="fit 1-D X"),
    pytest.param(lambda w: w.ds.spanprobe("Utilisation"), ValueError, ["feature", "'Utilisation'", FEATURES],
                 id="spanprobe"),
    pytest.param(lambda w: w.ds.cubeprobe("Utilisation", "a", "b"), ValueError,
                 ["feature_x", "'Utilisation'", FEATURES], id="cubeprobe x"),
    pytest.param(lambda w: w.ds.cubeprobe("a", "b", "c"), ValueError, ["feature_z", "'c'"], id="cubeprobe z"),
    # 12 test rows and 48 training rows; the explainers count a negative index from the end, as numpy does
    pytest.param(lambda w: w.sheet.explain_shap(sample_index=10**6), IndexError, ["sample_index", "-12 to 11"],
                 id="explain_shap sample_index"),
    pytest.param(lambda w: w.sheet.explain_shap(baseline_sample_index=-10**6), IndexError,
                 ["baseline_sample_index", "-48 to 47"], id="explain_shap baseline_sample_index"),
    pytest.param(lambda w: w.sheet.explain_lime(sample_index=12), IndexError, ["sample_index", "-12 to 11"],
                 id="explain_lime sample_index"),
    pytest.param(lambda w: w.sheet.diagnose_fairness(group_config=["G"]), ValueError,
                 ["group_config", "must be a dict"], id="diagnose_fairness"),
    # a category per part: a list was compared with the column element by element ("could not be broadcast")
    pytest.param(lambda w: w.sheet.diagnose_fairness(group_config={"g": dict(_GROUP, protected=[0.0, 1.0],
                                                                             reference=[1.0, 0.0])}),
                 ValueError, ["group_config['g']['protected']", "one category of 'G'", "[0.0, 1.0]"],
                 id="diagnose_fairness category list"),
    pytest.param(lambda w: w.sheet.diagnose_fairness(group_config={"g": dict(_GROUP, protected={"lower": "0"})}),
                 TypeError, ["group_config['g']['protected']['lower']", "number", "'0'"],
                 id="diagnose_fairness text bound"),
    pytest.param(lambda w: w.sheet.explain_shap(baseline_sample_size=0), ValueError,
                 ["baseline_sample_size", "at least 1", "got 0"], id="explain_shap baseline_sample_size"),
    pytest.param(lambda w: w.ds.spanprobe("a", sample_size=0), ValueError, ["sample_size", "at least 1", "got 0"],
                 id="spanprobe sample_size 0"),
    pytest.param(lambda w: w.ds.kinprobe(sample_size=-3), ValueError, ["sample_size", "at least 1", "got -3"],
                 id="kinprobe sample_size -3"),
    pytest.param(lambda w: w.sheet.diagnose_reliability(alpha="0.1"), TypeError,
                 ["Argument 'alpha'", "real number", "str"], id="diagnose_reliability alpha text"),
    pytest.param(lambda w: _plot("heatmap")(np.array([[1, "a"], [2.5, 3]], dtype=object)), TypeError,
                 ["heatmap", "'data'", "real numbers", "'a'"], id="heatmap object text"),
    pytest.param(lambda w: _preprocess_column([__import__("datetime").date(2020, 1, 1), 3] * 5), TypeError,
                 ["Column 'm'", "date, int"], id="preprocess dates and numbers"),
    pytest.param(lambda w: _preprocess_column([(1, 2), (3, 4)] * 5), TypeError, ["Column 'm'", "tuple"],
                 id="preprocess tuples"),
    pytest.param(lambda w: _plot("heatmap")(np.eye(2), extent=[]), ValueError, ["'extent'", "four numbers"],
                 id="heatmap extent []"),
    pytest.param(lambda w: _plot("heatmap")(np.eye(2), extent=["a", "b", "c", "d"]), TypeError,
                 ["'extent[0]'", "float", "str"], id="heatmap extent text"),
    pytest.param(lambda w: _plot("heatmap")(np.ones((3, 2)), clustermap=True), IndexError, ["clustermap", "(3, 2)"],
                 id="heatmap clustermap not square"),
    pytest.param(lambda w: _plot("lollipane")(_X4, _Y4, stem_value0=[None] * 4, stem_value1=[1] * 4), TypeError,
                 ["'stem_value0'", "None"], id="lollipane None stems"),
    pytest.param(lambda w: _plot("lollipane")(_X4, ["a", "b", "c", "d"]), TypeError, ["'y'", "real numbers", "'a'"],
                 id="lollipane text y"),
    pytest.param(lambda w: _plot("spokeview")(5, _Y4, _L4), ValueError, ["x: 1 (a single int)", "y: 4", "label: 4"],
                 id="spokeview scalar x"),
    pytest.param(lambda w: _plot("dotfield")(_X4, _Y4, color=iter(["red"])), TypeError, ["'color'"],
                 id="dotfield iterator color"),
    pytest.param(lambda w: _plot("dotfield")(_X4, _Y4, sampling=0.5), AttributeError, ["sampling", "sample()"],
                 id="dotfield sampling"),
])
def test_errors_from_inside_name_the_argument(world, call, error, names):
    """Each of these once ended in an AttributeError, IndexError, KeyError or numpy error from deep inside."""
    with pytest.raises(error) as e:
        call(world)
    for name in names:
        assert name in str(e.value), str(e.value)


def test_numbers_held_as_objects_and_indexed_colours_are_read_as_values():
    """An int beyond 64 bits is still a number, and a pandas Series of colours is read by position, not by label
    (its own index once raised KeyError: 0)."""
    import pandas as pd

    smooth = _plot("smoothview")([2**70, 1, 2, 3]).render()
    assert smooth["series"][0]["data"]
    colours = pd.Series(["red", "blue"], index=[10, 11])
    dots = _plot("dotfield")(_X4, _Y4, label=_L4, color=colours).render()
    assert [s["itemStyle"]["color"] if "itemStyle" in s else s.get("color") for s in dots["series"]] == ["red", "blue"]
    per_text = pd.Series(["red", "blue", "green", "black"], index=[7, 8, 9, 10])
    words = _plot("text")(_X4, _Y4, ["w", "x", "y", "z"], color=per_text).render()
    assert [d["label"]["color"] for d in words["series"][0]["data"]] == list(per_text)
