"""The fact sheet's experiment and test registry, against the real local MLflow store."""
import errno
import json
import math
import os
import pathlib
import subprocess
import sys
import textwrap
import time

import numpy as np
import pandas as pd
import pytest

from veltora.factsheet.quillbook import Quillbook
from veltora.utils.helper import NumpyEncoder
from veltora.utils.mlflow import get_mlflow_config
from veltora.utils.results import ValidationResult

CHART = {"chart_id": "bars", "xAxis": {"type": "category", "data": ["a", "b"]}, "yAxis": {"type": "value"},
         "series": [{"type": "bar", "data": [1, 2]}]}


@pytest.fixture(scope="module")
def home(tmp_path_factory):
    """One store for this module (creating a store takes seconds)."""
    path = tmp_path_factory.mktemp("registry-home")
    saved = os.environ["VELTORA_HOME"]
    os.environ["VELTORA_HOME"] = str(path)
    yield path
    os.environ["VELTORA_HOME"] = saved


@pytest.fixture
def sheet(home, request):
    return Quillbook(name="registry-" + request.node.name.replace("[", "-").replace("]", ""))


DEFAULT = object()


def result(key="compare_accuracy_table", table=DEFAULT):
    if table is DEFAULT:
        table = pd.DataFrame({("XGB", "AUC"): [0.8, np.nan], ("GLM", 1): [0.7, 0.6]}, index=["train", "test"])
    return ValidationResult(key, data="Crédit", model=["XGB", "GLM"], inputs={"metric": ("AUC",), "n": np.int64(3)},
                            value={1: {"AUC": np.float64(0.8)}, "x": float("nan"), "inf": float("-inf")},
                            table=table, func=len, options={"bars": CHART})


def runs_of(sheet):
    return sheet.mlflow_client.search_runs([sheet.experiment_id])


def test_round_trip(sheet):
    res = result()
    assert sheet.register("acc", res, tags=["a", "b"]) is None
    (run,) = runs_of(sheet)
    assert run.info.run_name == "acc" and run.info.status == "FINISHED"   # ended once its record is written
    assert {k: v for k, v in run.data.tags.items() if not k.startswith("mlflow.")} == {"a": "a", "b": "b"}

    # The artifact where the store keeps it, in the one-line ASCII text form.
    folder = get_mlflow_config()[2]
    path = pathlib.Path(folder, str(sheet.experiment_id), run.info.run_id, "artifacts", "acc.json")
    stored = {"key": res.key, "inputs": res.inputs, "model": res.model, "data": res.data, "value": res.value,
              "options": res.options,
              "table": {"XGB_-_-_AUC": {"train": 0.8, "test": float("nan")}, "GLM_-_-_1": {"train": 0.7, "test": 0.6}}}
    text = path.read_text(encoding="ascii")
    assert text == json.dumps(stored, cls=NumpyEncoder)
    assert "\n" not in text and "Cr\\u00e9dit" in text and "NaN" in text and "-Infinity" in text

    loaded = sheet.load_registered_test("acc")
    assert list(loaded) == ["key", "inputs", "model", "data", "value", "options", "table", "name"]
    assert loaded["inputs"] == {"metric": ["AUC"], "n": 3}
    assert loaded["value"]["1"] == {"AUC": 0.8} and math.isnan(loaded["value"]["x"])
    assert loaded["options"] == {"bars": CHART} and loaded["data"] == "Crédit"
    # The table comes back typed from its Parquet copy beside the record: ("GLM", 1) keeps its integer level.
    pd.testing.assert_frame_equal(loaded["table"], res.table, check_exact=True)
    assert loaded["name"] == f"acc-{run.info.start_time}"
    assert sheet.load_registered_test("acc", run_id=run.info.run_id)["key"] == res.key


def test_no_table_and_plain_labels(sheet):
    sheet.register("t", result(table=None), register_name="renamed")
    assert sheet.load_registered_test("t") is None
    assert sheet.load_registered_test("renamed")["table"] is None
    frame = pd.DataFrame({"a_-_-_b": [1], 2: [3], ("one",): [4]})
    sheet.register("u", result(table=frame))
    assert list(sheet.load_registered_test("u")["table"].columns) == ["a_-_-_b", 2, ("one",)]


def test_newest_wins_and_delete_reaches_older_runs(sheet):
    sheet.register("acc", result("first"))
    time.sleep(0.01)
    sheet.register("acc", result("second"))
    newest, older = runs_of(sheet)
    assert sheet.load_registered_test("acc")["key"] == "second"
    folder = pathlib.Path(get_mlflow_config()[2], str(sheet.experiment_id))
    assert sheet.delete_registed_test("acc") is None
    assert not (folder / newest.info.run_id).exists() and (folder / older.info.run_id).exists()
    assert sheet.load_registered_test("acc")["key"] == "first"
    (folder / older.info.run_id).rename(folder / "moved")      # a folder already gone does not stop a delete
    sheet.delete_registed_test("acc")
    assert sheet.load_registered_test("acc") is None and runs_of(sheet) == []
    assert sheet.delete_registed_test("acc") is None


@pytest.mark.parametrize("bad", ["", ".", "..", "a/b", "a\\b", "a\0b", "it's", 'say "x"'])
def test_unsafe_names_are_refused_before_anything_is_made(sheet, bad):
    for call in (lambda: sheet.register(bad, result()), lambda: sheet.register("ok", result(), register_name=bad),
                 lambda: sheet.load_registered_test(bad), lambda: sheet.delete_registed_test(bad)):
        with pytest.raises(ValueError, match="Invalid"):
            call()
    assert runs_of(sheet) == []


def test_run_id_must_name_an_active_run_of_this_sheet_and_name(sheet, home):
    sheet.register("acc", result("first"))
    (run,) = runs_of(sheet)
    other = Quillbook(name="registry-other")
    other.register("acc", result())
    (foreign,) = runs_of(other)
    for run_id in ("xyz", run.info.run_id.upper(), run.info.run_id + "0"):
        with pytest.raises(ValueError, match="32 hexadecimal"):
            sheet.register("acc", result(), run_id=run_id)
    for run_id, name in ((foreign.info.run_id, "acc"), (run.info.run_id, "other-name"), ("0" * 32, "acc")):
        with pytest.raises(ValueError, match="No active run"):
            sheet.register(name, result(), run_id=run_id)
    sheet.register("acc", result("again"), run_id=run.info.run_id)       # into the existing run, no new one
    assert len(runs_of(sheet)) == 1 and sheet.load_registered_test("acc")["key"] == "again"
    assert sheet.load_registered_test("other-name", run_id=run.info.run_id) is None
    sheet.mlflow_client.delete_run(run.info.run_id)
    with pytest.raises(ValueError, match="No active run"):
        sheet.register("acc", result(), run_id=run.info.run_id)


@pytest.mark.parametrize("table, error, message", [
    ([pd.DataFrame()], TypeError, "must be a pandas DataFrame, a dict of them or None to be registered, not list"),
    ({"a": [1]}, TypeError, "The result's table 'a' must be a pandas DataFrame to be registered, not list"),
    ({1: pd.DataFrame()}, TypeError, "tables must be keyed by text to be registered, not int"),
    # Neither the typed copy nor the record's column form can hold these.
    (pd.DataFrame({pd.Timestamp("2024-01-01"): [1]}), ValueError, "cannot be stored faithfully"),
    (pd.DataFrame({"a": [1]}, index=[("r", 1)]), ValueError, "cannot be stored faithfully"),
    ({"ok": pd.DataFrame({"a": [1]}), "bad": pd.DataFrame({"a": [1]}, index=[("r", 1)])}, ValueError,
     "cannot be stored faithfully"),
    # Only the record could hold it, and the record would keep one of the two columns labelled alike.
    (pd.DataFrame([[1, "a"], ["b", 2]], columns=["v", "v"]), ValueError, "labels JSON reads alike as 'v'"),
    (pd.DataFrame([[1, "a"], ["b", 2]], columns=[1, "1"]), ValueError, "labels JSON reads alike as '1'"),
])
def test_records_that_cannot_be_stored_make_no_run(sheet, table, error, message):
    with pytest.raises(error, match=message):
        sheet.register("bad", result(table=table))
    assert runs_of(sheet) == []


def artifacts_of(sheet, run):
    return pathlib.Path(get_mlflow_config()[2], str(sheet.experiment_id), run.info.run_id, "artifacts")


def as_json_gives(table):
    """The table as its JSON column form loads back: row labels as text."""
    return table.set_axis([str(i) for i in table.index], axis=0)


@pytest.mark.parametrize("table", [
    pd.DataFrame({"Name": ["x1", "color"], "Value": [0.25, "a"]}),                      # numbers and text in a column
    pd.DataFrame({"x": pd.Series([1.0, np.nan, 2.5], dtype=object), "r": [0.1, 0.2, 0.3]}),  # numbers typed object
    pd.DataFrame({"a": [1, "x"], "b": [2, 3]}, index=[5, 7], dtype=object),
], ids=["mixed", "object-numbers", "object-frame"])
def test_a_table_the_typed_copy_cannot_hold_is_kept_in_the_record_alone(sheet, table):
    res = result(table=table)
    sheet.register("t", res)
    (run,) = runs_of(sheet)
    assert sorted(p.name for p in artifacts_of(sheet, run).iterdir()) == ["t.json"]
    stored = {"key": res.key, "inputs": res.inputs, "model": res.model, "data": res.data, "value": res.value,
              "options": res.options, "table": _column_form(table)}
    assert (artifacts_of(sheet, run) / "t.json").read_text() == json.dumps(stored, cls=NumpyEncoder)
    loaded = sheet.load_registered_test("t")["table"]
    pd.testing.assert_frame_equal(loaded, as_json_gives(table), check_dtype=False, check_exact=True)


def test_a_dict_of_tables_is_stored_table_by_table(sheet):
    tables = {"Fairness": pd.DataFrame({("XGB", "AIR"): [0.8, np.nan], ("GLM", 1): [1.1, 0.9]}, index=["F", "M"]),
              "Performance": pd.DataFrame({"Name": ["x1", "color"], "Value": [0.25, "a"]}),  # the record alone
              "Empty": pd.DataFrame()}
    res = result(table=tables)
    sheet.register("d", res)
    (run,) = runs_of(sheet)
    artifacts = artifacts_of(sheet, run)
    assert sorted(p.name for p in artifacts.iterdir()) == ["d.0.parquet", "d.2.parquet", "d.json"]
    stored = {"key": res.key, "inputs": res.inputs, "model": res.model, "data": res.data, "value": res.value,
              "options": res.options, "table_keys": list(tables),
              "table": {k: _column_form(t) for k, t in tables.items()}}
    assert (artifacts / "d.json").read_text() == json.dumps(stored, cls=NumpyEncoder)

    loaded = sheet.load_registered_test("d")
    assert list(loaded) == ["key", "inputs", "model", "data", "value", "options", "table", "name"]
    assert list(loaded["table"]) == list(tables)
    for k in ("Fairness", "Empty"):
        pd.testing.assert_frame_equal(loaded["table"][k], tables[k], check_exact=True)
    pd.testing.assert_frame_equal(loaded["table"]["Performance"], as_json_gives(tables["Performance"]))

    # Rewritten into its run as one table: the files of the dict go, the one table comes back.
    sheet.register("d", result(table=pd.DataFrame({"a": [1]})), run_id=run.info.run_id)
    (folder,) = artifacts.iterdir()
    assert folder.name.startswith("record-") and sorted(p.name for p in folder.iterdir()) == ["d.json", "d.parquet"]
    pd.testing.assert_frame_equal(sheet.load_registered_test("d")["table"], pd.DataFrame({"a": [1]}))


def test_a_failed_upload_leaves_the_older_record_in_place(sheet, monkeypatch):
    sheet.register("acc", result("kept"))

    def broken(*args):
        raise OSError("disk full")

    with monkeypatch.context() as patch, pytest.raises(OSError, match="disk full"):  # undoes the patch alone
        patch.setattr(sheet.mlflow_client, "log_artifact", broken)
        sheet.register("acc", result("lost"))
    assert len(runs_of(sheet)) == 1 and sheet.load_registered_test("acc")["key"] == "kept"


_CHILD = """
    import pandas as pd
    from mlflow.tracking import MlflowClient
    from veltora.factsheet.quillbook import Quillbook
    from veltora.utils.results import ValidationResult
    sheet = Quillbook(name={name!r})
    die_at(MlflowClient, {step!r}, lambda n, *args, **kwargs: n == {call})
    sheet.register("acc", ValidationResult("new", table=pd.DataFrame({{"b": ["x", "y"]}})), run_id={run_id!r})
"""


@pytest.mark.parametrize("step, call", [("log_artifact", 1), ("log_artifact", 2), ("set_terminated", 1)],
                         ids=["before-the-files", "between-the-files", "files-whole"])
def test_a_registration_killed_midway_leaves_the_older_record_current(sheet, die_in_child, write_leftovers, step, call):
    sheet.register("acc", result("kept"))
    child_tmp = die_in_child(_CHILD.format(name=sheet.experiment_name, step=step, call=call, run_id=None))
    (dead,) = [r for r in runs_of(sheet) if r.info.status != "FINISHED"]
    assert sheet.load_registered_test("acc")["key"] == "kept"
    assert list(sheet.list_registered_tests()["Name"]) == ["acc"]
    assert len(write_leftovers(child_tmp)) == 1         # the dead write's staged files

    sheet.register("acc", result("again"))              # the next write removes what the dead one left
    assert sheet.load_registered_test("acc")["key"] == "again"
    assert [r.info.status for r in runs_of(sheet)] == ["FINISHED", "FINISHED"]
    assert not pathlib.Path(get_mlflow_config()[2], sheet.experiment_id, dead.info.run_id).exists()
    assert write_leftovers(child_tmp) == []


@pytest.mark.parametrize("owner, step, deleted", [
    ("os", "rename", False),                  # before anything: the test stays registered, whole
    ("MlflowClient", "delete_run", True),     # its files taken aside, the run still there: the deletion is finished
    ("shutil", "rmtree", True),               # the run deleted, its files not yet removed
])
def test_a_deletion_killed_midway_is_finished_or_never_happened(sheet, die_in_child, write_leftovers, owner, step, deleted):
    sheet.register("acc", result("gone"))
    sheet.register("keep", result("kept"))
    run = sheet.list_registered_tests("acc")["Id"].iloc[0]
    folder = pathlib.Path(get_mlflow_config()[2], sheet.experiment_id, run)
    child_tmp = die_in_child(f"""
        import os, shutil
        from mlflow.tracking import MlflowClient
        from veltora.factsheet.quillbook import Quillbook
        sheet = Quillbook(name={sheet.experiment_name!r})
        die_at({owner}, {step!r})
        sheet.delete_registed_test("acc")
    """)
    Quillbook(name=sheet.experiment_name).register("later", result("later"))      # a later call sweeps
    assert sorted(sheet.list_registered_tests()["Name"]) == (["keep", "later"] if deleted else ["acc", "keep", "later"])
    assert folder.exists() != deleted and write_leftovers(child_tmp) == []
    if not deleted:
        assert sheet.load_registered_test("acc")["key"] == "gone"
    assert sheet.load_registered_test("keep")["key"] == "kept"


def test_a_deletion_the_store_refuses_leaves_the_test_whole(sheet, monkeypatch, write_leftovers):
    sheet.register("acc", result("kept"))

    def refused(*args, **kwargs):
        raise OSError("database is locked")

    with monkeypatch.context() as patch, pytest.raises(OSError, match="database is locked"):  # undoes the patch alone
        patch.setattr(sheet.mlflow_client, "delete_run", refused)
        sheet.delete_registed_test("acc")
    assert sheet.load_registered_test("acc")["key"] == "kept" and write_leftovers() == []


@pytest.mark.parametrize("step, call", [("log_artifact", 2), ("set_tag", 1)], ids=["between-the-files", "files-whole"])
def test_a_rewrite_killed_midway_keeps_the_older_record_whole(sheet, die_in_child, step, call):
    old = pd.DataFrame({"a": [1.0, 2.0]})
    sheet.register("acc", result("old", table=old))
    (run,) = runs_of(sheet)
    die_in_child(_CHILD.format(name=sheet.experiment_name, step=step, call=call, run_id=run.info.run_id))
    loaded = sheet.load_registered_test("acc")
    assert loaded["key"] == "old"
    pd.testing.assert_frame_equal(loaded["table"], old)

    new = pd.DataFrame({"b": ["x", "y"]})
    sheet.register("acc", result("new", table=new), run_id=run.info.run_id)
    loaded = sheet.load_registered_test("acc")
    assert loaded["key"] == "new"
    pd.testing.assert_frame_equal(loaded["table"], new)
    artifacts = pathlib.Path(get_mlflow_config()[2], sheet.experiment_id, run.info.run_id, "artifacts")
    (folder,) = artifacts.iterdir()                       # the current record only
    assert sorted(p.name for p in folder.iterdir()) == ["acc.json", "acc.parquet"]


def test_a_rewrite_on_a_full_disk_keeps_the_older_record_whole(sheet, monkeypatch):
    old = pd.DataFrame({"a": [1.0, 2.0]})
    sheet.register("acc", result("old", table=old))
    (run,) = runs_of(sheet)
    upload, calls = sheet.mlflow_client.log_artifact, []

    def full(*args):
        calls.append(args)
        if len(calls) == 2:                               # the table is in, the record is not
            raise OSError(errno.ENOSPC, "No space left on device")
        return upload(*args)

    with monkeypatch.context() as patch, pytest.raises(OSError, match="No space left on device"):  # undoes the patch alone
        patch.setattr(sheet.mlflow_client, "log_artifact", full)
        sheet.register("acc", result("new", table=pd.DataFrame({"b": ["x"]})), run_id=run.info.run_id)
    loaded = sheet.load_registered_test("acc")
    assert loaded["key"] == "old"
    pd.testing.assert_frame_equal(loaded["table"], old)
    artifacts = pathlib.Path(get_mlflow_config()[2], sheet.experiment_id, run.info.run_id, "artifacts")
    assert sorted(p.name for p in artifacts.iterdir()) == ["acc.json", "acc.parquet"]


@pytest.mark.parametrize("name, register_name, refused", [
    ("a" * 251, None, r"^Invalid name 'a{40}'\.\.\. \(251 bytes in UTF-8\): a register name names the record's files "
                      r"and may hold at most 247 bytes$"),
    ("acc", "é" * 124, r"^Invalid register name 'é{40}'\.\.\. \(248 bytes in UTF-8\): .* at most 247 bytes$"),
    ("é" * 123 + "a", None, None),                      # 247 bytes: the longest name, beside ".parquet" too
    ("t" * 246, None, r"^Invalid name 't{40}'\.\.\. \(246 bytes in UTF-8\): .* at most 245 bytes$"),  # ".0.parquet"
    ("t" * 245, None, None),
], ids=["name", "register-name", "longest", "dict-too-long", "dict-longest"])
def test_an_over_long_register_name_is_refused_naming_its_limit(sheet, name, register_name, refused):
    table = pd.DataFrame({"b": ["x", "y"]})             # a record with its table file
    if name.startswith("t"):                            # a dict of tables: typed copies named "<name>.<i>.parquet"
        table = {"one": table}
    if refused:
        with pytest.raises(ValueError, match=refused):
            sheet.register(name, result(table=table), register_name=register_name)
        assert runs_of(sheet) == []
    else:
        sheet.register(name, result("long", table=table), register_name=register_name)
        loaded = sheet.load_registered_test(name)
        assert loaded["key"] == "long"
        if isinstance(table, dict):
            assert list(loaded["table"]) == ["one"]
            loaded["table"], table = loaded["table"]["one"], table["one"]
        pd.testing.assert_frame_equal(loaded["table"], table)


@pytest.mark.parametrize("kwargs", [dict(tags=("a",)), dict(name=None), dict(run_id=3), dict(description=1)])
def test_register_types(sheet, kwargs):
    args = dict(dict(name="acc", test_result=result()), **kwargs)
    with pytest.raises(TypeError, match="has incorrect type"):
        sheet.register(**args)


def test_experiment_is_created_once_then_joined(home, monkeypatch, tmp_path):
    import mlflow
    from mlflow.exceptions import MlflowException

    monkeypatch.chdir(tmp_path)           # the store does not depend on the current directory
    first = Quillbook(name="registry-shared")
    exp = mlflow.get_experiment(first.experiment_id)
    assert exp.tags == {"type": "veltora_test", "register_purpose": "True"}
    assert pathlib.Path(exp.artifact_location) == pathlib.Path(home, "mlruns", str(first.experiment_id))
    second = Quillbook(name="registry-shared")
    assert second.experiment_id == first.experiment_id
    assert mlflow.tracking.fluent._get_experiment_id() == first.experiment_id
    assert "registry-shared" in set(Quillbook.list()["Name"])
    assert list(Quillbook.list().columns) == ["Name", "Creation Time"]
    assert not list(tmp_path.iterdir())

    mlflow.delete_experiment(first.experiment_id)
    with pytest.raises(ValueError, match="deleted"):
        Quillbook(name="registry-shared")

    def refuse(*args, **kwargs):
        raise MlflowException("refused", error_code="INVALID_PARAMETER_VALUE")

    monkeypatch.setattr(mlflow, "create_experiment", refuse)
    with pytest.raises(MlflowException, match="refused"):
        Quillbook(name="registry-refused")


def test_listing_and_report_panel(sheet, browser):
    empty = sheet.list_registered_tests()
    assert list(empty.columns[:3]) == ["Factsheet", "Name", "Id"] and len(empty) == 0
    with pytest.raises(TypeError, match="Argument 'name' has incorrect type"):
        sheet.list_registered_tests(name=3)
    sheet.register("acc", result("first"))
    time.sleep(0.01)
    sheet.register("acc", result("second"))
    sheet.register("fair", result("fairness", table=None), tags={"k": "v"})
    table = sheet.list_registered_tests()
    assert list(table["Name"]) == ["fair", "acc", "acc"] and set(table["Factsheet"]) == {sheet.experiment_name}
    assert list(sheet.list_registered_tests(name="acc")["Id"]) == [r.info.run_id for r in runs_of(sheet)[1:]]

    panel = sheet.display_test_results(sheet.experiment_name)
    page = panel._repr_html_()
    assert page.count('class="veltora-test"') == 2 and "Test second," in page and "Test first," not in page
    assert "<table" in page and "XGB" in page
    probe = browser.run_page(page)
    assert probe["errors"] == [] and probe["drawn_all"] == ["true", "true"] and all(probe["painted_all"])

    only = sheet.display_test_results(sheet.experiment_name, [{"name": "fair", "display_plot": False}, "missing"])._repr_html_()
    assert "veltora-chart" not in only and "No registered test" in only
    assert sheet.display_test_results(sheet.experiment_name, [])._repr_html_().count("veltora-test") == 0


def test_report_cannot_be_broken_out_of(sheet, browser):
    nasty = "</script><script>window.__injected = true</script>"
    chart = dict(CHART, title={"text": nasty})
    sheet.register("x", ValidationResult(nasty, data=nasty, model="<b>", options=chart, table=pd.DataFrame({nasty: [1]})))
    probe = browser.run_page(sheet.display_test_results(sheet.experiment_name)._repr_html_())
    assert probe["errors"] == [] and probe["injected"] is False and probe["drawn_all"] == ["true"]


def test_two_panels_on_one_page_draw_each_into_its_own_slots(home, browser, monkeypatch):
    """Two report outputs of one notebook (RequireJS on the page): every chart is drawn inside its own panel,
    and only the first output of the process carries the chart scripts."""
    import re

    from veltora.plotvane.render.frontend import pageskel

    monkeypatch.setattr(pageskel, "loaded", False)
    sheets = [Quillbook(name=f"registry-panel-{k}") for k in "ab"]
    for k, sheet in enumerate(sheets):
        bars = dict(CHART, title={"text": f"panel {k}"})
        sheet.register("acc", ValidationResult("k", options={"one": bars, "two": dict(bars, chart_id="other")}))
    first, second = (s.display_test_results(s.experiment_name)._repr_html_() for s in sheets)
    script = pageskel.get_trusted_html_for_vulcanized_js()[1][0][:300]
    assert script in first and script not in second and pageskel.loaded is True
    ids = [re.findall(r'<div id="([^"]+)" class="veltora-chart"', p) for p in (first, second)]
    assert len(ids[0]) == len(ids[1]) == 2 and len(set(ids[0] + ids[1])) == 4

    panels = """<script>window.addEventListener("load", function () {
      window.__report = Array.prototype.map.call(document.querySelectorAll(".veltora-report"), function (panel) {
        return Array.prototype.map.call(panel.querySelectorAll(".veltora-chart"), function (el) {
          var chart = echarts.getInstanceByDom(el);
          return chart ? chart.getOption().title[0].text : null;
        });
      });
    });</script>"""
    probe = browser.run_page(first + second + panels, scripts=False)
    assert probe["errors"] == []
    assert probe["drawn_all"] == ["true"] * 4 and all(probe["painted_all"]), probe
    assert probe["report"] == [["panel 0", "panel 0"], ["panel 1", "panel 1"]]


def test_a_panel_built_mid_cell_and_never_shown_leaves_the_scripts_to_the_next_output(sheet, monkeypatch):
    """As the README does: display_test_results(...) in the middle of a cell is built and dropped, never shown;
    the chart shown next must still carry the chart scripts."""
    import IPython.display

    import veltora.plotvane as pv
    from veltora.plotvane.render.frontend import pageskel

    sheet.register("acc", ValidationResult("k", options=CHART))
    monkeypatch.setattr(pageskel, "loaded", False)
    dropped = sheet.display_test_results(sheet.experiment_name)
    assert pageskel.loaded is False and "chart output: 1 chart" in repr(dropped)
    handed = []
    monkeypatch.setattr(IPython.display, "display", lambda *objs, **kw: handed.extend(objs))
    pv.plotvane_plot(dict(CHART))
    script = pageskel.get_trusted_html_for_vulcanized_js()[1][0][:300]
    assert script in handed[0]._repr_html_() and pageskel.loaded is True
    assert script not in sheet.display_test_results(sheet.experiment_name)._repr_html_()


@pytest.mark.parametrize("options", [{"n": 5}, {"n": 5, "bars": CHART, "group": {"m": [1], "inner": CHART}}])
def test_options_that_are_no_chart_draw_nothing_and_the_rest_of_the_panel_shows(sheet, options, browser):
    sheet.register("odd", ValidationResult("diagnose_accuracy_table", options=options,
                                           table=pd.DataFrame({"AUC": [0.8]})))
    page = sheet.display_test_results(sheet.experiment_name)._repr_html_()
    charts = 2 if "bars" in options else 0
    assert "<table" in page and page.count('class="veltora-chart"') == charts
    if charts:
        probe = browser.run_page(page)
        assert probe["errors"] == [] and probe["drawn_all"] == ["true"] * charts


def test_a_long_table_shows_its_first_rows_and_how_many_there_are(sheet):
    sheet.register("residuals", ValidationResult("diagnose_residual_analysis",
                                                 table=pd.DataFrame({"residual": np.arange(2000.0)})))
    page = sheet.display_test_results(sheet.experiment_name)._repr_html_()
    assert "<td>49.0</td>" in page and "<td>50.0</td>" not in page and "The first 50 of 2,000 rows." in page
    assert len(sheet.load_registered_test("residuals")["table"]) == 2000  # the stored table stays whole


def test_panel_text_is_a_page_of_its_own(sheet, monkeypatch):
    from veltora.dashboard.report_template import ReportTemplate
    from veltora.plotvane.render.frontend import pageskel

    sheet.register("acc", result())
    monkeypatch.setattr(pageskel, "loaded", True)
    script = pageskel.get_trusted_html_for_vulcanized_js()[1][0][:300]
    assert script in ReportTemplate(ts=sheet).render() and script not in sheet.display_test_results(sheet.experiment_name)._repr_html_()
    assert pageskel.loaded is True


def _run(code, env, *args):
    return subprocess.Popen([sys.executable, "-c", textwrap.dedent(code), *args], env=env, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True)


def test_store_creation_is_quiet_and_two_processes_register_at_once(tmp_path):
    env = dict(os.environ, VELTORA_HOME=str(tmp_path / "home"))
    start = tmp_path / "go"
    code = f"""
        import pathlib, sys, time
        while not pathlib.Path({str(start)!r}).exists():
            time.sleep(0.005)
        from veltora.factsheet.quillbook import Quillbook
        from veltora.utils.results import ValidationResult
        sheet = Quillbook(name="race")
        sheet.register("r" + sys.argv[1], ValidationResult("k"))
        print(sheet.experiment_id)
    """
    procs = [_run(code, env, str(i)) for i in range(2)]
    start.touch()
    outs = [p.communicate(timeout=120) for p in procs]
    for p, (out, err) in zip(procs, outs):
        assert p.returncode == 0, err
        assert "INFO" not in err, err
    assert outs[0][0] == outs[1][0]
    check = _run("""
        from veltora.factsheet.quillbook import Quillbook
        sheet = Quillbook(name="race")
        print(sorted(sheet.load_registered_test(n)["key"] for n in ("r0", "r1")))
    """, env)
    out, err = check.communicate(timeout=120)
    assert check.returncode == 0, err
    assert out.strip() == "['k', 'k']"


def _frame(columns, values, **kw):
    frame = pd.DataFrame(dict(enumerate(values)), **kw)
    frame.columns = pd.Index(columns, dtype=object) if len(set(map(type, columns))) > 1 else columns
    return frame


@pytest.mark.parametrize("table", [
    _frame([1, "1"], [[1, 2], [3, 4]]),                                         # 1 and "1" stay two columns
    _frame(["a", "a"], [[1, 2], [3.5, 4.5]]),                                   # duplicate names stay
    pd.DataFrame({"x_-_-_y": [1.0], ("p", "q"): [2.0]}),                        # only tuples were ever joined
    pd.DataFrame({"v": [1.0, 2.0]}, index=pd.Index([10, 20], name="row")),      # an integer index
    pd.DataFrame({"when": pd.to_datetime(["2024-01-01", "2024-02-01"]),
                  "kind": pd.Categorical(["b", "a"], categories=["b", "a", "c"])}),
    pd.DataFrame({("XGB", "AUC"): [0.8, np.nan], ("GLM", 1): [0.7, 0.6]}, index=["train", "test"]),
    pd.DataFrame(np.arange(6).reshape(2, 3)),                                   # default labels
    pd.DataFrame(),
], ids=["int-and-text", "duplicates", "separator-in-a-name", "int-index", "datetime-category", "compare", "range",
        "empty"])
def test_a_loaded_table_equals_the_registered_one(sheet, table):
    sheet.register("t", result(table=table))
    loaded = sheet.load_registered_test("t")["table"]
    pd.testing.assert_frame_equal(loaded, table, check_exact=True)
    assert list(loaded.columns) == list(table.columns)


def test_register_load_and_delete_at_once_never_fail(tmp_path):
    """Four processes register, delete and load one name: a load sees a record or None, never an error."""
    env = dict(os.environ, VELTORA_HOME=str(tmp_path / "home"))
    start = tmp_path / "go"
    code = f"""
        import pathlib, sys, time
        import pandas as pd
        from veltora.factsheet.quillbook import Quillbook
        from veltora.utils.results import ValidationResult
        sheet = Quillbook(name="race")
        while not pathlib.Path({str(start)!r}).exists():
            time.sleep(0.005)
        me, errors, seen = int(sys.argv[1]), [], set()
        for i in range(40):
            try:
                if me < 2:
                    sheet.register("one", ValidationResult(f"k{{me}}", table=pd.DataFrame({{"a": [i]}})))
                    if i % 3 == 2:
                        sheet.delete_registed_test("one")
                rec = sheet.load_registered_test("one")
                seen.add(None if rec is None else rec["key"])
            except Exception as e:
                errors.append(repr(e))
        print(len(errors), sorted(map(str, seen)), errors[:3])
    """
    procs = [_run(code, env, str(i)) for i in range(4)]
    start.touch()
    for p in procs:
        out, err = p.communicate(timeout=600)
        assert p.returncode == 0, err[-3000:]
        assert out.split()[0] == "0", out


def test_a_name_that_is_no_text_is_named(sheet):
    for call in (lambda: sheet.register("\udcff", result()), lambda: sheet.load_registered_test("\udcff"),
                 lambda: sheet.register("ok", result(), register_name="\udcff")):
        with pytest.raises(ValueError, match="lone surrogate"):
            call()
    assert runs_of(sheet) == []


def _column_form(table):
    columns = {}
    for key, series in table.items():
        key = "_-_-_".join(str(level) for level in key) if isinstance(key, tuple) else key
        if key not in columns:
            columns[key] = series.to_dict()
    return columns


_FLOATS = [0.0, -0.0, 1.0, -2.5, 1e16, 1e15, 9999999999999998.0, 1e-4, 1e-5, 0.0001234, 123456789.125, 5e-324,
           1.7976931348623157e308, -1e-300, 0.1, 2 / 3, float("nan"), float("inf"), float("-inf")]


@pytest.mark.parametrize("table", [
    pd.DataFrame({"f": _FLOATS + list(np.random.default_rng(0).standard_normal(40) * 10.0 ** np.arange(-20, 20)),
                  "i": np.random.default_rng(1).integers(-2**63, 2**63 - 1, 59, dtype=np.int64)}),
    pd.DataFrame({"u": np.array([0, 2**64 - 1, 7], dtype=np.uint64), "i32": np.array([-1, 0, 2**31 - 1], dtype=np.int32),
                  "b": [True, False, True], "f32": np.array([0.1, 1e-8, 3.0], dtype=np.float32),
                  ("g", 1): ["Crédit", "\U0001F600 \x7f \x00 \"q\" \\ \n\t\b\f\r", None],
                  "o": [4, 5, 6], "dup": [1, 2, 3]}).rename(columns={"o": "dup"}),
    pd.DataFrame({"s": pd.Series(["a", None, "é"], dtype="str"), "n": [None, float("nan"), True]}),
    pd.DataFrame({"v": [1.5, 2.5, 3.5, 4.5, 5.5]}, index=pd.RangeIndex(5, 15, 2)),
    pd.DataFrame({"v": [1.0, 2.0], "when": pd.to_datetime(["2024-01-01", "2024-02-01"])}),  # the general road
    pd.DataFrame({"v": [1.0, 2.0]}, index=[3, 1]),
    pd.DataFrame({"v": []}),
], ids=["floats-and-ints", "kinds-and-text", "text-and-missing", "range-steps", "datetime", "int-index", "no-rows"])
def test_the_record_text_is_the_json_of_the_column_form(sheet, table):
    res = result(table=table)
    sheet.register("form", res)
    (run,) = runs_of(sheet)
    path = pathlib.Path(get_mlflow_config()[2], str(sheet.experiment_id), run.info.run_id, "artifacts", "form.json")
    stored = {"key": res.key, "inputs": res.inputs, "model": res.model, "data": res.data, "value": res.value,
              "options": res.options, "table": _column_form(table)}
    assert path.read_text(encoding="ascii") == json.dumps(stored, cls=NumpyEncoder)


# ---- every test that returns a table, on one small data set with a text protected feature and a text feature ----
# "Sex" (text) is protected and no model input; "color" (text) is a feature. The linear models take it; the tests
# that take numbers only (perturbations, binning, LIME, SHAP, ALE) and the tree views run on the same rows with
# "color" left out, on a boosted model pair and a tree.
GROUPS = {"Sex": {"feature": "Sex", "protected": "F", "reference": "M"}}
TABLE_TESTS = {  # name: (arguments, models: "text" or "numbers" or "tree")
    "diagnose_accuracy_table": ({}, "text"),
    "diagnose_residual_analysis": ({"features": "x1", "dataset": "test"}, "text"),
    "diagnose_residual_fi": ({}, "text"),
    "diagnose_robustness": ({}, "numbers"),
    "diagnose_reliability": ({}, "text"),
    "diagnose_resilience": ({}, "text"),
    "diagnose_fairness": ({"group_config": GROUPS}, "text"),
    "diagnose_cohortscore": ({"features": "color"}, "text"),
    "diagnose_cohortgap": ({"features": "x1"}, "text"),
    "diagnose_cohorttrust": ({"features": "x1"}, "text"),
    "diagnose_cohortsturdy": ({"features": "x1"}, "numbers"),
    "diagnose_cohortequity": ({"group_config": GROUPS, "features": "color"}, "text"),
    "diagnose_evencutoff": ({"group_config": GROUPS}, "text"),
    "diagnose_evenbucket": ({"group_config": GROUPS}, "numbers"),
    "compare_accuracy_table": ({}, "text"),
    "compare_cohortscore": ({"features": "x1"}, "text"),
    "compare_cohortgap": ({"features": "x1"}, "text"),
    "compare_cohorttrust": ({"features": "x1"}, "text"),
    "compare_cohortsturdy": ({"features": "x1"}, "numbers"),
    "compare_cohortequity": ({"group_config": GROUPS, "features": "x1"}, "text"),
    "compare_robustness": ({}, "numbers"),
    "compare_reliability": ({}, "text"),
    "compare_resilience": ({}, "text"),
    "compare_fairness": ({"group_config": GROUPS}, "text"),
    "explain_pfi": ({}, "text"),
    "explain_hstatistic": ({}, "text"),
    "explain_pdp": ({"features": "color"}, "text"),
    "explain_ale": ({"features": "x1"}, "numbers"),
    "explain_lime": ({}, "numbers"),
    "explain_shap": ({}, "numbers"),
    "get_main_effects": ({}, "text"),
    "get_interactions": ({}, "text"),
    "interpret_effects": ({"features": "color"}, "text"),
    "interpret_ei": ({}, "text"),
    "interpret_local_ei": ({"sample_index": 0}, "text"),
    "interpret_coef": ({}, "text"),
    "interpret_fi": ({}, "text"),
    "interpret_local_fi": ({}, "text"),
    "interpret_local_linear_fi": ({}, "text"),
    "interpret_global_tree": ({}, "tree"),
    "interpret_local_tree": ({}, "tree"),
}


@pytest.fixture(scope="module")
def text_sheets(home):
    """The fact sheets of each kind of model over the small data set: {"text": ..., "numbers": ..., "tree": ...}."""
    from veltora.data.tablehold import Tablehold
    from veltora.models.wrappers.builtin.decision_tree import VelDecisionTreeClassifier
    from veltora.models.wrappers.builtin.linear_model import VelLogisticRegression
    from veltora.models.wrappers.builtin.xgboost import VelXGBClassifier

    rng = np.random.default_rng(0)
    n = 300
    frame = pd.DataFrame({"x1": rng.normal(size=n), "x2": rng.uniform(-1, 1, n), "color": rng.choice(["a", "b", "c"], n),
                          "Sex": rng.choice(["F", "M"], n)})
    frame["y"] = ((frame.x1 + (frame.color == "a") + rng.normal(size=n) * 0.5) > 0.5).astype(int)
    sheets = {}
    for kind, inactive in (("text", ["Sex"]), ("numbers", ["Sex", "color"])):
        ds = Tablehold(name="Tiny")
        ds.load_dataframe(frame, target="y", feature_types={"color": "categorical"}, protected_features=["Sex"],
                          random_state=0)
        ds.set_inactive_features(inactive)
        X, y, _ = ds.get_X_y_data(dataset="train")
        if kind == "text":
            models = [VelLogisticRegression(name=name, C=c, feature_names=ds.feature_names,
                                            feature_types=ds.feature_types, max_iter=300).fit(X, y)
                      for name, c in (("GLM", 1.0), ("GLM2", 0.1))]
        else:
            models = [VelXGBClassifier(name=f"XGB{d}", n_estimators=10, max_depth=d, random_state=0).fit(X, y)
                      for d in (2, 3)]
            tree = VelDecisionTreeClassifier(name="Tree", max_depth=3, random_state=0).fit(X, y)
            sheets["tree"] = Quillbook(dataset=ds, model=tree, name="registry-tiny")
        sheets[kind] = Quillbook(dataset=ds, model=models[0], models=models, name="registry-tiny")
    return sheets


@pytest.fixture(scope="module")
def tiny_results(text_sheets):
    return {name: getattr(text_sheets[kind], name)(**kwargs) for name, (kwargs, kind) in TABLE_TESTS.items()}


@pytest.fixture(scope="module")
def tiny_experiment(home):
    from veltora.dashboard.experiment import Experiment

    return Experiment(name="registry-tiny-experiment")


def assert_same_table(loaded, table):
    """The table as registered, or, for one kept in the record alone, with the values JSON gives."""
    if isinstance(table, dict):
        assert isinstance(loaded, dict) and list(loaded) == list(table)
        for k in table:
            assert_same_table(loaded[k], table[k])
        return
    try:
        pd.testing.assert_frame_equal(loaded, table, check_exact=True)
    except AssertionError:
        pd.testing.assert_frame_equal(loaded, as_json_gives(table), check_dtype=False, check_exact=True)


@pytest.mark.parametrize("name", list(TABLE_TESTS))
def test_every_table_registers_and_loads_back_through_the_sheet_and_the_experiment(name, text_sheets, tiny_results,
                                                                                 tiny_experiment):
    res = tiny_results[name]
    assert isinstance(res.table, (pd.DataFrame, dict)) and len(res.table)
    sheet = text_sheets[TABLE_TESTS[name][1]]
    sheet.register(name, res)
    tiny_experiment.register_factsheet(name, res)
    for registry in (sheet, tiny_experiment.fs):
        assert_same_table(registry.load_registered_test(name)["table"], res.table)


def test_the_report_and_panel_show_every_table(home, tiny_results, tmp_path):
    from veltora.dashboard.experiment import Experiment

    exp = Experiment(name="registry-tiny-report")
    for name, res in tiny_results.items():
        exp.register_factsheet(name, res)
    path = tmp_path / "report.html"
    exp.export_report(str(path))
    page = path.read_text(encoding="utf-8")
    panel = exp.report().html
    for name in TABLE_TESTS:
        assert f"<h2>{name}</h2>" in page and f"<h3>{name}</h3>" in panel
    # The dicts of tables: each table under its key, on the page and in the panel.
    for name, keys in (("diagnose_evenbucket", ["Fairness", "Performance"]), ("compare_cohortequity", ["GLM", "GLM2"])):
        assert list(tiny_results[name].table) == keys
        section = page[page.index(f"<h2>{name}</h2>"):]
        section = section[:section.index("</section>")]
        shown = panel[panel.index(f"<h3>{name}</h3>"):]
        shown = shown[:shown.index("</section>")]
        for k in keys:
            assert f"<h3>{k}</h3>\n<table" in section and f"<h4>{k}</h4>\n<table" in shown
