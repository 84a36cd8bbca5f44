import numpy as np
import pytest


class TinyDataset:
    """Stand-in for the package's data set: three splits of one additive regression problem."""

    def __init__(self, X, y, names, types, task_type="REGRESSION", name="tiny"):
        self.name = name
        self.feature_names = list(names)
        self.feature_types = list(types)
        self.task_type = task_type
        self.target_feature_name = "y"
        n = len(X)
        cut = int(0.8 * n)
        self._splits = {"main": (X, y), "train": (X[:cut], y[:cut]), "test": (X[cut:], y[cut:])}

    def get_X_y_data(self, dataset="main"):
        X, y = self._splits[dataset]
        return X, y, np.ones(len(y))

    @property
    def train_x(self):
        return self.get_X_y_data("train")[0]


@pytest.fixture
def additive_data():
    """y = x0 + 2*x1 with an idle third feature: no interaction."""
    rng = np.random.default_rng(0)
    X = rng.uniform(-1, 1, size=(400, 3))
    y = X[:, 0] + 2 * X[:, 1]
    return X, y


@pytest.fixture
def tiny_dataset(additive_data):
    from veltora.utils.constants import NUMERICAL

    X, y = additive_data
    return TinyDataset(X, y, ["x0", "x1", "x2"], [NUMERICAL] * 3)
