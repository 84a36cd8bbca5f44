"""End to end on SimuCredit with two wrappers: every fact-sheet method whose test is built returns what the test
itself returns for the same arguments (or raises what it raises)."""
import inspect
import re

import numpy as np
import pandas as pd
import pytest

from veltora.factsheet import quillbook
from veltora.factsheet.compare.base import Comparer
from veltora.factsheet.diagnose.base import Diagnoser
from veltora.factsheet.explain.base import Explainer
from veltora.factsheet.interpret.base import Interpreter
from veltora.factsheet.quillbook import Quillbook

GIVEN = {"features": "Utilization",
         "group_config": {"Race": {"feature": "Race", "protected": 0.0, "reference": 1.0}}}
DISPATCHERS = [Diagnoser, Comparer, Explainer, Interpreter]
NAMES = sorted(n for d in DISPATCHERS for n in vars(d) if re.match(r"(diagnose|compare|explain|interpret|get)_", n))
# Views the boosted model does not offer (those of decision trees) and the views of model types the package lacks:
# each says so.
NOT_OFFERED = ["interpret_global_tree", "interpret_local_tree",
               "interpret_llm_summary", "interpret_llm_pc", "interpret_llm_profile", "interpret_llm_violin",
               "interpret_local_moe_weights", "interpret_effects_moe_average", "interpret_moe_cluster_analysis"]


def _same(a, b):
    if isinstance(a, pd.DataFrame) or isinstance(b, pd.DataFrame):
        return isinstance(a, pd.DataFrame) and isinstance(b, pd.DataFrame) and a.equals(b)
    if isinstance(a, dict) and isinstance(b, dict):   # chart ids are drawn fresh for every chart
        return list(a) == list(b) and all(k == "chart_id" or _same(a[k], b[k]) for k in a)
    if isinstance(a, (list, tuple)) and isinstance(b, (list, tuple)):
        return type(a) is type(b) and len(a) == len(b) and all(_same(x, y) for x, y in zip(a, b))
    if isinstance(a, np.ndarray) or isinstance(b, np.ndarray):
        a, b = np.asarray(a), np.asarray(b)
        return np.array_equal(a, b, equal_nan=a.dtype.kind in "fc" and b.dtype.kind in "fc")
    if isinstance(a, float) and isinstance(b, float) and np.isnan(a) and np.isnan(b):
        return True
    return a == b


def _outcome(call):
    np.random.seed(0)
    try:
        return ("result", call())
    except NotImplementedError:
        raise
    except Exception as e:  # the test's own refusal must be the same either way
        return ("error", type(e), str(e))


@pytest.mark.parametrize("name", NAMES)
def test_fact_sheet_equals_the_test(name, credit_pair):
    ds, xgb, glm = credit_pair
    model = glm if name == "interpret_coef" else xgb
    sheet = Quillbook(dataset=ds, model=model, models=[xgb, glm], name="end-to-end")
    dispatcher = next(d for d in DISPATCHERS if name in vars(d))
    cls_name, call = re.match(r"Run (\w+)\.(\w+)", getattr(dispatcher, name).__doc__).groups()

    sig = inspect.signature(getattr(Quillbook, name))
    given = {p: GIVEN[p] for p in sig.parameters if p != "self" and sig.parameters[p].default is inspect._empty}
    if name in NOT_OFFERED:
        with pytest.raises(NotImplementedError, match=f"{cls_name}.{call}, .* it is offered for"):
            getattr(sheet, name)(**given)
        return
    through_sheet = _outcome(lambda: getattr(sheet, name)(**given))

    # The same arguments straight to the test: the sheet's defaults, except those the test does not take and a
    # None cut-off (the test's own default applies).
    forwarded = {p.name: given.get(p.name, p.default) for p in sig.parameters.values() if p.name != "self"}
    if dispatcher is Interpreter:
        target = getattr(model.interpret(ds), call)
    else:
        inputs = [xgb, glm] if dispatcher is Comparer else model
        target = getattr(getattr(quillbook, cls_name)(ds, inputs), call)
    accepted = inspect.signature(target).parameters
    if not any(p.kind is p.VAR_KEYWORD for p in accepted.values()):
        forwarded = {k: v for k, v in forwarded.items() if k in accepted}
    if name == "diagnose_evencutoff" and forwarded.get("proba_cutoff") is None:
        forwarded.pop("proba_cutoff", None)
    direct = _outcome(lambda: target(**forwarded))

    assert through_sheet[0] == direct[0], (through_sheet, direct)
    if direct[0] == "error":
        assert through_sheet == direct
        return
    got, want = through_sheet[1], direct[1]
    assert type(got).__name__ == "ValidationResult"
    for field in ("key", "data", "model", "inputs", "value", "table", "options"):
        assert _same(getattr(got, field), getattr(want, field)), field
