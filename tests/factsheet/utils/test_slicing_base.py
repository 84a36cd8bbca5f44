import numpy as np
import pytest

from veltora.factsheet.utils import SlicingTestBase


def chart(kind, threshold):
    t = SlicingTestBase("data", ["m1", "m2"])
    method = t._visualize_1D_numerical_multi if kind == "numerical" else t._visualize_1D_categorical_multi
    ticks = np.array([0.5, 1.25, 2.0]) if kind == "numerical" else np.array(["a", "b", "c"]).astype(str)
    return method(scores={"m1": np.array([0.7, np.nan, 0.9]), "m2": np.array([0.6, 0.65, 0.8])}, ticks=ticks,
                  counts=np.array([10, 0, 25]), labels={"m1": np.array(["m1"] * 3), "m2": np.array(["m2"] * 3)},
                  threshold=threshold, feature_name="x1", name="Cohort Comparison", metric="AUC")


@pytest.mark.parametrize("kind", ["numerical", "categorical"])
@pytest.mark.parametrize("threshold", [None, 0.75, 0])
def test_counts_as_bars_scores_as_lines(kind, threshold):
    c = chart(kind, threshold)
    assert "chart_id" in c and c["title"]["text"] == "Cohort Comparison"
    assert c["xAxis"][0]["name"] == "x1" and c["yAxis"][0]["name"] == "AUC"
    assert c["xAxis"][0]["data"] == (["0.5", "1.25", "2"] if kind == "numerical" else ["a", "b", "c"])
    bars, *lines = c["series"]
    assert (bars["type"], bars["data"], bars["yAxisIndex"]) == ("bar", [10.0, 0.0, 25.0], 1)
    assert [(s["type"], s["name"]) for s in lines] == [("line", "m1"), ("line", "m2")]
    assert lines[0]["data"] == [0.7, None, 0.9]  # a missing score is a gap
    if threshold is None:
        assert all("markLine" not in s for s in c["series"])
    else:
        line = lines[0]["markLine"]
        assert line["data"][0]["yAxis"] == threshold and line["lineStyle"] == {"type": "dashed", "color": "red"}
