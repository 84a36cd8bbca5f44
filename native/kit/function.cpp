// The kit function type: a C++ body behind a Python function's face (name, qualname, module, writable doc,
// defaults, annotations, signature, method binding, pickling by reference) with CPython-style binding.
#include <pybind11/pybind11.h>

#include "kit.hpp"

#include <structmember.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

namespace kit {
namespace {

// The type tests a parameter or return annotation can ask for. Float converts the argument, the
// others demand the exact type, and None lets every value through; check_of picks the value from
// the annotation text.
enum class Check : unsigned char { None, Float, Str, Int, List, Tuple, Dict };

// The parameter list in the form the call path reads. make_function fills it once, and
// kf_vectorcall then indexes names, defaults, checks and none_ok by the same slot number, so the
// four vectors must keep the same length, nslots.
struct Spec {
    std::vector<PyObject *> names;     // slot order: positional, *args, keyword-only, **kwargs (strong)
    std::vector<PyObject *> defaults;  // per slot, strong or nullptr (required / star slots)
    std::vector<Check> checks;
    // Also set for an "Optional[...]" annotation whose inner type is checked, whatever the default
    // is.
    std::vector<char> none_ok;  // the default is None
    Py_ssize_t npos = 0;        // positional-or-keyword parameters (slots [0, npos))
    Py_ssize_t nkwonly = 0;     // keyword-only parameters
    // First keyword-only slot: npos, or npos + 1 when a *args slot sits between the two groups.
    Py_ssize_t kwonly_first = 0;
    Py_ssize_t min_pos = 0;     // required positional parameters
    Py_ssize_t varargs = -1;    // slot of *args, or -1
    Py_ssize_t varkw = -1;      // slot of **kwargs, or -1
    Py_ssize_t nslots = 0;
    Check ret = Check::None;
    // Let a call skip the conversion pass or the exact-type pass when no parameter needs it.
    bool any_float = false, any_exact = false;

    // Also runs when make_function throws halfway. Entries not filled yet are nullptr, hence the
    // XDECREF.
    ~Spec() {
        for (PyObject *o : names) Py_XDECREF(o);
        for (PyObject *o : defaults) Py_XDECREF(o);
    }
};

// One callable object. The PyObject pointers are strong references, released in kf_clear. spec and
// body are plain owned pointers because PyObject_GC_New runs no C++ constructors; kf_dealloc
// deletes them.
struct KitFunction {
    PyObject_HEAD
    vectorcallfunc vectorcall;
    PyObject *name;
    PyObject *qualname;
    PyObject *module;
    PyObject *doc;
    // Attributes set on the function; starts as nullptr, so readers such as get_signature must
    // test it.
    PyObject *dict;
    PyObject *globals;
    PyObject *annotations;
    PyObject *shadow;     // the Python function compiled from the parameter text
    PyObject *signature;  // cached inspect.Signature
    PyObject *weakreflist;
    Spec *spec;
    Body *body;
};

PyTypeObject KitFunctionType;  // filled in by ensure_type()

// ---------------------------------------------------------------------------------------------------
// Errors in the forms the package promises.

PyObject *arity_error(KitFunction *f, Py_ssize_t found) {
    // The wording depends on which bound was missed. For (a, b, c=1) called with one argument, min
    // is 2, max is 3 and found is 1, giving "takes at least 2 positional arguments (1 given)".
    // With *args there is no upper bound, so min and max never meet and the text is "at least".
    const Spec &s = *f->spec;
    Py_ssize_t min = s.min_pos, max = s.varargs >= 0 ? PY_SSIZE_T_MAX : s.npos;
    const char *more_or_less;
    Py_ssize_t expected;
    if (min == max) {
        more_or_less = "exactly";
        expected = min;
    } else if (found < min) {
        more_or_less = "at least";
        expected = min;
    } else {
        more_or_less = "at most";
        expected = max;
    }
    PyErr_Format(PyExc_TypeError, "%.200U() takes %.8s %zd positional argument%.1s (%zd given)", f->name,
                 more_or_less, expected, expected == 1 ? "" : "s", found);
    return nullptr;
}

// Only these spellings are checked. Any other annotation, such as "bool" or "List[int]", gives
// None, and the value reaches the body as it came.
Check check_of_name(const std::string &t) {
    if (t == "float") return Check::Float;
    if (t == "str") return Check::Str;
    if (t == "int") return Check::Int;
    if (t == "list") return Check::List;
    if (t == "tuple" || t == "Tuple") return Check::Tuple;
    if (t == "dict") return Check::Dict;
    return Check::None;
}

// The check an annotation asks for; `optional` is set for "Optional[X]" (X or None).
Check check_of(PyObject *annotation, bool *optional = nullptr) {
    if (optional) *optional = false;
    // Annotations arrive as text because the shadow is compiled with postponed annotations; a
    // missing one comes in as nullptr and asks for nothing.
    if (!annotation || !PyUnicode_Check(annotation)) return Check::None;
    const char *t = PyUnicode_AsUTF8(annotation);
    if (!t) {
        PyErr_Clear();
        return Check::None;
    }
    std::string text(t);
    const std::string prefix = "Optional[";
    // The size test leaves out an empty "Optional[]". For "Optional[float]", 15 characters with a
    // prefix of 9, the substring starts at 9 and has 15 - 9 - 1 = 5 characters: "float".
    if (text.size() > prefix.size() + 1 && text.compare(0, prefix.size(), prefix) == 0 && text.back() == ']') {
        Check c = check_of_name(text.substr(prefix.size(), text.size() - prefix.size() - 1));
        if (optional && c != Check::None) *optional = true;
        return c;
    }
    return check_of_name(text);
}

// The exact type behind a check, or nullptr for None. Callers rule out None first, since they use
// the result without a test.
PyTypeObject *type_of(Check c) {
    switch (c) {
    case Check::Str: return &PyUnicode_Type;
    case Check::Int: return &PyLong_Type;
    case Check::List: return &PyList_Type;
    case Check::Tuple: return &PyTuple_Type;
    case Check::Dict: return &PyDict_Type;
    case Check::Float: return &PyFloat_Type;
    default: return nullptr;
    }
}

// Returns the slot of a named parameter, -1 for an unknown name and -2 for a key that is not a
// string. The *args and **kwargs slots are not searched, so a keyword that happens to share their
// name counts as unknown and can go into **kwargs.
inline Py_ssize_t find_keyword(const Spec &s, PyObject *key) {
    // Interned names match by pointer; fall back to comparing text.
    for (Py_ssize_t i = 0; i < s.npos; ++i)
        if (s.names[i] == key) return i;
    for (Py_ssize_t i = s.kwonly_first; i < s.kwonly_first + s.nkwonly; ++i)
        if (s.names[i] == key) return i;
    if (!PyUnicode_Check(key)) return -2;
    for (Py_ssize_t i = 0; i < s.npos; ++i)
        if (PyUnicode_Compare(s.names[i], key) == 0) return i;
    for (Py_ssize_t i = s.kwonly_first; i < s.kwonly_first + s.nkwonly; ++i)
        if (PyUnicode_Compare(s.names[i], key) == 0) return i;
    return -1;
}

// ---------------------------------------------------------------------------------------------------
// Calling

// The parameters of the body being entered, so the readers of C++-typed body parameters can name them.
thread_local const Spec *g_current_spec = nullptr;
// Sets the current parameters for one body and puts the former ones back on exit, by return or by
// exception. A body that calls another kit function therefore still gets its own names in errors
// raised after the inner call.
struct CurrentSpec {
    const Spec *saved;
    explicit CurrentSpec(const Spec *s) : saved(g_current_spec) { g_current_spec = s; }
    ~CurrentSpec() { g_current_spec = saved; }
};

// Turns a vectorcall into a flat array with one object per slot, then runs the body on it. The
// order matters: positional, keyword, defaults, float conversion, exact checks. Once the defaults
// are in, no slot is null, and the later passes rely on that.
PyObject *kf_vectorcall(PyObject *self, PyObject *const *args, size_t nargsf, PyObject *kwnames) {
    KitFunction *f = reinterpret_cast<KitFunction *>(self);
    const Spec &s = *f->spec;
    const Py_ssize_t n = PyVectorcall_NARGS(nargsf);
    const Py_ssize_t ns = s.nslots;

    // Up to 16 parameters need no heap allocation for the call; longer lists use the two vectors.
    constexpr Py_ssize_t kStack = 16;
    PyObject *stack_slots[kStack];
    char stack_own[kStack];
    std::vector<PyObject *> heap_slots;
    std::vector<char> heap_own;
    PyObject **slots = stack_slots;
    char *own = stack_own;
    if (ns > kStack) {
        heap_slots.resize(ns);
        heap_own.resize(ns);
        slots = heap_slots.data();
        own = heap_own.data();
    }
    // Null marks a slot as not given yet, which the duplicate test and the default pass read. own
    // marks slots holding a reference made here; the others borrow from the caller or from the
    // Spec.
    for (Py_ssize_t i = 0; i < ns; ++i) {
        slots[i] = nullptr;
        own[i] = 0;
    }
    PyObject *result = nullptr;

    // Positional arguments.
    if (n > s.npos) {
        // Plain returns are enough up to here because no slot owns anything yet. Once the *args
        // tuple is stored, every failure has to go through done.
        if (s.varargs < 0) return arity_error(f, n);
        PyObject *t = PyTuple_New(n - s.npos);
        if (!t) return nullptr;
        // PyTuple_SET_ITEM steals a reference, so each borrowed argument is increfed first. With
        // npos 2 and five arguments, items 2, 3 and 4 land at tuple positions 0, 1 and 2.
        for (Py_ssize_t i = s.npos; i < n; ++i) {
            Py_INCREF(args[i]);
            PyTuple_SET_ITEM(t, i - s.npos, args[i]);
        }
        slots[s.varargs] = t;
        own[s.varargs] = 1;
    }
    const Py_ssize_t npos_given = n < s.npos ? n : s.npos;
    for (Py_ssize_t i = 0; i < npos_given; ++i) slots[i] = args[i];

    // Keyword arguments.
    if (kwnames) {
        const Py_ssize_t nk = PyTuple_GET_SIZE(kwnames);
        for (Py_ssize_t k = 0; k < nk; ++k) {
            PyObject *key = PyTuple_GET_ITEM(kwnames, k);
            // Vectorcall puts keyword values right after the n positional ones, in the order of
            // kwnames.
            PyObject *value = args[n + k];
            Py_ssize_t idx = find_keyword(s, key);
            if (idx >= 0) {
                // The slot is already filled, either by a positional argument or by an earlier
                // keyword of the same name.
                if (slots[idx]) {
                    PyErr_Format(PyExc_TypeError, "%.200U() got multiple values for keyword argument '%U'", f->name,
                                 key);
                    goto done;
                }
                slots[idx] = value;
            } else if (idx == -2) {
                PyErr_Format(PyExc_TypeError, "%.200U() keywords must be strings", f->name);
                goto done;
            } else if (s.varkw >= 0) {
                // The dict is made at the first unknown keyword and marked as owned at once, so a
                // failure further on still releases it.
                if (!slots[s.varkw]) {
                    slots[s.varkw] = PyDict_New();
                    if (!slots[s.varkw]) goto done;
                    own[s.varkw] = 1;
                }
                if (PyDict_SetItem(slots[s.varkw], key, value) < 0) goto done;
            } else {
                PyErr_Format(PyExc_TypeError, "%.200U() got an unexpected keyword argument '%U'", f->name, key);
                goto done;
            }
        }
    }

    // Defaults, and what is still missing.
    for (Py_ssize_t i = npos_given; i < s.npos; ++i) {
        if (slots[i]) continue;
        if (!s.defaults[i]) {
            // i is the first required slot left empty, and it is reported as the number given. For
            // (a, b) called with only b=2, i is 0 and the message says 0 given.
            arity_error(f, i);
            goto done;
        }
        // Borrowed: the Spec holds the reference, so own stays 0. The same default object is used
        // in every call, so a change made to a mutable one would persist.
        slots[i] = s.defaults[i];
    }
    for (Py_ssize_t i = s.kwonly_first; i < s.kwonly_first + s.nkwonly; ++i) {
        if (slots[i]) continue;
        if (!s.defaults[i]) {
            PyErr_Format(PyExc_TypeError, "%.200U() needs keyword-only argument %U", f->name, s.names[i]);
            goto done;
        }
        slots[i] = s.defaults[i];
    }
    // Star slots left empty get an empty tuple or dict, so a body can read them without a null
    // test.
    if (s.varargs >= 0 && !slots[s.varargs]) {
        slots[s.varargs] = PyTuple_New(0);
        if (!slots[s.varargs]) goto done;
        own[s.varargs] = 1;
    }
    if (s.varkw >= 0 && !slots[s.varkw]) {
        slots[s.varkw] = PyDict_New();
        if (!slots[s.varkw]) goto done;
        own[s.varkw] = 1;
    }

    // Declared types: float conversions first, then exact checks in parameter order.
    if (s.any_float) {
        for (Py_ssize_t i = 0; i < ns; ++i) {
            if (s.checks[i] != Check::Float) continue;
            PyObject *v = slots[i];
            // An exact float passes without a new object. Ints, float subclasses and objects with
            // __float__ are converted, so the body sees an exact float, or None where that is
            // allowed. Defaults pass through here too: a default of 1 arrives as 1.0.
            if (PyFloat_CheckExact(v) || (v == Py_None && s.none_ok[i])) continue;
            double d = PyFloat_AsDouble(v);
            // -1.0 is also a valid value, so only a pending error tells failure apart. Errors
            // other than TypeError and OverflowError, such as one raised inside a __float__
            // method, go on unchanged.
            if (d == -1.0 && PyErr_Occurred()) {
                // CPython's own text ("must be real number, not str") names no argument: put the name in front.
                const char *arg = PyUnicode_AsUTF8(s.names[i]);
                if (PyErr_ExceptionMatches(PyExc_TypeError)) {
                    PyErr_Clear();
                    PyErr_Format(PyExc_TypeError, "Argument '%.200s' must be real number, not %.200s", arg,
                                 Py_TYPE(v)->tp_name);
                } else if (PyErr_ExceptionMatches(PyExc_OverflowError)) {
                    PyErr_Clear();
                    PyErr_Format(PyExc_OverflowError, "Argument '%.200s' is too large to be a float", arg);
                }
                goto done;
            }
            PyObject *conv = PyFloat_FromDouble(d);
            if (!conv) goto done;
            // The old value can be overwritten without a decref because it is borrowed: the slots
            // that own a reference before this pass are the star slots, and make_function gives
            // those no check.
            slots[i] = conv;
            own[i] = 1;
        }
    }
    if (s.any_exact) {
        for (Py_ssize_t i = 0; i < ns; ++i) {
            Check c = s.checks[i];
            if (c == Check::None || c == Check::Float) continue;
            PyObject *v = slots[i];
            PyTypeObject *t = type_of(c);
            // Compares the type itself, so subclasses are refused: True does not pass for an int
            // parameter, nor an OrderedDict for a dict one.
            if (Py_TYPE(v) == t || (v == Py_None && s.none_ok[i])) continue;
            PyErr_Format(PyExc_TypeError, "Argument '%.200s' has incorrect type (expected %.200s, got %.200s)",
                         PyUnicode_AsUTF8(s.names[i]), t->tp_name, Py_TYPE(v)->tp_name);
            goto done;
        }
    }

    // C++ exceptions must not cross into the interpreter's C code, so each is turned into a
    // pending Python error here. The guard lives inside the try, so the former parameters are back
    // before the handler runs.
    try {
        CurrentSpec entered(&s);
        result = (*f->body)(slots, ns);
    } catch (...) {
        result = nullptr;
        pybind11::detail::try_translate_exceptions();
    }
    // None is accepted for every declared return type. A result of another type is dropped and
    // replaced by a TypeError.
    if (result && s.ret != Check::None && result != Py_None && Py_TYPE(result) != type_of(s.ret)) {
        PyErr_Format(PyExc_TypeError, "Expected %.16s, got %.200s", s.ret == Check::Str ? "unicode" : type_of(s.ret)->tp_name,
                     Py_TYPE(result)->tp_name);
        Py_CLEAR(result);
    }

done:
    // Releases the tuples, dicts and floats made for this call. Slots are valid only while the
    // body runs, so a body that keeps an argument must take its own reference.
    for (Py_ssize_t i = 0; i < ns; ++i)
        if (own[i]) Py_DECREF(slots[i]);
    return result;
}

// ---------------------------------------------------------------------------------------------------
// Type slots

int kf_traverse(PyObject *o, visitproc visit, void *arg) {
    auto *f = reinterpret_cast<KitFunction *>(o);
    Py_VISIT(f->name);
    Py_VISIT(f->qualname);
    Py_VISIT(f->module);
    Py_VISIT(f->doc);
    Py_VISIT(f->dict);
    Py_VISIT(f->globals);
    Py_VISIT(f->annotations);
    Py_VISIT(f->shadow);
    Py_VISIT(f->signature);
    // Defaults can be containers that lead back to this function, so the collector has to see
    // them. The names are plain strings and cannot form a cycle.
    if (f->spec)
        for (PyObject *d : f->spec->defaults) Py_VISIT(d);
    return 0;
}

int kf_clear(PyObject *o) {
    auto *f = reinterpret_cast<KitFunction *>(o);
    Py_CLEAR(f->name);
    Py_CLEAR(f->qualname);
    Py_CLEAR(f->module);
    Py_CLEAR(f->doc);
    Py_CLEAR(f->dict);
    Py_CLEAR(f->globals);
    Py_CLEAR(f->annotations);
    Py_CLEAR(f->shadow);
    Py_CLEAR(f->signature);
    // Taking each entry by reference leaves nullptr behind, so ~Spec does not release the defaults
    // a second time.
    if (f->spec)
        for (PyObject *&d : f->spec->defaults) Py_CLEAR(d);
    return 0;
}

void kf_dealloc(PyObject *o) {
    auto *f = reinterpret_cast<KitFunction *>(o);
    // Untracking comes first, so a collection started by the releases below cannot traverse a
    // half-cleared object. Weak references are cleared while the fields are still intact.
    PyObject_GC_UnTrack(o);
    if (f->weakreflist) PyObject_ClearWeakRefs(o);
    kf_clear(o);
    delete f->spec;
    delete f->body;
    f->spec = nullptr;
    f->body = nullptr;
    Py_TYPE(o)->tp_free(o);
}

// Gives Python's method binding: read through an instance, the function becomes a bound method;
// read through the class, it is returned itself.
PyObject *kf_descr_get(PyObject *self, PyObject *obj, PyObject *) {
    if (obj == nullptr || obj == Py_None) {
        Py_INCREF(self);
        return self;
    }
    return PyMethod_New(self, obj);
}

PyObject *kf_repr(PyObject *self) {
    auto *f = reinterpret_cast<KitFunction *>(self);
    return PyUnicode_FromFormat("<function %U at %p>", f->qualname, self);
}

// Pickled by reference: the module and qualified name, as Python functions are.
PyObject *kf_reduce(PyObject *self, PyObject *) {
    auto *f = reinterpret_cast<KitFunction *>(self);
    // A string returned from __reduce__ makes pickle look that name up in the function's module
    // and demand the very same object. Changing __qualname__ or __module__ therefore changes what
    // gets pickled.
    Py_INCREF(f->qualname);
    return f->qualname;
}

PyMethodDef kf_methods[] = {
    {"__reduce__", kf_reduce, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

int set_str_field(PyObject **field, PyObject *value, const char *what) {
    // value is null when the attribute is being deleted, which is refused with the same message.
    // The getters can then incref without a null test.
    if (!value || !PyUnicode_Check(value)) {
        PyErr_Format(PyExc_TypeError, "%s must be set to a string object", what);
        return -1;
    }
    Py_INCREF(value);
    Py_SETREF(*field, value);
    return 0;
}

PyObject *get_name(PyObject *o, void *) {
    auto *f = reinterpret_cast<KitFunction *>(o);
    Py_INCREF(f->name);
    return f->name;
}
int set_name(PyObject *o, PyObject *v, void *) {
    return set_str_field(&reinterpret_cast<KitFunction *>(o)->name, v, "__name__");
}
PyObject *get_qualname(PyObject *o, void *) {
    auto *f = reinterpret_cast<KitFunction *>(o);
    Py_INCREF(f->qualname);
    return f->qualname;
}
int set_qualname(PyObject *o, PyObject *v, void *) {
    return set_str_field(&reinterpret_cast<KitFunction *>(o)->qualname, v, "__qualname__");
}
PyObject *get_doc(PyObject *o, void *) {
    auto *f = reinterpret_cast<KitFunction *>(o);
    Py_INCREF(f->doc);
    return f->doc;
}
int set_doc(PyObject *o, PyObject *v, void *) {
    auto *f = reinterpret_cast<KitFunction *>(o);
    // Deleting the doc stores None rather than null, which get_doc depends on.
    if (!v) v = Py_None;
    Py_INCREF(v);
    Py_SETREF(f->doc, v);
    return 0;
}
PyObject *get_annotations(PyObject *o, void *) {
    auto *f = reinterpret_cast<KitFunction *>(o);
    // After annotations were deleted or set to None, the first read makes an empty dict and keeps
    // it, so later edits to the returned dict stay.
    if (!f->annotations) f->annotations = PyDict_New();
    Py_XINCREF(f->annotations);
    return f->annotations;
}
// Replacing the annotations changes only what is reported. The checks were fixed when the function
// was made and do not follow.
int set_annotations(PyObject *o, PyObject *v, void *) {
    auto *f = reinterpret_cast<KitFunction *>(o);
    if (v == Py_None) v = nullptr;
    if (v && !PyDict_Check(v)) {
        PyErr_SetString(PyExc_TypeError, "__annotations__ must be set to a dict object");
        return -1;
    }
    Py_XINCREF(v);
    Py_XSETREF(f->annotations, v);
    return 0;
}
// Defaults are read from the shadow and have no setter, which keeps them in step with the copies
// in the Spec that calls use.
PyObject *shadow_attr(PyObject *o, const char *name) {
    return PyObject_GetAttrString(reinterpret_cast<KitFunction *>(o)->shadow, name);
}
PyObject *get_defaults(PyObject *o, void *) { return shadow_attr(o, "__defaults__"); }
PyObject *get_kwdefaults(PyObject *o, void *) { return shadow_attr(o, "__kwdefaults__"); }
PyObject *get_globals(PyObject *o, void *) {
    auto *f = reinterpret_cast<KitFunction *>(o);
    Py_INCREF(f->globals);
    return f->globals;
}
// inspect.signature reads this. While __wrapped__ is set it is absent, so inspect follows the wrapped
// callable, as it does for a Python function.
PyObject *get_signature(PyObject *o, void *) {
    auto *f = reinterpret_cast<KitFunction *>(o);
    if (f->dict && PyDict_GetItemString(f->dict, "__wrapped__")) {
        PyErr_SetString(PyExc_AttributeError, "__signature__");
        return nullptr;
    }
    // Built on first request and then kept, so inspect is imported only if someone asks. A failure
    // caches nothing, and the next read tries again.
    if (!f->signature) {
        PyObject *inspect = PyImport_ImportModule("inspect");
        if (!inspect) return nullptr;
        f->signature = PyObject_CallMethod(inspect, "signature", "O", f->shadow);
        Py_DECREF(inspect);
        if (!f->signature) return nullptr;
    }
    Py_INCREF(f->signature);
    return f->signature;
}

PyGetSetDef kf_getset[] = {
    {"__name__", get_name, set_name, nullptr, nullptr},
    {"__qualname__", get_qualname, set_qualname, nullptr, nullptr},
    {"__doc__", get_doc, set_doc, nullptr, nullptr},
    {"__annotations__", get_annotations, set_annotations, nullptr, nullptr},
    {"__defaults__", get_defaults, nullptr, nullptr, nullptr},
    {"__kwdefaults__", get_kwdefaults, nullptr, nullptr, nullptr},
    {"__globals__", get_globals, nullptr, nullptr, nullptr},
    {"__signature__", get_signature, nullptr, nullptr, nullptr},
    {"__dict__", PyObject_GenericGetDict, PyObject_GenericSetDict, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyMemberDef kf_members[] = {
    {"__module__", T_OBJECT, offsetof(KitFunction, module), 0, nullptr},
    {nullptr, 0, 0, 0, nullptr},
};

// Fills in the static type by field name on first use. ready is set only after PyType_Ready
// succeeds. With no tp_new set, Python code cannot create instances, so they come from
// make_function with spec and body in place.
PyTypeObject *ensure_type() {
    static bool ready = false;
    if (ready) return &KitFunctionType;
    PyTypeObject &t = KitFunctionType;
    std::memset(&t, 0, sizeof(t));
    Py_SET_REFCNT(reinterpret_cast<PyObject *>(&t), 1);
    t.tp_name = "veltora.kit_function";
    t.tp_basicsize = sizeof(KitFunction);
    // METHOD_DESCRIPTOR lets the interpreter call the function as a method without first building
    // a bound method object. BASETYPE is absent, so the type cannot be subclassed.
    t.tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_HAVE_VECTORCALL | Py_TPFLAGS_METHOD_DESCRIPTOR;
    t.tp_vectorcall_offset = offsetof(KitFunction, vectorcall);
    t.tp_call = PyVectorcall_Call;
    t.tp_dealloc = kf_dealloc;
    t.tp_traverse = kf_traverse;
    t.tp_clear = kf_clear;
    t.tp_repr = kf_repr;
    t.tp_descr_get = kf_descr_get;
    t.tp_dictoffset = offsetof(KitFunction, dict);
    t.tp_weaklistoffset = offsetof(KitFunction, weakreflist);
    t.tp_getset = kf_getset;
    t.tp_members = kf_members;
    t.tp_methods = kf_methods;
    if (PyType_Ready(&t) < 0) throw py::error_already_set();
    ready = true;
    return &t;
}

}  // namespace

// ---------------------------------------------------------------------------------------------------

namespace detail {

// The name of parameter i of the body now running in this thread, for error texts; "?" outside a
// body or past the last slot.
const char *slot_name(size_t i) {
    const Spec *s = g_current_spec;
    if (!s || i >= s->names.size()) return "?";
    const char *n = PyUnicode_AsUTF8(s->names[i]);
    return n ? n : "?";
}

// Converts one slot to the C++ type a body declares, naming the parameter if the value is refused.
// bool is tested before the integers because it counts as an integral type too.
template <class D> D read_slot(py::handle v, size_t i) {
    const char *name = slot_name(i);
    if constexpr (std::is_same_v<D, bool>) {
        return bool_arg(v, name);
    } else if constexpr (std::is_integral_v<D>) {
        // The limits are those of D, so the cast cannot wrap. Where unsigned long has 64 bits, its
        // maximum is cut to INT64_MAX, 9223372036854775807, because the limits are passed as
        // int64_t; its lower limit is 0.
        return static_cast<D>(int_arg(v, name, static_cast<int64_t>(std::numeric_limits<D>::min()),
                                      static_cast<int64_t>(std::min<uint64_t>(std::numeric_limits<D>::max(), INT64_MAX))));
    } else if constexpr (std::is_floating_point_v<D>) {
        return static_cast<D>(float_arg(v, name));
    } else {
        return str_arg(v, name);
    }
}
// The template is defined in this source file, so a body parameter of another C++ type needs its
// own line here to link.
template bool read_slot<bool>(py::handle, size_t);
template int read_slot<int>(py::handle, size_t);
template long read_slot<long>(py::handle, size_t);
template long long read_slot<long long>(py::handle, size_t);
template unsigned long read_slot<unsigned long>(py::handle, size_t);
template double read_slot<double>(py::handle, size_t);
template std::string read_slot<std::string>(py::handle, size_t);

// g_module holds a strong reference; g_module_dict is borrowed from it and stays valid only as
// long as that reference does.
static PyObject *g_module = nullptr;
static PyObject *g_module_dict = nullptr;

PyObject *module_ptr() { return g_module; }
PyObject *module_dict() {
    // Reached when a function is made before begin_module has run.
    if (!g_module_dict) throw std::logic_error("kit: no module is being defined (use KIT_MODULE)");
    return g_module_dict;
}
// What the first call in a thread would otherwise set up lazily, made now while memory is plentiful: once memory
// has run out (a MemoryError on its way out), the C++ runtime's per-thread exception state cannot be allocated
// for the first throw (the process aborts), nor can pybind11's shared types be made.
static void prepare_for_errors() {
    try {  // the runtime's exception state is made on a thread's first throw
        throw 0;
    } catch (int) {
    }
    g_current_spec = nullptr;  // this module's own thread-local block
    (void)pybind11::detail::get_internals();
}

void begin_module(py::object &m) {
    ensure_type();
    prepare_for_errors();
    // The module lives for the life of the process; keep one reference so globals stay valid.
    Py_XDECREF(g_module);
    g_module = m.ptr();
    Py_INCREF(g_module);
    g_module_dict = PyModule_GetDict(g_module);
}

// Multi-phase initialisation: the interpreter creates the module from its spec (so it has its full dotted
// name) and then runs the body. Each extension module links its own copy of the kit, so one body each.
static void (*g_body)(py::object &) = nullptr;

// A Ctrl-C while a module body runs is held until the body has finished, then delivered. The bodies import the
// libraries they use (scipy, sklearn: a second or more), and a library's import cut short leaves modules behind
// that cannot be made again (a Cython module refuses a second initialisation), so every later import of it, and of
// the package module that needs it, would fail. Held only on the main thread, where Python runs its handlers.
class HeldInterrupt {
  public:
    // The flag is shared with the handler because Python code may hold on to the handler after
    // this object is gone.
    HeldInterrupt() : seen_(std::make_shared<bool>(false)) {
        PyObject *type, *value, *trace;
        PyErr_Fetch(&type, &value, &trace);
        try {
            py::object signal = py::module_::import("signal");
            py::object previous = signal.attr("getsignal")(signal.attr("SIGINT"));
            if (!previous.is_none()) {  // None: a handler set outside Python, which could not be put back
                auto seen = seen_;
                py::object sigint = signal.attr("SIGINT");
                signal.attr("signal")(sigint, py::cpp_function([seen](py::handle, py::handle) { *seen = true; }));
                // These are set only after the new handler is in place, so an empty signal_ tells
                // the destructor that there is nothing to put back.
                signal_ = signal;
                sigint_ = sigint;
                previous_ = previous;
            }
        } catch (py::error_already_set &) {  // not the main thread: nothing is held
            PyErr_Clear();
        }
        PyErr_Restore(type, value, trace);
    }
    ~HeldInterrupt() {
        if (!signal_) return;
        PyObject *type, *value, *trace;
        PyErr_Fetch(&type, &value, &trace);  // the body's own error survives the restore
        // Uses the C API, which reports failure by a null result; an exception thrown out of a
        // destructor would end the process.
        PyObject *r = PyObject_CallMethod(signal_.ptr(), "signal", "OO", sigint_.ptr(), previous_.ptr());
        if (r) Py_DECREF(r);
        else PyErr_Clear();
        PyErr_Restore(type, value, trace);
        // Has to follow the restore: raised earlier, the interrupt would go to the holding handler
        // and be lost.
        if (*seen_) PyErr_SetInterrupt();  // the handler put back runs at the next check: KeyboardInterrupt
    }
    HeldInterrupt(const HeldInterrupt &) = delete;
    HeldInterrupt &operator=(const HeldInterrupt &) = delete;

  private:
    std::shared_ptr<bool> seen_;
    py::object signal_, sigint_, previous_;
};

static int exec_module(PyObject *module) {
    // Declared outside the try so that it is destroyed after the handlers below have set their
    // error, which its destructor saves and restores.
    HeldInterrupt held;
    try {
        py::object m = py::reinterpret_borrow<py::object>(module);
        // Must come before the body, since make_function takes its globals from the module set
        // here.
        begin_module(m);
        g_body(m);
        return 0;
    } catch (py::error_already_set &e) {
        if (fatal(e)) {  // an exit or a failed allocation goes on as itself, not as a failed import
            e.restore();
            return -1;
        }
        // Raises ImportError with the original error as its cause, so the real reason stays in the
        // traceback.
        py::raise_from(e, PyExc_ImportError, "initialization failed");
    } catch (const std::exception &e) {
        PyErr_SetString(PyExc_ImportError, e.what());
    }
    return -1;
}

PyObject *module_init(const char *name, void (*body)(py::object &)) {
    // Both tables are static because the interpreter keeps using them after this function returns,
    // when it creates the module and runs exec_module.
    static PyModuleDef_Slot slots[] = {{Py_mod_exec, reinterpret_cast<void *>(exec_module)}, {0, nullptr}};
    static PyModuleDef def = {PyModuleDef_HEAD_INIT, name, nullptr, 0, nullptr, slots, nullptr, nullptr, nullptr};
    g_body = body;
    return PyModuleDef_Init(&def);
}

// Lets Python's own compiler parse the parameter text, then reads names, defaults and annotations
// off the resulting function into a Spec. The shadow is never called; it serves introspection. Bad
// parameter text surfaces as the SyntaxError from the compile step.
py::object make_function(const char *name, const std::string &qualname, const char *sig, Body body, int arity,
                         const std::string &doc) {
    ensure_type();
    PyObject *globals = module_dict();

    // Compile the shadow: the parameter text as a Python def, with annotations kept as text.
    std::string src = std::string("from __future__ import annotations\ndef ") + name + sig + ":\n    pass\n";
    py::dict locals;
    py::object code = py::reinterpret_steal<py::object>(Py_CompileString(src.c_str(), "<kit>", Py_file_input));
    if (!code) throw py::error_already_set();
    // The def lands in locals, so it does not bind its name in the module. Default expressions are
    // evaluated now, against the module's globals, so names they use must already be defined
    // there.
    py::object done = py::reinterpret_steal<py::object>(PyEval_EvalCode(code.ptr(), globals, locals.ptr()));
    if (!done) throw py::error_already_set();
    py::object shadow = locals[name];
    py::object co = shadow.attr("__code__");

    auto spec = std::make_unique<Spec>();
    Spec &s = *spec;
    const Py_ssize_t argc = co.attr("co_argcount").cast<Py_ssize_t>();
    const Py_ssize_t kwonly = co.attr("co_kwonlyargcount").cast<Py_ssize_t>();
    const long flags = co.attr("co_flags").cast<long>();
    // find_keyword accepts every positional slot by name, which would break the promise of a
    // positional-only parameter.
    if (co.attr("co_posonlyargcount").cast<Py_ssize_t>() > 0)
        throw std::logic_error(std::string("kit: ") + name + ": positional-only parameters are not supported");
    py::tuple varnames = co.attr("co_varnames");
    const bool has_varargs = flags & CO_VARARGS, has_varkw = flags & CO_VARKEYWORDS;

    // Slot order = declaration order: positional, *args, keyword-only, **kwargs.
    std::vector<py::object> order;
    // co_varnames lists keyword-only names before *args, so they are reordered. For (a, *args,
    // b=1, **kw) it holds a, b, args, kw; argc and kwonly are both 1, and the order becomes a,
    // args, b, kw, with varargs 1, kwonly_first 2 and varkw 3.
    for (Py_ssize_t i = 0; i < argc; ++i) order.push_back(varnames[i]);
    if (has_varargs) order.push_back(varnames[argc + kwonly]);
    for (Py_ssize_t i = 0; i < kwonly; ++i) order.push_back(varnames[argc + i]);
    if (has_varkw) order.push_back(varnames[argc + kwonly + (has_varargs ? 1 : 0)]);

    s.npos = argc;
    s.nkwonly = kwonly;
    s.varargs = has_varargs ? argc : -1;
    s.kwonly_first = argc + (has_varargs ? 1 : 0);
    s.varkw = has_varkw ? s.kwonly_first + kwonly : -1;
    s.nslots = static_cast<Py_ssize_t>(order.size());
    s.names.resize(s.nslots, nullptr);
    s.defaults.resize(s.nslots, nullptr);
    s.checks.resize(s.nslots, Check::None);
    s.none_ok.resize(s.nslots, 0);

    py::object defaults = shadow.attr("__defaults__");
    py::object kwdefaults = shadow.attr("__kwdefaults__");
    py::dict annotations = shadow.attr("__annotations__");
    const Py_ssize_t ndef = defaults.is_none() ? 0 : py::len(defaults);
    // Defaults belong to the last positional parameters. With three parameters and one default,
    // min_pos is 2 and slot 2 takes item 0 of the tuple.
    s.min_pos = argc - ndef;

    for (Py_ssize_t i = 0; i < s.nslots; ++i) {
        PyObject *nm = order[i].ptr();
        // Interning may swap nm for another object and trade the reference, so the incref comes
        // before and the pointer is stored after. Keyword names in calling code are normally
        // interned too, which makes the pointer match in find_keyword the usual case.
        Py_INCREF(nm);
        PyUnicode_InternInPlace(&nm);
        s.names[i] = nm;
        PyObject *def = nullptr;
        if (i < argc && i >= s.min_pos) def = PyTuple_GET_ITEM(defaults.ptr(), i - s.min_pos);
        if (i >= s.kwonly_first && i < s.kwonly_first + kwonly && !kwdefaults.is_none())
            def = PyDict_GetItem(kwdefaults.ptr(), nm);
        Py_XINCREF(def);
        s.defaults[i] = def;
        s.none_ok[i] = def == Py_None;
        // An annotation on *args or **kwargs describes each item, not the tuple or dict in the
        // slot, so those slots get no check.
        if (i != s.varargs && i != s.varkw) {
            bool optional = false;
            Check c = check_of(PyDict_GetItem(annotations.ptr(), nm), &optional);
            if (optional) s.none_ok[i] = 1;
            s.checks[i] = c;
            if (c == Check::Float) s.any_float = true;
            else if (c != Check::None) s.any_exact = true;
        }
    }
    s.ret = check_of(PyDict_GetItemString(annotations.ptr(), "return"));
    // A declared float return is not enforced; the body's result is passed on as it is.
    if (s.ret == Check::Float) s.ret = Check::None;

    // A mismatch between body and parameter text fails while the module loads, not as a wrong slot
    // read during a call. A negative arity skips the test.
    if (arity >= 0 && arity != s.nslots)
        throw std::logic_error(std::string("kit: the body of ") + qualname + " takes " + std::to_string(arity) +
                               " arguments but its parameter text " + sig + " declares " +
                               std::to_string(s.nslots));

    // The memory behind the object header is not zeroed, so each field has to be set before the
    // object is tracked or released.
    KitFunction *f = PyObject_GC_New(KitFunction, &KitFunctionType);
    if (!f) throw py::error_already_set();
    f->vectorcall = kf_vectorcall;
    f->name = PyUnicode_FromString(name);
    f->qualname = PyUnicode_FromString(qualname.c_str());
    f->module = PyDict_GetItemString(globals, "__name__");
    // PyDict_GetItemString returns a borrowed reference; the X form covers globals without a
    // __name__.
    Py_XINCREF(f->module);
    f->doc = doc.empty() ? (Py_INCREF(Py_None), Py_None) : PyUnicode_FromString(doc.c_str());
    f->dict = nullptr;
    f->globals = globals;
    Py_INCREF(globals);
    // This is the shadow's own dict, so edits made in place also reach the shadow, and show in a
    // signature not yet cached.
    f->annotations = annotations.release().ptr();
    f->shadow = shadow.release().ptr();
    f->signature = nullptr;
    f->weakreflist = nullptr;
    f->spec = spec.release();
    f->body = new Body(std::move(body));
    // Tracked only once every field is set, because a collection may call kf_traverse at any time
    // after this.
    PyObject_GC_Track(reinterpret_cast<PyObject *>(f));
    py::object out = py::reinterpret_steal<py::object>(reinterpret_cast<PyObject *>(f));
    // Tested after out has taken ownership, so a failed string creation throws and kf_dealloc
    // frees the rest, passing over the null fields.
    if (!f->name || !f->qualname || !f->doc) throw py::error_already_set();
    return out;
}

}  // namespace detail

bool is_function(py::handle o) {
    // Each module has its own copy of the type; they share the type name.
    return o && std::strcmp(Py_TYPE(o.ptr())->tp_name, "veltora.kit_function") == 0;
}

}  // namespace kit
