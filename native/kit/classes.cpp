// Classes made by type(name, bases, namespace), and the small helpers every module uses.
#include <pybind11/pybind11.h>

#include "kit.hpp"

#include <cstring>
#include <unordered_map>

namespace kit {

// Builds Python classes at run time and wraps the C API calls that the other code here leans on. A
// Class gathers its namespace through the constructor and put(), then finish() creates the type,
// publishes it in the module dictionary and fills the reference that get() reads, so get() throws
// until finish() has run. The helpers turn a failed C API call into a C++ exception. Attribute
// access shares one cache of interned names, argument readers name the offending argument, and
// long walks over iterables poll for signals so that Ctrl-C still works.
py::handle ClassRef::get() const {
    if (!*cell_) throw std::logic_error("kit: class used before Class::finish()");
    return *cell_;
}

// Takes `__module__` from the module dictionary's own `__name__`, because type() called from C++
// has no Python frame of this module to infer it from. An empty doc is stored as None, as for a
// Python class without a docstring.
Class::Class(const char *name, py::tuple bases, const std::string &doc) : name_(name), bases_(std::move(bases)) {
    PyObject *md = detail::module_dict();
    ns_["__module__"] = py::reinterpret_borrow<py::object>(PyDict_GetItemString(md, "__name__"));
    ns_["__qualname__"] = py::str(name_);
    ns_["__doc__"] = doc.empty() ? py::object(py::none()) : py::object(py::str(doc));
}

// A second put() under the same name replaces the first, the dunder entries set by the constructor
// included. Returns the object itself so that calls can be chained before finish().
Class &Class::put(const char *name, py::object value) {
    ns_[py::str(name)] = std::move(value);
    return *this;
}

// The builtin is looked up by name and called on f, so "staticmethod" or "classmethod" gives the
// same descriptor as the Python decorator.
py::object Class::wrap(const char *builtin, py::object f) {
    return py::reinterpret_borrow<py::object>(PyEval_GetBuiltins())[builtin](f);
}

// The deleter is None, so deleting the attribute raises AttributeError. With an empty doc,
// property() falls back on the getter's own docstring.
py::object Class::make_property(py::object fget, py::object fset, const std::string &doc) {
    py::object property = py::reinterpret_borrow<py::object>((PyObject *)&PyProperty_Type);
    return property(fget, fset, py::none(), doc.empty() ? py::object(py::none()) : py::object(py::str(doc)));
}

py::object Class::finish() {
    // The namespace is complete before type() runs: metaclasses and __init_subclass__ hooks (scikit-learn's
    // among them) inspect the methods when the class is created.
    py::object type = py::reinterpret_borrow<py::object>((PyObject *)&PyType_Type);
    py::object cls = bases_.empty() ? type(py::str(name_), py::tuple(), ns_) : type(py::str(name_), bases_, ns_);
    PyDict_SetItemString(detail::module_dict(), name_.c_str(), cls.ptr());
    // The reference keeps the class alive for good: bodies use it after a user has rebound or deleted the
    // module attribute, and an extension module is never unloaded.
    ref_.set(cls.inc_ref().ptr());
    return cls;
}

// The two-argument form is needed: super() without arguments reads the class and self from the
// calling Python frame, which a C++ body does not have.
py::object super(py::handle cls, py::handle self) {
    return py::reinterpret_borrow<py::object>((PyObject *)&PySuper_Type)(cls, self);
}

// Reproduces Python's private-name rule for names looked up from C++: class "_Tree" with "__fit"
// gives "_Tree__fit", while "__init__" and "_fit" come back unchanged.
std::string mangle(const std::string &class_name, const std::string &attr) {
    // Only "__x" names that do not end in "__" are mangled; the class name loses its leading underscores.
    if (attr.size() < 3 || attr.compare(0, 2, "__") != 0) return attr;
    if (attr.size() >= 4 && attr.compare(attr.size() - 2, 2, "__") == 0) return attr;
    size_t i = class_name.find_first_not_of('_');
    // A class name made only of underscores leaves nothing to prefix with, and Python does not
    // mangle in that case either.
    if (i == std::string::npos) return attr;
    return "_" + class_name.substr(i) + attr;
}

// The result is borrowed from the cache, so callers must not decref it. Use it at once: a later
// call with the same address and other text drops the cache's reference to it.
PyObject *intern(const char *s) {
    // Keyed by address (a literal keeps one address), checked by content: a caller may pass a buffer
    // whose address is later reused for other text.
    static std::unordered_map<const char *, PyObject *> cache;
    auto it = cache.find(s);
    if (it != cache.end()) {
        const char *text = PyUnicode_AsUTF8(it->second);
        if (text && std::strcmp(text, s) == 0) return it->second;
    }
    PyObject *o = PyUnicode_InternFromString(s);
    if (!o) throw py::error_already_set();
    if (it != cache.end()) {
        // Same address, new text: the entry is swapped in place, after the new string exists, so a
        // failed creation leaves the old entry intact.
        Py_DECREF(it->second);
        it->second = o;
    } else {
        cache.emplace(s, o);
    }
    return o;
}

py::object attr(py::handle o, const char *name) {
    PyObject *r = PyObject_GetAttr(o.ptr(), intern(name));
    if (!r) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(r);
}

void set_attr(py::handle o, const char *name, py::handle value) {
    if (PyObject_SetAttr(o.ptr(), intern(name), value.ptr()) < 0) throw py::error_already_set();
}

// Wider than Python's hasattr, which turns only AttributeError into False: here a property that
// raises ValueError also counts as absent.
bool has_attr(py::handle o, const char *name) {
    PyObject *v = PyObject_GetAttr(o.ptr(), intern(name));
    if (v) {
        Py_DECREF(v);
        return true;
    }
    clear_unless_fatal();  // a lookup that fails says "no", but not for Ctrl-C or a failed allocation
    return false;
}

// The fallback covers a failed lookup only; an attribute that exists and holds None is returned as
// None.
py::object attr_or(py::handle o, const char *name, py::handle fallback) {
    PyObject *v = PyObject_GetAttr(o.ptr(), intern(name));
    if (v) return py::reinterpret_steal<py::object>(v);
    clear_unless_fatal();
    return py::reinterpret_borrow<py::object>(fallback);
}

// Resolves a global name as a Python function body would, module dictionary first and builtins
// second, at each call, so a rebound module attribute takes effect the next time.
py::object g(const char *name) {
    PyObject *key = intern(name);
    PyObject *v = PyDict_GetItemWithError(detail::module_dict(), key);
    // A null result without a pending error means "not there"; with one, the lookup itself failed.
    // Builtins are tried only in the first case, and the NameError below must not overwrite a real
    // error.
    if (!v && !PyErr_Occurred()) v = PyDict_GetItemWithError(PyEval_GetBuiltins(), key);
    if (!v) {
        if (!PyErr_Occurred()) PyErr_Format(PyExc_NameError, "name '%s' is not defined", name);
        throw py::error_already_set();
    }
    return py::reinterpret_borrow<py::object>(v);
}

// For a dotted name this gives the innermost module, "a.b" yielding b, unlike the `__import__`
// builtin, which yields a.
py::object import(const char *module) {
    PyObject *r = PyImport_ImportModule(module);
    if (!r) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(r);
}

py::object import_attr(const char *module, const char *name) { return attr(import(module), name); }

// The Python error has to be set first, since error_already_set captures whatever is pending when
// it is constructed.
void raise(py::handle exc, const std::string &msg) {
    PyErr_SetString(exc.ptr(), msg.c_str());
    throw py::error_already_set();
}
void raise(PyObject *exc, const std::string &msg) { raise(py::handle(exc), msg); }

void raise_arg_type(const char *arg, const char *expected, py::handle got) {
    PyErr_Format(PyExc_TypeError, "Argument '%.200s' has incorrect type (expected %.200s, got %.200s)", arg,
                 expected, Py_TYPE(got.ptr())->tp_name);
    throw py::error_already_set();
}

// Compares the type by identity, so subclasses are refused: a bool does not pass for int.
void check_exact(py::handle v, PyTypeObject *t, const char *arg, bool none_ok) {
    if (Py_TYPE(v.ptr()) == t || (none_ok && v.is_none())) return;
    raise_arg_type(arg, t->tp_name, v);
}

// Identical objects count as equal without `__eq__` being called, so a NaN object equals itself
// here. A comparison whose result has no truth value, such as that of two longer arrays, throws.
bool eq(py::handle a, py::handle b) {
    int r = PyObject_RichCompareBool(a.ptr(), b.ptr(), Py_EQ);
    if (r < 0) throw py::error_already_set();
    return r == 1;
}

bool truth(py::handle o) {
    int r = PyObject_IsTrue(o.ptr());
    if (r < 0) throw py::error_already_set();
    return r == 1;
}

bool contains(py::handle container, py::handle item) {
    PySequenceMethods *sq = Py_TYPE(container.ptr())->tp_as_sequence;
    // No iterator is made when the type has its own membership test, which leaves `it` null with
    // no error pending. It is also null, with an error pending, when the object cannot be
    // iterated.
    PyObject *it = sq && sq->sq_contains ? nullptr : PyObject_GetIter(container.ptr());
    if (!it) {
        // A container with its own test (list, dict, set, a class with __contains__), or none at all, whose
        // TypeError is Python's own.
        clear_unless_fatal();
        int r = PySequence_Contains(container.ptr(), item.ptr());
        if (r < 0) throw py::error_already_set();
        return r == 1;
    }
    // An iterator (itertools.count(), a generator): Python walks it in C without taking a signal, so an endless
    // one would ignore Ctrl-C. Walk it here, as Python compares, checking for a signal every few thousand items.
    py::object owned = py::reinterpret_steal<py::object>(it);
    for (size_t count = 1;; ++count) {
        if (count % 4096 == 0) check_signals();
        PyObject *next = PyIter_Next(it);
        // Null stands for both exhaustion and failure; only the pending error tells them apart.
        if (!next) {
            if (PyErr_Occurred()) throw py::error_already_set();
            return false;
        }
        int r = PyObject_RichCompareBool(next, item.ptr(), Py_EQ);
        // Released before the outcome is examined, so neither the throw nor the return leaks the
        // item.
        Py_DECREF(next);
        if (r < 0) throw py::error_already_set();
        if (r == 1) return true;
    }
}

// The checks form one chain and the first that matches gives the message: "a/../b" is reported for
// its separator, not for "..". A single dot passes, as in "v1.2".
void check_plain_name(py::handle name, const char *what) {
    if (!PyUnicode_Check(name.ptr())) raise_arg_type(what, "str", name);
    const std::string s = str_arg(name, what);
    // Counted in characters rather than UTF-8 bytes, so 200 accented letters are still accepted
    // although they take more than 200 bytes.
    const Py_ssize_t length = PyUnicode_GetLength(name.ptr());
    const char *why = nullptr;
    bool blank = true;
    for (unsigned char c : s) blank = blank && (c == ' ' || c == '\t');
    if (length == 0 || blank) why = "is empty";
    else if (length > 200) why = "is longer than 200 characters";
    else if (s.find('/') != std::string::npos || s.find('\\') != std::string::npos) why = "holds a path separator";
    else if (s.find("..") != std::string::npos) why = "holds '..'";
    else if (s.find_first_of("\"'`") != std::string::npos) why = "holds a quote";
    else
        for (unsigned char c : s)
            if (c < 0x20 || c == 0x7f) why = "holds a control character";
    // The name is shown through repr, which keeps control characters visible as escapes in the
    // message.
    if (why) {
        throw py::value_error(std::string(what) + " " + text(py::repr(name)) + " " + why +
                              ": it cannot serve as a file name or a stored key; use a plain name (no path separator, '..', "
                              "quote or control character).");
    }
}

// Accepts whatever offers `__index__`, numpy integers included, and refuses floats, even 3.0. Bool
// has to be refused by name because it is a subclass of int.
int64_t int_arg(py::handle v, const char *arg) {
    if (PyBool_Check(v.ptr()) || !PyIndex_Check(v.ptr())) raise_arg_type(arg, "int", v);
    py::object i = py::reinterpret_steal<py::object>(PyNumber_Index(v.ptr()));
    if (!i) throw py::error_already_set();
    int overflow = 0;
    // An overflow is reported through the flag with no Python error set, so it is tested first.
    // The value -1 alone proves nothing, as it is also a legal argument.
    const long long r = PyLong_AsLongLongAndOverflow(i.ptr(), &overflow);
    if (overflow) throw py::value_error(std::string("Argument '") + arg + "' is out of range: " + py::str(i).cast<std::string>());
    if (r == -1 && PyErr_Occurred()) throw py::error_already_set();
    return static_cast<int64_t>(r);
}

// Text for messages and pages: str(o) as UTF-8, with a lone surrogate shown escaped rather than failing.
std::string text(py::handle o) {
    py::str t(o);
    Py_ssize_t n = 0;
    // The buffer belongs to t, so it is copied before t goes away.
    if (const char *u = PyUnicode_AsUTF8AndSize(t.ptr(), &n)) return std::string(u, static_cast<size_t>(n));
    PyErr_Clear();
    py::object b = py::reinterpret_steal<py::object>(PyUnicode_AsEncodedString(t.ptr(), "utf-8", "backslashreplace"));
    if (!b) throw py::error_already_set();
    return std::string(PyBytes_AS_STRING(b.ptr()), static_cast<size_t>(PyBytes_GET_SIZE(b.ptr())));
}

// Both bounds are inclusive.
int64_t int_arg(py::handle v, const char *arg, int64_t lo, int64_t hi) {
    const int64_t r = int_arg(v, arg);
    if (r < lo || r > hi)
        throw py::value_error(std::string("Argument '") + arg + "' must be between " + std::to_string(lo) + " and " +
                              std::to_string(hi) + ", got " + std::to_string(r));
    return r;
}

// NaN and infinities pass; a caller that needs a finite number must test for it.
double float_arg(py::handle v, const char *arg) {
    PyObject *p = v.ptr();
    if (PyFloat_CheckExact(p)) return PyFloat_AS_DOUBLE(p);
    // Bool would otherwise slip through, since it converts to 0.0 or 1.0. Strings, bytes and None
    // are turned away here too, before any conversion is tried.
    if (PyBool_Check(p) || PyUnicode_Check(p) || PyBytes_Check(p) || p == Py_None ||
        !(PyFloat_Check(p) || PyIndex_Check(p) || Py_TYPE(p)->tp_as_number && Py_TYPE(p)->tp_as_number->nb_float))
        raise_arg_type(arg, "float", v);
    const double d = PyFloat_AsDouble(p);
    if (d == -1.0 && PyErr_Occurred()) {
        // An integer such as 10**400 passes the type test but fails in conversion; the error is
        // raised again with the argument's name. Errors of other kinds, raised by the object's own
        // `__float__`, go through unchanged.
        if (PyErr_ExceptionMatches(PyExc_OverflowError)) {
            PyErr_Clear();
            PyErr_Format(PyExc_OverflowError, "Argument '%.200s' is too large to be a float", arg);
        } else if (PyErr_ExceptionMatches(PyExc_TypeError)) {
            PyErr_Clear();
            raise_arg_type(arg, "float", v);
        }
        throw py::error_already_set();
    }
    return d;
}

std::string str_arg(py::handle v, const char *arg) {
    if (!PyUnicode_Check(v.ptr())) raise_arg_type(arg, "str", v);
    Py_ssize_t n = 0;
    // Taking the length with the pointer keeps embedded NUL characters, which a plain C string
    // would cut at.
    const char *u = PyUnicode_AsUTF8AndSize(v.ptr(), &n);
    if (!u) {
        PyErr_Clear();
        throw py::value_error(std::string("Argument '") + arg + "' is not valid text: " + text(py::repr(v)) +
                              " holds a lone surrogate");
    }
    return std::string(u, static_cast<size_t>(n));
}

bool bool_arg(py::handle v, const char *arg) {
    PyObject *p = v.ptr();
    if (p == Py_True) return true;
    if (p == Py_False) return false;
    // Matched by type name, so numpy need not be imported here; the scalar's name differs between
    // numpy releases. The integers 0 and 1 are refused.
    if (std::strcmp(Py_TYPE(p)->tp_name, "numpy.bool_") == 0 || std::strcmp(Py_TYPE(p)->tp_name, "numpy.bool") == 0)
        return truth(v);
    raise_arg_type(arg, "bool", v);
}

// Runs the pending Python signal handlers; for Ctrl-C the default one raises KeyboardInterrupt,
// which leaves here as a C++ exception.
void check_signals() {
    if (PyErr_CheckSignals() < 0) throw py::error_already_set();
}

// KeyboardInterrupt and SystemExit do not derive from Exception, which the first test catches.
// MemoryError does, so it is named separately.
bool fatal(const py::error_already_set &e) { return !e.matches(PyExc_Exception) || e.matches(PyExc_MemoryError); }

// Applies the test of fatal() to the pending error. Doing nothing when none is pending matters to
// contains(), which calls it on both of its paths.
void clear_unless_fatal() {
    if (!PyErr_Occurred()) return;
    if (!PyErr_ExceptionMatches(PyExc_Exception) || PyErr_ExceptionMatches(PyExc_MemoryError)) throw py::error_already_set();
    PyErr_Clear();
}

namespace {
constexpr size_t kSignalEvery = 4096;

// Reads the type's slots only, so no Python code runs; a class that defines `__len__` has them
// filled.
bool sized(py::handle v) {
    PyTypeObject *t = Py_TYPE(v.ptr());
    return (t->tp_as_sequence && t->tp_as_sequence->sq_length) || (t->tp_as_mapping && t->tp_as_mapping->mp_length);
}

// A sized input is measured first: a length that does not fit (range(10**30)) fails at once.
void measure(py::handle v, const char *arg) {
    if (!sized(v)) return;
    if (PyObject_Length(v.ptr()) >= 0) return;
    if (PyErr_ExceptionMatches(PyExc_OverflowError)) {
        PyErr_Clear();
        PyErr_Format(PyExc_OverflowError, "Argument '%.200s' has too many items to read", arg);
    }
    throw py::error_already_set();
}

py::object iter_of(py::handle v, const char *arg) {
    measure(v, arg);
    PyObject *it = PyObject_GetIter(v.ptr());
    if (!it) {
        // Only TypeError is reworded; whatever else `__iter__` raises reaches the caller as it is.
        if (PyErr_ExceptionMatches(PyExc_TypeError)) {
            PyErr_Clear();
            PyErr_Format(PyExc_TypeError, "Argument '%.200s' must be iterable, not %.200s", arg, Py_TYPE(v.ptr())->tp_name);
        }
        throw py::error_already_set();
    }
    return py::reinterpret_steal<py::object>(it);
}
}  // namespace

// A length that overflows or an object that is not iterable fails here, before the loop body has
// run once.
iterate::iterate(py::handle iterable, const char *arg) : it_(iter_of(iterable, arg)) {}

void iterate::iterator::advance() {
    if (!it_) {
        value_ = py::object();
        return;
    }
    // Polled before the item is fetched, so on the 4096th step an interrupt is seen without asking
    // the iterable for more.
    if (++count_ % kSignalEvery == 0) check_signals();
    PyObject *next = PyIter_Next(it_.ptr());
    if (!next) {
        if (PyErr_Occurred()) throw py::error_already_set();
        // Dropping the iterator marks the end: further calls take the early branch and do not
        // touch the exhausted iterator again.
        it_ = py::object();
        value_ = py::object();
        return;
    }
    value_ = py::reinterpret_steal<py::object>(next);
}

// Returns a new list of at most `limit` items; exactly `limit` is allowed. With limit 3, a
// generator of five is stopped when its fourth item arrives.
py::list items(py::handle iterable, const char *arg, size_t limit) {
    auto too_many = [&] {
        throw py::value_error("Argument '" + std::string(arg) + "' has more than " + std::to_string(limit) + " items");
    };
    // Lists and tuples are finite and measured already: copy them at once.
    if (PyList_CheckExact(iterable.ptr()) || PyTuple_CheckExact(iterable.ptr())) {
        if (static_cast<size_t>(Py_SIZE(iterable.ptr())) > limit) too_many();
        return list_copy(iterable);
    }
    iterate walk(iterable, arg);  // measures a sized input first
    // A sized input that is too long is refused before anything is copied. With no limit set, the
    // length is not asked for again.
    if (limit != SIZE_MAX && sized(iterable)) {
        const Py_ssize_t n = PyObject_Length(iterable.ptr());
        if (n < 0) throw py::error_already_set();
        if (static_cast<size_t>(n) > limit) too_many();
    }
    py::list out;
    for (py::handle v : walk) {
        // Still needed after the length test: generators have no length, and an object's `__len__`
        // may report fewer items than it yields.
        if (static_cast<size_t>(PyList_GET_SIZE(out.ptr())) >= limit) too_many();
        if (PyList_Append(out.ptr(), v.ptr()) < 0) throw py::error_already_set();
    }
    return out;
}

// A missing docstring and one that is None both give an empty string, which the Class constructor
// turns back into None.
std::string doc_of(py::handle o) {
    PyObject *d = PyObject_GetAttrString(o.ptr(), "__doc__");
    if (!d) {
        clear_unless_fatal();
        return std::string();
    }
    py::object doc = py::reinterpret_steal<py::object>(d);
    if (doc.is_none()) return std::string();
    return doc.cast<std::string>();
}

}  // namespace kit
