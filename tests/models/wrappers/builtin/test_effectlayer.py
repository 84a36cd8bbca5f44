import numpy as np
import pytest

from veltora.models.wrappers.builtin import effectlayer
from veltora.models.wrappers.builtin.effectlayer import FANOVATreeInterpretBase


class Model(FANOVATreeInterpretBase):
    pass


class FakeInterpreter:
    """Records how it was built; its three results are fresh objects per instance."""

    built = []

    def __init__(self, *args, **kwargs):
        FakeInterpreter.built.append((args, kwargs))
        self.effects_ = {"main_effect": {}}
        self.intercept_ = float(len(FakeInterpreter.built))

    def fit(self, X):
        self.fitted_on = X
        return "ignored"

    def _predict_effect(self, fidx, X):
        return np.zeros(len(X))


class BrokenInterpreter(FakeInterpreter):
    """Fits, but its effect predictor cannot be read."""

    def __getattribute__(self, name):
        if name == "_predict_effect":
            raise AttributeError("no effect predictor")
        return object.__getattribute__(self, name)


@pytest.fixture
def fake(monkeypatch):
    FakeInterpreter.built = []
    monkeypatch.setattr(effectlayer, "InterpretEnsembleTree", FakeInterpreter)
    return FakeInterpreter


def test_mixin_shape():
    assert FANOVATreeInterpretBase.__bases__ == (object,)
    assert FANOVATreeInterpretBase.__doc__ == "Interpret function for ensemble tree models.\n    "
    assert {"extract_model_info", "interpret"} <= set(vars(FANOVATreeInterpretBase))
    assert "__init__" not in vars(FANOVATreeInterpretBase)


def test_extract_model_info_takes_over_interpreter_results(fake):
    model = Model()
    X = np.zeros((4, 2))
    assert model.extract_model_info(X, ["a", "b"], ["numerical"] * 2) is None
    (args, kwargs), = fake.built
    assert args == (model,)
    assert kwargs == {"purification": True, "feature_names": ["a", "b"], "feature_types": ["numerical"] * 2}
    assert model.predict_effect.__self__.fitted_on is X
    assert model.veltora_effects_ is model.predict_effect.__self__.effects_
    assert model.veltora_intercept_ == 1.0


def test_failed_read_leaves_model_unchanged(fake, monkeypatch):
    model = Model()
    model.extract_model_info(np.zeros((3, 1)), ["a"], ["numerical"])
    before = (model.veltora_effects_, model.veltora_intercept_, model.predict_effect)
    monkeypatch.setattr(effectlayer, "InterpretEnsembleTree", BrokenInterpreter)
    with pytest.raises(AttributeError, match="no effect predictor"):
        model.extract_model_info(np.zeros((3, 1)), ["a"], ["numerical"])
    assert model.veltora_effects_ is before[0] and model.veltora_intercept_ == before[1]
    assert model.predict_effect == before[2]

    fresh = Model()
    with pytest.raises(AttributeError):
        fresh.extract_model_info(np.zeros((3, 1)), ["a"], ["numerical"])
    assert not any(hasattr(fresh, a) for a in ("veltora_effects_", "veltora_intercept_", "predict_effect"))


class RecordingDataset:
    def __init__(self):
        self.reads = []

    def __getattr__(self, name):
        if name in ("train_x", "feature_names", "feature_types"):
            self.reads.append(name)
            return {"train_x": np.ones((2, 1)), "feature_names": ["f"], "feature_types": ["numerical"]}[name]
        raise AttributeError(name)


def test_interpret_reads_dataset_in_order_and_returns_fresh_object(fake):
    model = Model()
    ds = RecordingDataset()
    first = model.interpret(ds)
    assert ds.reads == ["train_x", "feature_names", "feature_types"]
    assert first.model is model and first.dataset is ds
    effects = model.veltora_effects_
    second = model.interpret(ds)
    assert second is not first
    assert model.veltora_effects_ is not effects and model.veltora_intercept_ == 2.0


def test_interpret_uses_the_class_own_extract_model_info(fake):
    calls = []

    class Own(FANOVATreeInterpretBase):
        def extract_model_info(self, *args, **kwargs):
            calls.append((args, kwargs))

    ds = RecordingDataset()
    Own().interpret(ds)
    assert calls == [((), {"X": calls[0][1]["X"], "feature_names": ["f"], "feature_types": ["numerical"]})]
    assert fake.built == []


def test_dataset_without_training_split_builds_nothing(fake):
    class NoTrain:
        feature_names = ["f"]
        feature_types = ["numerical"]

    with pytest.raises(AttributeError):
        Model().interpret(NoTrain())
    assert fake.built == []


@pytest.mark.parametrize("call, message", [
    (lambda m: m.extract_model_info(np.zeros((1, 1))),
     "extract_model_info() takes exactly 4 positional arguments (2 given)"),
    (lambda m: m.interpret(), "interpret() takes exactly 2 positional arguments (1 given)"),
])
def test_arity_errors(call, message):
    with pytest.raises(TypeError) as info:
        call(Model())
    assert str(info.value) == message


def test_interpret_on_real_ensemble_then_direct_extract_on_test_split(tiny_dataset):
    from veltora.models.wrappers.builtin.gradientboosting import VelGradientBoostingRegressor

    X, y, _ = tiny_dataset.get_X_y_data("train")
    model = VelGradientBoostingRegressor("gb", n_estimators=20, max_depth=2).fit(X, y)
    model.interpret(tiny_dataset)
    assert abs(model.predict_effect(0, X).mean()) < 1e-9
    X_test = tiny_dataset.get_X_y_data("test")[0]
    model.extract_model_info(X_test, tiny_dataset.feature_names, tiny_dataset.feature_types)
    # The effects now describe the test split: centred over it instead.
    assert abs(model.predict_effect(0, X_test).mean()) < 1e-9
    assert abs(model.predict_effect(0, X).mean()) > 1e-6
