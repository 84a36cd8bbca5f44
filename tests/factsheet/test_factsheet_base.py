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
