"""The charts of the validation tests draw in a browser."""
import pytest

from veltora.factsheet.compare.robustness import CompareRobustness
from veltora.factsheet.diagnose.accuracy import AccuracyTable
from veltora.factsheet.diagnose.fairness import FairnessTest
from veltora.factsheet.diagnose.resilience import ResilienceTest
from veltora.factsheet.diagnose.residual_fi import ResidualFeatureImportance
from veltora.factsheet.diagnose.robustness import RobustnessTest
from veltora.factsheet.utils import SlicingTestBase


def test_every_chart_draws(browser, credit, credit_models, regression, regression_models):
    import numpy as np

    fair = FairnessTest(credit, credit_models[0]).run(group_config={"Gender": {"feature": "Gender", "protected": 1, "reference": 0}})
    options = [
        AccuracyTable(credit, credit_models[0]).run().options,
        fair.options["fairness"],
        fair.options["distance"],
        ResilienceTest(regression, regression_models[0]).run().options,
        RobustnessTest(regression, regression_models[0]).run(n_repeats=2).options,
        ResidualFeatureImportance(regression, regression_models[0]).run().options,
        CompareRobustness(credit, credit_models).run(n_repeats=2).options,
        SlicingTestBase(regression, regression_models)._visualize_1D_numerical_multi(
            scores={"XGB": np.array([1.0, 2.0, np.nan]), "Tree": np.array([1.5, 2.5, 3.0])}, ticks=np.array([0.1, 0.2, 0.3]),
            counts=np.array([5, 9, 2]), labels={"XGB": np.array(["XGB"] * 3), "Tree": np.array(["Tree"] * 3)}, threshold=2.0,
            feature_name="x1", name="Slices", metric="MSE"),
    ]
    browser.assert_draws(*options)


def test_slicing_chart_axes_clear_their_labels_and_show_the_threshold(regression, regression_models):
    import numpy as np

    ticks = np.array([0.000123456, 1234.5678, 98765.4321])
    chart = SlicingTestBase(regression, regression_models)._visualize_1D_numerical_multi(
        scores={"XGB": np.array([1.0, 2.0, np.nan])}, ticks=ticks, counts=np.array([5, 9, 2]),
        labels={"XGB": np.array(["XGB"] * 3)}, threshold=7.5, feature_name="x1", name="Slices", metric="MSE")
    (x,) = chart["xAxis"]
    longest = max(len(t) for t in x["data"])
    assert x["axisLabel"]["rotate"] == 30 and x["nameGap"] >= 0.5 * 7 * longest + 12
    scores, counts = chart["yAxis"]
    assert scores["min"] <= 1.0 and scores["max"] >= 7.5  # the threshold line is in view
    assert counts["min"] == 0 and counts["max"] >= 9  # count bars from 0


def test_each_accuracy_comparison_names_its_metric(credit, credit_models):
    from veltora.factsheet.compare.accuracy import CompareAccuracyTable

    options = CompareAccuracyTable(credit, credit_models).run(metric=["AUC", "ACC"]).options
    assert {name: chart["title"]["subtext"] for name, chart in options.items()} == {"AUC": "AUC", "ACC": "ACC"}
    assert all(chart["title"]["text"] == "Accuracy Comparison" for chart in options.values())


@pytest.mark.parametrize("threshold", [0.8, 3.0, None])
def test_fairness_bars_start_at_zero_with_the_threshold_in_view(credit, credit_models, threshold):
    config = {"Gender": {"feature": "Gender", "protected": 1, "reference": 0}}
    chart = FairnessTest(credit, credit_models[0]).run(group_config=config, threshold=threshold).options["fairness"]
    (axis,) = chart["yAxis"]
    values = [v for v in chart["series"][0]["data"] if v is not None]
    assert axis["min"] <= 0 and axis["max"] >= max(values + [threshold or 0])
    assert axis["scale"] is False
