import numpy as np
import pytest
from sklearn import metrics

from veltora.factsheet.diagnose.robustness import RobustnessTest


class Recorder:
    """A model that records every matrix it is asked to predict."""

    def __init__(self, model):
        self.model, self.name, self.seen = model, "recorder", []

    def predict(self, X):
        self.seen.append(np.array(X, copy=True))
        return self.model.predict(X)


@pytest.mark.parametrize("method", ["normal", "quantile"])
def test_noise_zero_is_the_clean_score_and_runs_repeat(task_case, method):
    ds, models = task_case
    model = models[0]
    X, y, _ = ds.get_X_y_data(dataset="test")
    clean = (metrics.mean_squared_error(y, model.predict(X)) if ds.task_type == "regression"
             else metrics.roc_auc_score(y, model.predict_proba(X)[:, 1]))
    test = RobustnessTest(ds, model)
    res = test.run(perturb_method=method, noise_levels=[0, 0.3], n_repeats=3)
    assert res.value[0.0]["scores"] == pytest.approx([clean] * 3, rel=1e-9)
    assert res.value[0.0]["score"] == pytest.approx(clean, rel=1e-9)
    noisy = res.value[0.3]
    assert noisy["score"] == pytest.approx(np.mean(noisy["scores"])) and noisy["std"] == pytest.approx(np.std(noisy["scores"], ddof=1))
    assert len(set(noisy["scores"])) == 3
    again = test.run(perturb_method=method, noise_levels=[0, 0.3], n_repeats=3)
    assert again.value == res.value
    other = test.run(perturb_method=method, noise_levels=[0, 0.3], n_repeats=3, random_state=1)
    assert other.value[0.3]["scores"] != noisy["scores"]
    assert res.table.index.name == "Noise level" and res.table.index.tolist() == [0.0, 0.3]


class Shifted:
    """A regression model whose predictions sit `by` above the wrapped model's: a large score."""

    def __init__(self, model, by):
        self.model, self.by, self.name = model, by, "shifted"

    def predict(self, X):
        return self.model.predict(X) + self.by


@pytest.mark.parametrize("by", [57.8, 123.456, 1000.1])
def test_identical_repeat_scores_have_no_spread(regression, regression_models, by):
    value = RobustnessTest(regression, Shifted(regression_models[0], by)).run(noise_levels=0, n_repeats=3).value[0.0]
    assert len(set(value["scores"])) == 1 and value["std"] == 0.0 and value["score"] == value["scores"][0]


def test_repeat_spread_agrees_with_numpy_far_from_zero(regression, regression_models):
    value = RobustnessTest(regression, Shifted(regression_models[0], 1e4)).run(noise_levels=0.2, n_repeats=6).value[0.2]
    scores = value["scores"]
    assert np.std(scores, ddof=1) < 1e-4 * np.mean(scores)  # a small spread on a large score
    assert value["std"] == pytest.approx(np.std(scores, ddof=1), rel=1e-9)
    assert value["score"] == pytest.approx(np.mean(scores), rel=1e-15)


def test_what_each_perturbation_changes(regression, regression_models):
    X, y, _ = regression.get_X_y_data(dataset="test")
    names = regression.feature_names
    x1, x2, cat = names.index("x1"), names.index("x2"), names.index("cat")
    rec = Recorder(regression_models[1])
    RobustnessTest(regression, rec).run(perturb_features=["x1", "cat"], noise_levels=0.5, n_repeats=2)
    assert np.array_equal(rec.seen[0], X)  # the clean prediction first
    for Xp in rec.seen[1:]:
        untouched = [j for j in range(X.shape[1]) if j not in (x1, cat)]
        assert np.array_equal(Xp[:, untouched], X[:, untouched])
        assert np.std(Xp[:, x1] - X[:, x1]) == pytest.approx(0.5 * X[:, x1].std(), rel=0.1)
        assert set(Xp[:, cat]) <= set(X[:, cat])  # categories are resampled, never given noise
        assert 0.2 < np.mean(Xp[:, cat] != X[:, cat]) < 0.5  # half the values redrawn, a third of those the same
    rec.seen.clear()
    RobustnessTest(regression, rec).run(perturb_features="x2", perturb_method="quantile", noise_levels=1.0, n_repeats=1)
    moved = rec.seen[1][:, x2]
    assert moved.min() >= X[:, x2].min() and moved.max() <= X[:, x2].max() and not np.array_equal(moved, X[:, x2])


def test_threshold_line_and_inputs(regression, regression_models):
    res = RobustnessTest(regression, regression_models[0]).run(threshold=1, n_repeats=2, noise_levels=(0.1,))
    X, y, _ = regression.get_X_y_data(dataset="test")
    clean = metrics.mean_squared_error(y, regression_models[0].predict(X))
    assert res.options["series"][0]["markLine"]["data"][0]["yAxis"] == pytest.approx(2 * clean)  # MSE: 100% worse
    assert res.inputs == {"dataset": "test", "metric": None, "n_repeats": 2, "noise_levels": (0.1,), "perturb_features": None,
                          "perturb_method": "normal", "random_state": 0, "threshold": 1.0}
    assert res.table.loc[0.1, "Drop"] == pytest.approx((res.value[0.1]["score"] - clean) / clean)


@pytest.mark.parametrize("kwargs,error,message", [
    (dict(threshold="high"), TypeError, "real number"),
    (dict(n_repeats=True), TypeError, r"Argument 'n_repeats' has incorrect type \(expected int, got bool\)"),
    (dict(perturb_method=None), TypeError, r"Argument 'perturb_method' has incorrect type \(expected str, got NoneType\)"),
    (dict(random_state=np.int64(1)), TypeError, r"Argument 'random_state' has incorrect type"),
    (dict(perturb_features=["x1", "nope"]), ValueError, "Unknown feature 'nope'"),
    (dict(noise_levels=[0.1, -1]), ValueError, "noise level must be a finite number >= 0"),
    (dict(noise_levels=[]), ValueError, "noise_levels is empty"),
    (dict(perturb_method="uniform"), ValueError, "Unknown perturb_method 'uniform'"),
    (dict(n_repeats=0), ValueError, "n_repeats must be at least 1"),
    (dict(n_repeats=10**30), ValueError, "Argument 'n_repeats' is out of range"),
    (dict(random_state=10**30), ValueError, "Argument 'random_state' is out of range"),
])
def test_bad_input(regression, regression_models, kwargs, error, message):
    with pytest.raises(error, match=message):
        RobustnessTest(regression, regression_models[0]).run(**kwargs)


def test_text_features_refused_by_name(text_regression):
    ds, model = text_regression
    with pytest.raises(ValueError, match=r"^RobustnessTest needs numeric features; the data set's features "
                                         r"\['grp', 'city'\] are text: .*encode_categorical\(\) then preprocess\(\)"):
        RobustnessTest(ds, model).run()


def test_unknown_task_refused_before_any_data(untouchable):
    with pytest.raises(ValueError, match="Unknown task type"):
        RobustnessTest(untouchable("survival"), untouchable()).run()
