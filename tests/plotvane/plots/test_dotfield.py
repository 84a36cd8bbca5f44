"""dotfield: groups, data rows, sampling, the colour scale, label texts and smoother lines."""
import importlib

import numpy as np
import pytest

import veltora.plotvane as pv

dotfield_module = importlib.import_module("veltora.plotvane.plot.plots.dotfield")

X, Y = [1, 2, 3, 4], [4, 5, 6, 7]


@pytest.mark.parametrize("label, label_order, expected", [
    (None, None, [(None, [[1, 4], [2, 5], [3, 6], [4, 7]])]),
    ("A", None, [("A", [[1, 4], [2, 5], [3, 6], [4, 7]])]),
    ([2, 1, 2, 3], None, [("2", [[1, 4], [3, 6]]), ("1", [[2, 5]]), ("3", [[4, 7]])]),
    (["A", "B", "C", "A"], ["C", "A"], [("C", [[3, 6]]), ("A", [[1, 4], [4, 7]])]),
    (["A", "B", "C", "A"], ["D", "B"], [("D", []), ("B", [[2, 5]])]),
    ([1.0, np.nan, 1.0, np.nan], None, [("1.0", [[1, 4], [3, 6]]), ("nan", [[2, 5], [4, 7]])]),
])
def test_groups_in_order(label, label_order, expected):
    fig = pv.dotfield(X, Y, label, label_order)
    assert [(s.name_, s.data) for s in fig.series] == expected
    assert {id(s.data_dict) for s in fig.series} == {id(fig.series[0].data_dict)}  # one shared dictionary


def test_default_point_series():
    s, = pv.dotfield(X, Y).series
    assert (s.type_, s.symbolSize, s.data_dict, s.color, s.label, s.emphasis, s.large, s.largeThreshold) == \
        ("scatter", 10, {}, "", None, {"focus": "none"}, True, 500)


@pytest.mark.parametrize("kw, row0, data_dict, marker", [
    ({"colors": [9, 8, 7, 6]}, [1, 4, 9], {}, None),
    ({"symbol_size": np.array([5, 6, 7, 8])}, [1, 4, 5], {"size": 2}, None),
    ({"symbol_size": [5, 6, 7, 8], "colors": [9, 8, 7, 6]}, [1, 4, 9, 5], {"size": 3}, None),
    ({"show_label": "point"}, [1, 4, "Serie 0"], {"label": 2}, "show_label"),
    ({"show_label": "point", "colors": [9, 8, 7, 6], "symbol_size": [5, 6, 7, 8]}, [1, 4, 9, 5, "Serie 0"],
     {"size": 3, "label": 4}, "show_label"),
    ({"show_label": "Point"}, [1, 4], {}, "Point"),
    ({"show_label": "show_label"}, [1, 4], {}, "show_label"),
])
def test_row_layout(kw, row0, data_dict, marker):
    s, = pv.dotfield(X, Y, **kw).series
    assert s.data[0] == row0 and s.data_dict == data_dict and s.label == marker
    assert s.symbolSize == ("array_size" if "symbol_size" in kw else 10)


def test_colours_by_group_and_colour_values_per_group():
    fig = pv.dotfield(X, Y, ["a", "b", "a", "b"], color=["red", "#000000"], colors=[1.0, np.nan, 3.0, -2.0])
    a, b = fig.series
    assert (a.color, a.data) == ("red", [[1, 4, 1.0], [3, 6, 3.0]])
    assert b.color == "#000000" and b.data[1] == [4, 7, -2.0] and np.isnan(b.data[0][2])
    visual = fig.render()["visualMap"]
    visual = visual[0] if isinstance(visual, list) else visual
    assert (visual["min"], visual["max"]) == (-2.0, 3.0)  # NaN has no colour
    with pytest.raises(ValueError, match="'color' holds 1 colours for 2 groups"):
        pv.dotfield(X, Y, ["a", "b", "a", "b"], color="red")
    with pytest.raises(ValueError, match="colors"):
        pv.dotfield(X, Y, colors=[np.nan] * 4)


class EveryOther:
    def __init__(self):
        self.calls = []

    def sample(self, table):
        self.calls.append(table.shape)
        return table[::2]


def test_sampling_keeps_sizes_colours_and_texts_with_their_rows():
    sampler = EveryOther()
    x = np.arange(8.0)
    fig = pv.dotfield(x, 10 * x, ["a", "b"] * 4, sampling=sampler, symbol_size=100 + x, colors=x / 2,
                      show_label="point")
    assert sampler.calls == [(8, 5)]
    rows = [r for s in fig.series for r in s.data]
    assert rows == [[v, 10 * v, v / 2, 100 + v, "a"] for v in (0.0, 2.0, 4.0, 6.0)]
    assert [s.name_ for s in fig.series] == ["a"]


def test_default_sampler_is_built_once_and_thins_the_points(monkeypatch):
    built = []
    real = dotfield_module.Sampler

    def spy(**kw):
        built.append(kw)
        return real(**kw)

    monkeypatch.setattr(dotfield_module, "Sampler", spy)
    rng = np.random.default_rng(0)
    x, y = rng.normal(size=20000), rng.normal(size=20000)
    first = pv.dotfield(x, y, sampling=True)
    assert built == [{"sample_ratio": 0.1, "sample_max": 500, "sample_min": 100, "bins": 50, "random_state": 0,
                      "sample_method": "rosenblatt"}]
    kept = first.series[0].data
    assert 100 <= len(kept) <= 500
    assert set(map(tuple, kept)) <= set(zip(x.tolist(), y.tolist()))
    assert pv.dotfield(x, y, sampling=True).series[0].data == kept  # fixed seed
    assert len(pv.dotfield(x, y).series[0].data) == 20000
    with pytest.raises(AttributeError):
        pv.dotfield(x, y, sampling=None)


@pytest.mark.parametrize("allow_large, large, threshold", [(False, False, 2000), (None, None, 2000), ("yes", "yes", 500)])
def test_large_mode(allow_large, large, threshold):
    s, = pv.dotfield(X, Y, allow_large=allow_large).series
    assert (s.large, s.largeThreshold) == (large, threshold)


def test_serie_labels_and_smoother_lines():
    fig = pv.dotfield([1, 3, 5, 6], [4, 6, 7, 8], ["A", "A", "B", "B"], show_label="serie", smoother_order=1)
    assert [(type(s).__name__, s.name_) for s in fig.series] == [
        ("Dotstrand", "A"), ("Tracestrand", "A"), ("Dotstrand", "A"),
        ("Dotstrand", "B"), ("Tracestrand", "B"), ("Dotstrand", "B")]
    text = fig.series[2]
    assert (text.symbolSize, text.silent, text.is_text) == (0, True, True)
    assert text.data == [{"value": [2.0, 5.0], "name": "A",
                          "label": {"show": True, "formatter": "{b}", "color": "#000000", "fontSize": 14}}]
    line = fig.series[1]
    assert (line.type_, line.symbolSize, line.z) == ("line", 0, 5)
    xs, ys = np.array(line.data, dtype=float).T
    np.testing.assert_allclose(ys, 4 + (xs - 1), atol=1e-9)  # a straight line through (1, 4) and (3, 6)


@pytest.mark.parametrize("show_label, texts", [
    ("serie", ["1", "2"]), (["1"], ["1"]), ([1], []), (("1",), []), (["x"], []),
])
def test_which_groups_get_a_text(show_label, texts):
    fig = pv.dotfield(X, Y, [1, 1, 2, 2], show_label=show_label)
    assert [s.name_ for s in fig.series if getattr(s, "is_text", False)] == texts
    points = [s for s in fig.series if not getattr(s, "is_text", False)]
    assert all(s.label == show_label for s in points)


@pytest.mark.parametrize("kw, message", [
    ({"emphasis": None}, "Argument 'emphasis' has incorrect type (expected str, got NoneType)"),
    ({"smoother_order": 2.0}, "Argument 'smoother_order' has incorrect type (expected int, got float)"),
    ({"smoother_order": True}, "Argument 'smoother_order' has incorrect type (expected int, got bool)"),
])
def test_argument_types(kw, message):
    with pytest.raises(TypeError) as e:
        pv.dotfield(X, Y, **kw)
    assert str(e.value) == message


def test_empty_input_and_empty_group_render():
    assert pv.dotfield([], []).series == []
    fig = pv.dotfield(X, Y, ["a", "a", "b", "b"], label_order=["a", "zz"], show_label="serie")
    assert [(s.name_, len(s.data)) for s in fig.series] == [("a", 2), ("a", 1), ("zz", 0)]  # no text without points
    option = fig.render()
    assert len(option["series"]) == 3
