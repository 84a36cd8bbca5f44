"""Experiment against the real local MLflow store: its record, data sets, models, registered results, report and
panel openers, read back through MlflowClient."""
import fcntl
import json
import os
import pathlib
import re
import subprocess
import sys
import textwrap
import time
from types import SimpleNamespace

import numpy as np
import pandas as pd
import pytest

from veltora.dashboard import experiment as experiment_module
from veltora.dashboard.experiment import Experiment
from veltora.utils.results import ValidationResult

CREATED = {"md_datasets": "{}", "raw_dataset": "", "models": "{}", "single_dataset": "True"}
CLEARED = {"md_datasets": "", "raw_dataset": "", "models": "", "single_dataset": "True"}
CHART = {"chart_id": "bars", "xAxis": {"type": "category", "data": ["a", "b"]}, "yAxis": {"type": "value"},
         "series": [{"type": "bar", "data": [1, 2]}]}
CHART2 = dict(CHART, chart_id="more")


def entries(value):
    pieces = value.split(",")
    assert len(pieces) == len(set(pieces)), value
    return set(pieces)


def small_frame(rows=40):
    rng = np.random.default_rng(0)
    return pd.DataFrame({"x1": rng.normal(size=rows), "x2": rng.normal(size=rows), "y": rng.normal(size=rows)})


def registered_data(name):
    """A small data set registered under `name`."""
    from veltora.data.tablehold import Tablehold

    ds = Tablehold(name=name)
    ds.load_dataframe(small_frame(), target="y")
    ds.register()
    return ds


def registered_data_file(name, file):
    """Where the store keeps a file of the registered data set `name`."""
    from mlflow.utils.file_utils import local_file_uri_to_path
    from veltora.data.tablehold import Tablehold

    (run,) = [r for r in Tablehold()._registered_runs() if r.data.tags["veltora.dataset.name"] == name]
    return pathlib.Path(local_file_uri_to_path(run.info.artifact_uri), file)


def record_file(exp, name):
    """Where the store keeps the record of the registered test `name`."""
    run_id = exp.list_factsheet().set_index("Name").loc[name, "Id"]
    return pathlib.Path(os.environ["VELTORA_HOME"], "mlruns", exp.experiment_id, run_id, "artifacts", name + ".json")


# ---- opening an experiment --------------------------------------------------------------------------------

def test_creation_reopen_and_artifacts_under_the_store(home, client, record, monkeypatch, tmp_path):
    import mlflow

    monkeypatch.chdir(tmp_path)           # the store does not depend on the current directory
    exp = Experiment(name="exp-created")
    assert record(exp) == CREATED
    assert exp.clear_tag is False and exp.register_name is None and exp.ds.data is None
    assert not hasattr(exp, "md_data_name")
    location = client.get_experiment(exp.experiment_id).artifact_location
    assert pathlib.Path(location) == home / "mlruns" / exp.experiment_id
    exp.register_factsheet("acc", ValidationResult("k"))
    assert exp.fs.load_registered_test("acc")["key"] == "k" and not list(tmp_path.iterdir())

    exp.support_multiple_datasets()
    exp.support_multiple_datasets()
    again = Experiment(name="exp-created")
    assert again.experiment_id == exp.experiment_id and again.clear_tag is False
    assert record(again) == dict(CREATED, single_dataset="False")
    assert mlflow.tracking.fluent._get_experiment_id() == exp.experiment_id
    assert Experiment().name == "Experiment"


class Text(str):
    pass


@pytest.mark.parametrize("name, error, match", [
    (None, TypeError, r"^Argument 'name' has incorrect type \(expected str, got NoneType\)$"),
    (5, TypeError, r"\(expected str, got int\)"),
    (Text("x"), TypeError, r"\(expected str, got Text\)"),
    ("veltora_dataset", ValueError, "registries"),      # its clear() would delete every registered data set
    ("veltora_model", ValueError, "registries"),
])
def test_refused_names_reach_no_store(home, monkeypatch, name, error, match):
    monkeypatch.setattr(experiment_module, "get_mlflow_config", lambda: pytest.fail("the store was reached"))
    with pytest.raises(error, match=match):
        Experiment(name=name)


def test_a_refused_creation_raises_mlflows_error(home):
    from mlflow.exceptions import MlflowException

    with pytest.raises(MlflowException):
        Experiment(name="")


def test_reopen_reloads_the_raw_data_set(home, record):
    exp = Experiment(name="exp-reload")
    exp.data_load("Demo-CalHouse")
    again = Experiment(name="exp-reload")
    assert again.ds.name == "Demo-CalHouse" and again.ds.data is not None
    assert again.md_data_name == "Demo-CalHouse_md_exp-reload"
    assert record(again)["raw_dataset"] == "Demo-CalHouse"


@pytest.mark.parametrize("file", ["data.parquet", "metadata.json"])
def test_reopen_when_a_file_of_the_raw_data_set_is_gone(home, record, file):
    from veltora.data.tablehold import Tablehold

    name = "exp-lost-" + file.replace(".", "-")
    registered_data(name + "-data")
    exp = Experiment(name=name)
    exp.data_load(name + "-data")
    exp.link_dataset("processed", md=True)
    exp.register_factsheet("kept", ValidationResult("k"))
    lost = registered_data_file(name + "-data", file)
    lost.unlink()
    with pytest.raises(FileNotFoundError, match=f"'{name}-data' has lost its file {file}") as info:
        Tablehold().load_registered_data(name + "-data")
    assert info.value.filename == str(lost)             # where the store kept it, not a temporary copy

    with pytest.warns(UserWarning) as warned:
        again = Experiment(name=name)
    (message,) = [str(w.message) for w in warned if "no longer loads" in str(w.message)]
    assert f"unbound from its raw data set '{name}-data'" in message and str(lost) in message
    assert record(again) == dict(CREATED, raw_dataset="", md_datasets="{},processed")
    assert again.ds.data is None and not hasattr(again, "md_data_name")
    assert list(again.list_factsheet()["Name"]) == ["kept"]
    again.data_load("Demo-CalHouse")                    # unbound: no override, nothing cleared
    assert record(again)["raw_dataset"] == "Demo-CalHouse" and list(again.list_factsheet()["Name"]) == ["kept"]


def test_default_experiment_keeps_its_files_in_the_store(veltora_home, monkeypatch, tmp_path):
    from mlflow.tracking import MlflowClient
    from veltora.factsheet.quillbook import Quillbook
    from veltora.utils.mlflow import get_mlflow_config

    monkeypatch.setattr(Experiment, "_register_bulitin_dataset", lambda self: None)
    work = tmp_path / "work"
    work.mkdir()
    monkeypatch.chdir(work)
    exp = Experiment(name="Default")
    assert exp.experiment_id == "0"
    exp.register_factsheet("acc", ValidationResult("k"))
    assert exp.fs.load_registered_test("acc")["key"] == "k"
    client = MlflowClient(tracking_uri=get_mlflow_config()[1])
    assert pathlib.Path(client.get_experiment("0").artifact_location) == veltora_home / "mlruns" / "0"
    assert not list(work.iterdir())

    # A store that MLflow made itself keeps that experiment's files where its maker stood: refused, said why.
    monkeypatch.setenv("VELTORA_HOME", str(tmp_path / "made-by-mlflow"))
    uri = get_mlflow_config()[1]
    MlflowClient(tracking_uri=uri).search_experiments()
    for opener in (lambda: Experiment(name="Default"), lambda: Quillbook(name="Default")):
        with pytest.raises(ValueError, match=r"'Default' keeps its files at '.*work/mlruns/0', not at .*choose another name"):
            opener()
    assert not MlflowClient(tracking_uri=uri).search_runs(["0"])


@pytest.mark.parametrize("folder, read_as", [("pct%20x", "pct x"), ("a%41b%", "aAb%")])
def test_a_home_holding_percent_signs_is_the_store(tmp_path, monkeypatch, folder, read_as):
    from mlflow.tracking import MlflowClient
    from veltora.utils.mlflow import get_mlflow_config

    monkeypatch.setattr(Experiment, "_register_bulitin_dataset", lambda self: None)
    home = tmp_path / folder
    monkeypatch.setenv("VELTORA_HOME", str(home))
    Experiment(name="E").register_factsheet("acc", ValidationResult("k"))
    again = Experiment(name="E")
    assert again.fs.load_registered_test("acc")["key"] == "k" and record_file(again, "acc").is_file()
    assert [p.name for p in tmp_path.iterdir()] == [folder]   # no store beside it, at the path read another way

    # An experiment whose location names another folder when read (one stored before) is refused, saying which.
    client = MlflowClient(tracking_uri=get_mlflow_config()[1])
    client.create_experiment("elsewhere", artifact_location=str(home / "mlruns" / "x"))
    with pytest.raises(ValueError, match=f"keeps its files at '{re.escape(str(tmp_path / read_as))}/mlruns/x', "
                                         f"not at '{re.escape(str(home))}/mlruns/"):
        Experiment(name="elsewhere")


# Names that a database address reads specially, and names that read as one another once unescaped.
ODD_HOMES = ["s?1", "s?2", "q?m=1", "t#1", "t#2", "p%3F", "p?", "u%2", "a;b", "a&b=c", "x@y:z", "sp ace+plus", "[v]",
             "é~!$'()*,"]


def test_each_home_has_its_own_database_whatever_its_name(tmp_path, monkeypatch):
    from mlflow.tracking import MlflowClient
    from veltora.utils.mlflow import get_mlflow_config

    monkeypatch.setattr(Experiment, "_register_bulitin_dataset", lambda self: None)
    for i, name in enumerate(ODD_HOMES):
        monkeypatch.setenv("VELTORA_HOME", str(tmp_path / name))
        Experiment(name=f"E{i}").register_factsheet("acc", ValidationResult(f"k{i}"))
    assert sorted(p.name for p in tmp_path.iterdir()) == sorted(ODD_HOMES)     # nothing made beside the homes
    for i, name in enumerate(ODD_HOMES):
        monkeypatch.setenv("VELTORA_HOME", str(tmp_path / name))
        assert (tmp_path / name / "mlflow.db").is_file()
        listed = [e.name for e in MlflowClient(tracking_uri=get_mlflow_config()[1]).search_experiments()]
        assert sorted(listed) == sorted(["Default", f"E{i}"])                 # its own experiment, no other's
        again = Experiment(name=f"E{i}")
        assert again.fs.load_registered_test("acc")["key"] == f"k{i}" and record_file(again, "acc").is_file()


def test_a_first_open_by_several_processes_gives_them_all_one_experiment(tmp_path, run_at_once):
    code = """
        import json
        import mlflow, veltora.factsheet.quillbook
        from veltora.dashboard.experiment import Experiment
        Experiment._register_bulitin_dataset = lambda self: None
        at_once()
        exp = Experiment(name="Same")
        print(exp.experiment_id, json.dumps(exp.get_mlflow_experiment().tags, sort_keys=True))
    """
    for trial in range(4):                          # the race lost about one time in five before
        outs = run_at_once(code, 4, env={"VELTORA_HOME": str(tmp_path / f"home-{trial}")})
        opened = {out.strip().splitlines()[-1] for out in outs}
        assert len(opened) == 1, opened
        tags = json.loads(opened.pop().split(" ", 1)[1])
        assert {k: tags[k] for k in CREATED} == CREATED


def test_a_deleted_experiment_is_restored_with_an_empty_record(home, client, record):
    exp = Experiment(name="exp-restored")
    exp.data_load("Demo-SimuCredit")
    exp.link_dataset("processed", md=True)
    for i in range(3):
        exp.register_factsheet(f"r{i}", ValidationResult("k"))
    client.delete_experiment(exp.experiment_id)

    again = Experiment(name="exp-restored")
    assert again.experiment_id == exp.experiment_id and again.clear_tag is True
    assert record(again) == CLEARED
    assert again.list_factsheet().empty and again.ds.data is None
    assert again.fs.load_registered_test("r0") is None


def test_demo_data_sets_are_registered_once(exp, monkeypatch):
    names = exp.ds.list_registered_data()["Name"].tolist()
    demos = ["Demo-BikeShare", "Demo-CalHouse", "Demo-SimuCredit", "Demo-TwCredit"]
    assert sorted(n for n in names if n.startswith("Demo-")) == demos

    class Scratch:
        """The scratch data set of the demo registration, over a registry that lacks only Demo-CalHouse."""
        registry = ["Demo-BikeShare", "Demo-SimuCredit", "Demo-TwCredit"]
        loaded = []

        def list_registered_data(self):
            return pd.DataFrame({"Name": list(Scratch.registry)})

        def load(self, name):
            Scratch.loaded.append(name)

        def register(self, name):
            Scratch.registry.append(name)

    monkeypatch.setattr(experiment_module, "Tablehold", Scratch)
    exp._register_bulitin_dataset()
    assert Scratch.loaded == ["CaliforniaHousing"] and Scratch.registry[-1] == "Demo-CalHouse"
    exp._register_bulitin_dataset()
    assert Scratch.loaded == ["CaliforniaHousing"]


# ---- the record -------------------------------------------------------------------------------------------

@pytest.mark.parametrize("before, after", [
    ("{}", {"{}", "x"}),
    ("", {"", "x"}),
    ("a,x", {"a", "x"}),
    (None, {"x"}),                        # no such tag yet
])
def test_a_name_is_added_to_a_set_tag(exp, client, record, before, after):
    if before is None:
        client.delete_experiment_tag(exp.experiment_id, "md_datasets")
    else:
        client.set_experiment_tag(exp.experiment_id, "md_datasets", before)
    exp._set_experiment_tag_("md_datasets", "x")
    assert entries(record(exp)["md_datasets"]) == after


def test_raw_dataset_is_replaced_and_bad_tag_arguments_write_nothing(exp, record):
    exp._set_experiment_tag_("raw_dataset", "a,b")
    exp._set_experiment_tag_("raw_dataset", "c")
    assert record(exp)["raw_dataset"] == "c"
    with pytest.raises(TypeError, match="Argument 'resources' has incorrect type"):
        exp._set_experiment_tag_(None, "x")
    with pytest.raises(TypeError, match="Argument 'name' has incorrect type"):
        exp._set_experiment_tag_("md_datasets", 1)
    with pytest.raises(ValueError, match="'a,b'"):
        exp._set_experiment_tag_("md_datasets", "a,b")
    assert record(exp) == dict(CREATED, raw_dataset="c")


def test_dataset_info(exp):
    assert exp.get_dataset_info() == {"all_feature_names": ["", ""], "task_type": "Classification",
                                      "feature_names": [], "target_name": ""}
    exp.data_load("Demo-SimuCredit")
    info, ds = exp.get_dataset_info(), exp.ds
    assert list(info) == ["all_feature_names", "task_type", "feature_names", "target_name"]
    assert (info["all_feature_names"], info["feature_names"]) == (ds.all_feature_names, ds.feature_names)
    assert (info["task_type"], info["target_name"]) == (ds.task_type, "Status") == ("classification", "Status")


# ---- data sets --------------------------------------------------------------------------------------------

def test_data_load_by_name_and_its_guard(exp, record):
    exp.data_load("Demo-CalHouse")
    assert exp.ds.name == "Demo-CalHouse" and exp.register_name is None
    assert record(exp) == dict(CREATED, raw_dataset="Demo-CalHouse")
    assert exp.md_data_name == "Demo-CalHouse_md_" + exp.name
    with pytest.raises(ValueError, match=r"^run exp.clear\(\) or set override to True first$"):
        exp.data_load("Demo-BikeShare")
    assert exp.ds.name == "Demo-CalHouse" and record(exp)["raw_dataset"] == "Demo-CalHouse"

    # A name that is not registered is refused before the override clears anything.
    exp.register_factsheet("kept", ValidationResult("k"))
    with pytest.raises(ValueError, match="^No registered dataset Demo-Nothing$"):
        exp.data_load("Demo-Nothing", override=True)
    assert record(exp)["raw_dataset"] == "Demo-CalHouse" and list(exp.list_factsheet()["Name"]) == ["kept"]


@pytest.mark.parametrize("multiple", [False, True])
def test_override_rebinds_clears_and_keeps_the_mode(exp, record, multiple):
    exp.data_load("Demo-CalHouse")
    exp.link_dataset("processed", md=True)
    exp.register_factsheet("r", ValidationResult("k"))
    if multiple:
        exp.support_multiple_datasets()
    exp.data_load("Demo-BikeShare", override=True)
    assert record(exp) == dict(CLEARED, raw_dataset="Demo-BikeShare", single_dataset=str(not multiple))
    assert exp.ds.name == "Demo-BikeShare" and exp.list_factsheet().empty


def _empty_data_set(exp):
    from veltora.data.tablehold import Tablehold

    exp.data_load(Tablehold(name=exp.name + "-empty"), override=True)


def _lost_data_file(exp):
    registered_data(exp.name + "-lost")
    registered_data_file(exp.name + "-lost", "data.parquet").unlink()
    exp.data_load(exp.name + "-lost", override=True)


@pytest.mark.parametrize("call, error, match", [
    (_empty_data_set, ValueError, "The data set is empty"),
    (_lost_data_file, FileNotFoundError, "has lost its file data.parquet"),
], ids=["registration-fails", "load-fails"])
def test_a_failed_override_changes_nothing(exp, record, call, error, match):
    from veltora.data.tablehold import Tablehold

    exp.data_load("Demo-CalHouse")
    exp.link_dataset("processed", md=True)
    exp.support_multiple_datasets()
    exp.register_factsheet("kept", ValidationResult("k"))
    before, held = record(exp), exp.ds
    with pytest.raises(error, match=match):
        call(exp)
    assert record(exp) == before and exp.ds is held and exp.md_data_name == "Demo-CalHouse_md_" + exp.name
    assert list(exp.list_factsheet()["Name"]) == ["kept"]
    assert exp.name + "-empty" not in Tablehold().list_registered_data()["Name"].tolist()


@pytest.mark.parametrize("call, step, when, reopen, after", [
    # some of the old results deleted
    ("data_load('Demo-BikeShare', override=True)", "delete_run", "n == 2", True,
     dict(CLEARED, raw_dataset="Demo-BikeShare", single_dataset="False")),
    # all but the binding done
    ("data_load('Demo-BikeShare', override=True)", "set_experiment_tag",
     "args[2:] == ('raw_dataset', 'Demo-BikeShare')", False,
     dict(CLEARED, raw_dataset="Demo-BikeShare", single_dataset="False")),
    ("clear()", "delete_run", "n == 2", True, CLEARED),
], ids=["override-results-half-deleted", "override-before-the-binding", "clear-results-half-deleted"])
def test_a_clear_or_override_killed_midway_is_finished(exp, record, die_in_child, call, step, when, reopen, after):
    exp.data_load("Demo-CalHouse")
    exp.support_multiple_datasets()
    for name in ("r1", "r2", "r3"):
        exp.register_factsheet(name, ValidationResult("k"))
    die_in_child(f"""
        from mlflow.tracking import MlflowClient
        from veltora.dashboard.experiment import Experiment
        exp = Experiment(name={exp.name!r})
        die_at(MlflowClient, {step!r}, lambda n, *args: {when})
        exp.{call}
    """)
    # A reopen finishes what the dead process began; so does the next call on an object opened before.
    again = Experiment(name=exp.name) if reopen else exp
    if after["raw_dataset"]:
        with pytest.raises(ValueError, match=r"^run exp.clear\(\) or set override to True first$"):
            again.data_load("Demo-TwCredit")
    assert record(again) == after and again.list_factsheet().empty
    if reopen:
        assert again.ds.name == (after["raw_dataset"] or "dataset")
    again.data_load("Demo-CalHouse", override=True)
    assert record(again) == dict(after, raw_dataset="Demo-CalHouse")


@pytest.mark.parametrize("step, when, bound", [
    ("set_experiment_tag", "args[2] == 'raw_dataset'", True),  # registered, not yet bound
    ("log_artifacts", "True", False),                          # inside the registration
], ids=["registered", "half-registered"])
def test_a_data_load_that_registers_killed_midway_is_bound_or_forgotten(exp, client, record, die_in_child,
                                                                         write_leftovers, step, when, bound):
    from veltora.data.tablehold import Tablehold

    name = exp.name + "-mine"
    child_tmp = die_in_child(f"""
        import numpy as np
        import pandas as pd
        from mlflow.tracking import MlflowClient
        from veltora.dashboard.experiment import Experiment
        from veltora.data.tablehold import Tablehold
        exp = Experiment(name={exp.name!r})
        ds = Tablehold(name="own")
        ds.load_dataframe(pd.DataFrame(np.random.default_rng(0).normal(size=(40, 3)), columns=["x1", "x2", "y"]),
                          target="y")
        die_at(MlflowClient, {step!r}, lambda n, *args: {when})
        exp.data_load(ds, register_name={name!r})
    """)
    again = Experiment(name=exp.name)                   # the reopen binds what went through, forgets the rest
    assert "veltora.pending" not in record(again)
    if bound:
        assert record(again)["raw_dataset"] == name and again.ds.name == name and again.ds.data is not None
    else:
        assert record(again)["raw_dataset"] == "" and again.ds.data is None
        ds = Tablehold(name="own")
        ds.load_dataframe(small_frame(), target="y")
        again.data_load(ds, register_name=name)         # the same call again works
        assert record(again)["raw_dataset"] == name and again.ds is ds
    registry = client.get_experiment_by_name("veltora_dataset").experiment_id
    runs = client.search_runs([registry], filter_string=f"tags.`veltora.dataset.name` = '{name}'")
    assert [r.info.status for r in runs] == ["FINISHED"]  # the dead registration's run is gone
    assert write_leftovers(child_tmp) == []


@pytest.mark.parametrize("raw", ["{}", "", None])
def test_no_raw_data_set_means_unbound(exp, client, record, raw):
    if raw is None:
        client.delete_experiment_tag(exp.experiment_id, "raw_dataset")
    else:
        client.set_experiment_tag(exp.experiment_id, "raw_dataset", raw)
    exp.data_load("Demo-CalHouse")
    assert record(exp)["raw_dataset"] == "Demo-CalHouse"


def test_data_load_of_a_data_set_object(exp, record):
    from veltora.data.tablehold import Tablehold

    ds = Tablehold(name="Demo-CalHouse")  # a registered name
    ds.load_dataframe(small_frame(), target="y")
    held = exp.ds
    with pytest.raises(ValueError, match="^Register name is exist, please change another one$"):
        exp.data_load(ds)
    assert exp.ds is held and exp.register_name is None and record(exp)["raw_dataset"] == ""
    with pytest.raises(TypeError, match=r"^Argument 'register_name' has incorrect type \(expected str, got int\)$"):
        exp.data_load(ds, register_name=1)

    name = exp.name + "-raw"
    exp.data_load(ds, register_name=name)
    assert exp.ds is ds and exp.register_name == name and record(exp)["raw_dataset"] == name
    assert exp.md_data_name == name + "_md_" + exp.name
    assert name in ds.list_registered_data()["Name"].tolist()

    # With override, a taken name still changes nothing.
    exp.register_factsheet("kept", ValidationResult("k"))
    other = Tablehold(name="other")
    other.load_dataframe(small_frame(), target="y")
    with pytest.raises(ValueError, match="Register name is exist"):
        exp.data_load(other, register_name=name, override=True)
    assert exp.ds is ds and record(exp)["raw_dataset"] == name and len(exp.list_factsheet()) == 1


def test_link_and_unlink_the_raw_data_set(exp, record):
    exp.link_dataset("raw-x")
    exp.link_dataset("p1", md=True)
    assert record(exp)["raw_dataset"] == "raw-x" and entries(record(exp)["md_datasets"]) == {"{}", "p1"}
    assert exp.ds.data is None
    with pytest.raises(ValueError, match="'p,2'"):
        exp.link_dataset("p,2", md=True)
    with pytest.raises(TypeError, match=r"^Argument 'name' has incorrect type \(expected str, got NoneType\)$"):
        exp.link_dataset(None)
    exp.register_factsheet("r", ValidationResult("k"))
    exp.unlink_dataset("raw")             # another name: nothing happens
    assert record(exp)["raw_dataset"] == "raw-x" and len(exp.list_factsheet()) == 1
    exp.unlink_dataset("raw-x")
    assert record(exp) == CLEARED and exp.list_factsheet().empty


@pytest.mark.parametrize("name, md_after, models_after", [
    ("a", {"{}", "ab"}, {"{}", "ab:m2", "b:a"}),
    ("b", {"{}", "a", "ab"}, {"{}", "a:m1", "ab:m2", "a:x:y", "b:a"}),  # part of an entry only: nothing changes
])
def test_unlink_a_processed_data_set(exp, client, record, name, md_after, models_after):
    client.set_experiment_tag(exp.experiment_id, "md_datasets", "{},a,ab")
    client.set_experiment_tag(exp.experiment_id, "models", "{},a:m1,ab:m2,a:x:y,b:a")
    exp.unlink_dataset(name, md=True)
    assert entries(record(exp)["md_datasets"]) == md_after
    assert entries(record(exp)["models"]) == models_after


# ---- models -----------------------------------------------------------------------------------------------

def test_register_and_delete_a_model(exp, record):
    from veltora.data.tablehold import Tablehold
    from veltora.models.local_model_zoo import LocalModelZoo

    name = exp.name + "-m1"
    exp.mz.add_model(SimpleNamespace(name=name, coef=[1, 2]))
    exp.register_model(name)
    assert entries(record(exp)["models"]) == {"{}", "dataset:" + name}
    assert exp.mz.load_registered_model(name, "dataset").coef == [1, 2]

    zoo = LocalModelZoo(dataset=Tablehold(name=exp.name + "-data"))
    zoo.add_model(SimpleNamespace(name="m:1"))                   # a model name may hold ':'
    exp.register_model("m:1", zoo)
    assert entries(record(exp)["models"]) == {"{}", "dataset:" + name, exp.name + "-data:m:1"}

    exp.delete_model(name, "dataset")
    assert entries(record(exp)["models"]) == {"{}", exp.name + "-data:m:1"}
    with pytest.raises(ValueError, match="No model"):
        exp.mz.load_registered_model(name, "dataset")
    with pytest.raises(TypeError, match=r"^Argument 'dataset' has incorrect type \(expected str, got NoneType\)$"):
        exp.delete_model(name, None)


def test_a_model_that_cannot_be_recorded_is_not_left_registered(exp, client, record):
    from veltora.utils.registry import registered_model_runs

    # MLflow keeps at most 20,000 characters in an experiment's tag: the next long model name does not fit.
    full = "{},dataset:" + "x" * 19_700
    client.set_experiment_tag(exp.experiment_id, "models", full)
    name = exp.name + "-" + "y" * 300
    exp.mz.add_model(SimpleNamespace(name=name))
    with pytest.raises(ValueError, match=r"cannot be recorded in the experiment .* registration was undone") as info:
        exp.register_model(name)
    assert "20000" in str(info.value) and info.value.__cause__ is not None
    assert registered_model_runs(exp.mz.mlflow_client, exp.mz.experiment_id, name, "dataset") == []
    assert record(exp)["models"] == full

    client.set_experiment_tag(exp.experiment_id, "models", "{}")
    exp.register_model(name)                            # room again: a retry registers it
    assert entries(record(exp)["models"]) == {"{}", "dataset:" + name}


@pytest.mark.parametrize("model_name, zoo_data, match", [
    ("a,b", "zoo-data", "'a,b'"),
    ("m", "zoo,data", "'zoo,data'"),
    ("m", "zoo:data", "'zoo:data'"),
])
def test_separators_are_refused_before_anything_is_written(exp, record, model_name, zoo_data, match):
    from veltora.data.tablehold import Tablehold
    from veltora.models.local_model_zoo import LocalModelZoo
    from veltora.utils.registry import registered_model_runs

    zoo = LocalModelZoo(dataset=Tablehold(name=zoo_data))
    zoo.add_model(SimpleNamespace(name=model_name))
    with pytest.raises(ValueError, match=match):
        exp.register_model(model_name, zoo)
    assert record(exp)["models"] == "{}"
    assert registered_model_runs(zoo.mlflow_client, zoo.experiment_id, model_name, zoo_data) == []


def test_a_model_listed_by_another_experiment_stays_registered(home, record):
    first, second = Experiment(name="exp-share-a"), Experiment(name="exp-share-b")
    first.mz.add_model(SimpleNamespace(name="shared-model"))
    first.register_model("shared-model")
    second._set_experiment_tag_("models", "dataset:shared-model")

    first.delete_model("shared-model", "dataset")
    assert record(first)["models"] == "{}"
    assert second.mz.load_registered_model("shared-model", "dataset").name == "shared-model"
    second.delete_model("shared-model", "dataset")
    with pytest.raises(ValueError, match="No model"):
        second.mz.load_registered_model("shared-model", "dataset")


@pytest.mark.parametrize("before, after", [("", ""), ("{}", "{}"), ("{},x:y,x:y", "{},x:y")])
def test_delete_model_rewrites_the_record_and_always_asks_the_registry(exp, client, record, monkeypatch, before, after):
    calls = []
    monkeypatch.setattr(experiment_module, "delete_registered_model_", lambda **kw: calls.append(kw))
    client.set_experiment_tag(exp.experiment_id, "models", before)
    exp.delete_model("absent", "dataset")
    assert record(exp)["models"] == after
    assert calls == [dict(mlflow_client=exp.mz.mlflow_client, name="absent", dataset="dataset",
                          experiment_id=exp.mz.experiment_id)]


def test_list_experiments_hides_the_registries(exp, client):
    from veltora.factsheet.quillbook import Quillbook
    from veltora.utils.helper import convert_timestamp_to_datetime

    Quillbook(name="sheet-hidden")
    exp.mz.experiment_id                 # the model registry exists
    table = exp.list_experiments()
    assert list(table.columns) == ["id", "name", "creation_time", "last_update_time", "tags"]
    assert exp.name in set(table["name"])
    assert not set(table["name"]) & {"sheet-hidden", "veltora_dataset", "veltora_model", "Default"}
    row = table[table["name"] == exp.name].iloc[0]
    stored = client.get_experiment(exp.experiment_id)
    assert row["id"] == exp.experiment_id and row["tags"] == str(stored.tags)
    assert row["creation_time"] == convert_timestamp_to_datetime(stored.creation_time)


def test_two_processes_register_models_into_one_experiment(exp, record, run_at_once):
    code = f"""
        import sys
        from types import SimpleNamespace
        from veltora.dashboard.experiment import Experiment
        name = {exp.name!r} + "-p" + sys.argv[1]
        exp = Experiment(name={exp.name!r})
        exp.mz.add_model(SimpleNamespace(name=name))
        exp.mz.experiment_id
        at_once()
        exp.register_model(name)
    """
    run_at_once(code, 2)
    assert entries(record(exp)["models"]) == {"{}", f"dataset:{exp.name}-p0", f"dataset:{exp.name}-p1"}


@pytest.mark.parametrize("step, when, recorded", [
    ("set_experiment_tag", "args[2] == 'models'", True),     # between the model registry and the "models" record
    ("log_artifact", "True", False),                          # inside the registry's write
], ids=["registered", "half-registered"])
def test_a_model_registration_killed_midway_is_finished_or_undone(exp, record, die_in_child, step, when, recorded):
    name = exp.name + "-m"
    die_in_child(f"""
        from types import SimpleNamespace
        from mlflow.tracking import MlflowClient
        from veltora.dashboard.experiment import Experiment
        exp = Experiment(name={exp.name!r})
        exp.mz.add_model(SimpleNamespace(name={name!r}, coef=[1]))
        die_at(MlflowClient, {step!r}, lambda n, *args: {when})
        exp.register_model({name!r})
    """)
    again = Experiment(name=exp.name)                    # the reopen finishes what the dead process began
    listed = "dataset:" + name in entries(record(again)["models"])
    assert set(record(again)) == set(CREATED) and listed == recorded
    if recorded:
        assert again.mz.load_registered_model(name, "dataset").coef == [1]
        again.delete_model(name, "dataset")
    else:
        with pytest.raises(ValueError, match="No model"):
            again.mz.load_registered_model(name, "dataset")
    again.mz.add_model(SimpleNamespace(name=name, coef=[2]))
    again.register_model(name)                           # and the registration can be made again
    assert entries(record(again)["models"]) == {"{}", "dataset:" + name}
    assert again.mz.load_registered_model(name, "dataset").coef == [2]


def test_a_model_deletion_killed_midway_is_finished(exp, record, die_in_child):
    name = exp.name + "-m"
    exp.mz.add_model(SimpleNamespace(name=name))
    exp.register_model(name)
    die_in_child(f"""
        from mlflow.tracking import MlflowClient
        from veltora.dashboard.experiment import Experiment
        exp = Experiment(name={exp.name!r})
        die_at(MlflowClient, "set_experiment_tag", lambda n, *args: args[2] == "models")   # the registry's gone
        exp.delete_model({name!r}, "dataset")
    """)
    again = Experiment(name=exp.name)                    # no longer lists a model that does not load
    assert record(again) == CREATED
    with pytest.raises(ValueError, match="No model"):
        again.mz.load_registered_model(name, "dataset")
    again.mz.add_model(SimpleNamespace(name=name))
    again.register_model(name)
    assert entries(record(again)["models"]) == {"{}", "dataset:" + name}


def test_an_operation_that_cannot_be_finished_does_not_lock_the_experiment_away(exp, client, record, monkeypatch):
    name = exp.name + "-m"
    intent = json.dumps({"op": "register_model", "name": name, "dataset": "dataset", "since": 0})
    client.set_experiment_tag(exp.experiment_id, "veltora.pending", intent)

    def unreachable(*args):
        raise RuntimeError("registry unreachable")

    with monkeypatch.context() as patch:  # undoes the patch alone
        patch.setattr(experiment_module, "registered_model_runs", unreachable)
        with pytest.warns(UserWarning, match="could not finish an operation cut short: registry unreachable"):
            again = Experiment(name=exp.name)
    assert record(again)["veltora.pending"] == intent
    again.mz.add_model(SimpleNamespace(name=name))
    again.register_model(name)                           # the next write finishes it first
    assert record(again) == dict(CREATED, models="{},dataset:" + name)


# ---- registered results and the report --------------------------------------------------------------------

def test_register_list_and_delete_factsheets(exp, client):
    result = ValidationResult("compare_accuracy_table", data="d", model=["XGB", "GLM"], inputs={"metric": "AUC"})
    exp.register_factsheet("acc", result)
    (run,) = client.search_runs([exp.experiment_id])
    assert run.info.run_name == "acc" and run.info.status == "FINISHED"
    assert {k: v for k, v in run.data.tags.items() if not k.startswith("mlflow.")} == {
        "dataset": "d", "model": "['XGB', 'GLM']", "inputs": "{'metric': 'AUC'}"}
    listing = exp.list_factsheet()
    assert list(listing.columns[:2]) == ["Name", "Id"] and list(listing["Id"]) == [run.info.run_id]

    with pytest.raises(ValueError, match="Invalid name"):
        exp.register_factsheet("a/b", result)
    with pytest.raises(TypeError, match=r"'test_result' has incorrect type \(expected ValidationResult, got object\)"):
        exp.register_factsheet("x", object())
    exp.delete_factsheet("acc", "0" * 32)          # well formed, matches no run: nothing happens
    with pytest.raises(ValueError, match="Invalid run_id"):
        exp.delete_factsheet("acc", "zz")
    with pytest.raises(TypeError, match="Argument 'run_id' has incorrect type"):
        exp.delete_factsheet("acc", None)
    assert len(client.search_runs([exp.experiment_id])) == 1
    exp.delete_factsheet("acc", run.info.run_id)
    assert exp.list_factsheet().empty


def test_report_opens_the_report_panel(exp, monkeypatch):
    seen = []
    monkeypatch.setattr(exp.fs, "display_test_results", lambda **kw: seen.append(kw))
    assert exp.report() is None and exp.report(["a"]) is None
    assert seen == [{"factsheet_name": exp.name, "test_list": None}, {"factsheet_name": exp.name, "test_list": ["a"]}]
    with pytest.raises(TypeError, match=r"Argument 'factsheets' has incorrect type \(expected list, got tuple\)"):
        exp.report(("a",))


@pytest.fixture
def rows(monkeypatch):
    """The rows handed to the page function (which returns a fixed page)."""
    captured = []
    monkeypatch.setattr(experiment_module, "create_html_reprt", lambda name, rows: captured.append((name, rows)) or "page")
    return captured


def test_export_rows(exp, rows, tmp_path, monkeypatch):
    path = str(tmp_path / "report.html")
    exp.export_report(path)
    assert rows[-1] == (exp.name, []) and pathlib.Path(path).read_text(encoding="utf-8") == "page"

    table = pd.DataFrame({"a": [1.123456789, np.nan], "b": [0.5, 2.0000004], "c": ["t", None]}, index=["x", "y"])
    results = [
        ("none", ValidationResult("k", options=None)),
        ("empty", ValidationResult("k", options={})),
        ("one", ValidationResult("k", data="d", model=["A", "B"], inputs={"n": 3}, options=CHART, table=table)),
        ("named", ValidationResult("k", options={"first": CHART, "second": CHART2})),
        ("nested", ValidationResult("k", options={"group": {"inner": CHART}})),
        ("twice", ValidationResult("k", data="older")),
        ("twice", ValidationResult("k", data="newest")),
        ("gone", ValidationResult("k")),
    ]
    for name, result in results:
        exp.register_factsheet(name, result)
        time.sleep(0.01)
    load = exp.fs.load_registered_test
    monkeypatch.setattr(exp.fs, "load_registered_test", lambda name, run_id=None: None if name == "gone" else load(name))
    exp.export_report(path)

    got = rows[-1][1]
    assert [r["name"] for r in got] == ["twice", "nested", "named", "one", "empty", "none"]
    by = {r["name"]: r for r in got}
    assert list(by["one"]) == ["name", "data", "model", "inputs", "table", "plots"]
    assert (by["one"]["data"], by["one"]["model"], by["one"]["inputs"]) == ('"d"', '["A", "B"]', '{"n": 3}')
    assert json.loads(by["one"]["table"]) == {"index": ["x", "y"], "columns": ["a", "b", "c"],
                                              "data": [[1.123457, 0.5, "t"], [None, 2.0, None]]}
    assert json.loads(by["one"]["plots"]) == [CHART]
    assert by["none"]["plots"] == by["empty"]["plots"] == "[]"
    assert (by["none"]["table"], by["none"]["data"]) == ("{}", "null")
    assert json.loads(by["named"]["plots"]) == [CHART, CHART2]
    assert json.loads(by["nested"]["plots"]) == [{"inner": CHART}]
    assert json.loads(by["twice"]["data"]) == "newest"


def test_export_replaces_the_file_whole_or_not_at_all(exp, tmp_path, monkeypatch):
    target = tmp_path / "report.html"
    target.write_text("old report")
    with pytest.raises(TypeError, match=r"Argument 'path' has incorrect type \(expected str, got PosixPath\)"):
        exp.export_report(target)
    assert target.read_text() == "old report"
    exp.export_report(str(target))
    page = target.read_text(encoding="utf-8")
    assert page.startswith("<!DOCTYPE html>") and exp.name in page
    assert oct(target.stat().st_mode & 0o777) == oct(0o666 & ~_umask())

    monkeypatch.setattr(experiment_module, "create_html_reprt", lambda name, rows: "<p>half</p>\ud800")
    with pytest.raises(UnicodeEncodeError):
        exp.export_report(str(target))
    assert target.read_text(encoding="utf-8") == page
    assert [p.name for p in tmp_path.iterdir()] == ["report.html"]
    with pytest.raises(FileNotFoundError):
        exp.export_report(str(tmp_path / "missing" / "report.html"))


@pytest.mark.parametrize("kind", ["file", "link", "dangling-link"])
def test_export_writes_through_a_link_and_keeps_the_mode(exp, tmp_path, kind):
    target = tmp_path / "reports" / "report.html"
    target.parent.mkdir()
    if kind != "dangling-link":
        target.write_text("old report")
        target.chmod(0o600)
    path = target
    if kind != "file":
        path = tmp_path / "report-link.html"
        path.symlink_to(pathlib.Path("reports", "report.html"))
    exp.export_report(str(path))
    assert target.read_text(encoding="utf-8").startswith("<!DOCTYPE html>")
    assert path.is_symlink() == (kind != "file")
    mode = 0o666 & ~_umask() if kind == "dangling-link" else 0o600
    assert oct(target.stat().st_mode & 0o777) == oct(mode)
    assert sorted(p.name for p in tmp_path.rglob("*")) == sorted(
        {"reports", "report.html"} | ({"report-link.html"} if kind != "file" else set()))


def _temps(folder):
    return sorted(p.name for p in folder.iterdir() if p.name.startswith(".vt-"))


def test_an_export_killed_mid_write_is_cleaned_up_by_the_next_one(exp, tmp_path):
    target = tmp_path / "report.html"
    target.write_text("old report")
    code = textwrap.dedent(f"""
        import os
        from veltora.dashboard.experiment import Experiment
        exp = Experiment(name={exp.name!r})
        os.replace = lambda *args: os._exit(9)          # dies with the page written, before the rename
        exp.export_report({str(target)!r})
    """)
    killed = subprocess.Popen([sys.executable, "-c", code], env=dict(os.environ), stderr=subprocess.PIPE, text=True)
    _, err = killed.communicate(timeout=180)
    assert killed.returncode == 9, err
    (left,) = _temps(tmp_path)
    assert target.read_text() == "old report" and f"-{killed.pid}-" in left and len(left) < 40
    tag = left.split("-")[1]

    # Temporary files that are not the dead writer's stay: a live writer's (by its pid), one whose lock is held
    # (a writer in another pid namespace), another report's, and a file the user named alike.
    live = subprocess.Popen([sys.executable, "-c", "import time; time.sleep(60)"])
    kept = [f".vt-{tag}-{live.pid}-00000000.tmp", f".vt-{tag}-{killed.pid}-11111111.tmp",
            f".vt-00000000-{killed.pid}-22222222.tmp", f".vt-{tag}-0-33333333.tmp", f".vt-{tag}-x-44444444.tmp"]
    for name in kept:
        (tmp_path / name).write_text("in progress")
    with open(tmp_path / kept[1]) as locked:
        fcntl.flock(locked, fcntl.LOCK_EX)
        try:
            exp.export_report(str(target))
        finally:
            live.kill()
            live.wait()
    assert target.read_text(encoding="utf-8").startswith("<!DOCTYPE html>")
    assert _temps(tmp_path) == sorted(kept)
    exp.export_report(str(target))                      # both writers are gone now, and so are their files
    assert _temps(tmp_path) == sorted(kept[2:])


@pytest.mark.parametrize("where, error", [
    ("missing/report.html", FileNotFoundError),
    ("folder", IsADirectoryError),
    ("file.txt/report.html", NotADirectoryError),
])
def test_a_failed_export_names_the_path_given_and_leaves_nothing(exp, tmp_path, monkeypatch, where, error):
    (tmp_path / "folder").mkdir()
    (tmp_path / "file.txt").write_text("x")
    monkeypatch.chdir(tmp_path)
    with pytest.raises(error) as info:
        exp.export_report(where)
    assert info.value.filename == where and repr(where) in str(info.value) and ".vt-" not in str(info.value)
    assert sorted(p.name for p in tmp_path.rglob("*")) == ["file.txt", "folder"]


@pytest.mark.parametrize("length", [250, 255])
def test_a_long_file_name_is_written(exp, tmp_path, length):
    path = tmp_path / ("r" * (length - 5) + ".html")
    exp.export_report(str(path))
    assert path.read_text(encoding="utf-8").startswith("<!DOCTYPE html>")
    assert [p.name for p in tmp_path.iterdir()] == [path.name]


def _rewritten(**fields):
    """A record file's damage: its JSON with some fields replaced (None as a value removes the field)."""
    def damage(path):
        record = json.loads(path.read_text())
        for k, v in fields.items():
            record.pop(k) if v is None else record.__setitem__(k, v)
        path.write_text(json.dumps(record))
    return damage


def _nested(depth):
    inner = {"chart_id": "deep"}
    for _ in range(depth):
        inner = {"group": inner}
    return inner


BAD_RECORDS = [  # (case, damage done to the record file, what the readers say about it besides its path)
    ("missing", lambda path: path.unlink(), "No such file"),
    ("empty", lambda path: path.write_bytes(b""), "is not JSON"),
    ("truncated", lambda path: path.write_bytes(path.read_bytes()[:40]), "is not JSON"),
    ("garbage", lambda path: path.write_bytes(b"\xff\xfe\x00zz{"), "is not JSON"),
    ("not an object", lambda path: path.write_text("[1, 2]"), "is an array, not a JSON object"),
    ("options text", _rewritten(options="zzz"), 'holds "options" that are a string, not null or an object of charts'),
    ("options list", _rewritten(options=[1, 2]), 'holds "options" that are an array'),
    ("options number", _rewritten(options=5), 'holds "options" that are a number'),
    ("no key", _rewritten(key=None), 'has no "key"'),
    ("key number", _rewritten(key=5), 'holds a "key" that is a number, not a string'),
    ("no table", _rewritten(table=None), 'has no "table"'),
    ("table text", _rewritten(table="zzz"), 'holds a "table" that is a string'),
    ("table of numbers", _rewritten(table={"a": 1}), "holds a \"table\" whose column 'a' is a number"),
    ("tables of numbers", _rewritten(table={"t": {"a": 1}}, table_keys=["t"]),
     "holds a \"table\" 't' whose column 'a' is a number"),
    ("table keys text", _rewritten(table={"t": {}}, table_keys="t"), 'holds "table_keys" that are a string, not an array'),
    ("table keys other", _rewritten(table={"t": {}}, table_keys=["u"]),
     'holds "table_keys" that are not the keys of its "table"'),
    ("table keys alone", _rewritten(table_keys=["t"]), 'holds "table_keys" beside a null "table"'),
    ("brackets", lambda path: path.write_text("[" * 100000), "nests deeper than 200 levels"),
    ("deep options", _rewritten(options=_nested(300)), "nests deeper than 200 levels"),
]


@pytest.mark.parametrize("case, damage, why", BAD_RECORDS, ids=[c[0] for c in BAD_RECORDS])
def test_a_record_that_does_not_load_is_left_out_and_named_by_every_reader(exp, tmp_path, case, damage, why):
    for name, chart in (("acc", CHART), ("lost", CHART2)):
        exp.register_factsheet(name, ValidationResult("diagnose_accuracy_table", options=chart))
    lost = record_file(exp, "lost")
    damage(lost)
    error = {"missing": FileNotFoundError, "no key": KeyError, "no table": KeyError}.get(case, ValueError)
    with pytest.raises(error, match=re.escape(why)) as info:
        exp.fs.load_registered_test("lost")
    assert str(lost) in str(info.value)

    path = tmp_path / "report.html"                     # the exported report
    with pytest.warns(UserWarning, match="leaves out the registered test 'lost', whose record no longer loads") as warned:
        exp.export_report(str(path))
    assert why in str(warned[0].message) and str(lost) in str(warned[0].message)
    page = path.read_text(encoding="utf-8")
    body = page[:page.index("<script>")]
    assert body.count('<section class="veltora-test">') == 1 and "<h2>acc</h2>" in body
    skipped = body[body.index('class="veltora-skipped"'):body.index("</ul>")]
    assert "<li>lost: " in skipped and str(lost) in skipped

    shown = exp.report().html                           # the report panel
    assert shown.count('<section class="veltora-test">') == 2 and "no longer loads" in shown and str(lost) in shown
    assert shown.count('class="veltora-chart"') == 1
    tested = exp.model_test()                           # the model-test panel
    assert "Not shown, their registered records no longer load: lost." in tested.html
    assert tested.html.count('class="veltora-chart"') == 1


def test_records_at_the_depth_limit_and_with_brackets_in_text_are_read(exp):
    text = 'a \\"quoted\\" "[[[[{{{{" ' * 100                 # quotes, escaped ones too, around brackets
    exp.register_factsheet("deep", ValidationResult("diagnose_accuracy_table", data=text, options=_nested(195)))
    record = exp.fs.load_registered_test("deep")
    assert record["options"] == _nested(195) and record["data"] == text
    assert "<h3>deep</h3>" in exp.report().html


def _umask():
    mask = os.umask(0)
    os.umask(mask)
    return mask


def test_exported_report_draws_and_shows_hostile_text_as_text(exp, browser, tmp_path):
    nasty = "</script><script>window.__injected = true</script>"
    name = "<img src=x onerror=window.__injected=true>"
    chart = dict(CHART, title={"text": nasty})
    exp.register_factsheet(name, ValidationResult("k", data=nasty, model="m", inputs={"v": nasty}, options=chart,
                                                  table=pd.DataFrame({"c": [nasty]})))
    exp.register_factsheet("plain", ValidationResult("k", options={"a": CHART, "b": CHART2}))
    path = tmp_path / "report.html"
    exp.export_report(str(path))
    page = path.read_text(encoding="utf-8")
    body = page[:page.index("<script>")]  # the sections; the chart scripts follow
    assert "<img" not in body and body.count("&lt;/script&gt;&lt;script&gt;") == 3 and "&lt;img src=x" in body
    probe = browser.run_page(page, scripts=False)
    assert probe["errors"] == [] and probe["injected"] is False
    assert probe["drawn_all"] == ["true"] * 3 and all(probe["painted_all"])


# ---- the panel openers ------------------------------------------------------------------------------------

OPENERS = [
    ("data_summary", "DataSummaryPanel", False), ("data_process", "DataProcessingPanel", True),
    ("eda_2d", "EDA2DPanel", False), ("cubeprobe", "Scatter3DPanel", False),
    ("eda_multivariate", "EDAMultivariatePanel", False), ("model_compare", "ModelComparePanel", True),
    ("model_train", "ModelZooPanel", True), ("model_tune", "ModelTunePanel", True),
    ("model_leaderboard", "ModelLeaderboardPanel", True), ("model_test", "ModelTestPanel", True),
    ("test_explainability", "ExplainabilityPanel", True), ("test_weakness", "WeaknessSlicingPanel", True),
    ("test_fairness", "FairnessPanel", True),
]


@pytest.fixture
def doubles(monkeypatch):
    """Panel doubles: each records how it was built; show_panel returns a fresh marker (None for FairnessPanel)."""
    built = []

    def double(cls_name):
        class Panel:
            def __init__(self, *, experiment, data_select_disable):
                built.append((cls_name, experiment, data_select_disable))

            def show_panel(self):
                return None if cls_name == "FairnessPanel" else SimpleNamespace(panel=cls_name)
        return Panel

    for _, cls, _ in OPENERS:
        monkeypatch.setattr(experiment_module, cls, double(cls))
    return built


def test_the_methods_stand_in_the_class_order():
    from veltora.dashboard.experiment import Experiment as E

    order = [n for n in vars(E) if callable(vars(E)[n])]
    assert order[:19] == ["__init__", "get_dataset_info", "support_multiple_datasets", "_init_mlflow_settings",
                          "get_mlflow_experiment", "list_experiments", "_set_experiment_tag_", "delete_factsheet",
                          "link_dataset", "unlink_dataset", "delete_model", "register_model", "register_factsheet",
                          "list_factsheet", "export_report", "report", "clear", "_register_bulitin_dataset",
                          "data_load"]
    assert order[19:] == [m for m, _, _ in OPENERS]


def test_module_names_in_order_and_third_party_ones_on_first_use():
    import mlflow
    from mlflow.exceptions import MlflowException
    from mlflow.tracking import MlflowClient

    panels = [c for _, c, _ in OPENERS]
    wanted = ["Optional", "Union", "json", "DataProcessingPanel", "DataSummaryPanel", "EDA2DPanel", "Scatter3DPanel",
              "EDAMultivariatePanel", "ModelComparePanel", "ModelZooPanel", "ModelTestPanel", "ExplainabilityPanel",
              "FairnessPanel", "ModelLeaderboardPanel", "WeaknessSlicingPanel", "ModelTunePanel", "Tablehold",
              "LocalModelZoo", "Quillbook", "ValidationResult", "get_mlflow_config", "convert_timestamp_to_datetime",
              "VELTORA_DATASET_TAG", "delete_registered_model_", "create_html_reprt", "store_lock"]
    names = [n for n in vars(experiment_module) if n in wanted]
    assert names == wanted and set(panels) < set(wanted)
    assert (experiment_module.mlflow, experiment_module.MlflowClient, experiment_module.MlflowException,
            experiment_module.pd) == (mlflow, MlflowClient, MlflowException, pd)


@pytest.mark.parametrize("state, flag", [("True", True), ("False", False), ("true", False), (None, False)])
def test_openers_pass_the_flag(exp, client, doubles, state, flag):
    if state is None:
        client.delete_experiment_tag(exp.experiment_id, "single_dataset")
    else:
        client.set_experiment_tag(exp.experiment_id, "single_dataset", state)
    for method, cls, _ in OPENERS:
        shown = getattr(exp, method)()
        assert shown is None if cls == "FairnessPanel" else shown.panel == cls
    assert [(c, e is exp, f) for c, e, f in doubles] == [(c, True, flag and rule) for _, c, rule in OPENERS]


def test_data_openers_never_touch_the_store(exp, doubles, monkeypatch):
    def unreachable():
        raise RuntimeError("store unreachable")

    monkeypatch.setattr(exp, "get_mlflow_experiment", unreachable)
    for method, cls, rule in OPENERS:
        if rule:
            with pytest.raises(RuntimeError, match="unreachable"):
                getattr(exp, method)()
        else:
            assert getattr(exp, method)().panel == cls
    assert [c for c, _, _ in doubles] == [c for _, c, rule in OPENERS if not rule]
    with pytest.raises(TypeError):
        exp.eda_2d(True)
