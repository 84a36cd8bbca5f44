"""Type stubs written by the build: present for every module, true to the runtime, read by editors."""
import importlib.util
import json
import os
import shutil
import subprocess
import sys
import types
from pathlib import Path

import pytest

import veltora

REPO = Path(__file__).resolve().parents[1]
STAGE = Path(veltora.__file__).resolve().parents[1]
GENERATOR = REPO / "cmake" / "stubgen.py"
ALLOWLIST = Path(__file__).with_name("stubtest_allowlist.txt")


def extension_modules():
    found = []
    for so in sorted(STAGE.rglob("*.so")):
        rel = so.relative_to(STAGE)
        found.append((".".join(rel.parent.parts + (so.name.split(".")[0],)), so))
    return found


def test_every_extension_module_has_its_stub_and_the_package_is_marked_typed():
    modules = extension_modules()
    assert len(modules) > 10
    missing = [name for name, so in modules if not so.with_name(so.name.split(".")[0] + ".pyi").is_file()]
    assert not missing
    assert (STAGE / "veltora" / "py.typed").is_file()


def test_stubtest_finds_no_difference_from_the_built_modules(tmp_path):
    config = tmp_path / "mypy.ini"
    # The libraries the stubs name (scikit-learn, pandas...) mostly ship no types: they are Any here.
    config.write_text("[mypy]\nignore_missing_imports = True\ncache_dir = " + str(tmp_path / "cache") + "\n")
    env = dict(os.environ, PYTHONPATH=str(STAGE), MYPYPATH=str(STAGE))
    out = subprocess.run(
        [sys.executable, "-m", "mypy.stubtest", "veltora", "veltora_tests.kitmod", "--allowlist", str(ALLOWLIST),
         "--mypy-config-file", str(config)],
        capture_output=True, text=True, env=env, cwd=tmp_path)
    assert out.returncode == 0, out.stdout + out.stderr


def read_stub(module):
    return (STAGE / Path(*module.split("."))).with_suffix(".pyi").read_text()


@pytest.mark.parametrize("module, lines", [
    # Parameter texts as declared; a None default admits None; the first docstring line.
    ("veltora_tests.kitmod", ["def echo(a, b: int = 1, c: float = 0.5, d: str | None = None):",
                              '    """Return the bound arguments."""',
                              "def optional(a: Optional[int] = 1, b: Optional[float] = 2.0, c: Optional[str] = 'x', "
                              "d: Optional[List[int]] = None): ...",
                              "def kwonly(a, *, k: str, z: list | None = None): ...",
                              "def star(a, *args, k=3, **kwargs): ...",
                              "def as_text(x) -> str: ...",
                              "from typing import List, Optional"]),
    # Classes: bases (imported where they come from elsewhere), methods, properties, class attributes.
    ("veltora_tests.kitmod", ["class Est(RegressorMixin, BaseEstimator):", "from sklearn.base import BaseEstimator, "
                              "RegressorMixin", "class Sub(Thing):",
                              "    def __init__(self, name: str = 'thing', size: int = 1) -> None: ...",
                              "    @double.setter", "    @classmethod", "    def make(cls, name: str): ...",
                              "    @staticmethod", "    registry: dict", "REPLACEABLE: str"]),
    # Annotation texts naming other modules' types bring their imports.
    ("veltora.data.tablehold", ["import numpy as np", "from veltora.data.base import DataSetBase",
                                "class Tablehold(DataSetBase):",
                                "sample_idx1: Union[List[int], Tuple[int], np.ndarray] | None = None"]),
    # numpy and pandas are imported on first use, yet texts name them by their usual aliases.
    ("veltora.data.data_tests.data_drift", ["import numpy as np", "sample_idx1: Union[List[int], Tuple[int], "
                                            "np.ndarray] | None = None"]),
    # A package initialiser that resolves names on first use names them for editors.
    ("veltora.models.__init__", ["from veltora.models.wrappers.builtin.xgboost import VelXGBRegressor as "
                                 "VelXGBRegressor", "from veltora.models import base as base"]),
])
def test_stub_text(module, lines):
    text = read_stub(module)
    for line in lines:
        assert line in text, line


def test_a_text_that_is_no_type_becomes_any():
    # Declared as "(self, name: [str, int, float, Tuple] = None, ...)": a list is no type expression.
    assert "def plot(self, name: _typing.Any = None, canvasdim: Tuple[int] = ...)" in read_stub(
        "veltora.utils.results")


def load_generator():
    found = importlib.util.spec_from_file_location("stubgen", GENERATOR)
    generator = importlib.util.module_from_spec(found)
    found.loader.exec_module(generator)
    return generator


def test_a_member_named_like_a_builtin_does_not_hide_it_in_its_class():
    module = types.ModuleType("boxes")
    exec("from __future__ import annotations\n"
         "class Box:\n"
         "    def list(self) -> list: ...\n"
         "    def put(self, items: list, n: int = None) -> dict: ...\n"
         "def free(items: list) -> list: ...\n", vars(module))
    for obj in (module.Box, module.free):
        obj.__module__ = "boxes"
    text = load_generator().Stub(module).render()
    assert "    def list(self) -> _builtins.list: ..." in text
    assert "    def put(self, items: _builtins.list, n: int | None = None) -> dict: ..." in text
    assert "def free(items: list) -> list: ..." in text and "import builtins as _builtins" in text
    assert "annotations:" not in text


def run_generator(tmp_path, entries, *python_flags):
    manifest = tmp_path / "stubs.txt"
    manifest.write_text("".join(f"{name}\t{so}\t{stub}\n" for name, so, stub in entries))
    return subprocess.run([sys.executable, *python_flags, str(GENERATOR), str(manifest), str(STAGE), str(STAGE)],
                          capture_output=True, text=True, cwd=tmp_path)


def test_stubs_are_written_without_the_libraries_installed(tmp_path):
    # An isolated wheel build has none of the runtime libraries: they are named from what the modules ask for.
    entries = [(name, so, tmp_path / f"{name}.pyi") for name, so in extension_modules()]
    out = run_generator(tmp_path, entries, "-I", "-S")
    assert out.returncode == 0, out.stderr
    assert "sklearn" in out.stderr and "numpy" in out.stderr
    kitmod = (tmp_path / "veltora_tests.kitmod.pyi").read_text()
    assert "class Est(RegressorMixin, BaseEstimator):" in kitmod
    assert "from sklearn.base import BaseEstimator, RegressorMixin" in kitmod
    tablehold = (tmp_path / "veltora.data.tablehold.pyi").read_text()
    assert "import numpy as np" in tablehold
    # Signatures do not depend on the libraries being there.
    for name in ("veltora.data.tablehold", "veltora.utils.results", "veltora.data.traitledger"):
        assert (tmp_path / f"{name}.pyi").read_text() == read_stub(name)


def test_only_stubs_older_than_their_module_are_rewritten(tmp_path):
    (name_a, so_a), (name_b, so_b) = [m for m in extension_modules() if m[0] in (
        "veltora.utils.constants", "veltora.exceptions")]
    stub_a, stub_b = tmp_path / "a.pyi", tmp_path / "b.pyi"
    stub_a.write_text("old")
    stub_b.write_text("current")
    module_time = os.stat(so_a).st_mtime
    os.utime(stub_a, (module_time - 60, module_time - 60))
    newer = max(os.stat(so_b).st_mtime, os.stat(GENERATOR).st_mtime) + 60
    os.utime(stub_b, (newer, newer))
    out = run_generator(tmp_path, [(name_a, so_a, stub_a), (name_b, so_b, stub_b)])
    assert out.returncode == 0, out.stderr
    assert stub_a.read_text() == read_stub(name_a) and stub_b.read_text() == "current"


def test_a_module_that_fails_to_import_fails_the_build(tmp_path):
    so = tmp_path / "lost.so"
    so.write_text("")
    out = run_generator(tmp_path, [("veltora.no_such_module", so, tmp_path / "lost.pyi")])
    assert out.returncode == 1 and "veltora.no_such_module" in out.stderr


def pyright(tmp_path, *files):
    if shutil.which("node") is None:
        pytest.skip("node is not installed")
    binary = REPO / "node_modules" / ".bin" / "pyright"
    assert binary.exists(), "pyright is installed by `npm ci` (package.json devDependencies)"
    (tmp_path / "pyrightconfig.json").write_text(json.dumps({
        "extraPaths": [str(STAGE)],
        # Overrides that differ from a base's (a dict subclass's __hash__, a JSONEncoder's parameter name)
        # are the modules' own declarations, not faults of their stubs.
        "reportIncompatibleMethodOverride": "none", "reportIncompatibleVariableOverride": "none"}))
    out = subprocess.run([str(binary), "--outputjson", "--pythonpath", sys.executable, *map(str, files)],
                         capture_output=True, text=True, cwd=tmp_path)
    return json.loads(out.stdout)["generalDiagnostics"]


def test_an_editor_shows_the_signature_and_flags_a_wrong_argument(tmp_path):
    script = tmp_path / "use.py"
    script.write_text(
        "from veltora.data.tablehold import Tablehold\n"
        "reveal_type(Tablehold.set_random_split)\n"
        "Tablehold().set_random_split(test_ratio=0.3, stratify='y')\n"
        "Tablehold().set_random_split(test_ratio=\"x\")\n"
        "Tablehold().set_random_split(tset_ratio=0.3)\n")
    found = {(d["range"]["start"]["line"] + 1, d["severity"]): d["message"] for d in pyright(tmp_path, script)}
    shown = found[(2, "information")]
    assert ("(self: Tablehold, test_ratio: float = 0.2, shuffle: bool = True, stratify: str | None = None, "
            "random_state: int = 0)") in shown
    assert (3, "error") not in found
    assert '"test_ratio" of type "float"' in found[(4, "error")]
    assert 'No parameter named "tset_ratio"' in found[(5, "error")]
    assert len(found) == 3


def test_an_editor_reads_every_stub_without_error(tmp_path):
    stubs = sorted(STAGE.rglob("*.pyi"))
    errors = [f"{d['file']}:{d['range']['start']['line'] + 1}: {d['message']}"
              for d in pyright(tmp_path, *stubs) if d["severity"] == "error"]
    assert not errors, "\n".join(errors)
