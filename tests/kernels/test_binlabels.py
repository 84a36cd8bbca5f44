"""The bin labels of the slicing tests: each printed interval holds exactly the rows its bin counts, inner edges as
the shortest number between their neighbouring values, end edges at the farthest value counted."""
import numpy as np
import pytest

from veltora_tests.binlabelmod import labels

YEARS = list(range(1935, 1955))


@pytest.mark.parametrize("edges,values,expected", [
    # integer years: inner edges between two years print the upper one
    ([1935, 1941.333, 1947.667, 1954], YEARS, ["[1935, 1942)", "[1942, 1948)", "[1948, 1954]"]),
    ([1935, 1936.9, 1938.8, 1954], YEARS, ["[1935, 1937)", "[1937, 1939)", "[1939, 1954]"]),
    ([1943, 1949, 1954.4, 1960], list(range(1943, 1961)), ["[1943, 1949)", "[1949, 1955)", "[1955, 1960]"]),
    ([1935, 1948, 1948.4, 1954], YEARS, ["[1935, 1948)", "[1948, 1949)", "[1949, 1954]"]),
    # the shortest number between the neighbours, the nearest to the edge among equally short ones
    ([0, 0.1 + 0.2, 1], [0, 0.25, 0.3, 0.35, 1], ["[0, 0.31)", "[0.31, 1]"]),
    ([0, 437.2, 1000], [0, 1000], ["[0, 400)", "[400, 1000]"]),
    ([-0.3, -0.05, 0.2], [-0.3, 0.2], ["[-0.3, 0)", "[0, 0.2]"]),
    ([-3.3, -1.27, 0.5], [-3.3, -2.2, -1.3, -1.2, 0.4], ["[-3.3, -1.2)", "[-1.2, 0.5]"]),
    ([9990.1, 9990.16, 9990.3], [9990.1, 9990.2, 9990.3], ["[9990.1, 9990.2)", "[9990.2, 9990.3]"]),
    ([-1, 1e-7, 2e20, 1e21], [-1, 0, 0.3, 1e21], ["[-1, 0.1)", "[0.1, 2e+20)", "[2e+20, 1e+21]"]),
    ([0, 0.4, 1.5, 2], [0, 1, 2], ["[0, 1)", "[1, 2)", "[2, 2]"]),  # 1 is shorter than 0.4
    ([1.7e9 + 100, 1.7e9 + 150, 1.7e9 + 200], [1.7e9 + 100, 1.7e9 + 149, 1.7e9 + 151, 1.7e9 + 200],
     ["[1700000100, 1700000150)", "[1700000150, 1700000200]"]),
    # rows beyond the end edges: the farthest value counted, rounded outward to a short number near it
    ([36, 45.5, 55], [18, 20, 30, 36, 40, 45, 46, 50, 55, 60, 90], ["[18, 46)", "[46, 90]"]),
    ([0.2, 0.5, 0.8], [0.0012345, 0.1, 0.3, 0.55, 0.7, 0.81, 0.99876], ["[0.001, 0.5)", "[0.5, 0.999]"]),
    ([2.1, 3, 3.92], [2.0567, 2.5, 3.1, 3.92, 4.0], ["[2.056, 3)", "[3, 4]"]),
    ([0, 1], [-np.inf, 0.5, np.inf], ["[-inf, inf]"]),
    # no row beyond an end edge: the edge; no value on one side of an edge: printed near it
    ([0.47, 0.6, 1], [0.9, 0.95], ["[0.47, 0.6)", "[0.6, 1]"]),
    ([0, 12, 30], [25, 26, 28], ["[0, 12)", "[12, 30]"]),
    ([0, 10, 20.013, 30], [25, 26, 28], ["[0, 10)", "[10, 20)", "[20, 30]"]),
    ([0, 0.5, 1], [], ["[0, 0.5)", "[0.5, 1]"]),
    ([5, 5], [5, 5, 5], ["[5, 5]"]),
])
def test_printed_edges(edges, values, expected):
    assert labels([float(e) for e in edges], [float(v) for v in values]) == expected


def held(label, x):
    """The values that the printed interval holds, as a reader applies it."""
    low, high = (float(t) for t in label[1:-1].split(", "))
    return (x >= low) & ((x <= high) if label.endswith("]") else (x < high))


_rng = np.random.default_rng(11)
DATA = {  # values and edges: some from the values, some beyond them, some between two values
    "integers": (_rng.integers(1930, 1990, 300), [1941.5, 1950.2, 1950.7, 1963, 1971.9, 1980]),
    "uniform fractions": (_rng.uniform(0, 1, 500), [0.2, 0.35, 0.5, 0.8]),
    "fractions to 2 decimals": (np.round(_rng.uniform(0, 1, 500), 2), [0.1, 0.333, 0.5, 0.505, 0.9]),
    "small integers": (_rng.integers(-3, 4, 300), np.linspace(-3, 3, 16)),
    "around zero": (_rng.normal(0, 1e-3, 400), [-1e-3, -1e-6, 0, 2e-4, 7e-4]),
    "large, close together": (1e12 + _rng.integers(0, 50, 200), [1e12 + 3.3, 1e12 + 17, 1e12 + 40.01]),
    "heavy tail": (_rng.lognormal(3, 2, 600), [1, 10, 100, 1000]),
    "narrower than the data": (_rng.uniform(-50, 150, 400), [36, 45.5, 55]),
}


@pytest.mark.parametrize("values,edges", DATA.values(), ids=DATA.keys())
def test_every_label_holds_the_rows_its_bin_counts_in_order(values, edges):
    x = np.asarray(values, dtype=float)
    edges = np.asarray(edges, dtype=float)
    counted = np.digitize(x, edges[1:-1])
    printed = labels(edges.tolist(), x.tolist())
    kept = [k for k in range(len(edges) - 1) if (counted == k).any()]
    for k in kept:
        assert held(printed[k], x).sum() == (counted == k).sum(), printed[k]
    if np.all(x == np.round(x)):  # integer data print integer edges
        assert all(float(t).is_integer() for k in kept for t in printed[k][1:-1].split(", ")), printed
    lows = [float(printed[k][1:].split(",")[0]) for k in kept]
    assert lows == sorted(set(lows))  # distinct and ordered
    ends = float(printed[kept[0]][1:].split(",")[0]), float(printed[kept[-1]][:-1].split(", ")[1])
    reach = (max(x.max(), edges[-1]) - min(x.min(), edges[0])) * (1e-3 + 1e-12)
    assert min(x.min(), edges[0]) - reach <= ends[0] <= x.min()  # the farthest value counted, rounded outward
    assert x.max() <= ends[1] <= max(x.max(), edges[-1]) + reach
