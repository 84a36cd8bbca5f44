"""The store's staging folders (storekit), through the store calls that use them: a folder belongs to a live writer
exactly while its lock is held, whatever process id it was made by, and every other one is swept by a later call."""
import os
import pathlib
import shutil
import subprocess
import sys
import textwrap
from types import SimpleNamespace

import pytest

from veltora.data.tablehold import Tablehold
from veltora.models.local_model_zoo import LocalModelZoo


def _pid_namespaces():
    return shutil.which("unshare") is not None and subprocess.run(["unshare", "--pid", "--fork", "true"],
                                                                  capture_output=True).returncode == 0


@pytest.fixture
def zoo(veltora_home):
    """A zoo whose model "m" of data set "credit" is registered."""
    zoo = LocalModelZoo(dataset=Tablehold(name="credit"))
    zoo.add_model(SimpleNamespace(name="m", coef=[1, 2]))
    zoo.register("m")
    return zoo


def staging_root(home):
    return pathlib.Path(home, "mlruns", ".veltora-staging")


def entries(home):
    return sorted(p.name for p in staging_root(home).iterdir() if p.name != ".locks")


def hold(code):
    """A live process (of any pid namespace, as far as the store can tell) that runs `code`, then holds on until
    killed; returned once `code` has run."""
    proc = subprocess.Popen([sys.executable, "-c", textwrap.dedent(code) + "\nprint('held', flush=True)\nimport time; time.sleep(120)"],
                            stdout=subprocess.PIPE, text=True)
    assert proc.stdout.readline().strip() == "held"
    return proc


def lock_slot_in(root, slot):
    return hold(f"""
        import fcntl
        f = open({str(root / ".locks")!r}, "a+")
        fcntl.lockf(f, fcntl.LOCK_EX | fcntl.LOCK_NB, 1, {slot}, 0)
    """)


def lock_folder(path):
    return hold(f"""
        import fcntl, os
        fd = os.open({str(path)!r}, os.O_RDONLY)
        fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
    """)


@pytest.mark.parametrize("name, holder, swept", [
    ("w3-00aa", None, True),                  # a dead writer's, whatever its process id was
    ("w4-00bb", "slot", False),               # a live writer's: it holds its slot
    ("1-00cc", None, True),                   # an earlier release's, its pid alive here, nobody locking it
    ("{pid}-00dd", None, True),
    ("{pid}-00ee", "folder", False),          # an earlier release's writer still locking its folder
    ("notes", None, False),                   # names no writer makes are never touched
    ("w-00ff", None, False),
    ("wx5-0011", None, False),
], ids=["dead-slot", "live-slot", "pid-1-unlocked", "live-pid-unlocked", "old-writer-locking", "other", "no-slot",
        "not-a-slot"])
def test_a_folder_is_swept_exactly_when_nobody_holds_its_lock(zoo, veltora_home, name, holder, swept):
    root = staging_root(veltora_home)
    name = name.format(pid=os.getpid())
    (root / name).mkdir()
    (root / name / "model.pkl").write_bytes(b"x" * 1000)
    slot = int(name[1:].split("-")[0]) if name.startswith("w") and name[1:2].isdigit() else None
    held = lock_slot_in(root, slot) if holder == "slot" else lock_folder(root / name) if holder == "folder" else None
    try:
        assert zoo.load_registered_model("m", "credit").coef == [1, 2]      # a later call sweeps
        assert entries(veltora_home) == ([] if swept else [name])
    finally:
        if held:
            held.kill()
            held.wait()
    if holder:                                                              # its holder is gone now
        zoo.load_registered_model("m", "credit")
        assert entries(veltora_home) == []


_STALLED = """
    import os, pathlib, sys, time
    from types import SimpleNamespace
    from veltora.data.tablehold import Tablehold
    from veltora.models.local_model_zoo import LocalModelZoo
    zoo = LocalModelZoo(dataset=Tablehold(name="credit"))
    zoo.add_model(SimpleNamespace(name="m2", coef=[3]))
    zoo.experiment_id
    real_mkdir, go = os.mkdir, pathlib.Path(sys.argv[1])

    def stalled(path, *args, **kwargs):       # the writer stops once its folder is made
        real_mkdir(path, *args, **kwargs)
        if ".veltora-staging" in str(path) and os.path.basename(str(path)).startswith("w"):
            print("made", path, flush=True)
            while not go.exists():
                time.sleep(0.01)

    os.mkdir = stalled
    zoo.register("m2")
    print("registered", flush=True)
"""


@pytest.mark.parametrize("launcher", [
    [],
    pytest.param(["unshare", "--pid", "--fork"], marks=pytest.mark.skipif("not _pid_namespaces()")),
], ids=["same-pid-namespace", "own-pid-namespace"])
def test_a_writer_stalled_after_making_its_folder_keeps_it(zoo, veltora_home, tmp_path, launcher):
    go = tmp_path / "go"
    writer = subprocess.Popen([*launcher, sys.executable, "-c", textwrap.dedent(_STALLED), str(go)],
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        line = writer.stdout.readline().split()
        assert line[:1] == ["made"], writer.communicate()
        folder = pathlib.Path(line[1])
        for _ in range(2):                      # later calls, loads and writes, sweep while it stalls
            assert zoo.load_registered_model("m", "credit").coef == [1, 2]
        zoo.add_model(SimpleNamespace(name="m3", coef=[4]))
        zoo.register("m3")
        assert folder.is_dir() and entries(veltora_home) == [folder.name]
        go.touch()
        out, err = writer.communicate(timeout=120)
    finally:
        if writer.poll() is None:
            writer.kill()
    assert writer.returncode == 0 and out.split()[-1] == "registered", err[-3000:]
    assert zoo.load_registered_model("m2", "credit").coef == [3] and entries(veltora_home) == []


_KILLED_AS_FIRST_PROCESS = """
    import os
    from types import SimpleNamespace
    from mlflow.tracking import MlflowClient
    from veltora.data.tablehold import Tablehold
    from veltora.models.local_model_zoo import LocalModelZoo
    assert os.getpid() == 1
    zoo = LocalModelZoo(dataset=Tablehold(name="credit"))
    zoo.add_model(SimpleNamespace(name="big", coef=list(range(1000))))
    zoo.experiment_id
    die_at(MlflowClient, "log_artifact")
    zoo.register("big")
"""


@pytest.mark.skipif("not _pid_namespaces()", reason="no pid namespaces here")
def test_a_writer_killed_as_its_containers_first_process_is_swept(zoo, veltora_home, die_in_child, write_leftovers):
    child_tmp = die_in_child(_KILLED_AS_FIRST_PROCESS, launcher=["unshare", "--pid", "--fork"])
    (left,) = write_leftovers(child_tmp)
    assert pathlib.Path(left, "model.pkl").is_file()
    assert zoo.load_registered_model("m", "credit").coef == [1, 2]      # a later call sweeps it
    assert write_leftovers(child_tmp) == []
