import numpy as np
import pandas as pd
import pytest
from sklearn.datasets import make_friedman1

from veltora.data.tablehold import Tablehold


@pytest.fixture(scope="session")
def friedman():
    """Friedman's #1 function, 2,000 rows, with a gradient-boosting wrapper fitted on the training split."""
    from veltora.models.wrappers.builtin.gradientboosting import VelGradientBoostingRegressor

    X, y = make_friedman1(n_samples=2000, n_features=5, random_state=0)
    frame = pd.DataFrame(X, columns=[f"x{i}" for i in range(5)])
    frame["y"] = y
    ds = Tablehold(name="friedman")
    ds.load_dataframe(frame, target="y")
    Xtr, ytr, _ = ds.get_X_y_data(dataset="train")
    model = VelGradientBoostingRegressor(name="GBM", n_estimators=150, max_depth=3, random_state=0).fit(Xtr, ytr)
    return ds, model


@pytest.fixture(scope="session")
def credit():
    """SimuCredit with a small XGBoost classifier."""
    from veltora.models.wrappers.builtin.xgboost import VelXGBClassifier

    ds = Tablehold(name="credit")
    ds.load("SimuCredit")
    X, y, _ = ds.get_X_y_data(dataset="train")
    model = VelXGBClassifier(name="XGB", n_estimators=30, max_depth=3, n_jobs=2).fit(X, y)
    return ds, model


@pytest.fixture(scope="session")
def linear():
    """y = 2 x0 - 3 x1 + 0.5 x2 (integer x2), a linear regression wrapper fitted on it."""
    from veltora.models.wrappers.builtin.linear_model import VelElasticNet

    rng = np.random.default_rng(1)
    n = 600
    frame = pd.DataFrame({"x0": rng.normal(size=n), "x1": rng.normal(size=n), "x2": rng.integers(0, 10, size=n)})
    frame["y"] = 2 * frame.x0 - 3 * frame.x1 + 0.5 * frame.x2 + rng.normal(scale=0.01, size=n)
    ds = Tablehold(name="linear")
    ds.load_dataframe(frame, target="y")
    X, y, _ = ds.get_X_y_data(dataset="train")
    model = VelElasticNet(name="GLM", alpha=1e-6, l1_ratio=0.0, feature_names=ds.feature_names,
                          feature_types=ds.feature_types).fit(X, y)
    model.interpret(ds)
    return ds, model
