"""Data sets and fitted models shared by the validation-test tests: the built-in credit data (binary
classification) and a seeded regression table whose errors grow with one feature."""
import numpy as np
import pandas as pd
import pytest


def fitted(ds, boosted, tree):
    """Two wrappers fitted on the training split: "XGB" and "Tree"."""
    X, y, _ = ds.get_X_y_data(dataset="train")
    models = [boosted(name="XGB", n_estimators=40, max_depth=3, random_state=0, n_jobs=2),
              tree(name="Tree", max_depth=4, random_state=0)]
    for m in models:
        m.fit(X, y)
    return models


@pytest.fixture(scope="session")
def credit():
    from veltora.data.tablehold import Tablehold

    ds = Tablehold(name="SimuCredit")
    ds.load("SimuCredit")
    return ds


@pytest.fixture(scope="session")
def credit_models(credit):
    from veltora.models.wrappers.builtin.decision_tree import VelDecisionTreeClassifier
    from veltora.models.wrappers.builtin.xgboost import VelXGBClassifier

    return fitted(credit, VelXGBClassifier, VelDecisionTreeClassifier)


@pytest.fixture(scope="module")
def credit_pair():
    """Per test module: SimuCredit split 80/20 (seed 0), a small boosted model "XGB" and a logistic model "GLM"
    fitted on its training rows."""
    from veltora.data.tablehold import Tablehold
    from veltora.models.wrappers.builtin.linear_model import VelLogisticRegression
    from veltora.models.wrappers.builtin.xgboost import VelXGBClassifier

    ds = Tablehold(name="SimuCredit")
    ds.load("SimuCredit")
    ds.set_random_split(test_ratio=0.2, random_state=0)
    X, y, _ = ds.get_X_y_data(dataset="train")
    xgb = VelXGBClassifier(name="XGB", n_estimators=20, max_depth=2, random_state=0).fit(X, y)
    glm = VelLogisticRegression(name="GLM", feature_names=ds.feature_names, feature_types=ds.feature_types,
                                max_iter=500).fit(X, y)
    return ds, xgb, glm


@pytest.fixture(scope="session")
def text_label_credit(credit):
    """SimuCredit with its target written "no"/"yes" (same rows, split and roles), and a tree fitted on its training
    rows beside the same tree fitted on the 0/1 target: (data set, text-label tree, 0/1 tree)."""
    from veltora.data.tablehold import Tablehold
    from veltora.models.wrappers.builtin.decision_tree import VelDecisionTreeClassifier

    frame = credit.data
    frame["Status"] = np.where(frame["Status"] == 1, "yes", "no")
    ds = Tablehold(name="TextCredit")
    ds.load_dataframe(frame, target="Status", protected_features=credit.protected_feature_names)
    ds.set_inactive_features(credit.protected_feature_names)
    assert np.array_equal(ds.test_idx, credit.test_idx) and ds.feature_names == credit.feature_names
    trees = []
    for data in (ds, credit):
        X, y, _ = data.get_X_y_data(dataset="train")
        trees.append(VelDecisionTreeClassifier(name="Tree", max_depth=4, random_state=0).fit(X, y))
    assert list(trees[0].classes_) == ["no", "yes"]
    return ds, trees[0], trees[1]


@pytest.fixture(scope="session")
def regression():
    """x3 drives the noise, "cat" is categorical, "Group" and "Age" are protected and not model inputs."""
    from veltora.data.tablehold import Tablehold

    rng = np.random.default_rng(7)
    n = 1500
    df = pd.DataFrame({
        "x1": rng.normal(size=n),
        "x2": rng.uniform(-2, 2, size=n),
        "x3": rng.uniform(0, 1, size=n),
        "cat": rng.integers(0, 3, size=n).astype(float),
        "Group": rng.integers(0, 2, size=n),
        "Age": rng.integers(18, 80, size=n).astype(float),
    })
    df["y"] = 2 * df.x1 + np.sin(df.x2) + 0.5 * df.cat + rng.normal(size=n) * (0.1 + 3 * df.x3 ** 2)
    ds = Tablehold(name="Seeded")
    ds.load_dataframe(df, target="y", feature_types={"cat": "categorical"}, protected_features=["Group", "Age"],
                      random_state=0)
    ds.set_inactive_features(["Group", "Age"])
    return ds


@pytest.fixture(scope="session")
def text_regression():
    """Numeric "x" and "z" beside two text features, "grp" (12 categories) and "city" (3), and a linear wrapper
    fitted on the training rows with the text as it is (it encodes the text itself): (data set, model)."""
    from veltora.data.tablehold import Tablehold
    from veltora.models.wrappers.builtin.linear_model import VelElasticNet

    rng = np.random.default_rng(3)
    n = 600
    df = pd.DataFrame({"x": rng.normal(size=n), "grp": np.array(list("abcdefghijkl"))[rng.integers(0, 12, size=n)],
                       "z": rng.uniform(size=n), "city": np.array(["Oslo", "Rome", "Lima"])[rng.integers(0, 3, size=n)]})
    df["y"] = 2 * df.x - df.z + (df.grp.map(ord) - 100) / 4 + (df.city == "Rome") + rng.normal(scale=0.1, size=n)
    ds = Tablehold(name="Texts")
    ds.load_dataframe(df, target="y", random_state=0)
    X, y, _ = ds.get_X_y_data(dataset="train")
    model = VelElasticNet(name="GLM", alpha=1e-6, l1_ratio=0.0, feature_names=ds.feature_names,
                          feature_types=ds.feature_types).fit(X, y)
    return ds, model


@pytest.fixture(scope="session")
def regression_models(regression):
    from veltora.models.wrappers.builtin.decision_tree import VelDecisionTreeRegressor
    from veltora.models.wrappers.builtin.xgboost import VelXGBRegressor

    return fitted(regression, VelXGBRegressor, VelDecisionTreeRegressor)


@pytest.fixture(params=["classification", "regression"])
def task_case(request, credit, credit_models, regression, regression_models):
    """(data set, models) of each task."""
    if request.param == "classification":
        return credit, credit_models
    return regression, regression_models


class Untouchable:
    """A data set or model that fails the test when anything but its name and task type is read."""

    def __init__(self, task_type="classification", feature_names=("a",)):
        self.task_type = task_type
        self.name = "untouchable"
        self.feature_names = list(feature_names)
        self.feature_types = ["numerical"] * len(feature_names)

    def __getattr__(self, attr):
        raise AssertionError(f"{attr} was used")


@pytest.fixture
def untouchable():
    return Untouchable
