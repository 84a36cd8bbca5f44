import numpy as np
import pytest
from scipy import stats

from veltora.factsheet.diagnose.fairness import FairnessTest
from veltora.factsheet.utils import calculate_metric

CREDIT_GROUPS = {"Gender": {"feature": "Gender", "protected": 1, "reference": 0},
                 "Race": {"feature": "Race", "protected": 1, "reference": 0}}
SEEDED_GROUPS = {"Group": {"feature": "Group", "protected": 1, "reference": 0},
                 "Older": {"feature": "Age", "protected": {"lower": 60}, "reference": {"upper": 60}}}


def test_classification_air_and_ks_by_hand(credit, credit_models):
    model = credit_models[0]
    res = FairnessTest(credit, model).run(group_config=CREDIT_GROUPS)
    X, y, _ = credit.get_X_y_data(dataset="test")
    prot = credit.get_protected_data(dataset="test")
    proba = model.predict_proba(X)[:, 1]
    favourable = proba > 0.5
    for group in CREDIT_GROUPS:
        p, r = prot[group].to_numpy() == 1, prot[group].to_numpy() == 0
        assert res.value[group]["AIR"] == pytest.approx(favourable[p].mean() / favourable[r].mean(), rel=1e-12)
        assert res.value[group]["distance"] == pytest.approx(stats.ks_2samp(proba[p], proba[r]).statistic, rel=1e-12)
    assert res.table.index.tolist() == ["AIR"] and res.table.columns.tolist() == ["Gender", "Race"]
    assert res.table.loc["AIR"].tolist() == [res.value[g]["AIR"] for g in CREDIT_GROUPS]
    assert res.inputs == {"dataset": "test", "favorable_label": 1, "group_config": CREDIT_GROUPS, "metric": None,
                          "threshold": 0.8}
    assert list(res.options) == ["fairness", "distance"]
    assert res.options["fairness"]["series"][0]["markLine"]["data"][0]["yAxis"] == 0.8
    assert "markLine" not in res.options["distance"]["series"][0]


@pytest.mark.parametrize("metric", ["PR", "RR"])
def test_other_classification_metrics(credit, credit_models, metric):
    model = credit_models[1]
    res = FairnessTest(credit, model).run(group_config=CREDIT_GROUPS, metric=metric, favorable_label=0, threshold=None)
    X, y, _ = credit.get_X_y_data(dataset="test")
    prot = credit.get_protected_data(dataset="test")
    g = prot["Race"].to_numpy()
    want = calculate_metric(metric=metric, y=y, prediction=model.predict_proba(X)[:, 1], protected=g == 1, reference=g == 0,
                            favorable_label=0)
    assert res.value["Race"][metric] == want
    assert "markLine" not in res.options["fairness"]["series"][0]


def test_regression_smd_and_distance(regression, regression_models):
    model = regression_models[0]
    res = FairnessTest(regression, model).run(group_config=SEEDED_GROUPS, threshold=0)
    X, y, _ = regression.get_X_y_data(dataset="test")
    prot = regression.get_protected_data(dataset="test")
    pred = model.predict(X)
    old = prot["Age"].to_numpy() >= 60
    a, b = pred[old], pred[~old]
    pooled = np.sqrt(((len(a) - 1) * a.var(ddof=1) + (len(b) - 1) * b.var(ddof=1)) / (len(a) + len(b) - 2))
    assert res.value["Older"]["SMD"] == pytest.approx((a.mean() - b.mean()) / pooled, rel=1e-6)
    assert res.value["Older"]["distance"] == pytest.approx(stats.ks_2samp(a, b).statistic)
    assert res.options["fairness"]["series"][0]["markLine"]["data"][0]["yAxis"] == 0


@pytest.mark.parametrize("kwargs,error,message", [
    (dict(favorable_label=True), TypeError, r"Argument 'favorable_label' has incorrect type \(expected int, got bool\)"),
    (dict(dataset=None), TypeError, r"Argument 'dataset' has incorrect type \(expected str, got NoneType\)"),
    (dict(metric=5), TypeError, r"Argument 'metric' has incorrect type \(expected str, got int\)"),
    (dict(threshold="high"), TypeError, r"Argument 'threshold' has incorrect type \(expected float, got str\)"),
    (dict(metric="SMD"), ValueError, "Unknown fairness metric 'SMD' for classification"),
    (dict(favorable_label=2), ValueError, "favorable_label must be 1 or 0"),
    (dict(group_config={"g": {"feature": "Income", "protected": 1, "reference": 0}}), ValueError,
     "'Income' is not a protected feature"),
    (dict(group_config={"g": {"feature": "Gender", "protected": 5, "reference": 0}}), ValueError, "category 5 does not occur"),
    (dict(group_config={"g": {"feature": "Gender", "protected": "F", "reference": 0}}), ValueError,
     "'g': the protected category 'F' does not occur in 'Gender'"),
])
def test_bad_input(credit, credit_models, kwargs, error, message):
    args = dict(group_config=CREDIT_GROUPS)
    args.update(kwargs)
    with pytest.raises(error, match=message):
        FairnessTest(credit, credit_models[0]).run(**args)


def test_empty_configuration_refused_before_any_data(untouchable):
    with pytest.raises(ValueError, match="group_config is empty"):
        FairnessTest(untouchable(), untouchable()).run(group_config={})



@pytest.mark.parametrize("metric", ["AIR", "PR", "RR"])
@pytest.mark.parametrize("test, args", [
    ("fairness.FairnessTest", ()),
    ("cohortequity.Cohortequity", ("Utilization",)),
    ("evenbucket.Evenbucket", ()),
], ids=["fairness", "cohortequity", "evenbucket"])
def test_text_labels_give_the_fairness_of_the_same_labels_written_1_0(credit, text_label_credit, test, args, metric):
    import importlib

    module, name = test.split(".")
    cls = getattr(importlib.import_module("veltora.factsheet.diagnose." + module), name)
    ds, text_tree, number_tree = text_label_credit
    kw = dict(metric=metric) if name == "FairnessTest" else dict(metric=metric, bins=4)
    got = cls(ds, text_tree).run(CREDIT_GROUPS, *args, **kw)
    want = cls(credit, number_tree).run(CREDIT_GROUPS, *args, **kw)
    def leaves(v):
        if isinstance(v, dict):
            v = list(v.values())
        return [x for w in v for x in leaves(w)] if isinstance(v, (list, tuple)) else [v]

    scores, expected = leaves(got.value), leaves(want.value)
    numeric = [isinstance(x, float) for x in expected]
    assert any(numeric) and [isinstance(x, float) for x in scores] == numeric
    assert [x for x, n in zip(scores, numeric) if not n] == [x for x, n in zip(expected, numeric) if not n]
    got_f, want_f = (np.array([x for x, n in zip(v, numeric) if n]) for v in (scores, expected))
    assert np.isfinite(want_f).sum() > len(want_f) // 2
    np.testing.assert_allclose(got_f, want_f, rtol=1e-12, equal_nan=True)


# A key no one reads would be dropped silently: a misspelt bound read as no bound counts every row as protected.
MISREAD = [
    ({"protected": {"uper": 0.5}, "reference": {"lower": 0.5}},
     "group_config['g']['protected'] has an unknown key 'uper' (known: lower, upper, lower_inclusive, upper_inclusive)"),
    ({"protected": {"upper": 0.5}, "reference": {"Lower": 0.5}},
     "group_config['g']['reference'] has an unknown key 'Lower' (known: lower, upper, lower_inclusive, upper_inclusive)"),
    ({"protected": {"upper": 0.5}, "reference": {"lower": 0.5}, "colour": "red"},
     "group_config['g'] has an unknown key 'colour' (known: feature, protected, reference, by_weights)"),
]


@pytest.mark.parametrize("entry, kwargs", [
    ("diagnose_fairness", {}), ("compare_fairness", {}), ("diagnose_evenbucket", {}), ("diagnose_evencutoff", {}),
    ("diagnose_cohortequity", {"features": "Utilization"}), ("compare_cohortequity", {"features": "Utilization"}),
])
def test_a_group_key_no_one_reads_is_refused_by_every_fairness_test(credit, credit_models, entry, kwargs):
    from veltora.factsheet.quillbook import Quillbook

    sheet = Quillbook(dataset=credit, model=credit_models[0], models=list(credit_models), name="misread")
    for group, message in MISREAD:
        with pytest.raises(ValueError) as e:
            getattr(sheet, entry)(group_config={"g": dict(group, feature="Gender")}, **kwargs)
        assert str(e.value) == message
    spelt = {"g": {"feature": "Gender", "protected": {"upper": 0.5}, "reference": {"lower": 0.5, "lower_inclusive": True}}}
    assert getattr(sheet, entry)(group_config=spelt, **kwargs).value
