"""The exploration views: their shared frame (keys, inputs, sampling, checks), each view's figures against an
independent computation, the data set's forwarders and the charts in the browser."""
import json
import subprocess
import sys
import warnings

import numpy as np
import pandas as pd
import pytest
from sklearn.decomposition import PCA
from sklearn.preprocessing import StandardScaler

import veltora.plotvane as pv
from veltora.data.exploration.axisprobe import Axisprobe
from veltora.data.exploration.cubeprobe import Cubeprobe
from veltora.data.exploration.kinprobe import Kinprobe
from veltora.data.exploration.manifoldlens import Manifoldlens
from veltora.data.exploration.spanprobe import Spanprobe
from veltora.data.tablehold import Tablehold
from veltora.factsheet.diagnose.cohortscore import Cohortscore
from veltora.data.utils.correlation import calculate_corr


def explore_frame(n=240, seed=0):
    rng = np.random.default_rng(seed)
    z = rng.normal(size=n)
    city = rng.choice(["paris", "berlin", "oslo"], size=n).astype(object)
    city[rng.random(n) < 0.1] = None
    return pd.DataFrame({
        "age": 40 + 10 * z,
        "income": np.exp(rng.normal(size=n)) * 1000 + 50 * z,
        "city": city,
        "grade": rng.choice([1, 2, 3], size=n),
        "score": -z + rng.normal(scale=0.3, size=n),
        "y": z + rng.normal(size=n),
    })


def load(frame, name="explore"):
    ds = Tablehold(name=name)
    ds.load_dataframe(frame, target="y", feature_types={"city": "categorical", "grade": "categorical"})
    return ds


@pytest.fixture(scope="module")
def frame():
    return explore_frame()


@pytest.fixture(scope="module")
def ds(frame):
    return load(frame)


@pytest.fixture(scope="module")
def both(frame, ds):
    """The rows with a text category (the data set hands over an object matrix) and the same rows with the
    categories as float codes, gaps kept (a float matrix, which the encoder reads natively)."""
    numbers = frame.assign(city=frame["city"].map({"paris": 0.0, "berlin": 1.0, "oslo": 2.0}),
                           grade=frame["grade"].astype(float))  # as the float matrix holds it, "grade_2.0"
    return {"text": (frame, ds), "numbers": (numbers, load(numbers, name="numbers"))}


class Spy:
    """A data set that counts get_data calls and forwards everything else."""

    def __init__(self, ds):
        self._ds = ds
        self.reads = 0

    def get_data(self, **kwargs):
        self.reads += 1
        return self._ds.get_data(**kwargs)

    def __getattr__(self, name):
        return getattr(self._ds, name)


def state():
    s = np.random.get_state()
    return s[0], s[1].copy(), s[2], s[3], s[4]


def assert_same_rows(a, b):
    pd.testing.assert_frame_equal(pd.DataFrame(a), pd.DataFrame(b))


def same_state(a, b):
    return a[0] == b[0] and np.array_equal(a[1], b[1]) and a[2:] == b[2:]


# ---- the frame ---------------------------------------------------------------------------------------------

RUNS = [
    (Spanprobe, ("age",), "data_spanprobe",
     {"bins": 10, "dataset": "main", "feature": "age", "plot_type": "density", "random_state": 0, "sample_size": None}),
    (Kinprobe, (), "data_kinprobe", {"dataset": "main", "features": None, "random_state": 0, "sample_size": None}),
    (Axisprobe, (), "data_axisprobe",
     {"categorical_encoding": "ordinal", "dataset": "main", "features": None, "n_components": None, "random_state": 0,
      "sample_size": None}),
]
CUBE = (Cubeprobe, ("age", "income", "score"), "data_cubeprobe",
        {"dataset": "main", "feature_color": None, "feature_x": "age", "feature_y": "income", "feature_z": "score",
         "random_state": 0, "sample_method": "random", "sample_size": 1000})


@pytest.mark.parametrize("cls, args, key, inputs", RUNS + [CUBE],
                         ids=["Spanprobe", "Kinprobe", "Axisprobe", "Cubeprobe"])
def test_result_form(ds, cls, args, key, inputs):
    res = cls(ds).run(*args)
    assert (res.key, res.data, res.model, res.value, res.func) == (key, "explore", None, None, None)
    assert list(res.inputs) == list(inputs) and res.inputs == inputs
    assert res.get_figure_names() == [None]
    json.dumps(res.options, allow_nan=False)
    assert (res.table is None) == (cls in (Spanprobe, Cubeprobe))


def test_inputs_keep_what_was_passed(ds):
    features = ("age", "score")
    res = Axisprobe(ds).run(features, 1)
    assert res.inputs["features"] is features and res.inputs["n_components"] == 1
    assert Kinprobe(ds).run(features).inputs["features"] is features


SAMPLED = [
    (lambda d, **kw: Spanprobe(d).run("city", **kw), "sample_size"),
    (lambda d, **kw: Kinprobe(d).run(["age", "city"], **kw), "sample_size"),
    (lambda d, **kw: Axisprobe(d).run(["age", "grade"], **kw), "sample_size"),
    (lambda d, **kw: Cubeprobe(d).run("age", "income", "score", **kw), "sample_size"),
]


@pytest.mark.parametrize("call, _", SAMPLED, ids=["Spanprobe", "Kinprobe", "Axisprobe", "Cubeprobe"])
def test_sampling_rule(ds, call, _):
    n = 240
    np.random.seed(123)
    before = state()
    for size in (None, n, n + 5):  # no sample: every row, the generator untouched
        call(ds, sample_size=size, random_state=9)
        assert same_state(before, state())
    np.random.seed(9)
    np.random.choice(n, 50, replace=False)
    expected = state()
    np.random.seed(123)
    call(ds, sample_size=50, random_state=9)  # exactly one seed and one draw
    assert same_state(expected, state())


def test_sampled_rows_are_the_drawn_rows_in_order(ds):
    probe = Axisprobe(ds)
    res = probe.run(["age", "score"], sample_size=30, random_state=4)
    np.random.seed(4)
    rows = np.random.choice(240, 30, replace=False)
    assert_same_rows(probe.original_data, ds.get_data(dataset="main")[rows])
    assert list(res.table.index) == list(range(30))
    all_rows = probe.run(["age", "score"], sample_size=240)
    assert_same_rows(probe.original_data, ds.get_data(dataset="main"))
    assert len(all_rows.table) == 240


@pytest.mark.parametrize("call, message", [
    (lambda d: Spanprobe(d).run("age", bins=10.0), "Argument 'bins' has incorrect type (expected int, got float)"),
    (lambda d: Spanprobe(d).run(None), "Argument 'feature' has incorrect type (expected str, got NoneType)"),
    (lambda d: Kinprobe(d).run(random_state=True), "Argument 'random_state' has incorrect type (expected int, got bool)"),
    (lambda d: Cubeprobe(d).run("a", "b", "c", sample_size=np.int64(5)), "Argument 'sample_size' has incorrect type (expected int"),
    (lambda d: Cubeprobe(d).run("a", "b", "c", feature_color=1), "Argument 'feature_color' has incorrect type (expected str"),
    (lambda d: Axisprobe(d).run(n_components=2.0), "Argument 'n_components' has incorrect type (expected int, got float)"),
    (lambda d: Axisprobe(d).run(dataset="main", categorical_encoding=None), "Argument 'categorical_encoding'"),
    (lambda d: Manifoldlens(d).run(n_neighbors=True), "Argument 'n_neighbors' has incorrect type (expected int, got bool)"),
    (lambda d: Manifoldlens(d).run(metric=len), "Argument 'metric' has incorrect type (expected str"),
    (lambda d: Manifoldlens(d).run(n_components=3.0, random_state=np.int64(1)), "Argument 'n_components'"),
    (lambda d: Manifoldlens(d).run(sample_size=10.0), "Argument 'sample_size' has incorrect type (expected int, got float)"),
    (lambda d: Axisprobe(d).visualize_pca_scatter(np.zeros((3, 3)), x_component_idx=True), "Argument 'x_component_idx'"),
    (lambda d: Manifoldlens(d).visualize_umap_scatter(np.zeros((3, 3)), sample_size=10.0), "Argument 'sample_size'"),
    (lambda d: Manifoldlens(d).visualize_umap_scatter(np.zeros((3, 3)), random_state=None), "Argument 'random_state'"),
    (lambda d: Axisprobe(d).visualize_pca_scatter(np.zeros((3, 3)), sample_method=None), "Argument 'sample_method'"),
])
def test_types_are_checked_before_anything(call, message):
    class Untouchable:
        def __getattr__(self, name):
            raise AssertionError("the data set was used")

    with pytest.raises(TypeError) as err:
        call(Untouchable())
    assert str(err.value).startswith(message)


@pytest.mark.parametrize("call, reads", [
    (lambda d: Spanprobe(d).run("nope"), 0),
    (lambda d: Cubeprobe(d).run("age", "nope", "score"), 0),
    (lambda d: Axisprobe(d).run(["age", "nope"]), 0),
    (lambda d: Manifoldlens(d).run(["nope"]), 0),
    (lambda d: Kinprobe(d).run(["age", "nope"]), 1),  # names reach calculate_corr with the data
    (lambda d: Cubeprobe(d).run("age", "income", "score", feature_color="nope"), 1),
])
def test_unknown_names(ds, call, reads):
    spy = Spy(ds)
    with pytest.raises(ValueError, match="nope"):
        call(spy)
    assert spy.reads == reads


@pytest.mark.parametrize("call, message, reads", [
    (lambda d: Spanprobe(d).run("age", plot_type="violin"), "plot_type must be 'density' or 'histogram'", 0),
    (lambda d: Axisprobe(d).run(["age", "city"], categorical_encoding="binary"), "categorical_encoding must be 'ordinal' or 'onehot'", 0),
    (lambda d: Manifoldlens(d).run(["city"], categorical_encoding="target"), "categorical_encoding must be 'ordinal' or 'onehot'", 0),
    (lambda d: Axisprobe(d).run([]), "no numerical or categorical feature", 0),
    (lambda d: Manifoldlens(d).run([]), "no numerical or categorical feature", 0),
    (lambda d: Kinprobe(d).run(()), "features is empty", 0),
    (lambda d: Cubeprobe(d).run("age", "income", "score", sample_method="stratified", sample_size=10),
     "sample_method must be 'random'", 1),
])
def test_choices_outside_the_documented_ones(ds, call, message, reads):
    spy = Spy(ds)
    with pytest.raises(ValueError, match=message):
        call(spy)
    assert spy.reads == reads


def test_choices_that_are_not_read_are_ignored(ds):
    assert Spanprobe(ds).run("city", plot_type="anything").options["title"]["text"] == "Histogram of city"
    assert Axisprobe(ds).run(["age", "score"], categorical_encoding="anything").table.shape == (240, 2)


class Retyped(Spy):
    """The data set with one column's type replaced."""

    def __init__(self, ds, feature, kind):
        super().__init__(ds)
        self._types = list(ds.all_feature_types)
        self._types[ds.all_feature_names.index(feature)] = kind

    @property
    def all_feature_types(self):
        return self._types


@pytest.mark.parametrize("call, message, reads", [
    (lambda d: Spanprobe(d).run("score"), "Feature 'score' has the type 'text', neither numerical nor categorical", 0),
    (lambda d: Axisprobe(d).run(["score"]), "no numerical or categorical feature", 0),
    (lambda d: Kinprobe(d).run(["age", "score"]), "Feature 'score' has the type 'text'", 1),
    (lambda d: Cubeprobe(d).run("age", "income", "y", feature_color="score"),
     "Colour feature 'score' has the type 'text'", 1),
])
def test_columns_of_neither_type(ds, call, message, reads):
    odd = Retyped(ds, "score", "text")
    with pytest.raises(ValueError, match=message):
        call(odd)
    assert odd.reads == reads
    assert Axisprobe(odd).run(["age", "score", "city"]).table.shape == (240, 2)  # left out of the projection


@pytest.mark.parametrize("cls, sentences", [
    (Spanprobe, ["Draw the univariate plot of a given feature.", "The plot type for numerical features.",
                 '{"density", "histogram"}', '{"main", "train", "test"}', "1D visualization result."]),
    (Kinprobe, ["Visualize the correlations of feature pairs.", "Pearson's correlation for two numerical features.",
                "Symmetric Theil's U correlation for two categorical features.",
                "Correlation ratio for numerical and categorical features.", "Heatmap of correlation."]),
    (Cubeprobe, ["Draw the 3D scatter plot of 3 features.", '"random" is the only one', "3D visualization result."]),
], ids=["Spanprobe", "Kinprobe", "Cubeprobe"])
def test_documentation(cls, sentences):
    doc = cls.run.__doc__
    assert doc.startswith(sentences[0]) and all(s in doc for s in sentences)
    assert "Number of random samples for speeding up the visualization." in doc
    assert getattr(Tablehold, cls.__name__.lower()).__doc__ == doc


# ---- Spanprobe ---------------------------------------------------------------------------------------------

def bar_heights(series):
    """Heights of a bar series, whose items are [x, height] or {"value": [x, height], ...}."""
    return [(d["value"] if isinstance(d, dict) else d)[1] for d in series["data"]]


def y_axis(option):
    return option["yAxis"][0] if isinstance(option["yAxis"], list) else option["yAxis"]


def x_axis(option):
    return option["xAxis"][0] if isinstance(option["xAxis"], list) else option["xAxis"]


@pytest.mark.parametrize("feature, kwargs, y_name, title", [
    ("age", {}, "Density", "Density of age"),
    ("age", {"bins": 3}, "Density", "Density of age"),
    ("income", {"plot_type": "histogram", "bins": 20}, "Counts", "Histogram of income"),
    ("city", {"plot_type": "density"}, "Percentage", "Histogram of city"),
])
def test_spanprobe_charts(ds, feature, kwargs, y_name, title):
    opt = Spanprobe(ds).run(feature, **kwargs).options
    assert opt["title"]["text"] == title and y_axis(opt)["name"] == y_name
    assert y_axis(opt)["axisLine"] == {"show": False}
    assert x_axis(opt)["name"] == feature and x_axis(opt)["axisLabel"]["rotate"] == 20
    assert opt["tooltip"]["precision"] == 4


def test_spanprobe_histogram_counts(ds, frame):
    opt = Spanprobe(ds).run("income", plot_type="histogram", bins=20).options
    heights = bar_heights(opt["series"][0])
    assert len(heights) == 20
    np.testing.assert_array_equal(heights, np.histogram(frame["income"], bins=20)[0])


@pytest.mark.parametrize("sample_size", [None, 100])
def test_spanprobe_category_shares(ds, frame, sample_size):
    opt = Spanprobe(ds).run("city", sample_size=sample_size, random_state=3).options
    rows = np.arange(240)
    if sample_size:
        np.random.seed(3)
        rows = np.random.choice(240, sample_size, replace=False)
    expected = frame["city"].iloc[rows].value_counts(normalize=True, dropna=False) * 100
    labels = x_axis(opt)["data"]
    heights = bar_heights(opt["series"][0])
    assert labels == sorted(labels[:-1]) + ["nan"]
    got = dict(zip(labels, heights))
    assert got == pytest.approx({("nan" if pd.isna(k) else k): v for k, v in expected.items()})
    assert sum(heights) == pytest.approx(100)


@pytest.fixture(scope="module")
def numbers_with_gaps():
    """Numbers with gaps declared categorical: floats with NaN ("v") and nullable integers with pd.NA ("w")."""
    n = 40
    frame = pd.DataFrame({"v": np.tile([2.0, 1.0, np.nan, 3.0], n // 4),
                          "w": pd.array(np.tile([3, None, 1, 2], n // 4), dtype="Int64"),
                          "x": np.linspace(-1, 1, n), "y": np.tile([0, 1, 1, 0, 1], n // 5)})
    ds = Tablehold(name="gaps")
    ds.load_dataframe(frame, target="y", feature_types={"v": "categorical", "w": "categorical"})
    return ds


class Fixed:
    name = "fixed"

    def predict(self, X):
        return np.full(len(X), 0.5)

    def predict_proba(self, X):
        return np.tile([0.5, 0.5], (len(X), 1))


def listed(values):
    return ["nan" if pd.isna(v) or v == "nan" else float(v) for v in values]


@pytest.mark.parametrize("column", ["v", "w"])
@pytest.mark.parametrize("call,present,missing", [
    (lambda ds, c: x_axis(ds.plot(c).options)["data"], [1.0, 2.0, 3.0], True),
    (lambda ds, c: x_axis(ds.spanprobe(c).options)["data"], [1.0, 2.0, 3.0], True),
    (lambda ds, c: [r["Segment"] for r in Cohortscore(ds, Fixed()).run(c, dataset="main", metric="ACC").value],
     [1.0, 2.0, 3.0], False),  # the rows of a gap belong to no slice
])
def test_numbers_with_gaps_as_categories_sort_ascending_gap_last(numbers_with_gaps, column, call, present, missing):
    assert listed(call(numbers_with_gaps, column)) == present + (["nan"] if missing else [])


# ---- Kinprobe ----------------------------------------------------------------------------------------------

def test_kinprobe_table_and_heat_map(ds):
    res = Kinprobe(ds).run(("income", "city", "age", "grade"))
    expected = calculate_corr(data=ds.get_data(dataset="main"), features=["income", "city", "age", "grade"],
                              feature_names=ds.all_feature_names, feature_types=ds.all_feature_types)
    pd.testing.assert_frame_equal(res.table, expected)
    opt = res.options
    assert opt["title"]["text"] == "Correlation Heatmap" and x_axis(opt)["axisLabel"]["rotate"] == 90
    vm = opt["visualMap"][0] if isinstance(opt["visualMap"], list) else opt["visualMap"]
    values = res.table.to_numpy()
    assert (vm["min"], vm["max"]) == pytest.approx((np.nanmin(values), np.nanmax(values)))
    assert x_axis(opt)["data"] == ["income", "city", "age", "grade"]
    full = Kinprobe(ds).run()
    assert list(full.table.columns) == ds.all_feature_names and full.inputs["features"] is None


# ---- Axisprobe ---------------------------------------------------------------------------------------------

def by_hand(frame, categorical, numerical, encoding):
    """The encoded matrix: the categories as ordinal codes (a missing value its own last code) or one-hot without
    the first category, then the standardised numerical columns."""
    blocks, names = [], []
    for c in categorical:
        col = frame[c].astype(object).where(frame[c].notna(), None)
        cats = sorted(v for v in col.dropna().unique()) + (["nan"] if col.isna().any() else [])
        codes = np.array([cats.index("nan" if v is None else v) for v in col], dtype=float)
        if encoding == "ordinal":
            blocks.append(codes[:, None])
            names.append(c)
        else:
            for k in range(1, len(cats)):
                blocks.append((codes == k).astype(float)[:, None])
                names.append(f"{c}_{cats[k]}")
    if numerical:
        blocks.append(StandardScaler().fit_transform(frame[numerical].to_numpy(dtype=float)))
        names += numerical
    return np.hstack(blocks), names


@pytest.mark.parametrize("features, encoding, categorical, numerical", [
    (["age", "income", "score"], "ordinal", [], ["age", "income", "score"]),
    (["score", "city", "age", "grade"], "ordinal", ["city", "grade"], ["score", "age"]),
    (["score", "city", "age", "grade"], "onehot", ["city", "grade"], ["score", "age"]),
    (["grade", "city"], "onehot", ["grade", "city"], []),
    (["city", "grade"], "ordinal", ["city", "grade"], []),
])
@pytest.mark.parametrize("data", ["text", "numbers"])
def test_axisprobe_against_pca_by_hand(both, data, features, encoding, categorical, numerical):
    frame, ds = both[data]
    res = Axisprobe(ds).run(features, categorical_encoding=encoding, random_state=2)
    matrix, names = by_hand(frame, categorical, numerical, encoding)
    k = min(matrix.shape)
    pca = PCA(n_components=k, random_state=2)
    scores = pca.fit_transform(matrix)
    assert list(res.table.columns) == [f"PC{i}" for i in range(1, k + 1)]
    signs = np.sign(np.sum(res.table.to_numpy() * scores, axis=0))
    np.testing.assert_allclose(res.table.to_numpy(), scores * signs, atol=1e-8)
    opt = res.options
    heat = [s for s in opt["series"] if s["type"] == "heatmap"][0]
    bars = [s for s in opt["series"] if s["type"] == "bar"][0]
    loadings = np.zeros((k, len(names)))
    for r, c, v in heat["data"]:
        loadings[r, c] = v
    np.testing.assert_allclose(loadings, pca.components_ * signs[:, None], atol=1e-8)
    heights = bar_heights(bars)
    np.testing.assert_allclose(heights, pca.explained_variance_ratio_ * 100, atol=1e-8)
    assert sum(heights) <= 100 + 1e-9
    labels = [a.get("data") for a in opt["xAxis"] + opt["yAxis"]]
    assert names in labels and [f"PC{i}" for i in range(1, k + 1)] in labels


@pytest.mark.parametrize("n_components, sample_size, expected", [
    (None, None, 4),     # every encoded column
    (None, 3, 3),        # fewer rows than columns
    (2, None, 2),
    (10, None, 4),       # more than the columns: the columns
])
def test_axisprobe_component_count(ds, n_components, sample_size, expected):
    res = Axisprobe(ds).run(["age", "income", "score", "grade"], n_components=n_components, sample_size=sample_size)
    assert list(res.table.columns) == [f"PC{i}" for i in range(1, expected + 1)]


@pytest.mark.parametrize("data", ["text", "numbers"])
def test_axisprobe_refuses_missing_numbers(both, data):
    gappy = both[data][0].copy()
    gappy.loc[5, "income"] = np.nan
    ds = load(gappy, name="gappy")
    # the city column has gaps of its own, met before or after the numerical one
    for features, encoding in [(["age", "income"], "ordinal"), (["city", "income"], "ordinal"),
                               (["income", "city", "age"], "onehot")]:
        with pytest.raises(ValueError, match="'income' has missing values"):
            Axisprobe(ds).run(features, categorical_encoding=encoding)
    assert Axisprobe(ds).run(["age", "city"]).table.shape == (240, 2)


@pytest.mark.parametrize("n", [5, 7, 243, 600_005])
def test_float_matrix_of_any_row_count(n):
    """The native copy goes a few rows at a time, a large block in parts on several threads: the rows left over,
    and gaps in any part, count as much."""
    frame = explore_frame(n=n, seed=3)
    numbers = frame.assign(city=frame["city"].map({"paris": 0.0, "berlin": 1.0, "oslo": 2.0}),
                           grade=frame["grade"].astype(float))
    numbers.loc[n - 1, "city"] = np.nan
    res = Axisprobe(load(numbers, name="odd")).run(["score", "city", "age", "grade"], random_state=2)
    matrix, _ = by_hand(numbers, ["city", "grade"], ["score", "age"], "ordinal")
    scores = PCA(n_components=min(matrix.shape), random_state=2).fit_transform(matrix)
    signs = np.sign(np.sum(res.table.to_numpy() * scores, axis=0))
    np.testing.assert_allclose(res.table.to_numpy(), scores * signs, atol=1e-8)
    numbers = numbers.assign(city=numbers["city"].fillna(3.0))  # the numerical gap alone, in the second half
    numbers.loc[n // 2 + 1, "age"] = np.nan
    with pytest.raises(ValueError, match="'age' has missing values"):
        Axisprobe(load(numbers, name="gappy")).run(["score", "city", "age", "grade"])


@pytest.mark.parametrize("failing", ["OrdinalEncoder", "StandardScaler"])
def test_encoder_error_while_columns_are_copied_beside_it(monkeypatch, failing):
    """The numerical columns are copied while the encoder runs, the codes while the scaler runs: an error there
    reaches the caller once the copy is done, and the next run is whole."""
    import sklearn.preprocessing

    numbers = explore_frame(n=400_000, seed=5).assign(city=lambda f: f["city"].isna().astype(float))
    ds = load(numbers, name="aside")
    features = ["city", "grade", "age", "income", "score"]
    expected = Axisprobe(ds).run(features).table

    def refuse(self, *args, **kwargs):
        raise RuntimeError("refused here")

    monkeypatch.setattr(getattr(sklearn.preprocessing, failing), "fit_transform", refuse)
    with pytest.raises(RuntimeError, match="refused here"):
        Axisprobe(ds).run(features)
    monkeypatch.undo()
    pd.testing.assert_frame_equal(Axisprobe(ds).run(features).table, expected)


def test_onehot_single_category_adds_no_column(frame):
    one = frame.assign(city="paris")
    res = Axisprobe(load(one, name="one")).run(["age", "city", "score"], categorical_encoding="onehot")
    assert res.table.shape[1] == 2


def test_pca_loadings_is_a_static_method():
    by_class = Axisprobe._visualize_pca_loadings(np.eye(2), ["a", "b"], 2, np.array([0.6, 0.4]))
    by_instance = Axisprobe(None)._visualize_pca_loadings(components=np.eye(2), feature_names=["a", "b"], n_components=2,
                                                          explained_variance=np.array([0.6, 0.4]))
    for opt in (by_class, by_instance):
        assert "chart_id" in opt and opt["title"][0]["text"] == "PCA Loadings"
        assert [a["name"] for a in opt["xAxis"] if "name" in a] == ["Components"]
        assert [a["name"] for a in opt["yAxis"] if "name" in a] == ["Explained Variance (%)"]
        assert opt["toolbox"]["feature"] == {"saveAsImage": {}} and opt["visualMap"][0]["calculable"] is True


# ---- Manifoldlens ------------------------------------------------------------------------------------------

class RecordingUMAP:
    """Stands in for umap.UMAP: records its keywords and the matrix, and embeds by the first columns."""
    made = []

    def __init__(self, **kwargs):
        self.kwargs = kwargs
        RecordingUMAP.made.append(self)

    def fit_transform(self, X):
        self.X = np.array(X)
        return self.X[:, :self.kwargs["n_components"]] * 2.0


@pytest.fixture
def fake_umap(monkeypatch):
    import types

    RecordingUMAP.made = []
    monkeypatch.setitem(sys.modules, "umap", types.SimpleNamespace(UMAP=RecordingUMAP))
    return RecordingUMAP


@pytest.mark.parametrize("kwargs, categorical, numerical, encoding", [
    ({"features": ["score", "city", "age"]}, ["city"], ["score", "age"], "ordinal"),
    ({"features": ("grade", "income", "city"), "categorical_encoding": "onehot", "n_neighbors": 5, "metric": "manhattan"},
     ["grade", "city"], ["income"], "onehot"),
])
@pytest.mark.parametrize("data", ["text", "numbers"])
def test_manifoldlens_encodes_then_embeds(both, data, fake_umap, kwargs, categorical, numerical, encoding):
    frame, ds = both[data]
    res = Manifoldlens(ds).run(n_components=2, **kwargs)
    fit = fake_umap.made[-1]
    assert fit.kwargs == {"n_components": 2, "n_neighbors": kwargs.get("n_neighbors", 15),
                          "metric": kwargs.get("metric", "euclidean"), "n_jobs": -1}
    matrix, _ = by_hand(frame, categorical, numerical, encoding)
    np.testing.assert_allclose(fit.X, matrix, atol=1e-12)
    assert list(res.table.columns) == ["D1", "D2"] and list(res.table.index) == list(range(240))
    assert res.inputs["features"] is kwargs["features"] and res.options is None and res.get_figure_names() == []


def test_manifoldlens_defaults(ds, fake_umap):
    res = Manifoldlens(ds).run()
    assert list(res.inputs.items()) == [
        ("categorical_encoding", "ordinal"), ("dataset", "main"), ("features", None), ("metric", "euclidean"),
        ("n_components", 3), ("n_neighbors", 15), ("random_state", 0), ("sample_size", None)]
    assert (res.key, res.data, res.model, res.value, res.func) == ("data_manifoldlens", "explore", None, None, None)
    assert list(res.table.columns) == ["D1", "D2", "D3"]
    assert list(ds.manifoldlens().table.columns) == ["D1", "D2"]  # the data set asks for two dimensions
    assert fake_umap.made[-1].kwargs["n_components"] == 2


def test_manifoldlens_sampling_and_checks(ds, fake_umap):
    lens = Manifoldlens(ds)
    res = lens.run(["age", "score"], sample_size=50, random_state=7)
    np.random.seed(7)
    rows = np.random.choice(240, 50, replace=False)
    assert_same_rows(lens.original_data, ds.get_data(dataset="main")[rows])
    assert list(res.table.index) == list(range(50))
    with pytest.raises(ValueError, match=r"Unknown feature 'nope' in features: use one of the data set's features \["):
        lens.run(["nope"])
    assert_same_rows(lens.original_data, ds.get_data(dataset="main")[rows])  # a failed run keeps the last rows


def test_manifoldlens_without_umap_installed(ds):
    script = f"""
import sys
sys.modules["umap"] = None
import numpy as np, pandas as pd
import veltora.plotvane as pv
from veltora.data.exploration.manifoldlens import Manifoldlens
from veltora.data.tablehold import Tablehold
from veltora.factsheet.diagnose.cohortscore import Cohortscore
ds = Tablehold(name="no-umap")
ds.load_dataframe(pd.DataFrame({{"a": np.arange(30.0), "b": np.arange(30.0) ** 2, "y": np.arange(30.0) % 2}}), target="y")
lens = Manifoldlens(ds)
try:
    lens.run()
except ImportError:
    print("import error")
print(lens.visualize_umap_scatter(np.random.default_rng(0).normal(size=(30, 3))).key)
"""
    out = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=300)
    assert out.returncode == 0, out.stderr
    assert out.stdout.split()[:2] == ["import", "error"]
    assert out.stdout.split()[2] == "data_manifoldlens"


@pytest.fixture(scope="module")
def blobs():
    """Two blobs 20 standard deviations apart, embedded once for real (the first fit compiles umap's code)."""
    pytest.importorskip("umap")
    rng = np.random.default_rng(11)
    n = 150
    side = rng.integers(0, 2, size=n)
    frame = pd.DataFrame(rng.normal(size=(n, 3)) + 20 * side[:, None], columns=["a", "b", "c"])
    frame["side"] = side.astype(str)
    frame["y"] = rng.normal(size=n)
    data = Tablehold(name="blobs")
    data.load_dataframe(frame, target="y", feature_types={"side": "categorical"})
    lens = Manifoldlens(data)
    with warnings.catch_warnings(record=True) as seen:
        warnings.simplefilter("always")
        res = lens.run(["a", "b", "c"], n_neighbors=10, sample_size=120, random_state=3)
    return data, lens, res, [str(w.message) for w in seen]


def test_umap_fits_quietly(blobs):
    """umap-learn's notices on every fit (its layout default, TensorFlow) are not the caller's concern."""
    noise = [m for m in blobs[3] if "compatibility_layout" in m or "Tensorflow" in m]
    assert noise == []


def test_umap_keeps_blobs_apart(blobs):
    data, lens, res, _ = blobs
    coords = res.table.to_numpy()
    assert coords.shape == (120, 3) and list(res.table.index) == list(range(120))
    side = lens.original_data[:, data.all_feature_names.index("side")]
    d = np.linalg.norm(coords[:, None, :] - coords[None, :, :], axis=2)
    np.fill_diagonal(d, np.inf)
    assert (side[d.argmin(axis=1)] == side).all()


def test_umap_same_seed_same_rows(blobs):
    data, lens, res, _ = blobs
    np.random.seed(3)
    rows = np.random.choice(150, 120, replace=False)
    assert_same_rows(lens.original_data, data.get_data(dataset="main")[rows])
    again = Manifoldlens(data)
    through = data.manifoldlens(features=["a", "b", "c"], n_neighbors=10, sample_size=120, random_state=3)
    assert list(through.table.columns) == ["D1", "D2"] and through.key == "data_manifoldlens"
    again.run(["a", "b", "c"], n_neighbors=10, n_components=2, sample_size=120, random_state=3)
    assert_same_rows(again.original_data, lens.original_data)


# ---- Cubeprobe and the component scatter views --------------------------------------------------------------

def series_points(opt):
    return {s.get("name"): len(s["data"]) for s in opt["series"]}


@pytest.mark.parametrize("n, drawn_all", [(1000, True), (1001, False)])
def test_cubeprobe_default_sample(n, drawn_all):
    big = load(explore_frame(n=n, seed=2), name="big")
    np.random.seed(5)
    before = state()
    opt = Cubeprobe(big).run("age", "income", "score").options
    assert sum(series_points(opt).values()) == 1000
    assert same_state(before, state()) == drawn_all
    assert "title" not in opt or not opt["title"]
    assert len(opt["series"]) == 1 and "visualMap" not in opt and "legend" not in opt
    assert [opt[a]["name"] for a in ("xAxis3D", "yAxis3D", "zAxis3D")] == ["age", "income", "score"]
    assert {k: opt["grid3D"][k] for k in ("boxWidth", "boxHeight", "boxDepth")} == {"boxWidth": 120, "boxHeight": 120,
                                                                                    "boxDepth": 120}
    assert opt["tooltip"]["precision"] == 4


def cloud_with(call, colour):
    opt = call(feature_color=colour).options
    vm = opt.get("visualMap")
    vm = vm[0] if isinstance(vm, list) else vm
    return opt, vm


VIEWS = [
    ("cube", lambda ds, **kw: Cubeprobe(ds).run("age", "income", "score", sample_size=None, **kw)),
    ("pca", lambda ds, **kw: (lambda p: p.visualize_pca_scatter(p.run(["age", "score", "city"]).table.to_numpy(),
                                                                sample_size=None, **kw))(Axisprobe(ds))),
]


@pytest.fixture
def cloud_calls(monkeypatch):
    """Records the keywords the views hand the 3-D scatter plot."""
    real, calls = pv.cloudtrio, []

    def recording(**kwargs):
        calls.append(dict(kwargs))
        return real(**kwargs)

    monkeypatch.setattr(pv, "cloudtrio", recording)
    return calls


@pytest.mark.parametrize("name, call", VIEWS, ids=[v[0] for v in VIEWS])
def test_colour_by_numbers(frame, cloud_calls, name, call):
    gappy = frame.copy()
    gappy.loc[[3, 9], "income"] = np.nan  # shown uncoloured; the scale's ends are those of the finite values
    data = load(gappy, name="gappy-colour")
    opt, vm = cloud_with(lambda **kw: call(data, **kw), "income")
    np.testing.assert_array_equal(cloud_calls[-1]["colors"], gappy["income"].to_numpy())
    assert set(cloud_calls[-1]) == {"x", "y", "z", "colors"} | ({"sampling"} if name == "pca" else set())
    finite = gappy["income"].dropna()
    assert (vm["min"], vm["max"]) == pytest.approx((finite.min(), finite.max()))
    assert vm["calculable"] is True and "income" in json.dumps(vm) and "legend" not in opt
    all_missing = load(frame.assign(income=np.nan), name="no-colour")
    opt, vm = cloud_with(lambda **kw: call(all_missing, **kw), "income")
    assert vm is None and "colors" not in cloud_calls[-1]  # nothing finite: no colour scale


@pytest.mark.parametrize("name, call", VIEWS, ids=[v[0] for v in VIEWS])
def test_group_by_categories(ds, frame, name, call):
    opt, vm = cloud_with(lambda **kw: call(ds, **kw), "city")
    assert vm is None
    counts = frame["city"].value_counts(dropna=False)
    assert series_points(opt) == {("nan" if pd.isna(k) else k): v for k, v in counts.items()}
    legend = opt["legend"][0] if isinstance(opt["legend"], list) else opt["legend"]
    assert legend["title"] == "city"


def test_component_scatter_views(ds):
    probe = Axisprobe(ds)
    scores = probe.run().table.to_numpy()
    np.random.seed(1)
    before = state()
    res = probe.visualize_pca_scatter(scores, 2, 0, 2, sample_size=None, sample_method="anything")
    assert same_state(before, state())
    assert (res.key, res.table, res.value) == ("data_axisprobe", None, None)
    assert list(res.inputs) == ["feature_color", "pca_data", "random_state", "sample_method", "sample_size",
                                "x_component_idx", "x_name", "y_component_idx", "y_name", "z_component_idx", "z_name"]
    assert res.inputs["pca_data"] is scores and (res.inputs["x_name"], res.inputs["y_name"]) == ("PC3", "PC1")
    opt = res.options
    assert opt["title"]["text"] == "PC Scatter Plot"
    assert [opt[a]["name"] for a in ("xAxis3D", "yAxis3D", "zAxis3D")] == ["PC3", "PC1", "PC3"]
    lens = Manifoldlens(ds)
    coords = np.random.default_rng(0).normal(size=(240, 3))
    res = lens.visualize_umap_scatter(coords, sample_size=100, random_state=2)  # no run needed without a colour
    assert res.key == "data_manifoldlens" and sum(series_points(res.options).values()) == 100
    assert res.options["title"]["text"] == "Component Scatter Plot"
    assert [res.options[a]["name"] for a in ("xAxis3D", "yAxis3D", "zAxis3D")] == ["C1", "C2", "C3"]
    with pytest.raises(AttributeError):
        lens.visualize_umap_scatter(coords, feature_color="age")
    with pytest.raises(IndexError):
        probe.visualize_pca_scatter(scores[:, :2])
    with pytest.raises(TypeError, match="visualize_pca_scatter"):
        probe.visualize_pca_scatter()


# ---- the data set's forwarders and the browser ----------------------------------------------------------------

def test_forwarders_reach_the_views(ds):
    assert ds.spanprobe("city").key == "data_spanprobe" and ds.plot("age").key == "data_spanprobe"
    assert ds.kinprobe(["age", "city"]).table.shape == (2, 2)
    assert ds.axisprobe(["age", "city"], n_components=1).table.shape == (240, 1)
    assert ds.cubeprobe("age", "income", "score", feature_color="city").key == "data_cubeprobe"
    every_row = ds.cubeprobe("age", "income", "score", sample_size=None)  # as its help says
    assert every_row.inputs["sample_size"] is None and sum(series_points(every_row.options).values()) == 240


def test_view_charts_draw(ds, browser):
    probe = Axisprobe(ds)
    options = [
        Spanprobe(ds).run("age").options,
        Spanprobe(ds).run("income", plot_type="histogram").options,
        Spanprobe(ds).run("city").options,
        Kinprobe(ds).run().options,
        probe.run(categorical_encoding="onehot").options,
        Cubeprobe(ds).run("age", "income", "score", feature_color="city").options,
        probe.visualize_pca_scatter(probe.run().table.to_numpy(), feature_color="grade").options,
        Cubeprobe(ds).run("age", "income", "score", feature_color="income").options,
    ]
    for opt in options:
        json.dumps(opt, allow_nan=False)
    probe_result = browser.draw(*options)
    assert probe_result["errors"] == [], probe_result["errors"]
    assert probe_result["drawn_all"] == ["true"] * len(options), probe_result
    assert all(n > 0 for n in probe_result["painted_all"][:5]), probe_result  # the 2-D charts (3-D ones paint in WebGL)


# ---- EDA2D: two features in a scatter ----------------------------------------------------------------------

from veltora.data.exploration.base import EDA2D  # noqa: E402


def scatter_series(opt):
    return [s for s in opt["series"] if s["type"] == "scatter"]


def test_eda_2d_result_table_and_chart(ds, frame):
    res = EDA2D(ds).run("age", "score")
    assert (res.key, res.data, res.model, res.value) == ("data_eda_2d", "explore", None, None)
    assert res.inputs == {"dataset": "main", "feature_color": None, "feature_x": "age", "feature_y": "score",
                          "random_state": 0, "sample_size": None, "smoother_order": None}
    assert list(res.inputs) == sorted(res.inputs)
    pd.testing.assert_frame_equal(res.table, frame[["age", "score"]].astype(float), check_names=False)
    opt = res.options
    json.dumps(opt, allow_nan=False)
    (cloud,) = scatter_series(opt)
    np.testing.assert_allclose(np.array(cloud["data"], dtype=float), frame[["age", "score"]].to_numpy())
    assert (x_axis(opt)["name"], y_axis(opt)["name"]) == ("age", "score")
    assert "visualMap" not in opt and "legend" not in opt
    twice = EDA2D(ds).run("age", "age").table  # a feature on both axes keeps both columns
    assert list(twice.columns) == ["age", "age"]


def test_eda_2d_samples_like_the_other_views(ds, frame):
    np.random.seed(123)
    before = state()
    EDA2D(ds).run("age", "score", sample_size=240)
    assert same_state(before, state())
    res = EDA2D(ds).run("age", "score", sample_size=40, random_state=7)
    np.random.seed(7)
    rows = np.random.choice(240, 40, replace=False)
    np.testing.assert_allclose(res.table.to_numpy(dtype=float), frame[["age", "score"]].to_numpy()[rows])
    assert sum(len(s["data"]) for s in scatter_series(res.options)) == 40


def test_eda_2d_colours_groups_and_smoother(ds, frame):
    by_number = EDA2D(ds).run("age", "score", feature_color="income").options
    vm = by_number["visualMap"][0]
    assert (vm["min"], vm["max"]) == pytest.approx((frame.income.min(), frame.income.max()))
    assert vm["text"] == ["income"]
    by_group = EDA2D(ds).run("age", "score", feature_color="city").options
    counts = frame["city"].value_counts(dropna=False)
    assert {s["name"]: len(s["data"]) for s in scatter_series(by_group)} == {
        ("nan" if pd.isna(k) else k): v for k, v in counts.items()}
    legend = by_group["legend"][0] if isinstance(by_group["legend"], list) else by_group["legend"]
    assert legend["title"] == "city"
    smooth = EDA2D(ds).run("age", "score", smoother_order=1).options
    (line,) = [s for s in smooth["series"] if s["type"] == "line"]
    xs, ys = np.array(line["data"], dtype=float).T
    slope, intercept = np.polyfit(frame.age, frame.score, 1)
    np.testing.assert_allclose(ys, slope * xs + intercept, rtol=1e-6, atol=1e-6)


@pytest.mark.parametrize("kwargs, error, message", [
    (dict(feature_x="nope", feature_y="age"), ValueError, "nope"),
    (dict(feature_x="age", feature_y="score", feature_color="nope"), ValueError, "nope"),
    (dict(feature_x="city", feature_y="score", smoother_order=2), ValueError, "smoother"),
    (dict(feature_x="age", feature_y="score", smoother_order=-1), ValueError, "smoother_order"),
    (dict(feature_x="age", feature_y="score", smoother_order=1.0), TypeError, "Argument 'smoother_order'"),
    (dict(feature_x="age", feature_y="score", sample_size=None, random_state=None), TypeError, "random_state"),
])
def test_eda_2d_refusals(ds, kwargs, error, message):
    with pytest.raises(error, match=message):
        EDA2D(ds).run(**kwargs)


def test_eda_2d_through_the_data_set_and_in_the_browser(ds, browser):
    results = [ds.eda_2d("age", "score"), ds.eda_2d("age", "income", feature_color="city", smoother_order=1),
               ds.eda_2d("city", "score", feature_color="age", sample_size=100)]
    assert [r.key for r in results] == ["data_eda_2d"] * 3
    browser.assert_draws(*[r.options for r in results])
