"""Box plot: five numbers per cell against numpy by hand, outliers, limits, label mode and errors."""
import importlib

import numpy as np
import pytest

from veltora import plotvane
from veltora.plotvane.plot.config import DEFAULT_OPACITY_PALETTE, DEFAULT_QUALITATIVE_PALETTE
from veltora.plotvane.plot.utils import auto_round

whiskerview = plotvane.whiskerview
module = importlib.import_module("veltora.plotvane.plot.plots.whiskerview")


def series_of(fig):
    return fig.render()["series"]


def five_by_hand(v):
    v = np.asarray(v, dtype=float)
    q1, q2, q3 = np.quantile(v, 0.25), np.median(v), np.quantile(v, 0.75)
    iqr = q3 - q1
    hi = v.max() if v.max() < q3 + 1.5 * iqr else q3 + 1.5 * iqr
    lo = v.min() if v.min() > q1 - 1.5 * iqr else q1 - 1.5 * iqr
    return [lo, q1, q2, q3, hi]


@pytest.mark.parametrize("values, five, outliers", [
    ([1, 2, 3, 4, 100], [1, 2, 3, 4, 7], [100]),
    ([1, 2, 3, 4], [1, 1.75, 2.5, 3.25, 4], []),
    ([7.5], [7.5] * 5, []),
    ([0, 4, 4, 4, 4, 10], [4, 4, 4, 4, 4], [0, 10]),
])
def test_five_numbers_and_outliers_of_one_cell(values, five, outliers):
    s = series_of(whiskerview(["c"] * len(values), values))
    assert s[0]["type"] == "boxplot" and s[0]["data"] == [auto_round(five, 4).tolist()]
    if outliers:
        assert s[1]["name"] == "Outlier" and s[1]["data"] == [[v, 0] for v in outliers]
    else:
        assert len(s) == 1


def test_value_at_a_whisker_end_is_not_an_outlier():
    # Q1 = 2, Q3 = 4, fence 7: a 7 ends the whisker and is no outlier, a 7.5 is
    assert series_of(whiskerview([0] * 5, [1, 2, 3, 4, 7]))[1:] == []
    assert series_of(whiskerview([0] * 5, [1, 2, 3, 4, 7.5]))[1]["data"] == [[7.5, 0]]


@pytest.mark.parametrize("orient, point", [("horizontal", [100, 0]), ("vertical", [0, 100]), ("v", [0, 100])])
def test_outlier_point_order_follows_orient(orient, point):
    fig = whiskerview(["a"] * 5, [1, 2, 3, 4, 100], orient=orient)
    assert series_of(fig)[1]["data"] == [point]
    opt = fig.render()
    category_axis = opt["yAxis"][0] if orient == "horizontal" else opt["xAxis"][0]
    assert category_axis["type"] == "category" and category_axis["data"] == ["a"]


@pytest.mark.parametrize("x, categories", [
    (["b", "a", "b"], ["a", "b"]),
    ([3, 1, 3], [1.0, 3.0]),
    ([0.12341, 0.12344, 1], [0.1234, 1.0]),
    (["1", "2", "1"], [1.0, 2.0]),
])
def test_categories_sorted_and_rounded(x, categories):
    fig = whiskerview(x, [1.0, 2.0, 3.0])
    assert fig.render()["yAxis"][0]["data"] == categories


def test_values_only_form_one_category():
    s = series_of(whiskerview([5, 1, 3]))
    assert s[0]["data"] == [[1.0, 2.0, 3.0, 4.0, 5.0]] and len(s) == 1


def test_limits_reach_the_last_boxs_fences(monkeypatch):
    seen = []
    real = module.auto_lim
    monkeypatch.setattr(module, "auto_lim", lambda v: seen.append(list(v)) or real(v))
    whiskerview(["A", "A", "B", "B"], [0, 1, 0, 10])
    assert seen == [[-5.0, 15.0]]


def test_against_numpy_on_random_cells():
    rng = np.random.default_rng(3)
    n = 6000
    labels = rng.choice(["p", "q", "r"], size=n)
    cats = rng.integers(0, 20, size=n)
    y = rng.standard_t(3, size=n)
    fig = whiskerview(cats, y, label=labels, orient="vertical")
    s = series_of(fig)
    boxes = [b for b in s if b["type"] == "boxplot"]
    marks = {b["name"]: b for b in s if b["type"] == "pictorialBar"}
    order = [lab for lab in dict.fromkeys(labels)]
    assert [b["name"] for b in boxes] == order
    for b in boxes:
        expected_points = []
        for i in range(20):
            cell = y[(labels == b["name"]) & (cats == i)]
            five = five_by_hand(cell)
            assert b["data"][i] == auto_round(five, 4).tolist()
            expected_points += [[i, v] for v in cell if v < five[0] or v > five[4]]
        assert marks[b["name"]]["data"] == expected_points


def test_label_mode_series_gaps_and_palettes():
    x = ["a", "a", "b"]
    s = series_of(whiskerview(x, [1, 2, 3], label=["m", "f", "m"]))
    assert [b["name"] for b in s] == ["m", "f"]
    assert s[1]["data"] == [[2.0] * 5, [0, 0, 0, 0, 0]]
    assert s[0]["itemStyle"] == {"color": DEFAULT_QUALITATIVE_PALETTE[0], "borderColor": DEFAULT_OPACITY_PALETTE[0]}
    # series order: box 0, marks 0, box 1, box 2, marks 2
    y = [1, 2, 3, 4, 100] * 3
    lab = ["u"] * 5 + ["v"] * 4 + ["v"] + ["w"] * 5
    y[9] = 4
    s = series_of(whiskerview(["c"] * 15, y, label=lab))
    assert [(b["type"], b["name"]) for b in s] == [("boxplot", "u"), ("pictorialBar", "u"), ("boxplot", "v"),
                                                   ("boxplot", "w"), ("pictorialBar", "w")]
    assert s[1]["barGap"] == "33.333333333333336%" and s[1]["symbolPosition"] == "end" and s[1]["symbolSize"] == 8
    assert series_of(whiskerview(["c"] * 15, y, label=lab, outliers=False)) == [b for b in s if b["type"] == "boxplot"]
    assert series_of(whiskerview(["c"] * 5, [1, 2, 3, 4, 100], label="g"))[1]["barGap"] == "100.0%"


def test_more_labels_than_colours_wrap_without_touching_the_palette():
    k = len(DEFAULT_QUALITATIVE_PALETTE)
    before = list(DEFAULT_QUALITATIVE_PALETTE)
    s = series_of(whiskerview(["c"] * (k + 1), np.arange(k + 1.0), label=[f"l{i}" for i in range(k + 1)]))
    assert s[k]["itemStyle"]["color"] == DEFAULT_QUALITATIVE_PALETTE[0]
    assert list(DEFAULT_QUALITATIVE_PALETTE) == before


@pytest.mark.parametrize("call, exc, message", [
    (lambda: whiskerview([1], [1], orient=None), TypeError, "Argument 'orient' has incorrect type (expected str, got NoneType)"),
    (lambda: whiskerview(None), TypeError, "Argument 'x' must be an array of values or categories, not None"),
    (lambda: whiskerview([1], [1], None, "h", True, 6), TypeError, "takes"),
    (lambda: whiskerview([], []), ValueError, "whiskerview: argument 'x' holds no value to draw"),
    (lambda: whiskerview([], [], label=[]), ZeroDivisionError, "division by zero"),
])
def test_errors(call, exc, message):
    with pytest.raises(exc, match=message.replace("(", r"\(").replace(")", r"\)")):
        call()


def test_signature():
    assert whiskerview.__annotations__ == {"orient": "str", "outliers": "bool"}
    assert whiskerview.__defaults__ == (None, None, "horizontal", True)


def test_box_charts_draw(browser):
    rng = np.random.default_rng(0)
    x = rng.choice(["a", "b", "c"], size=300)
    y = rng.standard_t(2, size=300)
    lab = rng.choice(["m", "f"], size=300)
    options = [whiskerview(x, y, orient=o).render() for o in ("horizontal", "vertical")]
    options += [whiskerview(x, y, label=lab, orient=o).render() for o in ("horizontal", "vertical")]
    browser.assert_draws(*options)
