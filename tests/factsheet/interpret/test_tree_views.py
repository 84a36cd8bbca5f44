"""The decision-tree interpretation: its node table against the fitted tree_, a row's path against
decision_path and its leaf value against the model's own prediction."""
import json

import numpy as np
import pandas as pd
import pytest

from veltora.factsheet.interpret import decision_tree
from veltora.factsheet.interpret.decision_tree import InterpretDecisionTree


def _tree_frame():
    """A regression table with missing values in one feature, so some rows take a split's missing-value way."""
    rng = np.random.default_rng(3)
    n = 600
    df = pd.DataFrame({"a": rng.normal(size=n), "b": rng.uniform(0, 4, size=n), "c": rng.integers(0, 3, size=n) * 1.0})
    df["y"] = np.where(df.a > 0, 2.0, -1.0) + df.b + rng.normal(scale=0.2, size=n)
    df.loc[rng.choice(n, 60, replace=False), "a"] = np.nan
    return df


@pytest.fixture(scope="module")
def trees(credit, regression):
    from veltora.data.tablehold import Tablehold
    from veltora.models.wrappers.builtin.decision_tree import VelDecisionTreeClassifier, VelDecisionTreeRegressor

    missing = Tablehold(name="Missing")
    missing.load_dataframe(_tree_frame(), target="y", random_state=0)
    out = {}
    for key, ds, cls, kw in [
        ("regressor", regression, VelDecisionTreeRegressor, dict(max_depth=4)),
        ("classifier", credit, VelDecisionTreeClassifier, dict(max_depth=5)),
        ("leaf-nodes", credit, VelDecisionTreeClassifier, dict(max_leaf_nodes=9)),
        ("missing", missing, VelDecisionTreeRegressor, dict(max_depth=3)),
    ]:
        X, y, _ = ds.get_X_y_data(dataset="train")
        out[key] = ds, cls(name=key, random_state=0, **kw).fit(X, y)
    return out


@pytest.fixture
def no_chart(monkeypatch):
    """The tables do not depend on the chart: a stand-in tree plot records what it is given."""
    seen = []

    class Fig:
        def __init__(self, tree):
            seen.append(tree)

        def set_title(self, *a, **k):
            pass

        def set_tooltip(self, *a, **k):
            pass

        def render(self):
            return {"chart_id": "x", "series": [{"type": "tree", "data": [seen[-1]]}]}

    class Plots:
        branchview = Fig

    monkeypatch.setattr(decision_tree, "plotvane", Plots)
    return seen


KEYS = ["regressor", "classifier", "leaf-nodes", "missing"]


@pytest.mark.parametrize("key", KEYS)
def test_nodes_are_the_fitted_tree(trees, key, no_chart):
    ds, model = trees[key]
    it = model.interpret(ds)
    assert isinstance(it, InterpretDecisionTree) and it.model is model and it.dataset is ds
    r = it.run_global_tree()
    t = model.estimator.tree_
    table = r.table
    assert list(table.columns) == ["Node", "Depth", "Left", "Right", "Feature", "Threshold", "Samples", "Value"]
    np.testing.assert_array_equal(table["Node"], np.arange(t.node_count))
    np.testing.assert_array_equal(table["Left"], t.children_left)
    np.testing.assert_array_equal(table["Right"], t.children_right)
    np.testing.assert_array_equal(table["Samples"], t.n_node_samples)
    inner = t.children_left >= 0
    np.testing.assert_array_equal(table["Threshold"][inner], t.threshold[inner])
    assert table["Threshold"][~inner].isna().all() and table["Feature"][~inner].isna().all()
    assert list(table["Feature"][inner]) == [ds.feature_names[f] for f in t.feature[inner]]
    if key == "regressor" or key == "missing":
        np.testing.assert_allclose(table["Value"], t.value[:, 0, 0])
    else:
        np.testing.assert_allclose(table["Value"], t.value[:, 0, 1] / t.value[:, 0, :].sum(axis=1))
    # depth: one more than the parent's
    for i in np.flatnonzero(inner):
        assert table["Depth"][t.children_left[i]] == table["Depth"][i] + 1 == table["Depth"][t.children_right[i]]
    assert table["Depth"].max() == model.estimator.get_depth()
    if key == "leaf-nodes":
        assert inner.sum() + 1 == (~inner).sum() == 9
    # the chart's tree holds every node once
    count, stack = 0, [no_chart[-1]]
    while stack:
        node = stack.pop()
        count += 1
        stack.extend(node.get("children", []))
    assert count == t.node_count
    assert r.key == "interpret_global_tree" and r.inputs == {} and r.model == key


@pytest.mark.parametrize("key", KEYS)
def test_path_is_decision_path(trees, key, no_chart):
    ds, model = trees[key]
    it = model.interpret(ds)
    X = ds.get_X_y_data(dataset="test")[0]
    t = model.estimator.tree_
    rows = range(0, len(X), max(1, len(X) // 15))
    if key == "missing":  # rows with a missing value, whose way the tree's missing-value rule decides
        rows = list(np.flatnonzero(np.isnan(X[:, 0]))[:10]) + list(rows)
    for i in rows:
        r = it.run_local_tree(dataset="test", sample_index=int(i))
        want = model.estimator.decision_path(X[i:i + 1]).indices
        assert sorted(r.table["Node"]) == sorted(want)
        assert list(r.table.columns) == ["Node", "Feature", "Threshold", "Row value", "Direction"]
        nodes, dirs = list(r.table["Node"]), list(r.table["Direction"])
        for a, b, d in zip(nodes, nodes[1:], dirs):
            assert b == (t.children_left[a] if d == "left" else t.children_right[a])
        assert dirs[-1] == "leaf" and t.children_left[nodes[-1]] < 0
        for k, node in enumerate(nodes[:-1]):
            assert r.table["Feature"][k] == ds.feature_names[t.feature[node]]
            np.testing.assert_array_equal(r.table["Row value"][k], X[i, t.feature[node]])
        if key in ("regressor", "missing"):
            assert r.value["leaf_value"] == pytest.approx(model.predict(X[i:i + 1])[0], abs=1e-12)
        else:
            assert r.value["leaf_value"] == pytest.approx(model.predict_proba(X[i:i + 1])[0, 1], abs=1e-12)
        # the path is marked and unfolded in the chart
        marked, stack = [], [(no_chart[-1], 0)]
        while stack:
            node, depth = stack.pop()
            if node.get("collapsed") is False:
                marked.append(depth)
            stack.extend((c, depth + 1) for c in node.get("children", []))
        assert sorted(marked) == list(range(len(nodes)))


@pytest.mark.parametrize("index", [-1, 10 ** 6])
def test_row_out_of_range(trees, index, no_chart):
    ds, model = trees["regressor"]
    n = ds.get_X_y_data(dataset="test")[0].shape[0]
    with pytest.raises(IndexError, match=rf"sample_index {index} .*{n} rows"):
        model.interpret(ds).run_local_tree(sample_index=index)


def test_unfitted_tree_is_refused(credit):
    from veltora.models.wrappers.builtin.decision_tree import VelDecisionTreeClassifier

    with pytest.raises(ValueError, match="no fitted tree"):
        VelDecisionTreeClassifier().interpret(credit).run_global_tree()


def test_tree_charts_draw(trees, browser):
    options = []
    for key in ("regressor", "leaf-nodes", "missing"):
        ds, model = trees[key]
        it = model.interpret(ds)
        for r in (it.run_global_tree(), it.run_local_tree(sample_index=1)):
            json.dumps(r.options, allow_nan=False)
            options.append(r.options)
    browser.assert_draws(*options)
