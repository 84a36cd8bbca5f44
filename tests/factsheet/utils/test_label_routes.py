"""The fairness metrics and the accuracy read 0/1 labels, targets and memberships in their own numpy types;
every type gives what the plain float computation gives."""
import numpy as np
import pytest
from sklearn.metrics import accuracy_score

from veltora.factsheet.utils import calculate_metric, get_scorer_funcs

rng = np.random.default_rng(11)
N = 70_001  # more than one counting block
LABELS = rng.integers(0, 2, N)
PROBA = rng.uniform(size=N)
Y = rng.integers(0, 2, N)
GROUP = rng.integers(0, 3, N)
WEIGHTS = rng.uniform(size=N)


def reference(metric, x, y, gp, gr, fav):
    f = ((np.asarray(x, dtype=float) > 0.5) == bool(fav)).astype(float)
    t = (np.asarray(y) == fav).astype(float)
    gp, gr = np.asarray(gp, dtype=float), np.asarray(gr, dtype=float)

    def part(g):
        gf, gt = (g * f).sum(), (g * t).sum()
        return {"AIR": gf / g.sum(), "PR": (g * f * t).sum() / gf, "RR": (g * f * t).sum() / gt}[metric]

    return part(gp) / part(gr)


CASES = {  # prediction, target, memberships
    "int8-labels": (LABELS.astype(np.int8), Y, (GROUP == 1, GROUP == 0)),
    "bool-labels": (LABELS.astype(bool), Y.astype(float), ((GROUP == 1).astype(np.int8), (GROUP == 0).astype(np.int8))),
    "int64-labels": (LABELS, Y.astype(bool), (WEIGHTS, 1 - WEIGHTS)),
    "int32-labels": (LABELS.astype(np.int32), Y.astype(np.int32), (GROUP == 2, GROUP != 2)),
    "uint8-labels": (LABELS.astype(np.uint8), Y, (WEIGHTS, 1 - WEIGHTS)),
    "float32-labels": (LABELS.astype(np.float32), Y.astype(np.int8), (GROUP == 1, GROUP == 0)),
    "probabilities": (PROBA, Y, (GROUP == 1, GROUP == 0)),
    "float32-probabilities": (PROBA.astype(np.float32), Y.astype(float), (WEIGHTS, 1 - WEIGHTS)),
    "strided-labels": (np.repeat(LABELS, 2)[::2], Y, (GROUP == 1, GROUP == 0)),
}


@pytest.mark.parametrize("metric", ["AIR", "PR", "RR"])
@pytest.mark.parametrize("fav", [1, 0])
@pytest.mark.parametrize("case", CASES)
def test_fairness_metric_in_every_type(metric, fav, case):
    x, y, (gp, gr) = CASES[case]
    got = calculate_metric(metric=metric, y=y, prediction=x, protected=gp, reference=gr, favorable_label=fav)
    assert got == pytest.approx(reference(metric, x, y, gp, gr, fav), rel=1e-12)


def test_bad_labels_refused_in_every_type():
    for bad in [np.array([0, 2, 1], dtype=np.int8), np.array([0.0, np.nan, 1.0]), np.array([0, -1, 1])]:
        with pytest.raises(ValueError, match="0/1 labels or probabilities"):
            calculate_metric(metric="AIR", y=np.array([0, 1, 1]), prediction=bad, protected=np.array([True, False, True]),
                             reference=np.array([False, True, False]))


class Binary:
    classes_ = np.array([0, 1])


@pytest.mark.parametrize("y", [Y, Y.astype(float), Y.astype(np.int8), Y.astype(bool)], ids=lambda a: str(a.dtype))
@pytest.mark.parametrize("labels", [LABELS.astype(np.int8), LABELS, LABELS.astype(float), LABELS.astype(np.float32)],
                         ids=lambda a: str(a.dtype))
def test_accuracy_in_every_type(y, labels):
    score = get_scorer_funcs(Binary(), "ACC")[1]
    assert score(y=y, prediction=labels, sample_weight=None) == accuracy_score(y, labels)


def test_accuracy_leaves_other_inputs_to_scikit_learn():
    score = get_scorer_funcs(Binary(), "ACC")[1]
    assert score(y=Y, prediction=LABELS, sample_weight=WEIGHTS) == pytest.approx(
        accuracy_score(Y, LABELS, sample_weight=WEIGHTS), rel=1e-12)
    with pytest.raises(ValueError, match="continuous"):
        score(y=Y, prediction=PROBA, sample_weight=None)
    with pytest.raises(ValueError):
        score(y=Y, prediction=LABELS[:-1], sample_weight=None)
