import pandas as pd
import pytest

from veltora.factsheet.compare.robustness import CompareRobustness
from veltora.factsheet.diagnose.robustness import RobustnessTest


def test_models_side_by_side(task_case):
    ds, models = task_case
    kw = dict(noise_levels=[0.1, 0.4], n_repeats=2, random_state=3)
    res = CompareRobustness(ds, models).run(**kw)
    assert (res.key, res.model) == ("compare_robustness", [m.name for m in models])
    assert list(res.value) == [m.name for m in models]
    for m in models:
        assert res.value[m.name] == RobustnessTest(ds, m).run(**kw).value
    assert res.table.columns.get_level_values(0).unique().tolist() == [m.name for m in models]
    assert res.table.index.tolist() == [0.1, 0.4]
    assert [s["name"] for s in res.options["series"]] == [m.name for m in models]
    assert res.inputs["noise_levels"] == [0.1, 0.4] and res.inputs["metric"] is None


def test_empty_list_refused_before_any_data(untouchable):
    with pytest.raises(ValueError, match="non-empty list of models"):
        CompareRobustness(untouchable(), []).run()
    with pytest.raises(TypeError, match=r"Argument 'n_repeats' has incorrect type \(expected int, got float\)"):
        CompareRobustness(untouchable(), []).run(n_repeats=2.0)
