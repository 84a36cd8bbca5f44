// The "Python face" kit: C++ callables that look and bind like Python functions, and Python classes
// made by type(name, bases, namespace) whose methods are such callables.
//
// A module reads as declarations followed by C++ bodies:
//
//   KIT_MODULE(traitledger, m) {
//       kit::Class C("Feature", kit::bases(), "Per-feature record.");
//       C.def("__init__", "(self, id: int, name: str, type: str, active=True)",
//             [](py::handle self, py::handle id, py::handle name, py::handle type, py::handle active) {...});
//       C.property("name", [](py::handle self) { return kit::attr(self, "_Feature__name"); });
//       C.finish();
//   }
//
// The parameter text is ordinary Python syntax. It is compiled once, at definition, into a shadow Python
// function in the module's namespace: its defaults are evaluated once and shared by every call, its
// annotations stay as the texts given, and inspect.signature reports exactly what was written.
//
// Declared types enforced on entry (annotation text, exact): `float` is converted first (any real number;
// None only where the default is None); then, in parameter order, `str`, `int`, `list`, `tuple`, `dict`
// must be exactly that type (None only where the default is None). `Optional[X]` of these is checked the
// same way and also admits None. Other annotations (unions, bool, classes) are not checked.
// A return annotation of `str`, `list`, `tuple` or `dict` checks the result ("Expected unicode, got int").
#ifndef VELTORA_KIT_KIT_HPP
#define VELTORA_KIT_KIT_HPP

// Only pybind11's object and cast layer: the full pybind11.h (binding machinery the kit does not use) doubles
// the compile time of every module. A module that needs numpy arrays includes <pybind11/numpy.h> itself.
#include <pybind11/cast.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

namespace kit {
namespace py = pybind11;

// ----------------------------------------------------------------------------------------------------
// Bodies
//
// A body receives one argument per declared parameter, in declaration order (*args as a tuple, **kwargs
// as a dict). Each may be declared py::handle (borrowed, cheapest), py::object or a subclass
// (py::tuple, py::dict, ...; no check is made), or any type pybind11 can cast to (double, long, bool,
// std::string). A body returning void returns None. Alternatively a body takes a single `kit::Args`.
struct Args {
    PyObject *const *slots;
    Py_ssize_t n;
    py::handle operator[](Py_ssize_t i) const { return slots[i]; }
    Py_ssize_t size() const { return n; }
};

using Body = std::function<PyObject *(PyObject *const *, Py_ssize_t)>;

namespace detail {
template <class T> struct fn_traits : fn_traits<decltype(&std::decay_t<T>::operator())> {};
template <class C, class R, class... A> struct fn_traits<R (C::*)(A...) const> {
    using ret = R;
    using args = std::tuple<A...>;
    static constexpr size_t arity = sizeof...(A);
};
template <class C, class R, class... A> struct fn_traits<R (C::*)(A...)> : fn_traits<R (C::*)(A...) const> {};
template <class R, class... A> struct fn_traits<R (*)(A...)> {
    using ret = R;
    using args = std::tuple<A...>;
    static constexpr size_t arity = sizeof...(A);
};
template <class R, class... A> struct fn_traits<R(A...)> : fn_traits<R (*)(A...)> {};

// The name of parameter `i` of the kit function whose body is being entered (for the readers' messages).
const char *slot_name(size_t i);
// A C++-typed body parameter goes through the readers below, never through pybind11's bare cast, so a
// caller's wrong value is an error naming the parameter.
template <class D> D read_slot(py::handle v, size_t i);

template <class T, size_t I> inline decltype(auto) arg_cast(PyObject *p) {
    using D = std::decay_t<T>;
    if constexpr (std::is_same_v<D, py::handle>) {
        return py::handle(p);
    } else if constexpr (std::is_base_of_v<py::object, D>) {
        return py::reinterpret_borrow<D>(p);
    } else {
        return read_slot<D>(py::handle(p), I);
    }
}

template <class R> inline PyObject *to_result(R &&r) {
    using D = std::decay_t<R>;
    if constexpr (std::is_base_of_v<py::handle, D> && !std::is_base_of_v<py::object, D>) {
        return py::reinterpret_borrow<py::object>(r).release().ptr();  // a returned handle is borrowed
    } else if constexpr (std::is_base_of_v<py::object, D>) {
        py::object o = std::forward<R>(r);
        return o.release().ptr();
    } else {
        return py::cast(std::forward<R>(r)).release().ptr();
    }
}

template <class F, size_t... I> PyObject *invoke(F &f, PyObject *const *a, std::index_sequence<I...>) {
    using T = fn_traits<F>;
    if constexpr (std::is_void_v<typename T::ret>) {
        f(arg_cast<std::tuple_element_t<I, typename T::args>, I>(a[I])...);
        Py_RETURN_NONE;
    } else {
        return to_result(f(arg_cast<std::tuple_element_t<I, typename T::args>, I>(a[I])...));
    }
}

// Does the body take a single kit::Args? (Safe for bodies of no parameters.)
template <class Tuple> struct takes_args : std::false_type {};
template <class A> struct takes_args<std::tuple<A>> : std::is_same<std::decay_t<A>, Args> {};

template <class F> std::pair<Body, int> make_body(F &&f) {
    using T = fn_traits<F>;
    if constexpr (takes_args<typename T::args>::value) {
        // Args bodies accept any number of slots; -1 tells the kit not to check the count.
        return {Body([f = std::forward<F>(f)](PyObject *const *a, Py_ssize_t n) mutable -> PyObject * {
                    using R = typename T::ret;
                    if constexpr (std::is_void_v<R>) {
                        f(Args{a, n});
                        Py_RETURN_NONE;
                    } else {
                        return to_result(f(Args{a, n}));
                    }
                }),
                -1};
    } else {
        return {Body([f = std::forward<F>(f)](PyObject *const *a, Py_ssize_t) mutable -> PyObject * {
                    return invoke(f, a, std::make_index_sequence<T::arity>{});
                }),
                static_cast<int>(T::arity)};
    }
}

// The module being initialised and its namespace (one per extension module: the kit is linked
// statically with hidden visibility, so each module has its own copy of these).
PyObject *module_ptr();
PyObject *module_dict();
void begin_module(py::object &m);
PyObject *module_init(const char *name, void (*body)(py::object &));

py::object make_function(const char *name, const std::string &qualname, const char *sig, Body body, int arity,
                         const std::string &doc);
}  // namespace detail

// ----------------------------------------------------------------------------------------------------
// Functions

// A kit function named `name` with parameter text `sig` ("(a, b: int = 1, *args, c=None, **kw) -> str").
template <class F>
py::object function(const char *name, const char *sig, F &&body, const std::string &doc = std::string(),
                    const std::string &qualname = std::string()) {
    auto b = detail::make_body(std::forward<F>(body));
    return detail::make_function(name, qualname.empty() ? std::string(name) : qualname, sig, std::move(b.first),
                                 b.second, doc);
}

// Define a module-level function on the module being initialised.
template <class F>
py::object def(const char *name, const char *sig, F &&body, const std::string &doc = std::string()) {
    py::object f = function(name, sig, std::forward<F>(body), doc);
    PyDict_SetItemString(detail::module_dict(), name, f.ptr());
    return f;
}

// Is `o` a kit function (of any module)?
bool is_function(py::handle o);

// ----------------------------------------------------------------------------------------------------
// Classes

// A reference to a class that exists once `Class::finish` has run. Bodies capture it by value to reach their
// defining class (for super()). It keeps the class alive even when the module attribute is rebound or deleted.
class ClassRef {
  public:
    ClassRef() : cell_(std::make_shared<PyObject *>(nullptr)) {}
    py::handle get() const;
    operator py::handle() const { return get(); }
    void set(PyObject *cls) const { *cell_ = cls; }

  private:
    std::shared_ptr<PyObject *> cell_;
};

class Class {
  public:
    // A class of the module being initialised. `bases` may hold Python classes (sklearn, other modules'
    // kit classes, Exception); an empty tuple means object.
    Class(const char *name, py::tuple bases = py::tuple(), const std::string &doc = std::string());

    template <class F> Class &def(const char *name, const char *sig, F &&body, const std::string &doc = std::string()) {
        return put(name, function(name, sig, std::forward<F>(body), doc, qual(name)));
    }
    template <class F>
    Class &classmethod(const char *name, const char *sig, F &&body, const std::string &doc = std::string()) {
        return put(name, wrap("classmethod", function(name, sig, std::forward<F>(body), doc, qual(name))));
    }
    template <class F>
    Class &staticmethod(const char *name, const char *sig, F &&body, const std::string &doc = std::string()) {
        return put(name, wrap("staticmethod", function(name, sig, std::forward<F>(body), doc, qual(name))));
    }
    // Read-only property: getter(self). Assigning to it raises AttributeError.
    template <class G> Class &property(const char *name, G &&getter, const std::string &doc = std::string()) {
        return put(name, make_property(function(name, "(self)", std::forward<G>(getter), doc, qual(name)),
                                       py::none(), doc));
    }
    // Read-write property: getter(self), setter(self, value).
    template <class G, class S, class = std::enable_if_t<!std::is_convertible_v<S, std::string>>>
    Class &property(const char *name, G &&getter, S &&setter, const std::string &doc = std::string()) {
        return put(name, make_property(function(name, "(self)", std::forward<G>(getter), doc, qual(name)),
                                       function(name, "(self, value)", std::forward<S>(setter), "", qual(name)),
                                       doc));
    }
    // A class attribute (shared by instances and subclasses).
    Class &attr(const char *name, py::object value) { return put(name, std::move(value)); }

    // Create the class with type(name, bases, namespace), publish it on the module, fill ref().
    py::object finish();
    const ClassRef &ref() const { return ref_; }
    const std::string &name() const { return name_; }

  private:
    std::string qual(const char *member) const { return name_ + "." + member; }
    Class &put(const char *name, py::object value);
    static py::object wrap(const char *builtin, py::object f);
    static py::object make_property(py::object fget, py::object fset, const std::string &doc);

    std::string name_;
    py::tuple bases_;
    py::dict ns_;
    ClassRef ref_;
};

inline py::tuple bases() { return py::tuple(); }
template <class... T> py::tuple bases(T &&...b) { return py::make_tuple(std::forward<T>(b)...); }

// super(cls, self): the next class after `cls` in type(self)'s MRO.
py::object super(py::handle cls, py::handle self);

// Python's private-name mangling: mangle("Feature", "__name") == "_Feature__name".
std::string mangle(const std::string &class_name, const std::string &attr);

// ----------------------------------------------------------------------------------------------------
// Small helpers

// Attribute access with interned names (literals are interned once, by address).
PyObject *intern(const char *s);
py::object attr(py::handle o, const char *name);
void set_attr(py::handle o, const char *name, py::handle value);
bool has_attr(py::handle o, const char *name);
// getattr(o, name, fallback): the fallback on a failed lookup, but Ctrl-C, an exit or a failed allocation go on
// (pybind11's py::getattr with a default and py::hasattr swallow those too).
py::object attr_or(py::handle o, const char *name, py::handle fallback);

// A name from the current module's globals (then builtins), looked up at call time so it can be replaced.
py::object g(const char *name);

// Import on first use (cheap afterwards: sys.modules lookup).
py::object import(const char *module);
py::object import_attr(const char *module, const char *name);

// Raise a Python exception of class `exc` with `msg` (never returns).
[[noreturn]] void raise(py::handle exc, const std::string &msg);
[[noreturn]] void raise(PyObject *exc, const std::string &msg);

// The fixed declared-type error and check.
[[noreturn]] void raise_arg_type(const char *arg, const char *expected, py::handle got);
void check_exact(py::handle v, PyTypeObject *t, const char *arg, bool none_ok = false);

// Python's `a == b`, `bool(o)`, `item in container` and `str(o)`, raising what Python raises.
bool eq(py::handle a, py::handle b);
bool truth(py::handle o);
bool contains(py::handle container, py::handle item);
std::string text(py::handle o);

// An integer argument (any object with __index__, bool excluded) as int64: TypeError naming `arg` for
// another type, ValueError naming it when the value does not fit.
int64_t int_arg(py::handle v, const char *arg);

// Readers of a caller's value. Each raises TypeError, ValueError or OverflowError naming `arg`, never
// pybind11's nameless cast error; use them (or int_arg) for every conversion of a value a caller handed in.
// float_arg: any real number (float(v); bool and text fail). str_arg: exactly a str, as UTF-8 (a lone
// surrogate is a ValueError). bool_arg: True/False or a numpy bool, else TypeError.
double float_arg(py::handle v, const char *arg);
std::string str_arg(py::handle v, const char *arg);
bool bool_arg(py::handle v, const char *arg);
// An integer argument within [lo, hi]: int_arg, then a ValueError naming `arg` and the bounds.
int64_t int_arg(py::handle v, const char *arg, int64_t lo, int64_t hi);

// The items of a caller's iterable, for a native loop. A sized input is measured first (len(range(10**30))
// raises OverflowError at once, naming `arg`); the items are then read with a signal check every few
// thousand, so Ctrl-C on an endless input (itertools.count()) raises KeyboardInterrupt instead of running
// until memory runs out. A non-iterable is a TypeError naming `arg`. With `limit`, an input of more items (an
// endless one) is a ValueError naming `arg`, at once when it is sized, else once the limit is passed.
py::list items(py::handle iterable, const char *arg, size_t limit = SIZE_MAX);
// The same walk without the copy: `for (py::handle v : kit::iterate(obj, "arg"))`.
class iterate {
  public:
    iterate(py::handle iterable, const char *arg);
    class iterator {
      public:
        iterator() = default;
        iterator(py::object it) : it_(std::move(it)) { advance(); }
        py::handle operator*() const { return value_; }
        iterator &operator++() {
            advance();
            return *this;
        }
        bool operator!=(const iterator &o) const { return value_.ptr() != o.value_.ptr(); }

      private:
        void advance();
        py::object it_, value_;
        size_t count_ = 0;
    };
    iterator begin() { return iterator(std::move(it_)); }
    iterator end() { return iterator(); }

  private:
    py::object it_;
};

// Check for a pending signal (Ctrl-C) from a long native loop that holds the GIL: raises what the handler
// raised (KeyboardInterrupt).
void check_signals();

// A fallback taken on a Python error ("not numbers: keep them as text", "no such attribute: None") must never take
// Ctrl-C, an exit or a failed allocation for that error. fatal(e): KeyboardInterrupt, SystemExit, MemoryError, and
// anything else that is no Exception (GeneratorExit, a task's cancellation). In the catch block of a fallback:
//     catch (py::error_already_set &e) { kit::rethrow_if_fatal(e); ...fallback... }
// and after a failed CPython call whose error means "fall back": kit::clear_unless_fatal() (raises a fatal
// pending error, clears any other).
bool fatal(const py::error_already_set &e);
inline void rethrow_if_fatal(const py::error_already_set &e) {
    if (fatal(e)) throw;  // called in the catch block: rethrows the exception being handled
}
void clear_unless_fatal();

// New dict / list holding the items of `o` (pybind11's py::dict(o) and py::list(o) return `o` itself
// when it already is one, which aliases instead of copying).
inline py::dict dict_copy(py::handle o) {
    PyObject *r = PyObject_CallOneArg((PyObject *)&PyDict_Type, o.ptr());
    if (!r) throw py::error_already_set();
    return py::reinterpret_steal<py::dict>(r);
}
inline py::list list_copy(py::handle o) {
    PyObject *r = PySequence_List(o.ptr());
    if (!r) throw py::error_already_set();
    return py::reinterpret_steal<py::list>(r);
}

// A name that becomes a file name or a stored key must be plain: 1 to 200 characters, not blank, no path
// separator, no "..", no control character and no quote. Raises ValueError("<what> '<name>' ...") otherwise.
void check_plain_name(py::handle name, const char *what);

// numpy and pandas, imported on first use.
inline py::object np() { return import("numpy"); }
inline py::object pd() { return import("pandas"); }

// `__doc__` of an object as text ("" for None or missing).
std::string doc_of(py::handle o);

// One level of a recursive walk over user data: past the interpreter's recursion limit it raises
// RecursionError (as the same walk written in Python would) instead of overflowing the C stack. A user may
// raise that limit far beyond what the C stack holds, so C levels are also capped on their own.
class recursion_guard {
  public:
    static constexpr int kMaxCDepth = 8000;
    explicit recursion_guard(const char *where) {
        if (depth() >= kMaxCDepth) {
            PyErr_Format(PyExc_RecursionError, "maximum recursion depth exceeded%s", where);
            throw py::error_already_set();
        }
        if (Py_EnterRecursiveCall(where)) throw py::error_already_set();
        ++depth();
    }
    ~recursion_guard() {
        --depth();
        Py_LeaveRecursiveCall();
    }
    recursion_guard(const recursion_guard &) = delete;
    recursion_guard &operator=(const recursion_guard &) = delete;

  private:
    static int &depth() {
        static thread_local int d = 0;
        return d;
    }
};

// Release the GIL for the lifetime of the object (around kernels that touch no Python object).
class nogil {
  public:
    nogil() : state_(PyEval_SaveThread()) {}
    ~nogil() { PyEval_RestoreThread(state_); }
    nogil(const nogil &) = delete;
    nogil &operator=(const nogil &) = delete;

  private:
    PyThreadState *state_;
};

}  // namespace kit

// Module entry: KIT_MODULE(traitledger, m) { ...declarations... }; `m` is the module object.
// The entry point and its error handling live in the kit library (compiled once), not in every module.
#define KIT_MODULE(name, m)                                                                                   \
    static void kit_module_body_##name(::pybind11::object &);                                                 \
    extern "C" __attribute__((visibility("default"))) PyObject *PyInit_##name() {                            \
        return ::kit::detail::module_init(#name, &kit_module_body_##name);                                    \
    }                                                                                                         \
    static void kit_module_body_##name(::pybind11::object &m)

#endif  // VELTORA_KIT_KIT_HPP
