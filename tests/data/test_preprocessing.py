import io
import zipfile

import numpy as np
import pandas as pd
import pytest

from veltora.data.tablehold import Tablehold
from veltora.data.preprocessing.base import DataImputation, NumericalScaling, Preprocessing


@pytest.fixture
def ds():
    frame = pd.DataFrame({
        "a": [1.0, np.nan, 3.0, 4.0, 5.0, 6.0, np.nan, 8.0, 9.0, 10.0],
        "b": [5, 3, 8, 1, 9, 2, 7, 4, 6, 0],
        "c": list("xyxyzxyxzx"),
        "y": [1.5, 2.0, 0.5, 3.0, 2.5, 1.0, 0.0, 2.0, 3.5, 1.0],
    })
    data = Tablehold(name="small")
    data.load_dataframe(frame, test_ratio=0.3, random_state=2)
    return data


def test_impute_on_the_training_rows(ds):
    ds.impute_missing(features="a", dataset="train")
    ds.preprocess()
    raw_a = ds.raw_data["a"].to_numpy()
    mean = np.nanmean(raw_a[ds.train_idx])
    assert np.allclose(ds.data["a"].to_numpy()[[1, 6]], mean) and not ds.data["a"].isna().any()
    assert ds.raw_data["a"].isna().sum() == 2  # the raw data is untouched


def test_scale_bin_encode(ds):
    ds.impute_missing(method="median")
    ds.scale_numerical(features=["a"], minmax_range=(-1, 1))
    ds.bin_numerical(bins={"b": 2}, method="quantile")
    ds.encode_categorical()
    ds.preprocess()
    data = ds.data
    assert data["a"].min() == -1 and data["a"].max() == 1
    assert sorted(data["b"].unique()) == [0.0, 1.0]
    assert sorted(data["c"].unique()) == [0.0, 1.0, 2.0]
    assert ds.get_X_y_data()[0].dtype == np.float64
    unseen = ds.transform(ds.raw_data.iloc[:2].assign(c=["q", "x"]))
    assert unseen["c"].tolist() == [-1.0, 0.0]
    array = ds.transform(ds.raw_data.to_numpy()[:3])
    assert isinstance(array, np.ndarray) and array.shape == (3, 4)


@pytest.mark.parametrize("call, message", [
    (lambda ds: ds.impute_missing(method="mode"), "Unknown imputation method 'mode'"),
    (lambda ds: ds.impute_missing(features=["c"], method="mean"), "'c' is categorical"),
    (lambda ds: ds.scale_numerical(features=["nope"]), "Unknown feature 'nope'"),
    (lambda ds: ds.scale_numerical(method="log"), "Unknown scaling method 'log'"),
    (lambda ds: ds.bin_numerical(bins=1), "bins must be an integer of at least 2"),
    (lambda ds: ds.encode_categorical(dataset="valid"), "Unknown data split 'valid'"),
])
def test_bad_steps_are_refused(ds, call, message):
    with pytest.raises(ValueError, match=message):
        call(ds)
    assert ds.get_preprocessor().steps == []


def test_transform_needs_fitted_steps(ds):
    raw = ds.raw_data
    assert ds.transform(raw) is raw  # no steps: nothing to do
    ds.scale_numerical(features=["b"])
    with pytest.raises(ValueError, match="preprocess"):
        ds.transform(raw)


def test_documented_classes_add_steps(ds):
    DataImputation(ds).run(features=["a"])
    NumericalScaling(ds).run(features=["b"], method="standardize")
    assert [s["operation"] for s in ds.get_preprocessor().steps] == ["impute", "scale"]
    with pytest.raises(TypeError, match="minmax_range"):
        NumericalScaling(ds).run(minmax_range=[0, 1])


def test_saved_state_is_data_only(ds, tmp_path):
    ds.impute_missing(method="constant", fill_value=0.0)
    ds.scale_numerical(method="quantile", n_quantiles=5)
    ds.bin_numerical(features=["b"], bins=3, method="kmeans")
    ds.encode_categorical(method="onehot")
    ds.preprocess()
    path = tmp_path / "state.pkl"
    ds.get_preprocessor().save(str(path))
    with zipfile.ZipFile(path) as z:
        assert all(name.endswith(".npy") for name in z.namelist())
    with np.load(path, allow_pickle=False) as arrays:  # every array loads without unpickling
        assert all(arrays[k].dtype != object for k in arrays.files)

    other = Preprocessing(dataset=ds)
    with open(path, "rb") as f:
        other.load(io.BytesIO(f.read()))
    raw = ds.raw_data
    pd.testing.assert_frame_equal(other.transform(raw), ds.transform(raw))
    pd.testing.assert_frame_equal(other.inverse_transform(other.transform(raw))[["c"]], raw[["c"]], check_dtype=False)


def test_onehot_with_names_sharing_a_prefix():
    frame = pd.DataFrame({"c": list("xyxyxy"), "a": np.arange(6.0), "c_1": list("pqrpqr"), "y": [0, 1] * 3})
    ds = Tablehold()
    ds.load_dataframe(frame, test_ratio=0.5)
    ds.encode_categorical(method="onehot")
    ds.preprocess()
    assert ds.data.columns.tolist() == ["c_x", "c_y", "a", "c_1_p", "c_1_q", "c_1_r", "y"]
    back = ds.inverse_transform(ds.data)
    assert back.columns.tolist() == ["c", "a", "c_1", "y"]
    assert back[["c", "c_1"]].values.tolist() == frame[["c", "c_1"]].values.tolist()


def self_containing():
    a = []
    a.append(a)
    return a


def test_state_holding_a_self_containing_value_is_refused(ds, tmp_path):
    ds.impute_missing(features=["c"], method="constant", fill_value=self_containing())
    with pytest.raises(ValueError, match="cannot be stored"):
        ds.get_preprocessor().save(str(tmp_path / "state"))
    assert not any(tmp_path.iterdir())


@pytest.mark.parametrize("call, error, message", [
    (lambda ds: ds.scale_numerical(method="quantile", n_quantiles=10 ** 30), ValueError, "n_quantiles"),
    (lambda ds: ds.bin_numerical(features=["b"], bins=10 ** 30), ValueError, "bins"),
    (lambda ds: ds.bin_numerical(bins={"b": 10 ** 30}), ValueError, "bins"),
    (lambda ds: ds.set_inactive_features(["c", "nope"]), ValueError, "nope"),
])
def test_huge_or_unknown_arguments_are_named(ds, call, error, message):
    with pytest.raises(error, match=message):
        call(ds)
    assert ds.get_preprocessor().steps == [] and ds.feature_names == ["a", "b", "c"]


def test_imputing_a_column_with_no_observed_value_names_it(ds):
    ds.add_extra_data("e", ds.raw_data)
    frame = ds.raw_data.assign(a=np.nan)
    ds.load_dataframe(frame, target="y")
    ds.impute_missing(features=["a", "b"])
    with pytest.raises(ValueError, match="'a' has no observed value"):
        ds.preprocess()
    assert not ds.get_preprocessor().is_fitted and ds.data["a"].isna().all()


def test_steps_are_copies(ds):
    ds.scale_numerical(features=["a"], method="standardize")
    pre = ds.get_preprocessor()
    pre.steps[0]["method"] = "minmax"
    pre.steps[0]["features"].append("b")
    assert pre.steps[0]["method"] == "standardize" and pre.steps[0]["features"] == ["a"]


@pytest.mark.parametrize("craft", [
    lambda state: state.update(steps={"$d": [[{"$l": [1]}, 2]]}),    # an unhashable key
    lambda state: state.update(fitted=[5]),
    lambda state: state.update(steps={"$l": [{"$l": []}] * 2}, fitted=[{"class": "MinMaxScaler"}] * 2),
    lambda state: state.update(columns_in={"$a": "missing"}),
])
def test_crafted_files_are_refused_with_value_error(ds, tmp_path, craft):
    import json

    ds.scale_numerical(features=["a"])
    ds.preprocess()
    path = tmp_path / "state.pkl"
    ds.get_preprocessor().save(str(path))
    with np.load(path, allow_pickle=False) as z:
        arrays = {k: z[k] for k in z.files}
    state = json.loads(arrays["__state__"].tobytes())
    craft(state)
    arrays["__state__"] = np.frombuffer(json.dumps(state).encode(), dtype=np.uint8)
    crafted = tmp_path / "crafted.pkl"
    with open(crafted, "wb") as f:
        np.savez(f, **arrays)
    other = Preprocessing(dataset=ds)
    with pytest.raises(ValueError, match="Not a veltora preprocessing file"):
        other.load(str(crafted))
    assert other.steps == [] and not other.is_fitted


@pytest.mark.parametrize("path", [b"prep", 5])
def test_save_preprocessing_takes_text_paths_only(ds, path, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    with pytest.raises(TypeError, match="path_or_buf"):
        ds.save_preprocessing(path, run_id="x")
    assert not any(tmp_path.iterdir())


def test_steps_are_fitted_on_the_rows_the_data_set_reads(ds):
    ds.set_inactive_sample_idx_train([int(ds.train_idx[0])])
    ds.scale_numerical(features=["b"], dataset="train", method="standardize")
    ds.preprocess()
    b = ds.raw_data["b"].to_numpy(float)
    fitted = b[ds.train_idx[1:]]
    np.testing.assert_allclose(ds.data["b"], (b - fitted.mean()) / fitted.std())
    ds._DataSetBase__raw_metadata.set_train_idx([0, 99])
    with pytest.raises(ValueError, match="train_idx"):
        ds.preprocess()


@pytest.mark.parametrize("method", ["onehot", "ordinal"])
@pytest.mark.parametrize("values, refused", [
    ([1, "a", 2.5, None, "b"] * 2, "float, int, str"),
    ([True, "a", "b", np.nan, "a"] * 2, "bool, str"),
    (["a", None, "b", np.nan, "a"] * 2, None),  # text with gaps: the encoders take it
])
def test_encoding_a_column_mixing_text_with_numbers_names_it(method, values, refused):
    frame = pd.DataFrame({"a": np.arange(10.0), "m": pd.Series(values, dtype=object), "y": np.linspace(0, 1, 10)})
    data = Tablehold(name="mixed")
    data.load_dataframe(frame, target="y", feature_types={"m": "categorical"})
    data.encode_categorical(features=["m"], method=method)
    if refused is None:
        data.preprocess()
        return
    with pytest.raises(TypeError, match=rf"Column 'm' mixes text with other values \({refused}\)"):
        data.preprocess()
    assert not data.get_preprocessor().is_fitted
