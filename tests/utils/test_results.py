import copy
import json
import subprocess
import sys
from collections import namedtuple

import numpy as np
import pytest

import veltora.plotvane as pv
from veltora.utils import results
from veltora.utils.results import ValidationResult


def chart(cid, **extra):
    return {"chart_id": cid, **extra}


class NoCopy(dict):
    """A chart that fails when copied: proves a code path never copies it."""

    def __deepcopy__(self, memo):
        raise AssertionError("chart was copied")

    def __copy__(self):
        raise AssertionError("chart was copied")


def test_names_and_plot_of_a_nested_result(monkeypatch):
    shown = []
    monkeypatch.setattr(pv, "plotvane_plot", shown.append)
    c1, c2, c3 = {"chart_id": "1"}, {"chart_id": "2"}, {"chart_id": "3"}
    r = ValidationResult("k", options={"a": c1, "n": None, "b": {"x": c2, "y": {"z": c3}}})
    assert r.get_figure_names() == ["a", ("b", "x"), ("b", "y", "z")]
    assert ValidationResult("k", options=c1).get_figure_names() == [None]
    assert ValidationResult("k").get_figure_names() == []
    r.plot(["b", "y"], canvasdim=(6.5, 4))
    assert shown == [{"chart_id": "3", "canvasdim": {"width": 650.0, "height": 400}}]
    r.plot()
    assert [c["chart_id"] for c in shown[1:]] == ["1", "2", "3"]
    assert shown[1]["canvasdim"] == {"width": 600, "height": 600} and "canvasdim" not in c1

    with pytest.raises(TypeError) as e:
        r.plot(canvasdim=[6, 6])
    assert str(e.value) == "Argument 'canvasdim' has incorrect type (expected tuple, got list)"
    with pytest.raises(ValueError) as e:
        r.plot("zz")
    assert str(e.value) == "Invalid name; call result.get_figure_names() to get the feasible names."
    with pytest.raises(TypeError):
        ValidationResult()


# ----------------------------------------------------------------------------------------------------
# The record


def test_constructor_stores_arguments_as_given():
    table, value, options = object(), {"v": [1]}, {"a": chart("1")}
    func = len
    r = ValidationResult("diagnose_x", "ds", ["m1", "m2"], {"alpha": 1}, value, table, func, options)
    assert (r.key, r.data, r.model, r.inputs) == ("diagnose_x", "ds", ["m1", "m2"], {"alpha": 1})
    assert r.value is value and r.table is table and r.func is func and r.options is options
    assert list(vars(r)) == ["key", "data", "model", "inputs", "value", "table", "func", "options"]

    r = ValidationResult(key="k")
    assert [getattr(r, a) for a in ("data", "model", "inputs", "value", "table", "func", "options")] == [None] * 7
    r.options = chart("9")  # every attribute stays writable
    assert r.get_figure_names() == [None]


def test_module_loads_copy_and_the_chart_package():
    assert results.copy is copy
    assert results.plotvane is pv


# ----------------------------------------------------------------------------------------------------
# Chart naming

A, B, C = chart("a"), chart("b"), chart("c")


@pytest.mark.parametrize(
    "options, names",
    [
        (None, []),
        ({}, []),
        (A, [None]),
        ({"a": A, "b": None, "c": {"x": B, "y": {"z": C}}}, ["a", ("c", "x"), ("c", "y", "z")]),
        ({"a": {"x": A}, "b": B}, [("a", "x"), "b"]),
        ({1: {2: A}}, [(1, 2)]),
        ({True: {"k": A}}, [(True, "k")]),
        ({1.5: {"k": A}}, [(1.5, "k")]),
        ({("p", "q"): A}, [("p", "q")]),
        ({("p", "q"): {"r": A}}, [("p", "q", "r")]),
        ({None: {"x": A}}, ["x"]),
        ({"a": {None: {"x": A}}}, [("a", None, "x")]),
        ({frozenset({1}): {"x": A}}, []),
        ({frozenset({1}): A}, [frozenset({1})]),
        ({"a": {frozenset({1}): {"x": A}, "y": B}}, [("a", frozenset({1}), "x"), ("a", "y")]),
        ({"a": {"g": {}}}, []),
        # A chart is one chart, whatever it holds.
        ({"a": chart("a", inner={"chart_id": "x"}, more={"k": B})}, ["a"]),
    ],
)
def test_figure_names(options, names):
    before = copy.deepcopy(options)
    r = ValidationResult("k", options=options)
    first = r.get_figure_names()
    assert first == names
    second = r.get_figure_names()
    assert second == names and second is not first
    assert r.options == before


def test_tuple_subclass_parent_is_extended():
    Path = namedtuple("Path", "a b")
    names = ValidationResult("k", options={Path("p", "q"): {"r": {"s": A}}}).get_figure_names()
    assert names == [("p", "q", "r", "s")]


def test_get_figure_names_walks_without_copying():
    data = list(range(1000))
    charts = {"a": NoCopy(chart_id="a", series=[{"data": data}]), "b": {"c": NoCopy(chart_id="c")}}
    r = ValidationResult("k", options=charts)
    assert r.get_figure_names() == ["a", ("b", "c")]
    assert r.options is charts and charts["a"]["series"][0]["data"] is data


def test_flatten_options_is_lazy_and_yields_pairs():
    r = ValidationResult("k")
    walk = r._flatten_options(5)  # nothing is looked at before the first step
    assert iter(walk) is walk
    with pytest.raises(TypeError):
        next(walk)
    with pytest.raises(StopIteration):  # an error ends the walk, as in a generator
        next(walk)

    assert list(r._flatten_options(None)) == [(None, None)]
    assert list(r._flatten_options(A, parent_key="ignored")) == [(None, A)]
    pairs = list(r._flatten_options({"x": A, "y": {"z": B}}, parent_key="p"))
    assert pairs == [(("p", "x"), A), (("p", "y", "z"), B)]
    assert pairs[0][1] is A


def test_flatten_options_recurses_through_the_instance_method():
    calls = []

    class Traced(ValidationResult):
        def _flatten_options(self, options, parent_key=None):
            calls.append(parent_key)
            return super()._flatten_options(options, parent_key=parent_key)

    r = Traced("k", options={"a": {"b": {"c": A}}, "d": B})
    assert r.get_figure_names() == [("a", "b", "c"), "d"]
    assert calls == [None, "a", ("a", "b")]


def test_walk_is_collected_by_the_garbage_collector():
    import gc
    import weakref

    class Box(dict):
        pass

    options = Box(a={"x": A})
    r = ValidationResult("k", options=options)
    walk = r._flatten_options(options)
    next(walk)  # mid-walk: holds the result and the nested walk
    options["walk"] = walk  # a cycle through the walk
    ref = weakref.ref(options)
    del r, walk, options
    gc.collect()
    assert ref() is None


@pytest.mark.parametrize(
    "options, error",
    [
        (5, TypeError),
        ([A], AttributeError),
        ({"a": 5}, TypeError),
        ({"a": {"b": [1]}}, AttributeError),
    ],
)
def test_unsupported_options_raise_the_interpreters_error(options, error, shown_charts):
    r = ValidationResult("k", options=options)
    with pytest.raises(error):
        r.get_figure_names()
    with pytest.raises(error):
        r.plot()
    assert shown_charts == []


# ----------------------------------------------------------------------------------------------------
# Plotting

TREE = {"a": chart("1"), "b": {"x": chart("2"), "y": chart("3")}, ("b", "x"): chart("4"), "n": None}


@pytest.mark.parametrize(
    "name, ids",
    [
        (None, ["1", "2", "3", "4"]),
        ((), ["1", "2", "3", "4"]),
        ([], ["1", "2", "3", "4"]),
        ("a", ["1"]),
        ("b", ["2", "3"]),
        (["b", "y"], ["3"]),
        (("b", "y"), ["3"]),
        (("b", "x"), ["4"]),  # a tuple that is a key selects that entry, not the path
        (["b", "x"], ["2"]),  # a list is never a key
        ("n", []),
    ],
)
def test_plot_selects_by_name(name, ids, shown_charts):
    assert ValidationResult("k", options=TREE).plot(name) is None
    assert [c["chart_id"] for c in shown_charts] == ids


def test_plot_single_unnamed_chart(shown_charts):
    r = ValidationResult("k", options=chart("only"))
    r.plot()
    r.plot(None, (3, 2.5))
    assert shown_charts == [
        {"chart_id": "only", "canvasdim": {"width": 600, "height": 600}},
        {"chart_id": "only", "canvasdim": {"width": 300, "height": 250.0}},
    ]
    assert type(shown_charts[0]["canvasdim"]["width"]) is int
    assert type(shown_charts[1]["canvasdim"]["height"]) is float


@pytest.mark.parametrize(
    "name, canvasdim, error",
    [
        (("b", "z"), (6, 6), KeyError),
        (("a", "x"), (6, 6), KeyError),
        ("z", (6, 6), ValueError),
        (3, (6, 6), ValueError),
        (None, (6,), IndexError),
        (None, (), IndexError),
    ],
)
def test_plot_errors_display_nothing(name, canvasdim, error, shown_charts):
    options = copy.deepcopy(TREE)
    r = ValidationResult("k", options=options)
    with pytest.raises(error):
        r.plot(name, canvasdim)
    assert shown_charts == []
    assert options == TREE


@pytest.mark.parametrize("canvasdim", [[6, 6], None, namedtuple("Size", "w h")(6, 6), "66"])
@pytest.mark.parametrize("options", [None, {"a": chart("1")}])
def test_plot_requires_exactly_a_tuple_first(canvasdim, options, shown_charts):
    r = ValidationResult("k", options=options)
    with pytest.raises(TypeError) as e:
        r.plot("zz", canvasdim)
    expected = f"Argument 'canvasdim' has incorrect type (expected tuple, got {type(canvasdim).__name__})"
    assert str(e.value) == expected
    assert shown_charts == []


def test_plot_with_nothing_to_display_ignores_name_and_short_size(shown_charts, capsys):
    assert ValidationResult("k").plot("anything", (5,)) is None
    assert ValidationResult("k", options={"a": None}).plot("a", (5,)) is None
    assert ValidationResult("k", options={}).plot() is None
    assert shown_charts == []


@pytest.mark.parametrize("result, says", [
    (ValidationResult("data_drift_test"), True),            # a result without charts says so
    (ValidationResult("k", options={}), True),
    (ValidationResult("k", options={"a": None}), True),
    (ValidationResult("k", options={"a": {"chart_id": "c"}}), False),
])
def test_plot_of_a_result_without_charts_says_so(result, says, shown_charts, capsys):
    result.plot()
    out = capsys.readouterr().out
    assert ("has no chart to plot" in out) == says and (result.key in out) == says
    assert len(shown_charts) == (0 if says else 1)


def test_plot_never_changes_options_and_copies_only_displayed_charts(shown_charts):
    data = [[1, 2], [3, 4]]
    shown_chart = chart("1", canvasdim={"width": 1, "height": 1}, series=[{"data": data}])
    hidden = NoCopy(chart_id="2")
    options = {"a": shown_chart, "b": {"x": hidden}}
    r = ValidationResult("k", options=options)

    r.plot("a", (2, 3))
    r.plot("a", (4, 5))
    assert r.options is options and options["a"] is shown_chart and options["b"]["x"] is hidden
    assert shown_chart["canvasdim"] == {"width": 1, "height": 1}
    assert shown_chart["series"][0]["data"] is data
    first, second = shown_charts
    assert first["canvasdim"] == {"width": 200, "height": 300}
    assert second["canvasdim"] == {"width": 400, "height": 500}
    # Deep copies: nothing handed to the display is shared with the result.
    assert first["series"][0]["data"] == data and first["series"][0]["data"] is not data

    with pytest.raises(AssertionError, match="copied"):  # displayed charts are copied
        r.plot("b")


def test_each_chart_gets_its_own_size_entry(shown_charts):
    same = chart("s")
    ValidationResult("k", options={"a": same, "b": same}).plot(canvasdim=(1, 1))
    a, b = shown_charts
    assert a is not b and a["canvasdim"] is not b["canvasdim"]
    assert "canvasdim" not in same


def test_plot_looks_up_the_display_for_each_chart(monkeypatch):
    seen = []

    def first(option):
        seen.append(("first", option["chart_id"]))
        monkeypatch.setattr(pv, "plotvane_plot", second)

    def second(option):
        seen.append(("second", option["chart_id"]))
        raise RuntimeError("display failed")

    monkeypatch.setattr(pv, "plotvane_plot", first)
    r = ValidationResult("k", options={"a": chart("1"), "b": chart("2"), "c": chart("3")})
    with pytest.raises(RuntimeError, match="display failed"):
        r.plot()
    assert seen == [("first", "1"), ("second", "2")]


def test_importing_the_result_loads_no_display_library():
    code = (
        "import sys, veltora.utils.results, veltora.plotvane as pv\n"
        "pv.plotvane_plot\n"
        "heavy = [m for m in ('IPython', 'numpy', 'json', 'sklearn', 'mlflow') if m in sys.modules]\n"
        "print(','.join(heavy))\n"
    )
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True)
    assert out.stdout.strip() == ""


# ----------------------------------------------------------------------------------------------------
# The real display, in a browser

BROWSER_OPTION = {
    "chart_id": "browser",
    "title": {"text": "A & B </script><script>window.__injected = true</script> <!--"},
    "tooltip": {},
    "xAxis": {"type": "category", "data": ["a", "b", "c", "d"]},
    "yAxis": {"type": "value"},
    "series": [
        {"type": "bar", "data": np.array([1.5, 2.0, 3.25, 0.5])},
        {"type": "line", "data": [np.int64(3), np.float32(1.0), np.nan, 2]},
    ],
}

def captured_page(monkeypatch, result, **plot_args):
    import IPython.display

    handed = []
    monkeypatch.setattr(IPython.display, "display", lambda *objs, **kw: handed.append(objs))
    result.plot(**plot_args)
    assert len(handed) == 1 and len(handed[0]) == 1
    output = handed[0][0]
    assert callable(output._repr_html_)  # a notebook draws it as HTML
    return output._repr_html_()


def test_real_display_draws_the_chart_in_a_browser(monkeypatch, browser):
    page = captured_page(monkeypatch, ValidationResult("k", options={"main": BROWSER_OPTION}), canvasdim=(4, 3))
    probe = browser.run_page(page)
    assert probe["errors"] == []
    assert probe["drawn"] == "true"
    assert probe["injected"] is False
    assert (probe["width"], probe["height"]) == (400, 300)
    assert probe["painted"] > 1000

    # The recorders themselves catch a page that fails.
    broken = page.replace("myChart.setOption(option)", "myChart.setOptionMissing(option)")
    assert broken != page
    probe = browser.run_page(broken)
    assert probe["errors"] and probe["drawn"] is None and probe["painted"] == 0, probe


def test_a_walk_reentered_while_running_refuses_as_a_generator_does():
    class Evil(dict):
        def __contains__(self, key):
            list(walk)
            return False

    walk = ValidationResult("k")._flatten_options({"a": Evil()})
    with pytest.raises(ValueError, match="generator already executing"):
        next(walk)


def nested(depth, leaf):
    options = leaf
    for _ in range(depth):
        options = {"k": options}
    return options


def test_deep_options_raise_recursion_error_quickly():
    import time

    r = ValidationResult("k", options=nested(100_000, {"c": chart("c")}))
    start = time.perf_counter()
    with pytest.raises(RecursionError):
        r.get_figure_names()
    assert time.perf_counter() - start < 2


def test_walk_time_grows_linearly_with_the_number_of_charts():
    import time

    def walk_time(n):
        # n groups, each 50 deep with one chart: the cost per chart must not grow with n
        r = ValidationResult("k", options={i: nested(50, chart(i)) for i in range(n)})
        best = float("inf")
        for _ in range(3):
            start = time.perf_counter()
            names = r.get_figure_names()
            best = min(best, time.perf_counter() - start)
        assert len(names) == n
        return best

    assert walk_time(4000) < 8 * walk_time(1000)
    depth = sys.getrecursionlimit() - 50
    assert ValidationResult("k", options=nested(depth, chart("c"))).get_figure_names() == [("k",) * depth]
