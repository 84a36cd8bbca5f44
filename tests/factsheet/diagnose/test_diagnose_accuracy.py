import numpy as np
import pytest
from sklearn import metrics

from veltora.factsheet.diagnose.accuracy import AccuracyTable

REFERENCE = {
    "MSE": lambda y, m, X: metrics.mean_squared_error(y, m.predict(X)),
    "MAE": lambda y, m, X: metrics.mean_absolute_error(y, m.predict(X)),
    "R2": lambda y, m, X: metrics.r2_score(y, m.predict(X)),
    "AUC": lambda y, m, X: metrics.roc_auc_score(y, m.predict_proba(X)[:, 1]),
    "ACC": lambda y, m, X: metrics.accuracy_score(y, m.predict(X)),
    "F1": lambda y, m, X: metrics.f1_score(y, m.predict(X)),
    "LogLoss": lambda y, m, X: metrics.log_loss(y, m.predict_proba(X)[:, 1]),
    "Brier": lambda y, m, X: metrics.brier_score_loss(y, m.predict_proba(X)[:, 1]),
}


def test_default_metrics_equal_sklearn_on_both_splits(task_case):
    ds, models = task_case
    expected_metrics = ["MSE", "MAE", "R2"] if ds.task_type == "regression" else ["AUC", "ACC", "F1", "LogLoss", "Brier"]
    for model in models:
        res = AccuracyTable(ds, model).run()
        assert (res.key, res.data, res.model) == ("diagnose_accuracy_table", ds.name, model.name)
        assert res.inputs == {"metric": None, "test_dataset": "test", "train_dataset": "train"}
        assert list(res.value) == expected_metrics
        assert res.table.index.tolist() == expected_metrics and res.table.columns.tolist() == ["train", "test"]
        for split in ("train", "test"):
            X, y, _ = ds.get_X_y_data(dataset=split)
            for metric in expected_metrics:
                want = REFERENCE[metric](y, model, X)
                assert res.value[metric][split] == pytest.approx(want, rel=1e-6), (metric, split)
                assert res.table.loc[metric, split] == res.value[metric][split]
        assert "chart_id" in res.options and len(res.options["series"]) == 2


@pytest.mark.parametrize("metric,names", [("AUC", ["AUC"]), (["ACC", "AUC"], ["ACC", "AUC"]), (("F1",), ["F1"])])
def test_metric_choice_and_one_split(credit, credit_models, metric, names):
    res = AccuracyTable(credit, credit_models[1]).run(train_dataset="test", test_dataset="test", metric=metric)
    assert list(res.value) == names and res.inputs["metric"] is metric
    assert res.table.columns.tolist() == ["test"] and all(list(v) == ["test"] for v in res.value.values())
    assert len(res.options["series"]) == 1


@pytest.mark.parametrize("kwargs,error,message", [
    (dict(train_dataset=None), TypeError, r"Argument 'train_dataset' has incorrect type \(expected str, got NoneType\)"),
    (dict(test_dataset=1), TypeError, r"Argument 'test_dataset' has incorrect type \(expected str, got int\)"),
    (dict(metric="MSE"), ValueError, "Unknown classification metric 'MSE'"),
    (dict(metric=[]), ValueError, "metric is empty"),
])
def test_bad_input(credit, credit_models, kwargs, error, message):
    with pytest.raises(error, match=message):
        AccuracyTable(credit, credit_models[0]).run(**kwargs)


def test_refusals_before_any_data_or_model(untouchable, credit):
    with pytest.raises(ValueError, match="Unknown task type 'ranking'"):
        AccuracyTable(untouchable("ranking"), untouchable()).run()

    class Multi:
        name = "multi"

        def predict_proba(self, X):
            return np.full((len(X), 3), 1 / 3)

    with pytest.raises(ValueError, match="binary classification: predict_proba returned"):
        AccuracyTable(credit, Multi()).run(metric="AUC")
