"""LIME, Kernel SHAP and the linear coefficients against the models they explain."""
import logging

import numpy as np
import pytest

from veltora.factsheet.explain.lime import LIMEExplainer
from veltora.factsheet.explain.shap import SHAPExplainer
from veltora.factsheet.interpret.linear_model.base import InterpretLinearModel
from veltora.factsheet.interpret.linear_model.slopeweights import LinearCoefficients


def coefficients(model):
    return np.array([e["coefs"][0] for e in model.veltora_effects_["main_effect"].values()])


def test_lime_recovers_the_slopes_of_a_linear_model(linear):
    ds, model = linear
    res = LIMEExplainer(ds, model).run(sample_index=3)
    np.testing.assert_allclose(res.value["Coefficient"], [2.0, -3.0, 0.5], atol=0.1)
    X = ds.get_X_y_data(dataset="test")[0]
    np.testing.assert_array_equal(res.value["Value"], X[3])
    assert list(res.table.columns) == ["Name", "Value", "Contribution", "Coefficient"]
    assert res.key == "explain_lime" and list(res.inputs) == ["centered", "dataset", "random_state", "sample_index"]
    # centred numerical values: the contribution is the coefficient times (x - mean); the integer column keeps
    # its fraction
    mean = X.astype(float).mean(0)
    np.testing.assert_allclose(res.value["Contribution"], res.value["Coefficient"] * (X[3] - mean), rtol=1e-6, atol=1e-9)
    raw = LIMEExplainer(ds, model).run(sample_index=3, centered=False)
    np.testing.assert_allclose(raw.value["Contribution"], raw.value["Coefficient"] * X[3])
    last = LIMEExplainer(ds, model).run(sample_index=-1)
    np.testing.assert_array_equal(last.value["Value"], X[-1])


def test_lime_categorical_centring_and_classifier(credit):
    ds, model = credit
    res = LIMEExplainer(ds, model).run(sample_index=0)
    assert len(res.value["Coefficient"]) == len(ds.feature_names)
    # the chart lists the features by ascending absolute contribution
    order = np.argsort(np.abs(res.value["Contribution"]))
    assert res.options["yAxis"][0]["data"] == list(np.array(ds.feature_names)[order])


def test_shap_of_a_linear_model_is_coef_times_offset(linear):
    ds, model = linear
    coef = coefficients(model)
    X = ds.get_X_y_data(dataset="test")[0].astype(float)
    base = ds.get_X_y_data(dataset="train")[0].astype(float)
    one = SHAPExplainer(ds, model).run(sample_index=2, baseline_sample_index=5)
    np.testing.assert_allclose(one.value["Contribution"], coef * (X[2] - base[5]), atol=1e-8)
    res = SHAPExplainer(ds, model).run(sample_index=2, baseline_sample_size=50)
    np.random.seed(0)
    import shap
    background = shap.maskers.Independent(base, max_samples=50).data
    np.testing.assert_allclose(res.value["Contribution"], coef * (X[2] - background.mean(0)), atol=1e-8)
    assert list(res.table.columns) == ["Name", "Value", "Contribution"]
    assert list(res.inputs) == ["baseline_dataset", "baseline_sample_index", "baseline_sample_size", "dataset",
                                "random_state", "sample_index"]


def test_shap_classifier_sums_to_the_probability_gap(credit, capfd):
    ds, model = credit
    X = ds.get_X_y_data(dataset="test")[0]
    base = ds.get_X_y_data(dataset="train")[0]
    res = SHAPExplainer(ds, model).run(sample_index=1, baseline_sample_index=0)
    gap = model.predict_proba(X[1:2])[0, 1] - model.predict_proba(base[0:1])[0, 1]
    assert res.value["Contribution"].sum() == pytest.approx(gap, abs=1e-6)
    assert logging.getLogger("shap").level == logging.WARNING
    out, err = capfd.readouterr()
    assert out == "" and err == ""


@pytest.mark.parametrize("features, names", [
    (None, ["x0", "x1", "x2"]), ("x1", ["x1"]), (("x2", "x0"), ["x0", "x2"]), (("x1", "x1", "nope"), ["x1"]),
    (iter(["x2", "x0"]), ["x0", "x2"]),  # a one-shot iterator serves the coefficients and their names alike
])
def test_linear_coefficients(linear, features, names):
    ds, model = linear
    host = model.interpret(ds)
    assert isinstance(host, InterpretLinearModel) and isinstance(host, LinearCoefficients)
    res = host.run_coef(features)
    effects = model.veltora_effects_["main_effect"]
    assert list(res.value["Name"]) == names
    np.testing.assert_allclose(res.value["Coefficients"], [effects[n]["coefs"][0] for n in names])
    assert res.key == "interpret_glm_coef" and res.inputs == {"features": features}
    assert list(res.table.columns) == ["Name", "Coefficients"]
    # the chart by ascending absolute size, signs kept
    order = np.argsort(np.abs(res.value["Coefficients"]))
    assert res.options["yAxis"][0]["data"] == list(np.array(names)[order])
    with pytest.raises(ValueError):
        host.run_coef("nope")


def test_subclass_of_the_mixin_works(linear):
    ds, model = linear
    model.interpret(ds)

    class Host(LinearCoefficients):
        def __init__(self, model, dataset):
            self.model, self.dataset = model, dataset

    assert list(Host(model, ds).run_coef().value["Name"]) == ["x0", "x1", "x2"]


@pytest.mark.parametrize("call, message", [
    (lambda ds, m: LIMEExplainer(ds, m).run(sample_index=True), "Argument 'sample_index' has incorrect type (expected int, got bool)"),
    (lambda ds, m: LIMEExplainer(ds, m).run(random_state=None), "Argument 'random_state' has incorrect type (expected int, got NoneType)"),
    (lambda ds, m: SHAPExplainer(ds, m).run(sample_index=np.int64(0)), "Argument 'sample_index' has incorrect type (expected int, got numpy.int64)"),
    (lambda ds, m: SHAPExplainer(ds, m).run(dataset=None), "Argument 'dataset' has incorrect type (expected str, got NoneType)"),
])
def test_fixed_type_errors(linear, call, message):
    ds, model = linear
    with pytest.raises(TypeError) as err:
        call(ds, model)
    assert str(err.value) == message


@pytest.mark.parametrize("explainer", [LIMEExplainer, SHAPExplainer])
def test_text_features_refused_by_name(text_regression, explainer):
    ds, model = text_regression
    with pytest.raises(ValueError, match=rf"^{explainer.__name__} needs numeric features; the data set's features "
                                         r"\['grp', 'city'\] are text: .*encode_categorical\(\) then preprocess\(\)"):
        explainer(ds, model).run()


def test_sample_index_out_of_range(linear):
    ds, model = linear
    with pytest.raises(IndexError):
        LIMEExplainer(ds, model).run(sample_index=10_000)
    with pytest.raises(IndexError):
        SHAPExplainer(ds, model).run(baseline_sample_index=10_000)


def test_local_charts_draw(browser, linear, credit):
    ds, model = linear
    cds, cmodel = credit
    browser.assert_draws(LIMEExplainer(ds, model).run().options,
                         SHAPExplainer(cds, cmodel).run(baseline_sample_size=20).options,
                         model.interpret(ds).run_coef().options)
