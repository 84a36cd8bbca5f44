import numpy as np
import pandas as pd
import pytest

from veltora.factsheet.utils import calculate_metric, parse_group_config

rng = np.random.default_rng(3)
N = 400
Y = rng.integers(0, 2, N)
PROBA = rng.uniform(size=N)
P_MASK = rng.uniform(size=N) < 0.4
R_MASK = ~P_MASK


def by_hand(metric, y, proba, p, r, fav=1):
    label = (proba > 0.5).astype(int)
    hit, truth = label == fav, y == fav

    def part(m):
        if metric == "AIR":
            return hit[m].mean()
        if metric == "PR":
            return (hit & truth)[m].sum() / hit[m].sum()
        return (hit & truth)[m].sum() / truth[m].sum()

    return part(p) / part(r)


@pytest.mark.parametrize("metric", ["AIR", "PR", "RR"])
@pytest.mark.parametrize("fav", [1, 0])
def test_classification_ratios_by_hand(metric, fav):
    got = calculate_metric(metric=metric, y=Y, prediction=PROBA, protected=P_MASK, reference=R_MASK, favorable_label=fav)
    assert got == pytest.approx(by_hand(metric, Y, PROBA, P_MASK, R_MASK, fav), rel=1e-12)
    labels = (PROBA > 0.5).astype(int)  # labels and probabilities agree
    assert calculate_metric(metric=metric, y=Y, prediction=labels, protected=P_MASK, reference=R_MASK,
                            favorable_label=fav) == pytest.approx(got, rel=1e-12)


def test_weights_generalise_masks():
    w = np.where(P_MASK, 1.0, 0.0)
    a = calculate_metric(metric="AIR", y=Y, prediction=PROBA, protected=w, reference=1 - w)
    assert a == pytest.approx(by_hand("AIR", Y, PROBA, P_MASK, R_MASK))
    soft = rng.uniform(size=N)
    hit = (PROBA > 0.5).astype(float)
    expected = (soft @ hit / soft.sum()) / ((1 - soft) @ hit / (1 - soft).sum())
    assert calculate_metric(metric="AIR", y=Y, prediction=PROBA, protected=soft, reference=1 - soft) == pytest.approx(expected)


def test_smd_by_hand_and_favourable_direction():
    x = rng.normal(10, 3, N) + 2 * P_MASK
    a, b = x[P_MASK], x[R_MASK]
    pooled = np.sqrt(((len(a) - 1) * a.var(ddof=1) + (len(b) - 1) * b.var(ddof=1)) / (len(a) + len(b) - 2))
    d = (a.mean() - b.mean()) / pooled
    assert calculate_metric(metric="SMD", y=x, prediction=x, protected=P_MASK, reference=R_MASK) == pytest.approx(d, rel=1e-12)
    assert calculate_metric(metric="SMD", y=x, prediction=x, protected=P_MASK, reference=R_MASK,
                            favorable_label=0) == pytest.approx(-d, rel=1e-12)


@pytest.mark.parametrize("kwargs,message", [
    ({"metric": "XYZ"}, "Unknown fairness metric 'XYZ'"),
    ({"metric": "AIR", "prediction": PROBA * 3}, r"probabilities in \[0, 1\]"),
    ({"metric": "AIR", "protected": P_MASK[:10]}, "protected has 10 entries"),
    ({"metric": "AIR", "favorable_label": 2}, "favorable_label must be 1 or 0"),
])
def test_bad_metric_input(kwargs, message):
    args = dict(metric="AIR", y=Y, prediction=PROBA, protected=P_MASK, reference=R_MASK)
    args.update(kwargs)
    with pytest.raises(ValueError, match=message):
        calculate_metric(**args)


DATA = pd.DataFrame({"Gender": [0, 1, 1, 0, 1, 0], "Age": [20.0, 35.0, 50.0, 65.0, 80.0, 30.0],
                     "p_old": [0.0, 0.2, 0.6, 0.9, 1.0, 0.1], "p_young": [1.0, 0.8, 0.4, 0.1, 0.0, 0.9]})
NAMES = ["Gender", "Age", "p_old", "p_young"]


def test_three_forms_in_order():
    config = {
        "gender": {"feature": "Gender", "protected": 1, "reference": 0},
        "age": {"feature": "Age", "protected": {"lower": 50}, "reference": {"upper": 50}},
        "closed": {"feature": "Age", "protected": {"lower": 35, "upper": 65, "upper_inclusive": True, "lower_inclusive": False},
                   "reference": {"upper": 35, "upper_inclusive": True}},
        "weights": {"by_weights": True, "protected": "p_old", "reference": "p_young"},
    }
    groups = parse_group_config(data=DATA, feature_names=NAMES, group_config=config)
    assert list(groups) == list(config)
    assert groups["gender"]["protected"].tolist() == [False, True, True, False, True, False]
    assert groups["gender"]["reference"].tolist() == [True, False, False, True, False, True]
    assert groups["age"]["protected"].tolist() == [False, False, True, True, True, False]   # lower bound included
    assert groups["age"]["reference"].tolist() == [True, True, False, False, False, True]   # upper bound excluded
    assert groups["closed"]["protected"].tolist() == [False, False, True, True, False, False]
    assert groups["closed"]["reference"].tolist() == [True, True, False, False, False, True]
    assert groups["weights"]["protected"].tolist() == DATA.p_old.tolist()
    # the same from a plain array in feature_names order
    again = parse_group_config(data=DATA.to_numpy(), feature_names=NAMES, group_config=config)
    assert all((again[g][k] == groups[g][k]).all() for g in config for k in ("protected", "reference"))


@pytest.mark.parametrize("config,message", [
    ({}, "group_config is empty"),
    ({"g": {"feature": "Race", "protected": 1, "reference": 0}}, "'Race' is not a protected feature"),
    ({"g": {"feature": "Gender", "protected": 7, "reference": 0}}, "category 7 does not occur in 'Gender'"),
    ({"g": {"feature": "Age", "protected": {"lower": 100}, "reference": {"upper": 50}}}, "no row of 'Age'"),
    ({"g": {"by_weights": True, "protected": "Age", "reference": "p_young"}}, "probabilities"),
    ({"g": {"feature": "Gender", "protected": 1}}, "needs both 'protected' and 'reference'"),
    # one part on both sides: the group compared with itself
    ({"g": {"feature": "Gender", "protected": 1, "reference": 1}}, "Group 'g': the protected and the reference part are the same rows"),
    ({"g": {"feature": "Gender", "protected": 1, "reference": "1"}}, "Group 'g': .* same rows"),
    ({"g": {"feature": "Age", "protected": {"lower": 0}, "reference": {"upper": 1000}}}, "Group 'g': .* same rows"),
    ({"g": {"by_weights": True, "protected": "p_old", "reference": "p_old"}}, "Group 'g': .* same rows"),
])
def test_bad_group_config(config, message):
    with pytest.raises(ValueError, match=message):
        parse_group_config(data=DATA, feature_names=NAMES, group_config=config)
