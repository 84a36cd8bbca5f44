"""Chart utilities and palettes: input normalisation, axis limits, display rounding."""
import numpy as np
import pandas as pd
import pytest

from veltora.plotvane.plot import config
from veltora.plotvane.plot.utils import auto_lim, auto_round, auto_round_num, check_input


def test_check_input_normalises_each_item():
    x, y, label, none = check_input([[1, 2, 3], pd.Series([0.5, 1.5, 2.5]), pd.Series(["a", "b", "a"]), None])
    assert x.dtype == np.int64 and y.dtype == np.float64 and none is None
    assert label.dtype.type is np.str_ and label.tolist() == ["a", "b", "a"]
    mixed = check_input([np.array(["a", None], dtype=object)])
    assert mixed.dtype == object
    assert check_input([5]).tolist() == [5]
    matrix = [[1.0, 2.0], [3.0, 4.0]]
    assert check_input([matrix]).shape == (2, 2)           # one item comes back as itself
    assert check_input([[], None])[0].shape == (0,)


@pytest.mark.parametrize("items, error, message", [
    ([[1, 2], None, [1, 2, 3]], ValueError, r"differ in length \(item 0: 2, item 2: 3\)"),
    ("not a list", TypeError, "list of inputs"), (None, TypeError, "list of inputs"),
])
def test_check_input_refuses(items, error, message):
    with pytest.raises(error, match=message):
        check_input(items)


@pytest.mark.parametrize("values, kwargs, expected", [
    ([0, 10], {}, (-0.5, 10.5)),
    ([1, 2, 3], {"from_zero": True}, (0.0, 3.15)),
    ([-3, -1], {"from_zero": True}, (-3.15, 0.0)),
    ([-2, 2], {"from_zero": True}, (-2.2, 2.2)),
    ([0.123456, 0.2], {"round_num": 4}, (0.1196, 0.2039)),
    ([5, 5], {}, (4.5, 5.5)),
    ([0], {}, (-0.5, 0.5)),
    ([], {}, (0.0, 1.0)),
    ([np.nan, np.inf], {}, (0.0, 1.0)),
])
def test_auto_lim(values, kwargs, expected):
    result = auto_lim(np.array(values, dtype=float), **kwargs)
    assert type(result) is tuple and all(type(v) is float for v in result)
    assert result == pytest.approx(expected)


@pytest.mark.parametrize("values", [
    np.array(["1.5", "10", "3"]),                              # numbers written as text
    np.array(["1.5", "name", "10", "3", "nan"], dtype=object), # names and NaN are skipped
    [1.5, None, 10, 3, float("nan")],
    np.array([1.5, 10, 3]),
])
def test_auto_lim_reads_text_and_skips_what_is_not_a_number(values):
    assert auto_lim(values) == auto_lim(np.array([1.5, 10.0, 3.0]))


def test_auto_lim_contains_the_data():
    rng = np.random.default_rng(3)
    for scale in (1e-6, 1e-2, 1, 1e3, 1e7):
        values = rng.normal(size=50) * scale + scale
        lo, hi = auto_lim(values)
        assert lo < values.min() and hi > values.max()
        lo, hi = auto_lim(values, from_zero=True)
        assert lo <= min(0, values.min()) and hi >= max(0, values.max())


def test_auto_round_against_numpy():
    values = np.array([0.0, 1.23456789, -12.3456789, 123456.789012, np.nan, np.inf])
    expected = np.round(values, 4)
    assert np.array_equal(auto_round(values, 4), expected, equal_nan=True)
    small = np.array([1.234567e-6, -9.87654e-3])
    assert auto_round(small, 4).tolist() == [1.235e-06, -0.009877]     # four significant digits survive
    assert auto_round(np.linspace(0, 1, 11), 2).tolist() == np.round(np.linspace(0, 1, 11), 2).tolist()
    grid = np.arange(6.0).reshape(2, 3)
    assert auto_round(grid, 4).shape == (2, 3)


@pytest.mark.parametrize("values, decimals", [
    ([1, 2, 3], 0), ([0.5, 1.25], 2), ([[0, 1, 0.125]], 3), ([], 0), ([np.nan], 0),
    ([0.1234567891, 0.9], 3), ([1000.123456789, 5000.987654321], 0), ([1e-5 * np.pi, 2e-5 * np.pi], 6),
])
def test_auto_round_num(values, decimals):
    assert auto_round_num(np.array(values, dtype=float)) == decimals


def test_palettes():
    for palette in (config.DEFAULT_QUALITATIVE_PALETTE, config.DEFAULT_OPACITY_PALETTE,
                    config.DEFAULT_SQUENCIAL_PALETTE):
        assert isinstance(palette, list) and len(palette) >= 8 and all(isinstance(c, str) for c in palette)
    assert len(config.DEFAULT_OPACITY_PALETTE) == len(config.DEFAULT_QUALITATIVE_PALETTE)
