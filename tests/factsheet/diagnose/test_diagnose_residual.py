import numpy as np
import pandas as pd
import pytest

from veltora.factsheet.diagnose.residual import ResidualAnalysis


def test_regression_whole_split_when_it_fits(regression, regression_models):
    model = regression_models[0]
    X, y, _ = regression.get_X_y_data(dataset="test")
    n = X.shape[0]
    state = np.random.get_state()
    res = ResidualAnalysis(regression, model).run("x3", sample_size=n)  # exactly n rows: no draw
    assert all(np.array_equal(a, b) for a, b in zip(state, np.random.get_state()))  # generator untouched
    fidx = regression.feature_names.index("x3")
    assert list(res.value) == ["x3", "Residual"]
    np.testing.assert_array_equal(res.value["x3"], X[:, fidx])
    np.testing.assert_allclose(res.value["Residual"], y - model.predict(X), rtol=0, atol=1e-12)
    assert res.table.columns.tolist() == ["x3", "Residual"] and res.table.index.equals(pd.RangeIndex(n))
    np.testing.assert_array_equal(res.table["Residual"].to_numpy(), res.value["Residual"])
    assert res.key == "diagnose_residual" and res.data == regression.name and res.model == "XGB"
    assert res.inputs == {"dataset": "test", "features": "x3", "random_state": 0, "sample_size": n}


def test_sample_in_drawn_order(regression, regression_models):
    model = regression_models[1]
    X, y, _ = regression.get_X_y_data(dataset="train")
    test = ResidualAnalysis(regression, model)
    res = test.run("x1", dataset="train", sample_size=100, random_state=3)
    np.random.seed(3)
    rows = np.random.choice(X.shape[0], 100, replace=False)
    fidx = regression.feature_names.index("x1")
    np.testing.assert_array_equal(res.value["x1"], X[rows, fidx])
    np.testing.assert_allclose(res.value["Residual"], y[rows] - model.predict(X)[rows], rtol=0, atol=1e-12)
    again = test.run("x1", dataset="train", sample_size=100, random_state=3)
    assert again.table.equals(res.table)
    other = test.run("x1", dataset="train", sample_size=100, random_state=4)
    assert not other.table.equals(res.table)


def test_classification_residual_against_the_target(credit, credit_models):
    model = credit_models[0]
    X, y, _ = credit.get_X_y_data(dataset="test")
    res = ResidualAnalysis(credit, model).run(credit.target_feature_name, sample_size=10 ** 6)
    assert list(res.value) == [credit.target_feature_name, "Residual"]
    np.testing.assert_array_equal(res.value[credit.target_feature_name], np.ravel(y))
    np.testing.assert_allclose(res.value["Residual"], np.ravel(y) - model.predict_proba(X)[:, 1], rtol=0, atol=1e-7)


@pytest.mark.parametrize("feature", ["Utilization", "Status"])
def test_text_labels_are_read_as_the_positive_class(credit, text_label_credit, feature):
    """"yes"/"no" labels give the residuals of the same labels written 1/0."""
    ds, text_tree, number_tree = text_label_credit
    got = ResidualAnalysis(ds, text_tree).run(feature, sample_size=300)
    want = ResidualAnalysis(credit, number_tree).run(feature, sample_size=300)
    np.testing.assert_array_equal(got.value["Residual"], want.value["Residual"])
    assert got.options["series"] and got.options["xAxis"][0]["name"] == feature


def test_chart(credit, credit_models):
    res = ResidualAnalysis(credit, credit_models[1]).run("Utilization")
    chart = res.options
    assert chart["chart_id"] and chart["title"]["text"] == "Residual Plot" and chart["tooltip"]["precision"] == 4
    assert chart["xAxis"][0]["name"] == "Utilization" and chart["yAxis"][0]["name"] == "Residual"
    (series,) = chart["series"]
    drawn = {tuple(p[:2]) for p in series["data"]}
    # the scatter thins the 2000 sampled points; every point drawn is one of them
    assert 0 < len(drawn) < len(res.table)
    assert drawn <= set(zip(res.value["Utilization"].tolist(), res.value["Residual"].tolist()))


class Shuffled:
    """A data set whose split comes as pandas objects with a shuffled label index."""

    name, task_type, target_feature_name, feature_names = "shuffled", "regression", "t", ["a", "b"]

    def get_X_y_data(self, dataset):
        index = [5, 3, 9, 0, 1]
        X = pd.DataFrame({"a": [1.0, 2.0, 3.0, 4.0, 5.0], "b": [0.0] * 5}, index=index)
        return X, pd.Series([10.0, 20.0, 30.0, 40.0, 50.0], index=index), None


class Sum:
    name = "sum"

    def predict(self, X):
        return np.asarray(X).sum(axis=1)


def test_pandas_split_used_by_position():
    res = ResidualAnalysis(Shuffled(), Sum()).run("a", sample_size=3, random_state=1)
    np.random.seed(1)
    rows = np.random.choice(5, 3, replace=False)
    a = np.array([1.0, 2.0, 3.0, 4.0, 5.0])
    np.testing.assert_array_equal(res.value["a"], a[rows])
    np.testing.assert_array_equal(res.value["Residual"], (a * 10 - a)[rows])


@pytest.mark.parametrize("kwargs, error, message", [
    (dict(features=["x1"]), TypeError, r"Argument 'features' has incorrect type \(expected str, got list\)"),
    (dict(dataset=None), TypeError, r"Argument 'dataset' has incorrect type \(expected str, got NoneType\)"),
    (dict(sample_size=True), TypeError, r"Argument 'sample_size' has incorrect type \(expected int, got bool\)"),
    (dict(random_state=None), TypeError, r"Argument 'random_state' has incorrect type \(expected int, got NoneType\)"),
    (dict(sample_size=0), ValueError, "sample_size must be at least 1, got 0"),
    (dict(sample_size=-5), ValueError, "sample_size must be at least 1, got -5"),
    (dict(sample_size=10**30), ValueError, "Argument 'sample_size' is out of range"),
])
def test_argument_types_refused_before_any_data(untouchable, kwargs, error, message):
    args = dict(features="x1")
    args.update(kwargs)
    with pytest.raises(error, match=message):
        ResidualAnalysis(untouchable(), untouchable()).run(**args)


def test_unknown_task_type_refused_before_the_model(untouchable):
    with pytest.raises(ValueError, match="'ranking'"):
        ResidualAnalysis(untouchable(task_type="ranking"), untouchable()).run("a")


def test_unknown_feature(regression, regression_models):
    with pytest.raises(ValueError, match="Unknown feature 'Group'"):  # protected and inactive: not a model input
        ResidualAnalysis(regression, regression_models[0]).run("Group")


def test_through_the_fact_sheet_uses_the_training_split(regression, regression_models):
    from veltora.factsheet.quillbook import Quillbook

    model = regression_models[0]
    res = Quillbook(dataset=regression, model=model, name="residual").diagnose_residual_analysis("x2")
    direct = ResidualAnalysis(regression, model).run("x2", dataset="train")
    assert res.inputs["dataset"] == "train" and res.table.equals(direct.table)


def test_chart_draws(browser, credit, credit_models):
    browser.assert_draws(ResidualAnalysis(credit, credit_models[0]).run("Balance").options)
