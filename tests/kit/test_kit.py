"""The kit's Python face: binding, declared types, signatures, classes, pickling and collection."""
import gc
import inspect
import itertools
import pickle
import subprocess
import sys
import weakref

import numpy as np
import pytest

from veltora_tests import kitmod as k


class MyStr(str):
    pass


# --- argument binding --------------------------------------------------------------------------------

@pytest.mark.parametrize("call, message", [
    (lambda: k.echo(), "echo() takes at least 1 positional argument (0 given)"),
    (lambda: k.echo(1, 2, 3, 4, 5), "echo() takes at most 4 positional arguments (5 given)"),
    (lambda: k.echo(1, a=2), "echo() got multiple values for keyword argument 'a'"),
    (lambda: k.echo(1, zz=2), "echo() got an unexpected keyword argument 'zz'"),
    (lambda: k.echo(b=2), "echo() takes at least 1 positional argument (0 given)"),
    (lambda: k.kwonly(1), "kwonly() needs keyword-only argument k"),
    (lambda: k.kwonly(1, "x"), "kwonly() takes exactly 1 positional argument (2 given)"),
    (lambda: k.echo(1, **{"b": 1, 5: 2}), "keywords must be strings"),
    (lambda: k.Thing().f(), "f() takes at least 2 positional arguments (1 given)"),
    (lambda: k.Thing.twice(), "twice() takes exactly 1 positional argument (0 given)"),
    (lambda: k.nothing(1), "nothing() takes exactly 0 positional arguments (1 given)"),
])
def test_arity_errors_are_type_errors(call, message):
    with pytest.raises(TypeError) as info:
        call()
    assert message in str(info.value)


def test_positional_keyword_star_and_defaults():
    assert k.echo(1) == (1, 1, 0.5, None)
    assert k.echo(1, 2, 3, "x") == (1, 2, 3.0, "x")
    assert k.echo(d="y", a=0) == (0, 1, 0.5, "y")
    assert k.star(1, 2, 3, k=4, z=5) == (1, (2, 3), 4, {"z": 5})
    assert k.star(1) == (1, (), 3, {})
    assert k.kwonly(1, k="x") == (1, "x", None)
    assert k.nothing() == 42
    # A mutable default is evaluated once and shared, as in Python.
    assert k.shared() is k.shared()
    k.shared().append(1)
    assert k.shared() == [1]
    k.shared().clear()


# --- declared types ----------------------------------------------------------------------------------

@pytest.mark.parametrize("kwargs, message", [
    ({"b": True}, "Argument 'b' has incorrect type (expected int, got bool)"),
    ({"b": np.int64(3)}, "Argument 'b' has incorrect type (expected int, got numpy.int64)"),
    ({"b": None}, "Argument 'b' has incorrect type (expected int, got NoneType)"),
    ({"d": MyStr("x")}, "Argument 'd' has incorrect type (expected str, got MyStr)"),
    ({"d": np.str_("x")}, "Argument 'd' has incorrect type (expected str, got numpy.str_)"),
    ({"c": "x"}, "Argument 'c' must be real number, not str"),
    ({"c": None}, "Argument 'c' must be real number, not NoneType"),
    # Float conversion comes before exact checks, whatever the parameter order.
    ({"b": True, "c": "x"}, "Argument 'c' must be real number, not str"),
    ({"b": 1.0, "d": 1}, "Argument 'b' has incorrect type (expected int, got float)"),
])
def test_declared_type_errors(kwargs, message):
    with pytest.raises(TypeError) as info:
        k.echo(1, **kwargs)
    assert str(info.value) == message


def test_declared_float_too_large_names_the_argument():
    with pytest.raises(OverflowError, match=r"^Argument 'c' is too large to be a float$"):
        k.echo(1, c=10**400)


def test_declared_types_accept_and_convert():
    got = k.echo(1, c=1)
    assert got[2] == 1.0 and type(got[2]) is float
    assert type(k.echo(1, c=np.float32(0.25))[2]) is float
    same = 0.75
    assert k.echo(1, c=same)[2] is same  # an exact float is kept as the same object
    assert k.echo(1, d=None) == (1, 1, 0.5, None)
    assert k.typed((1,)) == ((1,), None, None, None)
    assert k.typed((), {}, [], None) == ((), {}, [], None)
    with pytest.raises(TypeError, match=r"expected tuple, got list"):
        k.typed([1])
    with pytest.raises(TypeError, match=r"expected dict, got HashableDict|expected dict, got"):
        k.typed((), y=__import__("collections").OrderedDict())


@pytest.mark.parametrize("kwargs", [{"x": True}, {"x": 1, "y": "a"}, {"x": 1, "z": 2}, {"x": 1, "y": 1, "w": 0}])
def test_nothing_runs_before_the_checks_pass(kwargs):
    k.CALLS.clear()
    with pytest.raises(TypeError):
        k.record(**kwargs)
    assert k.CALLS == []
    k.record(1, 2)
    assert k.CALLS == [(1, 2.0, "z")]


def test_optional_declarations_admit_none_and_check_the_rest():
    assert k.optional(None, None, None) == (None, None, None, None)
    assert k.optional(2, 3, "y", "anything") == (2, 3.0, "y", "anything")  # Optional[List[int]]: not checked
    for kwargs, message in [({"a": True}, "Argument 'a' has incorrect type (expected int, got bool)"),
                            ({"b": "x"}, "Argument 'b' must be real number, not str"),
                            ({"c": 1, "a": 1.5}, "Argument 'a' has incorrect type (expected int, got float)")]:
        with pytest.raises(TypeError) as info:
            k.optional(**kwargs)
        assert str(info.value) == message


def test_typed_return_and_exceptions():
    with pytest.raises(TypeError, match=r"^Expected unicode, got int$"):
        k.as_text(3)
    assert k.as_text(None) is None and k.as_text("a") == "a"
    with pytest.raises(ValueError, match="bad value"):
        k.fail("value")
    with pytest.raises(RuntimeError, match="std failure"):
        k.fail("std")
    with pytest.raises(KeyError):
        k.fail("key")


# --- the function face -------------------------------------------------------------------------------

def test_function_face():
    f = k.echo
    assert (f.__name__, f.__qualname__, f.__module__) == ("echo", "echo", "veltora_tests.kitmod")
    assert f.__doc__ == "Return the bound arguments."
    assert f.__defaults__ == (1, 0.5, None) and f.__kwdefaults__ is None
    assert k.kwonly.__kwdefaults__ == {"z": None}
    assert f.__annotations__ == {"b": "int", "c": "float", "d": "str"}
    assert f.__globals__ is vars(k)
    assert k.Thing.f.__qualname__ == "Thing.f"
    assert str(inspect.signature(f)) == "(a, b: 'int' = 1, c: 'float' = 0.5, d: 'str' = None)"
    f.__doc__ = "changed"
    assert f.__doc__ == "changed"
    f.__doc__ = "Return the bound arguments."
    f.custom = 1
    assert f.__dict__["custom"] == 1
    assert inspect.isroutine(f) and callable(f)


def test_signatures_through_methods():
    t = k.Thing()
    assert str(inspect.signature(k.Thing.f)) == "(self, a, b: 'int' = 1, c: 'float' = 0.5, d: 'str' = None)"
    assert str(inspect.signature(t.f)) == "(a, b: 'int' = 1, c: 'float' = 0.5, d: 'str' = None)"
    assert str(inspect.signature(k.Thing)) == "(name: 'str' = 'thing', size: 'int' = 1)"
    assert str(inspect.signature(k.Thing.make)) == "(name: 'str')"
    assert str(inspect.signature(k.Thing.twice)) == "(x: 'int')"
    assert str(inspect.signature(k.Sub)) == "(name: 'str' = 'sub', *args, **kwargs)"
    assert str(inspect.signature(k.star)) == "(a, *args, k=3, **kwargs)"


def test_wrapped_signature_is_followed():
    def outer(x, y=2):
        pass

    # A kit function with __wrapped__ reports the wrapped signature, as a Python wrapper does.
    k.as_text.__wrapped__ = outer
    try:
        assert str(inspect.signature(k.as_text)) == "(x, y=2)"
    finally:
        del k.as_text.__wrapped__
    assert str(inspect.signature(k.as_text)) == "(x) -> 'str'"


# --- classes -----------------------------------------------------------------------------------------

def test_method_call_matches_declaration():
    t = k.Thing()
    assert t.f(1, c=1) == (1, 1, 1.0, None)
    with pytest.raises(TypeError, match=r"^Argument 'b' has incorrect type \(expected int, got bool\)$"):
        t.f(1, b=True)
    assert t.f(1, d=None) == (1, 1, 0.5, None)


def test_class_members():
    t = k.Thing("a", 3)
    assert t.name == "a" and t._Thing__name == "a" and vars(t) == {"_Thing__name": "a", "size": 3}
    with pytest.raises(AttributeError):
        t.name = "b"
    t.double = 10
    assert (t.size, t.double) == (5, 10)
    assert k.Thing.make("m").name == "m" and k.Thing.twice(4) == 8 and t.twice(3) == 6
    assert k.Thing.registry is k.Sub.registry and "registry" not in vars(t)
    assert k.Thing.__doc__ == "A thing." and k.Thing.__bases__ == (object,)
    assert k.Thing.__module__ == "veltora_tests.kitmod" and k.Thing.__qualname__ == "Thing"
    assert k.mangle("Feature", "__name") == "_Feature__name"
    assert k.mangle("_Q", "__x__") == "__x__" and k.mangle("Q", "_x") == "_x"


def test_super_and_python_subclasses():
    s = k.Sub("s", 7)
    assert (s.size, s.extra, s.label(), s.describe()) == (7, 1, "sub-s", "sub-s:7")
    assert isinstance(s, k.Thing)

    class Py(k.Sub):
        def label(self):
            return "py"

    assert Py("p").describe() == "py:1"  # C++ describe() dispatches to the Python override


def test_exception_class():
    assert issubclass(k.Oops, ValueError)
    with pytest.raises(k.Oops):
        raise k.Oops("x")


def test_sklearn_estimator_base():
    from sklearn.base import clone, is_regressor

    e = k.Est(alpha=0.5)
    assert e.get_params() == {"alpha": 0.5, "depth": 3}
    c = clone(e)
    assert c is not e and c.get_params() == e.get_params()
    assert repr(e) == "Est(alpha=0.5)" and repr(k.Est(alpha=2)) == "Est(alpha=2.0)"
    assert clone(k.Est(alpha=2)).alpha == 2.0
    assert is_regressor(e)
    assert e.fit([[1], [2]], [1, 3]).predict([[0]]).tolist() == [2.0]
    e.set_params(depth=5)
    assert e.depth == 5


def test_module_globals_are_read_at_call_time(monkeypatch):
    assert k.lookup("REPLACEABLE") == "original"
    monkeypatch.setattr(k, "REPLACEABLE", "replaced")
    assert k.lookup("REPLACEABLE") == "replaced"
    assert k.lookup("len") is len
    with pytest.raises(NameError, match="name 'nowhere' is not defined"):
        k.lookup("nowhere")


# --- pickling and collection -------------------------------------------------------------------------

def test_pickling_by_reference():
    t = k.Thing("a", 2)
    for proto in range(2, pickle.HIGHEST_PROTOCOL + 1):
        assert pickle.loads(pickle.dumps(k.echo, proto)) is k.echo
        assert pickle.loads(pickle.dumps(k.Thing.f, proto)) is k.Thing.f
        u = pickle.loads(pickle.dumps(t, proto))
        assert (type(u), vars(u)) == (k.Thing, vars(t))
        assert pickle.loads(pickle.dumps(t.f, proto))(5) == (5, 1, 0.5, None)
    import copy
    assert copy.deepcopy(k.echo) is k.echo


def test_joblib_with_processes():
    from joblib import Parallel, delayed

    est = k.Est().fit([[0], [1]], [2, 4])
    out = Parallel(n_jobs=2)(delayed(f)(x) for f, x in [(k.Thing.twice, 2), (k.echo, 1), (est.predict, [[0]])])
    assert out[0] == 4 and out[1] == (1, 1, 0.5, None) and out[2].tolist() == [3.0]
    things = Parallel(n_jobs=2)(delayed(k.Thing.make)(n) for n in ["a", "b"])
    assert [t.name for t in things] == ["a", "b"]


def test_cycles_through_instances_are_collected():
    a = k.Thing()
    a.me = a
    a.method = a.f
    ref = weakref.ref(a)
    del a
    gc.collect()
    assert ref() is None


def test_functions_are_not_leaked():
    import tracemalloc

    t = k.Thing()
    for _ in range(1000):
        t.f(1, b=2, c=3.0, d="x")
    tracemalloc.start()
    before = tracemalloc.get_traced_memory()[0]
    for _ in range(20000):
        t.f(1, b=2, c=3, d="x")
        k.star(1, 2, z=3)
    after = tracemalloc.get_traced_memory()[0]
    tracemalloc.stop()
    assert after - before < 20000


# ---- readers of a caller's value -------------------------------------------------------------------------------
GOOD = dict(i=1, f=0.5, s="x", b=True)


@pytest.mark.parametrize("arg, value, error", [
    ("i", 10**30, ValueError), ("i", 1.5, TypeError), ("i", None, TypeError), ("i", True, TypeError),
    ("f", 1j, TypeError), ("f", "1", TypeError), ("f", None, TypeError), ("f", 10**400, OverflowError),
    ("s", "\udcff", ValueError), ("s", b"x", TypeError), ("s", None, TypeError),
    ("b", None, TypeError), ("b", np.array([True, False]), TypeError),
])
def test_typed_body_parameters_name_the_argument(arg, value, error):
    with pytest.raises(error, match=f"'{arg}'") as e:
        k.readers(**dict(GOOD, **{arg: value}))
    assert "C++ type" not in str(e.value) and "Unable to cast" not in str(e.value)


def test_typed_body_parameters_convert_what_python_would():
    assert k.readers(np.int64(3), np.float32(0.5), "é", np.bool_(False)) == (3, 0.5, "é", False)
    with pytest.raises(ValueError, match="'n' must be between 1 and 100, got 0"):
        k.bounded(0)


# ---- endless and huge inputs ----------------------------------------------------------------------------------
@pytest.mark.parametrize("fn", ["items", "walk"])
def test_sized_inputs_are_measured_first(fn):
    with pytest.raises(OverflowError, match="'values'"):
        getattr(k, fn)(range(10**30))
    with pytest.raises(TypeError, match="'values' must be iterable, not int"):
        getattr(k, fn)(3)
    assert k.items((1, 2)) == [1, 2] and k.walk(iter([1, 2, 3])) == 3


ENDLESS = """
import itertools, signal, sys, time
from veltora_tests import kitmod as k
signal.setitimer(signal.ITIMER_REAL, 0.5)
signal.signal(signal.SIGALRM, signal.default_int_handler)  # the alarm is a Ctrl-C
start = time.monotonic()
try:
    getattr(k, sys.argv[1])(itertools.count())
except KeyboardInterrupt:
    print(round(time.monotonic() - start, 1))
"""


@pytest.mark.parametrize("fn", ["items", "walk", "contains"])
def test_endless_inputs_stop_on_ctrl_c(fn):
    out = subprocess.run([sys.executable, "-c", ENDLESS, fn], capture_output=True, text=True, timeout=60)
    assert out.returncode == 0, out.stderr
    assert float(out.stdout) < 5


def test_a_limit_refuses_longer_and_endless_inputs():
    assert k.few([1, 2, 3]) == [1, 2, 3] and k.few(iter("abc")) == ["a", "b", "c"] and k.few({1: 2}) == [1]
    for values in ([1, 2, 3, 4], range(4), iter(range(4)), itertools.count()):
        with pytest.raises(ValueError, match="Argument 'values' has more than 3 items"):
            k.few(values)
    with pytest.raises(OverflowError, match="'values'"):
        k.few(range(10**30))


class Fuse:
    """Raises `error` when read as a number or for its attribute `x`."""

    def __init__(self, error):
        self.error = error

    def __float__(self):
        raise self.error()

    @property
    def x(self):
        raise self.error()


@pytest.mark.parametrize("error", [ValueError, TypeError, AttributeError, RecursionError])
def test_an_ordinary_error_takes_the_fallback(error):
    assert k.number_or_text(Fuse(error)) == "text" and k.number_or_none(Fuse(error)) is None
    assert k.has(Fuse(error), "x") is False


@pytest.mark.parametrize("error", [KeyboardInterrupt, SystemExit, MemoryError, GeneratorExit])
def test_a_fatal_error_passes_the_fallback(error):
    for read in (k.number_or_text, k.number_or_none, lambda v: k.has(v, "x")):
        with pytest.raises(error):
            read(Fuse(error))


class Raises:
    def __eq__(self, other):
        raise ValueError("no comparing")


@pytest.mark.parametrize("container, item, found", [
    (iter([1, 2, 3]), 2, True),
    ((v for v in "abc"), "d", False),
    (iter([np.float64(1.0)]), 1, True),  # compared as Python compares: item == value
    ([1, 2], 2, True),
    ({"a": 1}, "a", True),
    (range(10**30), 10**29, True),  # a container's own test, not a walk
])
def test_contains_answers_as_python_does(container, item, found):
    assert k.contains(container, item) is found


def test_contains_raises_what_python_raises():
    with pytest.raises(TypeError, match="argument of type 'int' is not iterable"):
        k.contains(3, 1)
    with pytest.raises(ValueError, match="no comparing"):
        k.contains(iter([Raises()]), 1)
