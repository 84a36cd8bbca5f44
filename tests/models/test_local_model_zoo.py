"""The model zoo and the store-wide model registry, against the real local MLflow store."""
import pathlib
import sys
import time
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


def test_loads_while_another_process_registers_and_deletes(tmp_path, run_at_once):
    """One process registers and deletes a model over and over while two load it: a load gives the model or
    "not registered", never a failed download of a file that is going away."""
    code = """
        import sys, time
        from types import SimpleNamespace
        from veltora.data.tablehold import Tablehold
        from veltora.models.local_model_zoo import LocalModelZoo
        from veltora.utils.registry import delete_registered_model_
        zoo = LocalModelZoo(dataset=Tablehold(name="credit"))
        zoo.add_model(SimpleNamespace(name="m", coef=[1, 2]))
        zoo.experiment_id
        at_once()
        writer, errors, seen, deadline = sys.argv[1] == "0", [], set(), time.time() + 60
        for i in range(60):
            if time.time() > deadline:
                break
            try:
                if writer:
                    zoo.register("m")
                    delete_registered_model_(mlflow_client=zoo.mlflow_client, name="m", dataset="credit",
                                             experiment_id=zoo.experiment_id)
                else:
                    seen.add(tuple(zoo.load_registered_model("m", "credit").coef))
            except ValueError as e:
                if "No model 'm' of data set 'credit' is registered" not in str(e):
                    errors.append(repr(e))
                seen.add("not registered")
            except Exception as e:
                errors.append(repr(e))
        print(len(errors), sorted(map(str, seen)), errors[:3])
    """
    for out in run_at_once(code, 3, env={"VELTORA_HOME": str(tmp_path / "home")}):
        assert out.split()[0] == "0", out


@pytest.mark.parametrize("step", ["log_artifact", "set_terminated"], ids=["before-model.pkl", "model.pkl-written"])
def test_a_registration_killed_midway_is_undone_and_can_be_repeated(veltora_home, die_in_child, write_leftovers, step):
    child_tmp = die_in_child(f"""
        from types import SimpleNamespace
        from mlflow.tracking import MlflowClient
        from veltora.data.tablehold import Tablehold
        from veltora.models.local_model_zoo import LocalModelZoo
        zoo = LocalModelZoo(dataset=Tablehold(name="credit"))
        zoo.add_model(SimpleNamespace(name="m", coef=[1, 2]))
        zoo.experiment_id
        die_at(MlflowClient, {step!r})
        zoo.register("m")
    """)
    assert len(write_leftovers(child_tmp)) == 1          # the dead write's staged model.pkl
    zoo = LocalModelZoo(dataset=Tablehold(name="credit"))
    with pytest.raises(ValueError, match="^No model 'm' of data set 'credit' is registered$"):
        zoo.load_registered_model("m", "credit")
    zoo.add_model(SimpleNamespace(name="m", coef=[3]))
    zoo.register("m")
    assert write_leftovers(child_tmp) == []              # the next write removed it
    assert zoo.load_registered_model("m", "credit").coef == [3]
    (run,) = zoo.mlflow_client.search_runs([zoo.experiment_id])       # the dead registration's run is gone
    assert run.info.status == "FINISHED"
    assert [p.name for p in (veltora_home / "mlruns" / "veltora_model").iterdir()] == [run.info.run_id]


def test_a_load_killed_midway_leaves_its_copy_to_the_next_call(veltora_home, die_in_child, write_leftovers):
    zoo = LocalModelZoo(dataset=Tablehold(name="credit"))
    zoo.add_model(SimpleNamespace(name="m", coef=[1, 2]))
    zoo.register("m")
    child_tmp = die_in_child("""
        import pickle
        from veltora.data.tablehold import Tablehold
        from veltora.models.local_model_zoo import LocalModelZoo
        die_at(pickle, "loads")                          # the copy made, not yet read
        LocalModelZoo(dataset=Tablehold(name="credit")).load_registered_model("m", "credit")
    """)
    (left,) = write_leftovers(child_tmp)                 # in the store, none in the system's temporary folder
    assert pathlib.Path(left, "model.pkl").is_file()
    assert zoo.load_registered_model("m", "credit").coef == [1, 2]
    assert write_leftovers(child_tmp) == []              # the next call removed it


def test_a_failed_registration_leaves_no_run_and_no_file(veltora_home, monkeypatch, write_leftovers):
    zoo = LocalModelZoo(dataset=Tablehold(name="credit"))
    zoo.add_model(SimpleNamespace(name="m", coef=[1]))
    client = zoo.mlflow_client

    def full(*args, **kwargs):
        raise OSError("disk full")

    with monkeypatch.context() as patch, pytest.raises(OSError, match="disk full"):  # undoes the patch alone
        patch.setattr(client, "set_terminated", full)     # model.pkl in the run, which never becomes visible
        zoo.register("m")
    assert [r.info.lifecycle_stage for r in client.search_runs([zoo.experiment_id], run_view_type=3)] == ["deleted"]
    assert list((veltora_home / "mlruns" / "veltora_model").iterdir()) == [] and write_leftovers() == []
