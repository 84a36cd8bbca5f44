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
        def __init__(self, tree, orient="horizontal", edge_shape="curve"):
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


# ---- the tree chart: deep trees, what it says and how much it unfolds ------------------------------------------

def _walk(root):
    """(node, depth, parent) of every node of a chart tree, without recursion."""
    out, stack = [], [(root, 0, None)]
    while stack:
        node, depth, parent = stack.pop()
        out.append((node, depth, parent))
        stack.extend((c, depth + 1, node) for c in node.get("children", []))
    return out


def _tree_series(options):
    (series,) = options["series"]
    assert series["type"] == "tree"
    return series


def _fit(frame, target="y", **kw):
    from veltora.data.tablehold import Tablehold
    from veltora.models.wrappers.builtin.decision_tree import VelDecisionTreeRegressor

    ds = Tablehold(name="tree-chart")
    ds.load_dataframe(frame, target=target, random_state=0)
    X, y, _ = ds.get_X_y_data(dataset="train")
    return ds, VelDecisionTreeRegressor(name="tree", random_state=0, **kw).fit(X, y)


@pytest.fixture(scope="module")
def deep_tree():
    """An unlimited tree on a skewed target: every split peels one row off, far past a hundred levels."""
    n = 1500
    x = np.arange(n, dtype=float)
    df = pd.DataFrame({"x": x, "noise": np.zeros(n), "y": 1.26 ** x})
    return _fit(df)


def test_a_deep_tree_keeps_its_table_and_draws_its_top(deep_tree):
    ds, model = deep_tree
    depth = model.estimator.get_depth()
    assert depth > 239
    it = model.interpret(ds)
    r = it.run_global_tree()
    assert r.table["Depth"].max() == depth and len(r.table) == model.estimator.tree_.node_count
    json.dumps(r.options, allow_nan=False)
    nodes = _walk(_tree_series(r.options)["data"][0])
    assert max(d for _, d, _ in nodes) == 200  # the drawing stops, saying where the rest is
    assert "in the table only" in r.options["title"]["subtext"]
    cut = [n for n, d, _ in nodes if d == 200 and "deeper levels in the table" in n["name"]]
    assert cut and all("children" not in n for n in cut)
    X = ds.get_X_y_data(dataset="test")[0]
    deepest = int(np.argmax(model.estimator.decision_path(X).sum(axis=1)))
    local = it.run_local_tree(sample_index=deepest)
    json.dumps(local.options, allow_nan=False)
    assert len(local.table) == model.estimator.decision_path(X[deepest:deepest + 1]).indices.size


def test_a_failing_chart_leaves_the_table(trees, monkeypatch):
    def broken(*a, **k):
        raise ValueError("no canvas today")

    monkeypatch.setattr(decision_tree.plotvane, "branchview", broken)
    ds, model = trees["regressor"]
    with pytest.warns(UserWarning, match="no canvas today"):
        r = model.interpret(ds).run_global_tree()
    assert r.options is None and len(r.table) == model.estimator.tree_.node_count
    with pytest.warns(UserWarning, match="no canvas today"):
        r = model.interpret(ds).run_local_tree(sample_index=0)
    assert r.options is None and r.table["Direction"].iloc[-1] == "leaf"


def _labels_say_the_branches(tree, root):
    """Every child's name answers its parent's question: "yes" on the "<=" side; a missing-only split asks
    "is missing" and its missing side is "yes"; a split says where a missing value goes."""
    for node, _, parent in _walk(root):
        if parent is None:
            assert not node["name"].startswith(("yes", "no"))
            continue
        assert node["name"].startswith(("yes: ", "no: "))
    inner = np.flatnonzero(tree.children_left >= 0)
    names = {}
    for node, depth, parent in _walk(root):
        names.setdefault(depth, []).append(node["name"])
    return inner, names


def test_labels_say_which_branch_is_which_and_where_missing_values_go():
    rng = np.random.default_rng(0)
    n = 800
    a = rng.normal(size=n)
    b = rng.normal(size=n)
    a[rng.random(n) < 0.3] = np.nan
    df = pd.DataFrame({"a": a, "b": b, "y": np.where(np.isnan(a), 5.0, 0.0) + np.where(b > 0, 1.0, 0.0)})
    ds, model = _fit(df, max_depth=2)
    t = model.estimator.tree_
    assert np.isinf(t.threshold[0]), "the root split separates the missing values from the others"
    root = _tree_series(model.interpret(ds).run_global_tree().options)["data"][0]
    _labels_say_the_branches(t, root)
    assert root["name"] == "a is missing" and "inf" not in json.dumps(root)
    left, right = root["children"]
    # rows with a value go left (x <= inf): they answer "no"
    assert left["name"].startswith("no: ") and right["name"].startswith("yes: ")
    assert left["name"][4:].replace("\n", " ").startswith("b <= ") and left["value"] == pytest.approx(t.value[t.children_left[0], 0, 0])
    side = "yes" if t.missing_go_to_left[t.children_left[0]] else "no"
    assert left["name"].endswith(f", missing: {side}")


@pytest.mark.parametrize("key", KEYS)
def test_branch_labels_of_the_fixture_trees(trees, key):
    ds, model = trees[key]
    root = _tree_series(model.interpret(ds).run_global_tree().options)["data"][0]
    _labels_say_the_branches(model.estimator.tree_, root)
    t = model.estimator.tree_
    inner = t.children_left[0] >= 0
    if inner:
        f = ds.feature_names[t.feature[0]]
        side = "yes" if t.missing_go_to_left[0] else "no"
        assert root["name"].replace("\n", " ") == f"{f} <= {t.threshold[0]:.6g}, missing: {side}"
        assert max(len(line) for line in root["name"].split("\n")) <= 30  # a long question on two lines


def _shown(root, unfold):
    """The nodes the chart shows with initialTreeDepth = unfold: the engine counts the root as level 0 and
    shows levels 0..unfold."""
    return [(n, d) for n, d, _ in _walk(root) if unfold < 0 or d <= unfold]


@pytest.mark.parametrize("max_depth", [2, 4, 6, 9, None])
def test_the_tree_unfolds_as_far_as_fits_and_says_so(regression, max_depth):
    X, y, _ = regression.get_X_y_data(dataset="train")
    from veltora.models.wrappers.builtin.decision_tree import VelDecisionTreeRegressor

    model = VelDecisionTreeRegressor(name="t", max_depth=max_depth, random_state=0).fit(X, y)
    opt = model.interpret(regression).run_global_tree().options
    series = _tree_series(opt)
    root, unfold = series["data"][0], series["initialTreeDepth"]
    shown = _shown(root, unfold)
    levels = model.estimator.get_depth() + 1
    drawn = max(d for _, d in shown) + 1
    if unfold < 0:  # every leaf, with its value, is on the canvas
        assert drawn == levels and not opt["title"].get("subtext")
    else:  # the note counts the levels as the engine draws them
        assert 1 < drawn < levels
        assert opt["title"]["subtext"].startswith(f"First {drawn} of {levels} levels unfolded")
    if max_depth == 2:
        assert unfold < 0
    # the labels have room at both edges: the root's on the left, those of the last level shown on the right
    ends = [n for n, d in shown if "children" not in n or d == drawn - 1]
    widest_end = max(len(line) for n in ends for line in n["name"].split("\n"))
    root_width = max(len(line) for line in root["name"].split("\n"))
    assert series["left"] >= 5.6 * root_width and series["right"] >= 5.6 * widest_end


def test_the_path_is_marked_by_its_nodes(trees):
    ds, model = trees["classifier"]
    r = model.interpret(ds).run_local_tree(sample_index=3)
    series = _tree_series(r.options)
    on_path = set(r.table["Node"])
    marked = [n for n, _, _ in _walk(series["data"][0]) if n.get("collapsed") is False]
    assert len(marked) == len(on_path)
    for n in marked:
        assert n["itemStyle"]["borderWidth"] >= 2 and n["symbolSize"] > series["symbolSize"]
        assert n["label"]["color"] == n["itemStyle"]["color"] == n["lineStyle"]["color"]
    leaf = [n for n in marked if "children" not in n]
    assert len(leaf) == 1 and leaf[0]["name"].split(": ", 1)[1].startswith(f"{r.value['leaf_value']:.4g}")
