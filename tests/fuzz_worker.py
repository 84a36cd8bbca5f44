"""Worker process of the fuzz test (tests/test_fuzz.py): calls public callables of the package with bad
values and reports how each call ended, one JSON line per call on the result pipe.

With the argument "chart" after the descriptor, the worker serves the chart package's array fuzz instead
(chart_call), without building the data set and models.

Protocol: the parent writes one JSON request per line on stdin ({"id", "target", "param", "bad"}, or
{"list": true} for the list of callables); the worker answers one JSON line per request on the file
descriptor given as argv[1]. Anything the package prints goes to stderr, never into the answers.
"""
import importlib
import inspect
import itertools
import json
import os
import pkgutil
import signal
import sys
import warnings

SOFT_LIMIT = float(os.environ.get("VELTORA_FUZZ_SOFT_LIMIT", "2.0"))


class CallTimeout(BaseException):
    """Raised by the alarm inside a call that runs past the soft limit (a loop that checks signals stops)."""


def _alarm(signum, frame):
    raise CallTimeout()


# ----------------------------------------------------------------------------------------------------
# Bad values: a small table, each built fresh for every call (an iterator is consumed by the call).
BAD = {
    "huge_int": lambda: 10**30,
    "negative_int": lambda: -(10**30),
    "float_for_int": lambda: 1.5,
    "nan": lambda: float("nan"),
    "none": lambda: None,
    "complex": lambda: 1j,
    "complex_array": lambda: __import__("numpy").array([1j, 2j]),
    "lone_surrogate": lambda: "\udcff",
    "surrogate_list": lambda: ["\udcff"],
    "endless": lambda: itertools.count(),
    "huge_range": lambda: range(10**30),
    "bytes": lambda: b"\xff",
    # Shapes and kinds of array that numpy reads into something no plot can draw, or cannot read at all.
    "ragged": lambda: [(1, 2), (3,), 4, "a"],
    "digit_texts": lambda: ["1", "2", "3"],
    "matrix": lambda: __import__("numpy").zeros((3, 2)),
    "vector": lambda: __import__("numpy").zeros(7),
    "empty": lambda: [],
    "repeat": lambda: itertools.repeat(1.0),
    "generator": lambda: (v for v in (1.0, 2.0)),
}

SKIP_MODULES = ("veltora.kit",)


def discover():
    """Every public callable of the package: module functions, classes (their constructors) and the public
    methods a class defines itself, as "module:Name" or "module:Class.method"."""
    import veltora

    targets = []
    seen = set()

    def walk(pkg):
        for info in pkgutil.iter_modules(pkg.__path__, pkg.__name__ + "."):
            if info.name.startswith(SKIP_MODULES):
                continue
            try:
                mod = importlib.import_module(info.name)
            except Exception:  # a module that cannot load is the import tests' business
                continue
            visit(mod)
            if info.ispkg:
                walk(mod)

    def visit(mod):
        for name, obj in sorted(vars(mod).items()):
            if name.startswith("_") or getattr(obj, "__module__", None) != mod.__name__:
                continue
            if inspect.isclass(obj):
                key = f"{mod.__name__}:{name}"
                if key in seen:
                    continue
                seen.add(key)
                targets.append(key)
                for mname, member in sorted(vars(obj).items()):
                    if mname.startswith("_"):
                        continue
                    fn = member.__func__ if isinstance(member, (classmethod, staticmethod)) else member
                    if callable(fn) and not inspect.isclass(fn):
                        targets.append(f"{key}.{mname}")
            elif callable(obj):
                key = f"{mod.__name__}:{name}"
                if key not in seen:
                    seen.add(key)
                    targets.append(key)

    walk(veltora)
    return targets


# ----------------------------------------------------------------------------------------------------
# Sane values for required parameters, by name, built once per worker.
class World:
    def __init__(self):
        import numpy as np
        import pandas as pd

        from veltora.data.tablehold import Tablehold
        from veltora.models.wrappers.builtin.decision_tree import VelDecisionTreeClassifier

        rng = np.random.default_rng(0)
        n = 80
        df = pd.DataFrame({"a": rng.normal(size=n), "b": rng.uniform(size=n), "c": rng.integers(0, 3, n).astype(float),
                           "G": rng.integers(0, 2, n)})
        df["y"] = (df.a + rng.normal(size=n) > 0).astype(int)
        ds = Tablehold(name="fz")
        ds.load_dataframe(df, target="y", feature_types={"c": "categorical", "y": "categorical"},
                          protected_features=["G"], random_state=0)
        X, y, _ = ds.get_X_y_data(dataset="train")
        model = VelDecisionTreeClassifier(name="m1", max_depth=2, random_state=0).fit(X, y)
        model2 = VelDecisionTreeClassifier(name="m2", max_depth=3, random_state=0).fit(X, y)
        self.ds, self.model, self.models = ds, model, [model, model2]
        self.frame = df
        self.x = rng.normal(size=30)
        from veltora.factsheet.quillbook import Quillbook

        # Made once here: creating the store takes seconds, which no call's time limit should pay.
        self.sheet = Quillbook(dataset=ds, model=model, name="fz")
        # The same for UMAP's first fit: in a fresh environment its compiler runs for many seconds, in code that
        # takes no signal (an alarm meeting it there left the worker hung, or crashed it).
        try:
            from veltora.data.exploration.manifoldlens import Manifoldlens

            Manifoldlens(ds).run()
        except ImportError:
            pass
        # The explainers' libraries too: an import cut short by the alarm leaves them half loaded (matplotlib's
        # docstring table then raises KeyError in every later import).
        for library in ("shap", "lime.lime_tabular"):
            try:
                importlib.import_module(library)
            except ImportError:
                pass
        self.values = {
            "model": model, "models": [model, model2], "estimator": model,
            "x": self.x, "y": rng.normal(size=30), "z": rng.normal(size=30), "X": X, "data": df[["a", "b"]].to_numpy(),
            "values": [1.0, 2.0], "features": "a", "feature": "a", "feature_names": ["a", "b"],
            "feature_types": ["numerical", "numerical"], "name": "fz", "names": ["a"], "key": "fz",
            "option": {"series": []}, "id": 0, "type": "numerical", "options": {"series": []}, "series": [], "path": "fz", "labels": ["a", "b"],
            "cls": object, "func": abs, "protected": "G", "group_config": {"g": {"feature": "G", "protected": 0,
                                                                                   "reference": 1}},
            "pca_data": np.asarray(X, dtype=float)[:, :3], "mlflow_client": self.sheet.mlflow_client,
            "experiment_id": self.sheet.experiment_id,
        }

    def value_for(self, name, where_init):
        if name == "dataset":
            return self.ds if where_init else "main"
        if name == "figures":
            from veltora.plotvane.plot.result import Figure

            return [Figure(), Figure()]
        if name in self.values:
            return self.values[name]
        if name == "ts":
            return self.sheet
        return None


# ----------------------------------------------------------------------------------------------------
# The chart package's plot functions, called with valid arrays of one length for every array parameter, then
# with one of them None, of another length or of one dimension more (a (n, 2) label read as 2n labels once
# crashed the interpreter).
CHART_MODULE = "veltora.plotvane.plot.plots"
CHART_ARRAYS = ("x", "y", "z", "label", "colors", "symbol_size", "text", "stem_value0", "stem_value1", "value",
                "data", "labels", "G")
CHART_ROWS = 30
CHART_BAD = ("none", "short", "nested")
# Values of the right length whose items no chart can hold (or numpy cannot read), and a lazy input: a plot
# raises naming the parameter, or draws a figure that renders.
CHART_KINDS = ("ragged", "complex", "bytes", "generator", "digits")
TABLES = ("heatmap", "parallel", "terrainview")  # their data is a table of rows


def is_array(fn_name, p):
    """An array parameter: one of those names with no declared type (traceview's symbol_size is an int), and
    not cloudtrio's symbol_size (one size for every point, handed on as it is)."""
    return p.name in CHART_ARRAYS and p.annotation is p.empty and (fn_name, p.name) != ("cloudtrio", "symbol_size")


def chart_targets():
    import importlib
    import pkgutil

    pkg = importlib.import_module(CHART_MODULE)
    targets = []
    for info in pkgutil.iter_modules(pkg.__path__, CHART_MODULE + "."):
        mod = importlib.import_module(info.name)
        for name, fn in sorted(vars(mod).items()):
            if name.startswith("_") or not callable(fn) or getattr(fn, "__module__", None) != mod.__name__:
                continue
            ps = [p for p in parameters(fn) or [] if is_array(name, p)]
            if ps:
                targets.append([f"{mod.__name__}:{name}", [p.name for p in ps],
                                [p.name for p in ps if p.default is p.empty]])
    return targets


def chart_valid(fn_name, param):
    """A valid value of an array parameter: CHART_ROWS rows, two groups with the same x values."""
    import numpy as np

    rng = np.random.default_rng(0)
    n = CHART_ROWS
    if param == "data":
        if fn_name == "lexibloom":
            return [{"name": f"w{i}", "value": i + 1} for i in range(n)]
        return rng.normal(size=(n, 3))
    if param == "y" and fn_name == "histplot":
        return None  # the histogram counts x alone
    if param == "G":
        import networkx

        return networkx.path_graph(5)
    return {
        "x": np.tile(np.arange(n // 2, dtype=float), 2), "y": rng.normal(size=n), "z": rng.normal(size=n),
        "label": np.repeat(["a", "b"], n // 2), "colors": rng.uniform(size=n), "symbol_size": np.full(n, 8),
        "text": [f"t{i}" for i in range(n)], "stem_value0": -rng.uniform(size=n), "stem_value1": rng.uniform(size=n),
        "value": rng.normal(size=n), "labels": [f"r{i}" for i in range(n)],
    }[param]


def chart_bad(fn_name, param, bad):
    import numpy as np

    if bad == "none":
        return None
    table = param == "data" and fn_name in TABLES
    n = CHART_ROWS
    kinds = {
        "ragged": lambda: [(1, 2), (3,), 4, "a"] * (n // 4) + [5] * (n % 4),
        "complex": lambda: np.full((n, 3) if table else n, 1 + 2j),
        "bytes": lambda: [[b"\xff"] * 3] * n if table else [b"\xff"] * n,
        "generator": lambda: (v for v in (chart_valid(fn_name, param) if param != "y" else np.zeros(n))),
        "digits": lambda: [[str(k)] * 3 for k in range(n)] if table else [str(k) for k in range(n)],
    }
    if bad in kinds:
        return kinds[bad]()
    if bad == "short":
        return [[1.0, 2.0, 3.0]] * 3 if table else [1.0, 2.0, 3.0]
    return [[[None, None]] * 3] * CHART_ROWS if table else [[None, None]] * CHART_ROWS


def chart_call(request):
    target, param, bad = request["target"], request["param"], request["bad"]
    _, fn = resolve(target)
    name = fn.__name__
    kw = {}
    for p in parameters(fn) or []:
        if is_array(name, p):
            kw[p.name] = chart_valid(name, p.name)
        elif p.name == "axis_list":
            kw[p.name] = [{"dim": k} for k in range(3)]
    if param is not None:
        kw[param] = chart_bad(name, param, bad)
    return timed_call(fn, kw)


def parameters(fn):
    try:
        sig = inspect.signature(fn)
    except (TypeError, ValueError):
        return None
    return [p for p in sig.parameters.values() if p.kind not in (p.VAR_POSITIONAL, p.VAR_KEYWORD)]


def required_kwargs(fn, world, where_init, skip=None, drop_first=False):
    params = parameters(fn) or []
    if drop_first and params:
        params = params[1:]
    kw = {}
    for p in params:
        if p.name == skip or p.default is not p.empty or p.kind == p.VAR_KEYWORD:
            continue
        kw[p.name] = world.value_for(p.name, where_init)
    return kw


def instance_of(cls, world, cache):
    if cls in cache:
        return cache[cls]
    if isinstance(world.sheet, cls):
        cache[cls] = world.sheet
        return world.sheet
    obj = None
    try:
        obj = cls(**required_kwargs(cls.__init__, world, True, drop_first=True))
    except BaseException:
        obj = None
    cache[cls] = obj
    return obj


def resolve(target):
    mod, _, qual = target.partition(":")
    obj = importlib.import_module(mod)
    owner = None
    for part in qual.split("."):
        owner, obj = obj, getattr(obj, part)
    return owner, obj


def call(request, world, cache):
    target, param, bad = request["target"], request["param"], request["bad"]
    owner, fn = resolve(target)
    where_init = inspect.isclass(fn)
    inst = None
    if where_init:
        callee, params_of = fn, fn.__init__
        drop = True
    elif inspect.isclass(owner):
        raw = inspect.getattr_static(owner, fn.__name__, None)
        if isinstance(raw, (staticmethod, classmethod)):
            callee, params_of, drop = fn, fn, False
        else:
            inst = instance_of(owner, world, cache)
            if inst is None:
                return {"outcome": "no-instance"}
            callee, params_of, drop = getattr(inst, fn.__name__), getattr(inst, fn.__name__), False
    else:
        callee, params_of, drop = fn, fn, False
    kw = required_kwargs(params_of, world, where_init, skip=param, drop_first=drop)
    if param is not None:
        kw[param] = BAD[bad]()
    # A shared instance gets its state back after each call: a setter that took a bad value (set_dataset accepts
    # anything) would otherwise fail every later call on it, with errors about that value, not theirs.
    state = dict(vars(inst)) if hasattr(inst, "__dict__") else None
    try:
        return timed_call(callee, kw)
    finally:
        if state is not None:
            vars(inst).clear()
            vars(inst).update(state)


CALL_ARGS = {}  # the arguments of the call in progress, for the answer's "args"


def arg_texts(kw):
    """The call's argument names, and the texts of its short plain values as a message would show them
    (a text quoted, a number as written), for judging whether an error names what it is about."""
    names, values = sorted(kw), []

    def shown(v):
        if isinstance(v, str) and 0 < len(v) <= 80:
            values.append(repr(v))
        elif isinstance(v, (int, float)) and not isinstance(v, bool) and len(repr(v)) <= 80:
            values.append(repr(v))
        elif isinstance(v, tuple) and all(isinstance(i, (str, int, float)) for i in v) and len(repr(v)) <= 80:
            values.append(repr(v))  # a key of a ragged list, such as (1, 2)

    for v in kw.values():
        shown(v)
        if isinstance(v, (list, tuple)) and len(v) <= 20:  # the items of a short list of names, say
            for item in v:
                shown(item)
    return {"names": names, "values": values}


def drawn(result):
    """A chart the call returned, rendered to its option as the display would send it; an error here is one
    the call should have raised, naming its argument."""
    if not type(result).__module__.startswith("veltora.plotvane") or not callable(getattr(result, "render", None)):
        return None
    try:
        json.dumps(result.render(), allow_nan=False)
    except (CallTimeout, KeyboardInterrupt):
        raise
    except Exception as e:
        return {"outcome": "unrenderable", "type": type(e).__name__, "message": str(e)[:300]}
    return None


def timed_call(callee, kw):
    """Calls under the soft time limit (its alarm raises inside the call)."""
    CALL_ARGS.clear()
    CALL_ARGS.update(arg_texts(kw))
    signal.setitimer(signal.ITIMER_REAL, SOFT_LIMIT)
    try:
        return drawn(callee(**kw)) or {"outcome": "returned"}
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)


def main():
    import resource

    out = os.fdopen(int(sys.argv[1]), "w", buffering=1)
    requests = sys.stdin
    sys.stdin = open(os.devnull)  # nothing the package reads can take a request
    sys.stdout = sys.stderr  # the package's own printing never reaches the answers
    # A value that asks for a huge allocation fails in this worker, not on the shared machine.
    limit = int(os.environ.get("VELTORA_FUZZ_MEMORY", str(8 << 30)))
    resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
    warnings.simplefilter("ignore")
    signal.signal(signal.SIGALRM, _alarm)
    chart = sys.argv[2:] == ["chart"]
    world = None if chart else World()
    cache = {}
    out.write(json.dumps({"ready": True}) + "\n")
    for line in requests:
        request = json.loads(line)
        if request.get("list") and chart:
            out.write(json.dumps({"targets": chart_targets()}) + "\n")
            continue
        if request.get("list"):
            targets = []
            for t in discover():
                try:
                    _, fn = resolve(t)
                    ps = parameters(fn.__init__ if inspect.isclass(fn) else fn)
                except Exception:
                    ps = None
                names = [] if ps is None else [p.name for p in ps if p.name not in ("self", "cls")]
                targets.append([t, names])
            out.write(json.dumps({"targets": targets}) + "\n")
            continue
        answer = {"id": request["id"]}
        CALL_ARGS.clear()
        try:
            answer.update(chart_call(request) if chart else call(request, world, cache))
        except CallTimeout:
            answer["outcome"] = "interrupted"
        except KeyboardInterrupt:
            answer["outcome"] = "interrupted"
        except BaseException as e:  # every other exception is an answer the caller can act on
            answer["outcome"] = "raised"
            answer["type"] = type(e).__name__
            answer["message"] = str(e)[:300].encode("utf-8", "backslashreplace").decode("utf-8")
            answer["args"] = dict(CALL_ARGS)
        finally:
            signal.setitimer(signal.ITIMER_REAL, 0)
        out.write(json.dumps(answer) + "\n")


if __name__ == "__main__":
    main()
