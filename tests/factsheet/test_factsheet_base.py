import pytest

from veltora.factsheet.base import TestBase as Base
from veltora.factsheet.diagnose.accuracy import AccuracyTable
from veltora.factsheet.diagnose.resilience import ResilienceTest
from veltora.factsheet.utils import SlicingTestBase


def test_keeps_dataset_and_model_unchanged():
    models = [object(), object()]
    dataset = object()
    t = Base(dataset, models)
    assert t.dataset is dataset and t.model is models
    assert (Base.REGRESSION_METRIC_DEFAULT, Base.CLASSIFICATION_METRIC_DEFAULT) == ("MSE", "AUC")
    assert issubclass(SlicingTestBase, Base) and issubclass(AccuracyTable, Base)


def test_python_subclass_calls_the_base_by_position():
    class Mine(Base):
        def __init__(self, dataset, model):
            super().__init__(dataset, model)
            self.key = "mine"

    t = Mine("data", "model")
    assert (t.dataset, t.model, t.key) == ("data", "model", "mine")


def test_metric_default_is_read_through_the_instance(regression, regression_models):
    class MAEResilience(ResilienceTest):
        REGRESSION_METRIC_DEFAULT = "MAE"

    res = MAEResilience(regression, regression_models[0]).run()
    assert res.inputs["metric"] is None
    assert list(res.table.columns) == ["MAE", "Size"]

    class Broken(ResilienceTest):
        REGRESSION_METRIC_DEFAULT = 3

    with pytest.raises(TypeError, match="Expected unicode, got int"):
        Broken(regression, regression_models[0]).run()


class Spy:
    """A data set that records every data read, forwarding everything to the real one."""

    def __init__(self, ds):
        self.__dict__["_ds"], self.__dict__["reads"] = ds, []

    def __getattr__(self, name):
        if name in ("get_X_y_data", "get_data", "get_protected_data"):
            self.reads.append(name)
        return getattr(self._ds, name)


def _runs():
    from veltora.factsheet.diagnose.accuracy import AccuracyTable
    from veltora.factsheet.diagnose.cohortscore import Cohortscore
    from veltora.factsheet.diagnose.reliability import ReliabilityTest
    from veltora.factsheet.diagnose.residual import ResidualAnalysis
    from veltora.factsheet.diagnose.robustness import RobustnessTest
    from veltora.factsheet.explain.pdp import PDPExplainer
    from veltora.factsheet.explain.pfi import PFIExplainer

    return {
        "accuracy": lambda ds, m: AccuracyTable(ds, m).run(),
        "robustness": lambda ds, m: RobustnessTest(ds, m).run(),
        "reliability": lambda ds, m: ReliabilityTest(ds, m).run(),
        "residual": lambda ds, m: ResidualAnalysis(ds, m).run(features=ds.feature_names[0]),
        "cohortscore": lambda ds, m: Cohortscore(ds, m).run(features=ds.feature_names[0]),
        "pdp": lambda ds, m: PDPExplainer(ds, m).run(features=ds.feature_names[0]),
        "pfi": lambda ds, m: PFIExplainer(ds, m).run(),
    }


@pytest.mark.parametrize("test", sorted(_runs()))
def test_the_model_is_checked_before_any_data_is_read(test, credit):
    from veltora.models.wrappers.builtin.xgboost import VelXGBClassifier, VelXGBRegressor

    X, y, _ = credit.get_X_y_data(dataset="train")
    regressor = VelXGBRegressor(name="xgb", n_estimators=5).fit(X, y)
    for model, message in ((VelXGBClassifier(name="xgb"), "model 'xgb' is not fitted"),
                           (regressor, "model 'xgb' is a regressor; data set 'SimuCredit' is a classification task")):
        spy = Spy(credit)
        with pytest.raises(ValueError, match=message):
            _runs()[test](spy, model)
        assert spy.reads == []


@pytest.fixture(scope="module")
def small_regression():
    import numpy as np
    import pandas as pd

    from veltora.data.tablehold import Tablehold
    from veltora.models.wrappers.builtin.decision_tree import VelDecisionTreeRegressor

    rng = np.random.default_rng(2)
    frame = pd.DataFrame({"x1": rng.normal(size=120), "x2": rng.normal(size=120)})
    frame["y"] = frame.x1 - frame.x2 + rng.normal(size=120)
    ds = Tablehold(name="small")
    ds.load_dataframe(frame, target="y")
    X, y, _ = ds.get_X_y_data(dataset="train")
    return ds, VelDecisionTreeRegressor(name="tree", max_depth=3).fit(X, y)


@pytest.mark.parametrize("test, split", [(t, "test") for t in sorted(_runs())] + [("accuracy", "train")])
def test_a_split_without_active_rows_is_named(small_regression, test, split):
    ds, model = small_regression
    rows = ds.data.index[ds.test_idx if split == "test" else ds.train_idx]
    getattr(ds, f"set_inactive_sample_idx_{split}")(rows)  # every row of the split inactive
    try:
        with pytest.raises(ValueError, match=rf"^The {split} split has no active rows \(it is empty, or every row of it is "
                                             r"set inactive\): nothing to test on"):
            _runs()[test](ds, model)
    finally:
        getattr(ds, f"set_inactive_sample_idx_{split}")(None)
