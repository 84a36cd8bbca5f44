"""Word cloud: the caller's items made float-weighted and coloured in place, series options, checks, drawing."""
import importlib
import inspect
import json

import numpy as np
import pytest

from veltora import plotvane

lexibloom = plotvane.lexibloom
module = importlib.import_module("veltora.plotvane.plot.plots.lexibloom")


def words():
    return [{"name": "alpha", "value": 3}, {"name": "beta", "value": "2.5", "textStyle": {"fontWeight": "bold"}},
            {"name": "gamma", "value": 1.25}]


@pytest.mark.parametrize("color, styles", [
    (None, [None, {"fontWeight": "bold"}, None]),
    (["red", "green", "blue", "unused"], [{"color": "red"}, {"color": "green"}, {"color": "blue"}]),
])
def test_items_are_updated_in_place(color, styles):
    data = words()
    third = data[2]["value"]
    fig = lexibloom(data, color=color)
    got = fig.series[0].data
    assert len(got) == 3 and all(g is d for g, d in zip(got, data))
    assert [d["value"] for d in data] == [3.0, 2.5, 1.25]
    assert all(type(d["value"]) is float for d in data) and data[2]["value"] is third
    assert [d.get("textStyle") for d in data] == styles
    json.dumps(fig.render(), allow_nan=False)


def test_any_iterable_is_walked_once():
    gen = ({"name": w, "value": k} for k, w in enumerate(["a", "b", "c"], 1))
    fig = lexibloom(gen, color=["#111", "#222", "#333"])
    assert [d["value"] for d in fig.series[0].data] == [1.0, 2.0, 3.0]
    assert list(gen) == []
    assert lexibloom([]).series[0].data == []


def test_series_options(monkeypatch):
    calls = []
    real = module.Lexistrand
    monkeypatch.setattr(module, "Lexistrand", lambda **kw: calls.append(kw) or real(**kw))
    size = [10, 40]
    lexibloom(words(), shape="diamond", sizeRange=size, top="1%")
    lexibloom(words())
    first, second = calls
    assert list(first) == ["data", "top", "left", "bottom", "right", "shape", "sizeRange", "emphasis"]
    assert (first["shape"], first["top"], first["left"]) == ("diamond", "1%", "5%")
    assert first["sizeRange"] is size
    assert second["sizeRange"] is inspect.signature(lexibloom).parameters["sizeRange"].default
    assert first["emphasis"] == {"focus": "self", "textStyle": {"textShadowBlur": 10, "textShadowColor": "#333"}}


@pytest.mark.parametrize("kwargs, name, expected, got", [
    ({"color": ("red",)}, "color", "list", "tuple"),
    ({"shape": None}, "shape", "str", "NoneType"),
    ({"sizeRange": (20, 80)}, "sizeRange", "list", "tuple"),
    ({"sizeRange": None}, "sizeRange", "list", "NoneType"),
    ({"color": np.array(["red"]), "shape": None}, "color", "list", "numpy.ndarray"),
])
def test_argument_types_are_checked_before_any_item_changes(kwargs, name, expected, got):
    data = words()
    with pytest.raises(TypeError, match=rf"Argument '{name}' has incorrect type \(expected {expected}, got {got}\)"):
        lexibloom(data, **kwargs)
    assert data == words()


def test_word_cloud_draws(browser):
    rng = np.random.default_rng(0)
    data = [{"name": f"word{k}", "value": float(v)} for k, v in enumerate(rng.integers(1, 100, 40))]
    browser.assert_draws(lexibloom(data).render(),
                         lexibloom([dict(d) for d in data], color=["#c23531"] * 40, shape="diamond").render())
