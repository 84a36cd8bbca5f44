"""The exploration, outlier-detection and subsampling classes: their run signatures, checks and documentation."""
import inspect

import numpy as np
import pytest

from veltora.data.exploration.axisprobe import Axisprobe
from veltora.data.exploration.cubeprobe import Cubeprobe
from veltora.data.exploration.kinprobe import Kinprobe
from veltora.data.exploration.manifoldlens import Manifoldlens
from veltora.data.exploration.spanprobe import Spanprobe
from veltora.data.outlier_detection.cblof import ODCBLOF
from veltora.data.outlier_detection.isolation_forest import ODIsolationForest
from veltora.data.outlier_detection.pca import ODPCA
from veltora.data.subsampling.random import SubsampleRandom

SIGNATURES = [
    (Spanprobe, ["feature", "dataset", "plot_type", "bins", "sample_size", "random_state"],
     [inspect.Parameter.empty, "main", "density", 10, None, 0]),
    (Cubeprobe, ["feature_x", "feature_y", "feature_z", "feature_color", "dataset", "sample_method", "sample_size", "random_state"],
     [inspect.Parameter.empty] * 3 + [None, "main", "random", 1000, 0]),
    (Kinprobe, ["features", "dataset", "sample_size", "random_state"], [None, "main", None, 0]),
    (Axisprobe, ["features", "n_components", "dataset", "sample_size", "categorical_encoding", "random_state"],
     [None, None, "main", None, "ordinal", 0]),
    (Manifoldlens, ["features", "n_neighbors", "n_components", "metric", "dataset", "sample_size", "categorical_encoding",
                    "random_state"], [None, 15, 3, "euclidean", "main", None, "ordinal", 0]),
    (ODCBLOF, ["dataset", "threshold", "method", "n_clusters", "cluster_threshold", "use_weights", "random_state"],
     ["main", 0.99, "kmeans", 10, 0.1, False, 0]),
    (ODPCA, ["dataset", "threshold", "cumulative_variance_threshold", "method", "sparse_pca", "alpha", "random_state"],
     ["main", 0.99, 0.9, "mahalanobis", False, 1.0, 0]),
    (ODIsolationForest, ["dataset", "threshold", "n_estimators"], ["main", 0.99, 100]),
    (SubsampleRandom, ["dataset", "sample_size", "shuffle", "stratify", "random_state"], ["main", 0.2, True, None, 0]),
]


@pytest.mark.parametrize("cls, names, defaults", SIGNATURES, ids=[s[0].__name__ for s in SIGNATURES])
def test_run_signature_and_documentation(cls, names, defaults):
    params = list(inspect.signature(cls.run).parameters.values())[1:]
    assert [p.name for p in params] == names and [p.default for p in params] == defaults
    assert cls.run.__doc__.strip() and "Returns" in cls.run.__doc__


@pytest.mark.parametrize("call, message", [
    (lambda: Spanprobe(None).run("x", sample_size=np.int64(3)), "Argument 'sample_size' has incorrect type (expected int"),
    (lambda: Cubeprobe(None).run("a", "b", "c", sample_size=True), "Argument 'sample_size' has incorrect type (expected int, got bool)"),
    (lambda: Cubeprobe(None).run("a", "b", "c", sample_size=1.0, random_state=None), "Argument 'sample_size'"),
    (lambda: Cubeprobe(None).run("a", "b", "c", random_state=None), "Argument 'random_state' has incorrect type (expected int, got NoneType)"),
    (lambda: ODCBLOF(None).run(dataset=5, cluster_threshold="x"), "Argument 'cluster_threshold' must be real number, not str"),
    (lambda: SubsampleRandom(None).run(stratify=1), "Argument 'stratify' has incorrect type (expected str, got int)"),
])
def test_run_checks_types_first(call, message):
    with pytest.raises(TypeError) as err:
        call()
    assert str(err.value).startswith(message)


def test_cubeprobe_accepts_no_sample_size():
    with pytest.raises(AttributeError, match="all_feature_names"):  # past the type checks, at the data set
        Cubeprobe(None).run("a", "b", "c", sample_size=None)
    assert inspect.signature(Cubeprobe.run).parameters["random_state"].annotation == "int"
