"""Write the type stubs (.pyi) of built extension modules, from the modules themselves.

    python stubgen.py MANIFEST LIB_DIR SOURCE_DIR

MANIFEST has one line per module: dotted name, built file (or package initialiser) and stub path, separated
by tabs. Only stubs older than their module (or than this script) are written. An initialiser gets a stub only
where it resolves names on first use (PEP 562): the stub names them; other initialisers are read as they are.

Kit functions carry their parameter text exactly (inspect.signature, annotations as the texts declared), so
the stub is the declarations as written: classes with their bases, methods, properties and class attributes,
module functions and constants, each with the first line of its docstring. Annotation texts that name other
modules' types get the imports they need; a text that is not a type expression becomes Any.

The module is imported from the build tree: LIB_DIR holds the built extension modules, SOURCE_DIR the
package initialisers. Third-party libraries that are missing (an isolated wheel build) are replaced by
placeholders whose names are what the stub needs: only their module and qualified names are ever read.
"""

import abc
import ast
import builtins
import importlib
import importlib.abc
import importlib.machinery
import inspect
import math
import os
import sys
import traceback
import types
import typing

KIT_FUNCTION = "kit_function"
ANY = "_typing.Any"
# Dunders that describe the class rather than declare members.
CLASS_NOISE = {"__module__", "__qualname__", "__doc__", "__dict__", "__weakref__", "__annotations__",
               "__abstractmethods__", "__slots__", "__orig_bases__", "__parameters__", "__static_attributes__",
               "__firstlineno__"}
LITERAL_TYPES = (bool, int, float, str, bytes, type(None))
# Modules import numpy and pandas on first use (kit::np(), kit::pd()), so texts name them by these aliases
# without the module holding them.
CONVENTIONAL_ALIASES = {"np": "numpy", "pd": "pandas"}
BUILTIN_VALUE_TYPES = {bool, int, float, complex, str, bytes, list, dict, tuple, set, frozenset}


# ---------------------------------------------------------------------------------------------------------------
# Importing from the build tree


class BuildTreeFinder(importlib.abc.MetaPathFinder):
    """Finds the package's initialisers in the source tree and its extension modules in the build tree."""

    def __init__(self, package, lib_dir, source_dir):
        self.package, self.lib_dir, self.source_dir = package, lib_dir, source_dir

    def find_spec(self, name, path, target=None):
        if name.split(".")[0] != self.package:
            return None
        rel = name.replace(".", os.sep)
        if path is None:
            path = [self.source_dir, self.lib_dir]
        spec = importlib.machinery.PathFinder.find_spec(name, path)
        if spec is not None and spec.submodule_search_locations is not None:
            for root in (self.source_dir, self.lib_dir):
                extra = os.path.join(root, rel)
                if os.path.isdir(extra) and extra not in spec.submodule_search_locations:
                    spec.submodule_search_locations.append(extra)
        return spec


class _PlaceholderMeta(abc.ABCMeta):
    # ABCMeta, so a placeholder base mixes with abstract bases without a metaclass conflict.
    def __getattr__(cls, name):
        if name.startswith("__"):
            raise AttributeError(name)
        return _placeholder(cls.__module__, cls.__qualname__ + "." + name, cls)


def _placeholder(module, qualname, owner):
    ns = {"__module__": module, "__qualname__": qualname, "__init__": lambda self, *a, **k: None,
          "__getattr__": lambda self, name: _placeholder(module, qualname + "." + name, None)(),
          # a module body may call what it got (router.add_api_route(...)): the result is one more placeholder
          "__call__": lambda self, *a, **k: _placeholder(module, qualname + ".__call__", None)()}
    cls = _PlaceholderMeta(qualname.rsplit(".", 1)[-1], (), ns)
    if owner is not None:
        setattr(owner, qualname.rsplit(".", 1)[-1], cls)
    return cls


class PlaceholderModule(types.ModuleType):
    def __getattr__(self, name):
        if name.startswith("__"):
            raise AttributeError(name)
        cls = _placeholder(self.__name__, name, None)
        setattr(self, name, cls)
        return cls


class PlaceholderFinder(importlib.abc.MetaPathFinder, importlib.abc.Loader):
    """Last resort for third-party modules that are not installed."""

    def __init__(self, packages):
        self.packages = packages
        self.made = []

    def find_spec(self, name, path, target=None):
        if name.split(".")[0] in self.packages or not self.imported_by_package():
            return None
        self.made.append(name)
        return importlib.machinery.ModuleSpec(name, self, is_package=True)

    def imported_by_package(self):
        # Only the package's own imports: a library probing for an optional dependency while it is being
        # imported must still see ImportError.
        for module in list(sys.modules.values()):
            spec = getattr(module, "__spec__", None)
            if getattr(spec, "_initializing", False) and spec.name.split(".")[0] not in self.packages \
                    and not isinstance(module, PlaceholderModule):
                return False
        return True

    def create_module(self, spec):
        return PlaceholderModule(spec.name)

    def exec_module(self, module):
        module.__path__ = []


# ---------------------------------------------------------------------------------------------------------------
# Rendering


def first_line(doc):
    """The summary: the docstring's first line, with its continuation where the sentence wraps."""
    if not isinstance(doc, str):
        return ""
    words = []
    for line in inspect.cleandoc(doc).splitlines():
        if not line.strip():
            if words:
                break
            continue
        words.append(line.strip())
    return " ".join(words)


def docstring(doc, indent):
    line = first_line(doc)
    if not line:
        return []
    return [indent + '"""' + line.replace("\\", "\\\\").replace('"', '\\"') + '"""']


def is_kit_function(obj):
    return type(obj).__name__ == KIT_FUNCTION


def is_public(name):
    return not name.startswith("_") or (name.startswith("__") and name.endswith("__"))


class Stub:
    def __init__(self, module):
        self.module = module
        self.name = module.__name__
        self.globals = vars(module)
        self.imports = set()  # ("import", module, alias) or ("from", module, name, alias)
        self.shadowing = set()  # member names of the class being written: they hide builtins in its body

    # -- names and annotations --

    def import_object(self, obj, alias):
        """Import for `obj` under `alias`; False where it cannot be named from its module."""
        if isinstance(obj, types.ModuleType):
            self.imports.add(("import", obj.__name__, alias))
            return True
        module = getattr(obj, "__module__", None)
        if not isinstance(module, str):
            return False
        if module == self.name:
            return True
        if module == "builtins":
            return getattr(builtins, alias, None) is obj
        if getattr(typing, alias, None) is obj:
            self.imports.add(("from", "typing", alias, alias))
            return True
        if module == "typing":
            return False
        qualname = getattr(obj, "__qualname__", None) or getattr(obj, "__name__", None)
        if not isinstance(qualname, str) or "." in qualname or "<" in qualname:
            return False
        owner = sys.modules.get(module)
        if owner is None or getattr(owner, qualname, None) is not obj:
            return False
        self.imports.add(("from", module, qualname, alias))
        return True

    def resolve_name(self, name):
        if name in self.globals:
            return self.import_object(self.globals[name], name)
        if hasattr(builtins, name):
            return True
        if name in CONVENTIONAL_ALIASES:
            self.imports.add(("import", CONVENTIONAL_ALIASES[name], name))
            return True
        if hasattr(typing, name):
            self.imports.add(("from", "typing", name, name))
            return True
        return False

    def type_expression(self, node):
        """Check that `node` is a type expression; resolve the names it uses (builtins hidden by a member of
        the class being written are renamed to builtins.X)."""
        if isinstance(node, ast.Name):
            if node.id in self.shadowing and node.id not in self.globals and hasattr(builtins, node.id):
                self.imports.add(("import", "builtins", "_builtins"))
                node.id = "_builtins." + node.id
                return True
            return self.resolve_name(node.id)
        if isinstance(node, ast.Attribute):
            root = node
            while isinstance(root, ast.Attribute):
                root = root.value
            return isinstance(root, ast.Name) and self.resolve_name(root.id)
        if isinstance(node, ast.Constant):
            return node.value is None or node.value is Ellipsis
        if isinstance(node, ast.Subscript):
            args = node.slice.elts if isinstance(node.slice, ast.Tuple) else [node.slice]
            ok = self.type_expression(node.value)
            for arg in args:
                if isinstance(arg, ast.List):  # Callable[[A, B], R]
                    ok = all([self.type_expression(a) for a in arg.elts]) and ok
                elif isinstance(arg, ast.Constant) and isinstance(arg.value, (int, str)):  # Literal[...]
                    pass
                else:
                    ok = self.type_expression(arg) and ok
            return ok
        if isinstance(node, ast.BinOp) and isinstance(node.op, ast.BitOr):
            return self.type_expression(node.left) and self.type_expression(node.right)
        return False

    def annotation(self, text, default=inspect.Parameter.empty):
        if text is inspect.Parameter.empty:
            return None
        if not isinstance(text, str):
            text = inspect.formatannotation(text)
        try:
            tree = ast.parse(text.strip(), mode="eval").body
        except SyntaxError:
            return ANY
        saved = set(self.imports)
        if not self.type_expression(tree):
            self.imports = saved
            return ANY
        text = ast.unparse(tree)
        # The kit admits None where the default is None.
        if default is None and not admits_none(tree):
            text += " | None"
        return text

    def value_type(self, value):
        t = type(value)
        if value is None:
            return "None"
        if t in BUILTIN_VALUE_TYPES:
            return t.__name__
        if hasattr(t, "__get__"):
            return ANY
        alias = getattr(t, "__name__", "")
        if alias.isidentifier() and alias not in self.globals and self.import_object(t, alias):
            return alias
        return ANY

    # -- members --

    def parameters(self, func, is_init=False):
        try:
            sig = inspect.signature(func)
        except (TypeError, ValueError):
            return "(*args: _typing.Any, **kwargs: _typing.Any)", None
        parts = []
        star_done = False
        params = list(sig.parameters.values())
        for i, p in enumerate(params):
            if i and params[i - 1].kind is p.POSITIONAL_ONLY and p.kind is not p.POSITIONAL_ONLY:
                parts.append("/")
            if p.kind is p.KEYWORD_ONLY and not star_done:
                parts.append("*")
                star_done = True
            prefix = {p.VAR_POSITIONAL: "*", p.VAR_KEYWORD: "**"}.get(p.kind, "")
            if p.kind is p.VAR_POSITIONAL:
                star_done = True
            text = prefix + p.name
            ann = self.annotation(p.annotation, p.default)
            if ann:
                text += ": " + ann
            if p.default is not p.empty:
                text += (" = " if ann else "=") + default_text(p.default)
            parts.append(text)
        if params and params[-1].kind is params[-1].POSITIONAL_ONLY:
            parts.append("/")
        ret = self.annotation(sig.return_annotation)
        if ret is None and is_init:
            ret = "None"
        return "(" + ", ".join(parts) + ")", ret

    def function(self, name, func, indent, decorator=None):
        params, ret = self.parameters(func, is_init=name == "__init__")
        lines = [indent + decorator] if decorator else []
        kind = "async def" if inspect.iscoroutinefunction(func) else "def"
        head = f"{indent}{kind} {name}{params}" + (f" -> {ret}" if ret else "") + ":"
        doc = docstring(getattr(func, "__doc__", None), indent + "    ")
        if doc:
            return lines + [head] + doc
        return lines + [head + " ..."]

    def klass(self, name, cls):
        bases = []
        for base in cls.__bases__:
            if base is object:
                continue
            alias = base.__name__
            if base.__module__ == self.name:
                bases.append(alias)
            elif self.globals.get(alias, base) is base and self.import_object(base, alias):
                bases.append(alias)
            elif self.import_object(base, "_" + alias):
                bases.append("_" + alias)
            else:
                bases.append(ANY)
        lines = [f"class {name}" + (f"({', '.join(bases)})" if bases else "") + ":"]
        body = docstring(cls.__dict__.get("__doc__"), "    ")
        self.shadowing = set(cls.__dict__)
        for name, member in cls.__dict__.items():
            if name in CLASS_NOISE or not is_public(name):
                continue
            if isinstance(member, (classmethod, staticmethod)):
                body += self.function(name, member.__func__, "    ", "@" + type(member).__name__)
            elif isinstance(member, property):
                if member.fget is None:
                    continue
                body += self.function(name, member.fget, "    ", "@property")
                if member.fset is not None:
                    body += [f"    @{name}.setter", f"    def {name}(self, value: _typing.Any) -> None: ..."]
            elif is_kit_function(member) or isinstance(member, types.FunctionType):
                body += self.function(name, member, "    ")
            elif name.startswith("__") and (callable(member) or type(member).__name__.endswith("descriptor")):
                continue  # slot wrappers and the like: inherited behaviour, declared by the base
            elif name == "__hash__" and member is None and any(b.__hash__ is None for b in cls.__bases__):
                continue  # unhashable as its base (a list) is, which the base's stub declares
            else:
                body.append(f"    {name}: {self.value_type(member)}")
        self.shadowing = set()
        return lines + (body or ["    pass"])

    def lazy_exports(self):
        """Names a package initialiser resolves on first use (PEP 562), as re-exports of their origin."""
        if "__getattr__" not in self.globals:
            return set(), []
        own = set(self.globals)
        listed = getattr(self.module, "__all__", None)
        names = dir(self.module) if listed is None else listed
        lines = []
        # Submodules count where __all__ lists them; otherwise only what happens to be imported is bound.
        submodule = lambda n: listed is not None and getattr(self.globals.get(n), "__name__", "") == f"{self.name}.{n}"
        # A name the initialiser already cached (another module imported it first) is still a re-export.
        elsewhere = lambda n: not n.startswith("__") and getattr(self.globals.get(n), "__module__", self.name) != self.name
        lazy = {n for n in names if (n not in own or submodule(n) or elsewhere(n)) and is_public(n)}
        for name in sorted(lazy):
            obj = getattr(self.module, name)
            if isinstance(obj, types.ModuleType):
                parent, _, leaf = obj.__name__.rpartition(".")
                lines.append(f"from {parent} import {leaf} as {name}" if parent else f"import {leaf} as {name}")
                continue
            module = getattr(obj, "__module__", None)
            qualname = getattr(obj, "__qualname__", None)
            if isinstance(module, str) and isinstance(qualname, str) and qualname.isidentifier():
                lines.append(f"from {module} import {qualname} as {name}")
            else:
                lines.append(f"{name}: {ANY}")
        return lazy, lines

    def render(self):
        lazy, exports = self.lazy_exports()
        blocks = []
        if "__all__" in self.globals:
            blocks.append([f"__all__ = {list(self.globals['__all__'])!r}"])
        if isinstance(self.globals.get("__version__"), str):
            blocks.append(["__version__: str"])
        for name, obj in list(self.globals.items()):
            if name in lazy:
                continue
            if not is_public(name) or isinstance(obj, types.ModuleType) or name == "__getattr__":
                continue  # __getattr__: the stub names what it resolves, so unknown names stay errors
            if name.startswith("__") and not isinstance(obj, types.FunctionType):
                continue
            if type(obj).__module__ == "__future__":
                continue  # `from __future__ import annotations` in an initialiser
            if isinstance(obj, type) or is_kit_function(obj) or isinstance(obj, types.FunctionType):
                if getattr(obj, "__module__", None) != self.name:
                    continue  # imported from another module
                if self.globals.get(obj.__name__) is obj and obj.__name__ != name:
                    blocks.append([f"{name} = {obj.__name__}"])  # a second name for one of this module's own
                elif isinstance(obj, type):
                    blocks.append(self.klass(name, obj))
                else:
                    blocks.append(self.function(name, obj, ""))
            elif callable(obj) and getattr(obj, "__module__", self.name) != self.name:
                continue
            else:
                blocks.append([f"{name}: {self.value_type(obj)}"])
        body = []
        for block in blocks:
            body += ["", ""] + block if len(block) > 1 else [""] + block
        imports = ["import typing as _typing"] if any("_typing." in line for line in body) else []
        names = {}
        for imp in sorted(self.imports):
            if imp[0] == "import":
                imports.append(f"import {imp[1]}" + (f" as {imp[2]}" if imp[2] != imp[1] else ""))
            else:
                names.setdefault(imp[1], []).append(imp[2] + (f" as {imp[3]}" if imp[3] != imp[2] else ""))
        imports += [f"from {module} import {', '.join(items)}" for module, items in sorted(names.items())]
        imports += exports
        head = ["# Generated from the built module at build time; edits are overwritten."]
        head += docstring(getattr(self.module, "__doc__", None), "")
        text = "\n".join(head + ([""] + imports if imports else []) + body).rstrip()
        return text + "\n"


def admits_none(tree):
    if isinstance(tree, ast.Constant) and tree.value is None:
        return True
    if isinstance(tree, ast.Subscript):
        head = ast.unparse(tree.value).rsplit(".", 1)[-1]
        if head == "Optional":
            return True
        if head == "Union":
            args = tree.slice.elts if isinstance(tree.slice, ast.Tuple) else [tree.slice]
            return any(admits_none(a) for a in args)
    if isinstance(tree, ast.Name):
        return tree.id in ("Any", "None")
    if isinstance(tree, ast.Attribute):
        return tree.attr == "Any"
    if isinstance(tree, ast.BinOp):
        return admits_none(tree.left) or admits_none(tree.right)
    return False


def default_text(value):
    """The default as written where it is a short scalar literal (editors show it), else `...`."""
    text = repr(value)
    scalar = type(value) in LITERAL_TYPES and not (isinstance(value, float) and not math.isfinite(value))
    return text if scalar and len(text) <= 60 else "..."


def stale(stub, module_file):
    try:
        made = os.stat(stub).st_mtime_ns
    except FileNotFoundError:
        return True
    return made < os.stat(module_file).st_mtime_ns or made < os.stat(__file__).st_mtime_ns


def resolves_lazily(initialiser):
    with open(initialiser, encoding="utf-8") as f:
        tree = ast.parse(f.read())
    return any(isinstance(node, ast.FunctionDef) and node.name == "__getattr__" for node in tree.body)


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    tmp = path + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        f.write(text)
    os.replace(tmp, path)


def main(argv):
    manifest, lib_dir, source_dir = argv
    with open(manifest, encoding="utf-8") as f:
        entries = [line.rstrip("\n").split("\t") for line in f if line.strip()]
    todo = []
    for name, origin, stub in entries:
        if os.path.basename(origin) == "__init__.py" and not resolves_lazily(origin):
            if os.path.exists(stub):
                os.remove(stub)
        elif stale(stub, origin):
            todo.append((name, stub))
    packages = {name.split(".")[0] for name, _, _ in entries}
    for package in sorted(packages):
        sys.meta_path.insert(0, BuildTreeFinder(package, os.path.abspath(lib_dir), os.path.abspath(source_dir)))
    placeholders = PlaceholderFinder(packages)
    sys.meta_path.append(placeholders)
    failed = 0
    for name, stub in todo:
        try:
            module = importlib.import_module(name)
            write(stub, Stub(module).render())
        except Exception:
            failed += 1
            print(f"stubgen: cannot write the stub of {name}:", file=sys.stderr)
            traceback.print_exc()
    if placeholders.made:
        top = sorted({m.split(".")[0] for m in placeholders.made})
        print(f"stubgen: not installed, so only named in the stubs: {', '.join(top)}", file=sys.stderr)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
