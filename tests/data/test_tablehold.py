import inspect
import os

import numpy as np
import pandas as pd
import pytest

from veltora.data.tablehold import Tablehold
from veltora.data.exploration.spanprobe import Spanprobe
from veltora.data.exploration.cubeprobe import Cubeprobe
from veltora.data.exploration.kinprobe import Kinprobe
from veltora.data.exploration.axisprobe import Axisprobe
from veltora.data.exploration.manifoldlens import Manifoldlens
from veltora.data.exploration.base import DataSummary, EDA2D
from veltora.data.outlier_detection.cblof import ODCBLOF
from veltora.data.outlier_detection.pca import ODPCA
from veltora.data.outlier_detection.isolation_forest import ODIsolationForest
from veltora.data.subsampling.random import SubsampleRandom
from veltora.data.preprocessing.base import CategoricalEncoding, DataImputation, NumericalBinning, NumericalScaling
from veltora.data.feature_selection.base import FeatureSelectCORR, FeatureSelectRCIT, FeatureSelectXGBPFI
from veltora.data.data_tests.data_drift import DataDriftTest


class Recorder:
    """Stands in for a helper: records every call and returns one fixed object."""

    def __init__(self):
        self.calls = []
        self.result = object()

    def __getattr__(self, name):
        def method(*args, **kwargs):
            self.calls.append((name, args, list(kwargs.items())))
            return self.result

        return method


HELPERS = ["explorer", "preprocessing", "feature_selection", "outlier_detection", "subsampling", "data_testing"]


@pytest.fixture
def ds():
    return Tablehold()


@pytest.fixture
def recorders(ds):
    recs = {}
    for h in HELPERS:
        recs[h] = Recorder()
        setattr(ds, f"_Tablehold__{h}", recs[h])
    return recs


def test_empty_data_set():
    ds = Tablehold()
    assert ds.name == "dataset" and ds.experiment_name == "default" and ds.data is None
    assert Tablehold.__doc__ is None
    assert Tablehold.__bases__[0].__name__ == "DataSetBase"
    assert Tablehold("a", "b").name == Tablehold(name="a", experiment_name="b").name == "a"
    assert ds.get_preprocessor() is ds.get_preprocessor()
    assert ds.plot.__func__ is Tablehold.spanprobe


@pytest.mark.parametrize("args, kwargs, arg, got", [
    ((), {"name": None}, "name", "NoneType"),
    ((), {"experiment_name": 3}, "experiment_name", "int"),
    ((), {"name": type("S", (str,), {})("x")}, "name", "S"),
    ((None, 3), {}, "name", "NoneType"),
])
def test_constructor_refuses_wrong_types(args, kwargs, arg, got):
    with pytest.raises(TypeError, match=rf"^Argument '{arg}' has incorrect type \(expected str, got {got}\)$"):
        Tablehold(*args, **kwargs)


# Each forwarder: the call, the helper and its method, and the keywords it must receive in this order.
FORWARDS = [
    ("summary", (), {}, "explorer", "summary", [("dataset", "main")]),
    ("spanprobe", ("x",), {}, "explorer", "spanprobe",
     [("bins", 10), ("dataset", "main"), ("feature", "x"), ("plot_type", "density"), ("random_state", 0), ("sample_size", None)]),
    ("eda_2d", ("a", "b"), {}, "explorer", "eda_2d",
     [("dataset", "main"), ("feature_color", None), ("feature_x", "a"), ("feature_y", "b"), ("random_state", 0),
      ("sample_size", None), ("smoother_order", None)]),
    ("cubeprobe", ("a", "b", "c"), {}, "explorer", "cubeprobe",
     [("dataset", "main"), ("feature_color", None), ("feature_x", "a"), ("feature_y", "b"), ("feature_z", "c"),
      ("random_state", 0), ("sample_size", 1000)]),
    ("kinprobe", (), {}, "explorer", "kinprobe",
     [("dataset", "main"), ("features", None), ("random_state", 0), ("sample_size", None)]),
    ("axisprobe", (), {}, "explorer", "axisprobe",
     [("categorical_encoding", "ordinal"), ("dataset", "main"), ("features", None), ("n_components", None),
      ("random_state", 0), ("sample_size", None)]),
    ("manifoldlens", (), {}, "explorer", "manifoldlens",
     [("categorical_encoding", "ordinal"), ("dataset", "main"), ("features", None), ("metric", "euclidean"),
      ("n_components", 2), ("n_neighbors", 15), ("random_state", 0), ("sample_size", None)]),
    ("scale_numerical", (), {"minmax_range": None}, "preprocessing", "scale_numerical",
     [("dataset", "main"), ("features", None), ("method", "minmax"), ("minmax_range", None), ("n_quantiles", 1000)]),
    ("bin_numerical", (), {}, "preprocessing", "bin_numerical",
     [("bins", 10), ("dataset", "main"), ("features", None), ("method", "uniform")]),
    ("encode_categorical", (), {}, "preprocessing", "encode_categorical",
     [("dataset", "main"), ("features", None), ("method", "ordinal")]),
    ("feature_select_corr", (), {}, "feature_selection", "feature_select_corr",
     [("dataset", "train"), ("random_state", 0), ("threshold", 0.2)]),
    ("feature_select_xgbpfi", (), {}, "feature_selection", "feature_select_xgbpfi",
     [("dataset", "train"), ("n_repeats", 10), ("random_state", 0), ("threshold", 0.1)]),
    ("feature_select_rcit", (), {}, "feature_selection", "feature_select_rcit",
     [("dataset", "train"), ("n_forwards", 2), ("n_fourier", 25), ("n_fourier2", 5), ("random_state", 0), ("threshold", 1e-6)]),
    ("detect_outlier_pca", (), {}, "outlier_detection", "detect_outlier_pca",
     [("alpha", 1.0), ("cumulative_variance_threshold", 0.9), ("dataset", "main"), ("method", "mahalanobis"),
      ("random_state", 0), ("sparse_pca", False), ("threshold", 0.99)]),
    ("detect_outlier_isolation_forest", (), {"threshold": 1}, "outlier_detection", "detect_outlier_isolation_forest",
     [("dataset", "main"), ("n_estimators", 100), ("threshold", 1.0)]),
    ("detect_outlier_cblof", (), {}, "outlier_detection", "detect_outlier_cblof",
     [("cluster_threshold", 0.1), ("dataset", "main"), ("method", "kmeans"), ("n_clusters", 10), ("random_state", 0),
      ("threshold", 0.99), ("use_weights", False)]),
    ("subsample_random", (), {"sample_size": 100}, "subsampling", "subsample_random",
     [("dataset", "main"), ("random_state", 0), ("sample_size", 100), ("shuffle", True), ("stratify", None)]),
    ("data_drift_test", (), {}, "data_testing", "run",
     [("dataset1", "train"), ("dataset2", "test"), ("distance_metric", "PSI"), ("name1", None), ("name2", None),
      ("psi_bins", 10), ("psi_method", "uniform"), ("sample_idx1", None), ("sample_idx2", None)]),
]


@pytest.mark.parametrize("method, args, kwargs, helper, helper_method, expected", FORWARDS, ids=[f[0] for f in FORWARDS])
def test_forwarding_keywords_in_alphabetical_order(ds, recorders, method, args, kwargs, helper, helper_method, expected):
    result = getattr(ds, method)(*args, **kwargs)
    rec = recorders[helper]
    assert result is rec.result
    assert rec.calls == [(helper_method, (), expected)]
    assert all(not r.calls for h, r in recorders.items() if h != helper)


def test_forwarded_values_are_the_objects_given(ds, recorders):
    features = ["a", "b"]
    ds.kinprobe(features)
    assert recorders["explorer"].calls[0][2][1] == ("features", features)
    assert recorders["explorer"].calls[0][2][1][1] is features
    ds.impute_missing()
    missing = dict(recorders["preprocessing"].calls[0][2])["missing_values"]
    assert isinstance(missing, float) and np.isnan(missing)
    threshold = dict(recorders["outlier_detection"].calls[0][2]) if recorders["outlier_detection"].calls else None
    ds.detect_outlier_isolation_forest(threshold=1)
    threshold = dict(recorders["outlier_detection"].calls[0][2])["threshold"]
    assert type(threshold) is float and threshold == 1.0


def test_plot_is_spanprobe(ds, recorders):
    assert ds.plot("x", bins=3) is recorders["explorer"].result
    ds.spanprobe("x", bins=3)
    assert recorders["explorer"].calls[0] == recorders["explorer"].calls[1]


@pytest.mark.parametrize("call, message", [
    (lambda ds: ds.spanprobe("x", bins=10.0), "Argument 'bins' has incorrect type (expected int, got float)"),
    (lambda ds: ds.spanprobe("x", random_state=True), "Argument 'random_state' has incorrect type (expected int, got bool)"),
    (lambda ds: ds.spanprobe("x", random_state=np.int64(0)), "Argument 'random_state' has incorrect type (expected int, got "),
    (lambda ds: ds.cubeprobe("a", "b", "c", sample_size=1.5), "Argument 'sample_size' has incorrect type (expected int, got float)"),
    (lambda ds: ds.summary(dataset=None), "Argument 'dataset' has incorrect type (expected str, got NoneType)"),
    (lambda ds: ds.scale_numerical(minmax_range=[0, 1]), "Argument 'minmax_range' has incorrect type (expected tuple, got list)"),
    (lambda ds: ds.scale_numerical(minmax_range=[0, 1], n_quantiles=True), "Argument 'minmax_range' has incorrect type"),
    (lambda ds: ds.detect_outlier_isolation_forest(threshold="0.9"), "Argument 'threshold' must be real number, not str"),
    (lambda ds: ds.detect_outlier_isolation_forest(threshold=None), "Argument 'threshold' must be real number, not NoneType"),
    (lambda ds: ds.detect_outlier_cblof(dataset=5, threshold="x"), "Argument 'threshold' must be real number, not str"),
    (lambda ds: ds.spanprobe(), "spanprobe() takes at least 2 positional arguments (1 given)"),
    (lambda ds: ds.cubeprobe("a", "b"), "cubeprobe()"),
    (lambda ds: ds.save_preprocessing(None, None), "Argument 'run_id' has incorrect type (expected str, got NoneType)"),
])
def test_wrong_types_are_refused_before_the_helper(ds, recorders, call, message, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    with pytest.raises(TypeError) as err:
        call(ds)
    assert str(err.value).startswith(message)
    assert all(not r.calls for r in recorders.values())
    assert list(tmp_path.iterdir()) == []


def test_helper_errors_reach_the_caller_unchanged(ds):
    class Failing:
        def spanprobe(self, **kwargs):
            raise KeyError("boom")

    ds._Tablehold__explorer = Failing()
    with pytest.raises(KeyError, match="boom"):
        ds.spanprobe("x")


@pytest.mark.parametrize("method, cls", [
    ("summary", DataSummary), ("spanprobe", Spanprobe), ("eda_2d", EDA2D), ("cubeprobe", Cubeprobe),
    ("kinprobe", Kinprobe), ("axisprobe", Axisprobe), ("manifoldlens", Manifoldlens),
    ("impute_missing", DataImputation), ("scale_numerical", NumericalScaling), ("bin_numerical", NumericalBinning),
    ("encode_categorical", CategoricalEncoding), ("feature_select_corr", FeatureSelectCORR),
    ("feature_select_xgbpfi", FeatureSelectXGBPFI), ("feature_select_rcit", FeatureSelectRCIT),
    ("detect_outlier_pca", ODPCA), ("detect_outlier_isolation_forest", ODIsolationForest),
    ("detect_outlier_cblof", ODCBLOF), ("subsample_random", SubsampleRandom), ("data_drift_test", DataDriftTest),
])
def test_forwarders_carry_the_run_documentation(method, cls):
    doc = getattr(Tablehold, method).__doc__
    assert doc and doc == cls.run.__doc__


def test_signatures_and_declaration_order():
    sig = inspect.signature(Tablehold.manifoldlens)
    assert sig.parameters["n_components"].default == 2
    assert inspect.signature(Tablehold.scale_numerical).parameters["minmax_range"].default == (0, 1)
    assert str(inspect.signature(Tablehold.scale_numerical).parameters["n_quantiles"]) == "n_quantiles: 'int' = 1000"
    assert np.isnan(inspect.signature(Tablehold.impute_missing).parameters["missing_values"].default)
    assert "sample_method" not in inspect.signature(Tablehold.cubeprobe).parameters
    own = [k for k in vars(Tablehold) if not k.startswith("__")]
    assert own == [
        "summary", "spanprobe", "eda_2d", "cubeprobe", "kinprobe", "axisprobe", "manifoldlens", "impute_missing",
        "scale_numerical", "bin_numerical", "encode_categorical", "_preprocess_data", "get_preprocessor",
        "reset_preprocess", "preprocess", "transform", "inverse_transform", "feature_select_corr",
        "feature_select_xgbpfi", "feature_select_rcit", "detect_outlier_pca", "detect_outlier_isolation_forest",
        "detect_outlier_cblof", "subsample_random", "data_drift_test", "save_preprocessing", "load_preprocessing"]


def test_cubeprobe_passes_none_on_as_its_help_says(ds, recorders):
    # The view takes None as "every row"; the forwarder decides nothing the view does not.
    ds.cubeprobe("a", "b", "c", sample_size=None)
    assert dict(recorders["explorer"].calls[0][2])["sample_size"] is None


# ---- preprocessing state -------------------------------------------------------------------------------


class PreRecorder(Recorder):
    def transform(self, data):
        self.calls.append(("transform", (data,), []))
        return data * 10


def test_preprocess_order_with_extra_data(ds):
    rec = PreRecorder()
    ds._Tablehold__preprocessing = rec
    frame = pd.DataFrame({"a": [1.0, 2.0, 3.0, 4.0, 5.0], "y": [0, 1, 0, 1, 0]})
    ds.load_dataframe(frame)
    ds.preprocess()
    assert [c[0] for c in rec.calls] == ["preprocess"]
    ds.add_extra_data("second", frame.iloc[:2])
    ds.add_extra_data("first", frame.iloc[2:])
    rec.calls.clear()
    ds.preprocess()
    assert [c[0] for c in rec.calls] == ["preprocess", "transform", "transform"]
    assert rec.calls[1][1][0].equals(frame.iloc[:2]) and rec.calls[2][1][0].equals(frame.iloc[2:])
    assert ds.extra_data["second"].equals(frame.iloc[:2] * 10)


def test_preprocessing_round_trip(ds):
    ds.load("TaiwanCredit")
    ds.add_extra_data("recent", ds.raw_data.iloc[:10])
    ds.scale_numerical(features=["LIMIT_BAL", "AGE"], method="standardize", dataset="train")
    ds.encode_categorical(features=["EDUCATION"], method="onehot")
    ds.preprocess()
    train = ds.raw_data.iloc[ds.train_idx]
    assert abs(ds.data["LIMIT_BAL"].iloc[ds.train_idx].mean()) < 1e-9
    assert ds.data.columns[2:6].tolist() == ["EDUCATION_1", "EDUCATION_2", "EDUCATION_3", "EDUCATION_4"]
    assert "EDUCATION" not in ds.feature_names and "EDUCATION_1" in ds.feature_names
    assert ds.extra_data["recent"].equals(ds.data.iloc[:10])
    back = ds.inverse_transform(ds.transform(train))
    assert np.allclose(back["LIMIT_BAL"], train["LIMIT_BAL"]) and (back["EDUCATION"] == train["EDUCATION"]).all()
    ds.reset_preprocess()
    assert ds.data.equals(ds.raw_data) and ds.get_preprocessor().steps == []
    assert ds.extra_data["recent"].equals(ds.raw_data.iloc[:10])


def test_save_and_load_preprocessing_through_mlflow(veltora_home, tmp_path, monkeypatch):
    work = tmp_path / "work"
    work.mkdir()
    monkeypatch.chdir(work)
    ds = Tablehold()
    ds.load("SimuCredit")
    ds.impute_missing()
    ds.scale_numerical(method="quantile", n_quantiles=50)
    ds.bin_numerical(features=["Utilization"], bins=4, method="quantile")
    ds.preprocess()
    client = ds.mlflow_client
    experiment = client.create_experiment("preprocessing", artifact_location=(veltora_home / "artifacts").as_uri())
    run_id = client.create_run(experiment).info.run_id

    ds.save_preprocessing(None, run_id)
    assert sorted(p.name for p in work.iterdir()) == ["dataset.pkl"]
    assert [a.path for a in client.list_artifacts(run_id)] == ["dataset.pkl"]
    assert (veltora_home / "artifacts" / run_id / "artifacts" / "dataset.pkl").read_bytes() == (work / "dataset.pkl").read_bytes()

    fresh = Tablehold()
    fresh.load_preprocessing(work / "dataset.pkl")
    raw = ds.raw_data.iloc[:200]
    pd.testing.assert_frame_equal(fresh.transform(raw), ds.transform(raw))
    assert repr(fresh.get_preprocessor().steps) == repr(ds.get_preprocessor().steps)

    named = tmp_path / "state"
    ds.save_preprocessing(named, run_id)  # a path object gets ".pkl" appended
    ds.save_preprocessing(str(named) + ".pkl", run_id)  # and so does a name already ending in it
    assert (tmp_path / "state.pkl").exists() and (tmp_path / "state.pkl.pkl").exists()


@pytest.mark.parametrize("name", ["../outside", "a/b", "..", "a\\b"])
def test_unsafe_default_file_name_is_refused(name, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    ds = Tablehold(name=name)

    class Client:
        def log_artifact(self, *args):
            raise AssertionError("nothing may be logged")

    ds.mlflow_client = Client()
    with pytest.raises(ValueError, match="cannot serve as a file name"):
        ds.save_preprocessing(None, "run")
    assert list(tmp_path.iterdir()) == [] and not (tmp_path.parent / "outside.pkl").exists()


@pytest.mark.parametrize("content", [
    b"\x80\x04\x95\x10\x00\x00\x00\x00\x00\x00\x00}\x94\x8c\x01a\x94K\x01s.",  # a pickle
    b"not a state file",
    b"",
])
def test_load_preprocessing_refuses_foreign_files(content, tmp_path):
    path = tmp_path / "foreign.pkl"
    path.write_bytes(content)
    ds = Tablehold()
    with pytest.raises(ValueError, match="Not a veltora preprocessing file"):
        ds.load_preprocessing(path)
    assert ds.get_preprocessor().steps == []


def test_load_preprocessing_refuses_pickled_arrays(tmp_path):
    # A zip in the right layout whose arrays need unpickling is refused too.
    path = tmp_path / "objects.pkl"
    with open(path, "wb") as f:
        np.savez(f, __state__=np.array([{"format": "veltora-preprocessing"}], dtype=object))
    with pytest.raises(ValueError, match="Not a veltora preprocessing file"):
        Tablehold().load_preprocessing(path)


# ---- a user's own frame -----------------------------------------------------------------------------------

@pytest.fixture(scope="module")
def messy(messy_frame):
    ds = Tablehold(name="messy")
    with pytest.warns(UserWarning, match="'signup'"):
        ds.load_dataframe(messy_frame, target="churn")
    return ds


def _options_of(result):
    options = result.options
    return list(options.values()) if "chart_id" not in options else [options]


# Views that once failed on a date column (Timestamps in the chart) or on pd.NA beside a text column.
MESSY_VIEWS = {
    "plot a date": lambda ds: ds.plot("signup"),
    "plot a nullable integer": lambda ds: ds.plot("visits"),
    "eda_2d date against number": lambda ds: ds.eda_2d("signup", "visits"),
    "eda_2d coloured by a date": lambda ds: ds.eda_2d("visits", "spend (€) / month", feature_color="signup"),
    "cubeprobe coloured by a date": lambda ds: ds.cubeprobe("age", "visits", "spend (€) / month", feature_color="signup"),
    "kinprobe": lambda ds: ds.kinprobe(),
    "data_drift_test": lambda ds: ds.data_drift_test(),
    "isolation forest": lambda ds: ds.detect_outlier_isolation_forest(),
}


@pytest.mark.parametrize("call", MESSY_VIEWS.values(), ids=MESSY_VIEWS.keys())
def test_views_of_a_messy_frame_work(messy, call):
    import json

    result = call(messy)
    if result.options is not None:
        json.dumps(result.options)


def test_date_views_of_a_messy_frame_draw(messy, browser):
    results = [MESSY_VIEWS[k](messy) for k in ("plot a date", "eda_2d date against number", "plot a nullable integer")]
    browser.assert_draws(*[o for r in results for o in _options_of(r)])


@pytest.mark.parametrize("call", [lambda ds: ds.axisprobe(ds.feature_names), lambda ds: ds.detect_outlier_pca(),
                                  lambda ds: ds.detect_outlier_cblof()], ids=["axisprobe", "pca", "cblof"])
def test_detectors_refuse_missing_numbers_naming_the_feature_as_axisprobe_does(messy_frame, call):
    ds = Tablehold()
    with pytest.warns(UserWarning):
        ds.load_dataframe(messy_frame, target="churn")
    with pytest.raises(ValueError, match="Numerical feature 'age' has missing values.*impute them or leave the feature out"):
        call(ds)
    ds.set_inactive_features(["age", "visits", "empty"])  # the numbers with gaps left out: it runs
    assert call(ds).options is not None
