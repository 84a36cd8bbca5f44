"""The model zoo and the store-wide model registry, against the real local MLflow store."""
import pathlib
from types import SimpleNamespace

import pytest

from veltora.data.tablehold import Tablehold
from veltora.models import local_model_zoo
from veltora.models.local_model_zoo import LocalModelZoo
from veltora.utils.registry import delete_registered_model_


def test_building_a_zoo_touches_no_store(monkeypatch):
    monkeypatch.setattr(local_model_zoo, "get_mlflow_config", lambda: pytest.fail("the store was reached"))
    zoo = LocalModelZoo(dataset=None)
    zoo.add_model(SimpleNamespace(name="m"))
    assert zoo.list_models() == ["m"]


def test_models_by_name():
    zoo = LocalModelZoo(dataset=Tablehold(name="credit"))
    first = SimpleNamespace(name="m1")
    zoo.add_model(first)
    zoo.add_model(SimpleNamespace(name="m:2"))
    assert zoo.list_models() == ["m1", "m:2"] and zoo.get_model("m1") is first
    with pytest.raises(ValueError, match="No model named 'nope'"):
        zoo.get_model("nope")
    with pytest.raises(ValueError, match="non-empty str name"):
        zoo.add_model(SimpleNamespace(name=3))


def test_register_load_and_delete(veltora_home):
    from mlflow.tracking import MlflowClient

    credit = LocalModelZoo(dataset=Tablehold(name="credit"))
    other = LocalModelZoo(dataset=Tablehold(name="other"))
    model = SimpleNamespace(name="m1", coef=[1.5, 2.0])
    for zoo in (credit, other):           # one model name, two data sets: two registrations
        zoo.add_model(model)
        zoo.register("m1")
    with pytest.raises(ValueError, match="registered already"):
        credit.register("m1")
    assert credit.load_registered_model("m1", "credit").coef == [1.5, 2.0]

    client = MlflowClient(tracking_uri=credit.mlflow_client.tracking_uri)
    registry = client.get_experiment(credit.experiment_id)
    assert registry.name == "veltora_model" and registry.tags["register_purpose"] == "True"
    assert other.experiment_id == credit.experiment_id
    runs = {r.info.run_name: r for r in client.search_runs([credit.experiment_id])}
    assert set(runs) == {"credit:m1", "other:m1"}
    folder = veltora_home / "mlruns" / "veltora_model" / runs["credit:m1"].info.run_id
    assert (folder / "artifacts" / "model.pkl").is_file()

    delete_registered_model_(mlflow_client=credit.mlflow_client, name="m1", dataset="credit",
                             experiment_id=credit.experiment_id)
    assert not folder.exists() and client.get_run(runs["credit:m1"].info.run_id).info.lifecycle_stage == "deleted"
    with pytest.raises(ValueError, match="No model 'm1' of data set 'credit' is registered"):
        credit.load_registered_model("m1", "credit")
    assert other.load_registered_model("m1", "other").coef == [1.5, 2.0]
    # Nothing registered: nothing done.
    delete_registered_model_(mlflow_client=credit.mlflow_client, name="m1", dataset="credit",
                             experiment_id=credit.experiment_id)

    # A failed upload leaves no half-registered model behind.
    def refuse(*args, **kwargs):
        raise OSError("disk full")

    credit.mlflow_client.log_artifact = refuse
    with pytest.raises(OSError, match="disk full"):
        credit.register("m1")
    del credit.mlflow_client.log_artifact
    credit.register("m1")
    assert credit.load_registered_model("m1", "credit").coef == [1.5, 2.0]
    assert pathlib.Path(veltora_home, "mlruns", "veltora_model").is_dir()
