import os
import sqlite3

import pytest

from veltora.utils.mlflow import prepare_store


def definition(sql):
    """A table's definition with its clauses as a set: MLflow's own migrations write the constraints of a rebuilt
    table in an order that changes from one process to the next."""
    return None if sql is None else tuple(sorted(line.strip().rstrip(",") for line in sql.splitlines()))


def schema(db):
    with sqlite3.connect(db) as con:
        tables = sorted((t, n, tbl, definition(sql)) for t, n, tbl, sql in
                        con.execute("select type, name, tbl_name, sql from sqlite_master where name not like 'sqlite_%'"))
        version = con.execute("select version_num from alembic_version").fetchall()
        counts = {t[1]: con.execute(f'select count(*) from "{t[1]}"').fetchone()[0] for t in tables if t[0] == "table"}
    return tables, version, counts


def open_store(home):
    from mlflow import MlflowClient

    client = MlflowClient(tracking_uri="sqlite:///" + os.path.join(home, "mlflow.db"))
    return [(e.experiment_id, e.name, e.lifecycle_stage) for e in client.search_experiments()]


def test_a_new_store_is_the_store_mlflow_makes(tmp_path, monkeypatch):
    monkeypatch.setenv("XDG_CACHE_HOME", str(tmp_path / "cache"))
    ours, theirs = tmp_path / "ours", tmp_path / "theirs"
    ours.mkdir()
    theirs.mkdir()
    assert prepare_store(str(ours)) is True
    assert [p.name for p in (tmp_path / "cache" / "veltora").iterdir()][0].startswith("mlflow-store-")
    assert sorted(p.name for p in ours.iterdir()) == ["mlflow.db"]  # nothing left beside it
    assert open_store(str(ours)) == open_store(str(theirs)) == [("0", "Default", "active")]
    (our_tables, our_version, our_counts), (their_tables, their_version, their_counts) = (
        schema(ours / "mlflow.db"), schema(theirs / "mlflow.db"))
    assert set(our_tables) ^ set(their_tables) == set()
    assert our_tables == their_tables and our_version == their_version and our_counts == their_counts
    assert (ours / "mlflow.db").stat().st_mode == (theirs / "mlflow.db").stat().st_mode

    # A store that exists is never touched; a second new one comes from the kept database.
    before = (ours / "mlflow.db").read_bytes()
    assert prepare_store(str(ours)) is False
    assert (ours / "mlflow.db").read_bytes() == before
    again = tmp_path / "again"
    again.mkdir()
    assert prepare_store(str(again)) is True and open_store(str(again)) == [("0", "Default", "active")]


def test_without_a_usable_cache_mlflow_makes_the_store(tmp_path, monkeypatch):
    blocker = tmp_path / "not-a-folder"
    blocker.write_text("")
    monkeypatch.setenv("XDG_CACHE_HOME", str(blocker))
    home = tmp_path / "home"
    home.mkdir()
    assert prepare_store(str(home)) is False
    assert list(home.iterdir()) == []
    assert open_store(str(home)) == [("0", "Default", "active")]
