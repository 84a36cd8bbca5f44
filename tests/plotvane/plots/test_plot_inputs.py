"""Bad array inputs of the plot functions: None where an array is required, inputs of unequal length and a
per-row input with a dimension too many end in an error naming the argument. Each case runs in a child
process: before the checks some of them read past an array's end and killed the interpreter (SIGBUS)."""
import subprocess
import sys

import pytest

SETUP = """
import numpy as np
from veltora import plotvane as pv
import importlib
spoke_module = importlib.import_module("veltora.plotvane.plot.plots.spokeview")
"""

CASES = [
    # (call, exception, text the message holds)
    ("pv.spokeview(None, [1, 2], ['a', 'a'])", "TypeError", "Argument 'x' has incorrect type"),
    ("pv.spokeview(['p', 'q'], [1, 2], [[None, None], [None, None]])", "ValueError",
     "argument 'label' must be one value per row (a one-dimensional array or list), got an array of shape (2, 2)"),
    ("pv.spokeview(['p', 'q'], [1, 2], None)", "TypeError", "Argument 'label' has incorrect type"),
    ("pv.spokeview(['p', 'q'], [1, 2, 3], ['a', 'a'])", "ValueError",
     "arguments 'x', 'y', 'label' must have one length, one value per row (x: 2, y: 3, label: 2)"),
    ("pv.spokeview(['p', 'p'], [1, 2], ['a', 'b'], color=['red'])", "ValueError",
     "argument 'color' holds 1 colours for 2 groups"),
    ("pv.columnview(['p', 'q'], [1, 2], bar_name=['one'])", "ValueError", "argument 'bar_name' holds 1 entries for 2 bars"),
    ("pv.dotfield([1, 2], [3, 4], label=[['a', 'b'], ['a', 'b']])", "ValueError", "argument 'label' must be one value"),
    ("pv.dotfield([1, 2], [3, 4], symbol_size=[5, 6, 7])", "ValueError", "argument 'symbol_size'"),
    ("pv.dotfield([1, 2], [3, 4], label=['a', 'b'], color=['red'])", "ValueError", "argument 'color' holds 1 colours for 2 groups"),
    ("pv.columnview([1, 2], None)", "TypeError", "Argument 'y' has incorrect type"),
    ("pv.traceview(np.zeros(4), np.zeros(4), np.zeros((4, 2)))", "ValueError", "argument 'label'"),
    ("pv.histplot(np.zeros(4), label=['a'])", "ValueError", "x: 4, label: 1"),
    ("pv.lollipane([1, 2], [3, 4], stem_value0=[0, 1])", "TypeError", "Argument 'stem_value1'"),
    ("pv.text([1, 2], [3, 4], ['a', 'b'], color=['red'])", "ValueError", "argument 'color'"),
    ("pv.whiskerview([1, 2], [3, 4], label=['a'])", "ValueError", "x: 2, y: 2, label: 1"),
    ("pv.cloudtrio([1, 2], [3, 4], None)", "TypeError", "Argument 'z' has incorrect type"),
    ("pv.parallel(None, [])", "TypeError", "Argument 'data' has incorrect type"),
    ("pv.parallel(np.zeros(3), [{}])", "ValueError", "argument 'data' must be a table of rows"),
    ("pv.parallel(np.zeros((3, 2)), [{}])", "ValueError", "argument 'axis_list' holds 1 axes for the 2 columns"),
    ("pv.heatmap(None)", "TypeError", "Argument 'data' has incorrect type"),
    ("pv.terrainview([1, 2, 3])", "ValueError", "argument 'data' must be a table of rows"),
    ("pv.nodemesh(G=None)", "TypeError", "Argument 'G' has incorrect type"),
    ("import networkx; pv.nodemesh(networkx.path_graph(3), layout={0: (0, 0)})", "ValueError",
     "argument 'layout' has no position for node 1"),
    ("pv.lexibloom(None)", "TypeError", "Argument 'data' must be iterable"),
    ("pv.lexibloom([{'name': 'a', 'value': 1}, 3])", "TypeError", "argument 'data' must hold word mappings"),
    # Kinds and shapes of value numpy reads into something no chart can draw, or cannot read at all.
    ("pv.traceview([(1, 2), (3,), 4, 'a'], [1, 2, 3, 4])", "ValueError",
     "traceview: argument 'x' cannot be read as an array of rows: setting an array element with a sequence"),
    ("pv.dotfield([1, 2], [3, 4], symbol_size=[[1], [2, 3]])", "ValueError", "argument 'symbol_size' cannot be read"),
    ("pv.traceview([1j, 2j], [1, 2])", "TypeError", "argument 'x' must hold numbers or texts, not complex numbers"),
    ("pv.dotfield([b'a', b'b'], [1, 2])", "TypeError", "argument 'x' must hold numbers or texts, not bytes"),
    ("pv.columnview(['p', 'q'], np.array([1, b'2'], dtype=object))", "TypeError",
     "argument 'y' must hold numbers or texts, got b'2' (bytes) at position 1"),
    ("pv.whiskerview((v for v in [1.0, 2.0]))", "TypeError", "Argument 'x' has incorrect type (expected array or list, got generator)"),
    ("import itertools; pv.whiskerview(itertools.repeat(1.0))", "TypeError", "Argument 'x' has incorrect type"),
    ("pv.histplot(['1', '2', '3'])", "TypeError", "histplot: argument 'x' must hold real numbers, got text such as '1'"),
    ("pv.whiskerview(['p', 'q'], ['1', '2'])", "TypeError", "whiskerview: argument 'y' must hold real numbers"),
    ("pv.columnview(['p', 'q'], ['1', '2'])", "TypeError", "columnview: argument 'y' must hold real numbers"),
    ("pv.heatmap(np.array([['a', 'b'], ['c', 'd']]))", "TypeError", "heatmap: argument 'data' must hold real numbers"),
    ("pv.heatmap(np.zeros((2, 2)), clustermap=np.zeros(3))", "TypeError", "argument 'clustermap' must be True or False"),
    ("pv.heatmap(np.zeros((0, 2)))", "ValueError", "argument 'data' holds no cell"),
    ("pv.whiskerview([])", "ValueError", "argument 'x' holds no value"),
    ("pv.cloudtrio([1, 2], [1, 2], [1, 2], symbol_size=np.zeros((2, 2)))", "TypeError",
     "argument 'symbol_size' must be one size for every point"),
    ("pv.parallel(np.zeros((3, 2)), axis_list=[[1, 2], [3, 4]])", "TypeError",
     "argument 'axis_list' must hold one dict per column of 'data', got list at position 0"),
    ("pv.histplot([1, 2], y=[1, 2])", "ValueError", "Not support input y with label: histplot counts the values of x "
     "alone, so argument 'y' must be None"),
    ("pv.text([1, 2, 3], [1, 2, 3], ['a', 'b', 'c'], fontsize='big')", "TypeError", "argument 'fontsize' must be an int"),
    # Options the figure hands on as they are, and flags: checked at the entry, not when the figure is drawn.
    ("pv.cloudtrio([1, 2], [1, 2], [1, 2], symbol=b'circle')", "TypeError", "argument 'symbol' must be one value, got bytes"),
    ("pv.heatmap(np.zeros((2, 2)), show_label=range(3))", "TypeError", "argument 'show_label' must be one value, got range"),
    ("pv.terrainview(np.zeros((2, 2)), silent=(v for v in [1]))", "TypeError", "argument 'silent' must be one value"),
    ("pv.lollipane([1, 2], [3, 4], pos_color=np.array([1j, 2j]))", "TypeError",
     "argument 'pos_color' must hold numbers or texts, not complex numbers"),
    ("pv.lollipane([1, 2], [3, 4], symmetric=np.zeros(3))", "TypeError", "argument 'symmetric' must be True or False"),
    ("pv.whiskerview([1, 2], outliers=np.zeros(2))", "TypeError", "argument 'outliers' must be True or False"),
    # A replaced check_input that hands back labels and positions of unequal length: the grid kernels refuse
    # to pair them instead of reading past the shorter one.
    ("spoke_module.check_input = lambda items: [np.array(['p', 'q']), np.array([1, 2]), ['a', 'b', 'a', 'b']]\n"
     "pv.spokeview(['p', 'q'], [1, 2], ['a', 'b'])", "ValueError",
     "arguments 'label' and 'x' must have one length, got 4 and 2"),
]


@pytest.mark.parametrize("call, error, text", CASES, ids=[c[0].split("(")[0].split(";")[-1].strip() + str(i)
                                                          for i, c in enumerate(CASES)])
def test_bad_arrays_fail_naming_the_argument(call, error, text):
    code = SETUP + "try:\n" + "".join(f"    {line}\n" for line in call.split("\n")) + \
        "except Exception as e:\n    print(type(e).__name__)\n    print(e)\nelse:\n    print('returned')\n"
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=120)
    assert out.returncode == 0, f"the interpreter ended with {out.returncode}: {out.stderr[-2000:]}"
    kind, _, message = out.stdout.partition("\n")
    assert kind == error and text in message, out.stdout


def test_a_failed_word_cloud_changes_no_word():
    from veltora.plotvane import lexibloom

    words = [{"name": "a", "value": 1}, {"name": "b", "value": "many"}]
    with pytest.raises(ValueError, match="'data'"):
        lexibloom(words, color=["red", "blue"])
    assert words == [{"name": "a", "value": 1}, {"name": "b", "value": "many"}]



@pytest.mark.parametrize("extent", [[2**70, 1, 2, 3], [0, 1, -(2**64), 2**64]])
def test_a_value_grid_box_of_huge_integers_renders(extent):
    import json

    import numpy as np

    from veltora.plotvane import heatmap

    json.dumps(heatmap(np.zeros((2, 2)), extent=extent).render(), allow_nan=False)
