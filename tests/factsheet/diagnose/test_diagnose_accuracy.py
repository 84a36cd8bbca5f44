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


def _relabelled_with_lightgbm(credit):
    """The credit data with labels 3 / 7, and a LightGBM classifier fitted on it."""
    from veltora.models.wrappers.builtin.lightgbm import VelLGBMClassifier

    target = credit.target_feature_name
    ds = credit.__class__(name="relabelled")
    ds.load_dataframe(credit.data.assign(**{target: np.where(credit.data[target] == 1, 7, 3)}), target=target)
    ds.set_random_split(test_ratio=0.2, random_state=0)
    X, y, _ = ds.get_X_y_data(dataset="train")
    return ds, VelLGBMClassifier(name="LGBM", n_estimators=20, max_depth=3, verbose=-1, n_jobs=2).fit(X, y)


@pytest.mark.parametrize("which", ["xgboost", "lightgbm"])
def test_thresholding_classifiers_are_called_once_per_split(credit, credit_models, which, monkeypatch):
    ds, model = (credit, credit_models[0]) if which == "xgboost" else _relabelled_with_lightgbm(credit)
    want = AccuracyTable(ds, model).run().value
    calls = []
    est = model.estimator
    for name in ("predict", "predict_proba"):
        fn = getattr(est, name)
        monkeypatch.setattr(est, name, lambda *a, _fn=fn, _name=name, **k: calls.append(_name) or _fn(*a, **k))
    got = AccuracyTable(ds, model).run().value
    assert calls == ["predict_proba", "predict_proba"]
    assert got == want
    for split in ("train", "test"):  # and the labels are those predict gives
        X, y, _ = ds.get_X_y_data(dataset=split)
        assert got["ACC"][split] == pytest.approx(metrics.accuracy_score(y, model.predict(X)), abs=1e-12)
        assert got["F1"][split] == pytest.approx(metrics.f1_score(y, model.predict(X), pos_label=model.classes_[1]), abs=1e-12)


def test_a_subclass_with_its_own_predict_is_asked_for_its_labels(credit, credit_models):
    base = credit_models[0]

    class Flipped(type(base)):
        def predict(self, X):
            return 1 - super().predict(X)

    model = Flipped(name="Flipped", n_estimators=5, max_depth=2, n_jobs=1)
    model.fit(*credit.get_X_y_data(dataset="train")[:2])
    X, y, _ = credit.get_X_y_data(dataset="test")
    res = AccuracyTable(credit, model).run(metric="ACC")
    assert res.value["ACC"]["test"] == pytest.approx(metrics.accuracy_score(y, model.predict(X)))
