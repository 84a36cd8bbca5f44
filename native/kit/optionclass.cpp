// Option-builder classes from a table (see optionclass.hpp).
#include <pybind11/pybind11.h>

#include "optionclass.hpp"

#include <algorithm>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace kit {
namespace {

// The underscored parameters, in the order their entries take in `changed_name_key`.
const char *const kReserved[] = {"id_", "type_", "min_", "max_", "range_"};

// Interned for the life of the process: the classes that use them are never unloaded.
PyObject *interned(const std::string &s) {
    PyObject *o = PyUnicode_InternFromString(s.c_str());
    if (!o) throw py::error_already_set();
    return o;
}

struct Plan {
    struct Entry {
        PyObject *key;
        Py_ssize_t slot;  // argument slot: 0 is self, the parameters follow in signature order
    };
    struct Step {
        PyObject *attr = nullptr;
        Py_ssize_t slot = -1;      // a plain attribute
        std::vector<Entry> group;  // or a dictionary attribute built from these entries
    };
    std::vector<Step> steps;                                 // store order
    std::vector<std::pair<PyObject *, PyObject *>> renamed;  // changed_name_key entries
    PyObject *changed_name_key = nullptr;                    // its attribute name, where the class has one
    std::vector<PyObject *> shared_default;  // per slot: a list/dict default that each instance copies
};

// Types that can never carry a `get_params` attribute: their values are emitted without a lookup.
inline bool plain_builtin(PyObject *v) {
    return PyUnicode_CheckExact(v) || PyLong_CheckExact(v) || PyBool_Check(v) || PyFloat_CheckExact(v) ||
           PyList_CheckExact(v) || PyDict_CheckExact(v) || PyTuple_CheckExact(v);
}

// Looks up an attribute without raising when it is absent (no AttributeError is made for the common case).
inline int lookup_attr(PyObject *o, PyObject *name, PyObject **result) {
#if PY_VERSION_HEX >= 0x030D0000
    return PyObject_GetOptionalAttr(o, name, result);
#else
    return _PyObject_LookupAttr(o, name, result);
#endif
}

inline void store(PyObject *self, PyObject *attr, PyObject *value) {
    if (PyObject_SetAttr(self, attr, value) < 0) throw py::error_already_set();
}

inline void put(PyObject *d, PyObject *key, PyObject *value) {
    if (PyDict_SetItem(d, key, value) < 0) throw py::error_already_set();
}

void init_instance(const Plan &plan, const Args &a) {
    PyObject *self = a[0].ptr();
    for (const Plan::Step &s : plan.steps) {
        if (!s.group.empty()) {
            py::dict d;
            for (const Plan::Entry &e : s.group) put(d.ptr(), e.key, a[e.slot].ptr());
            store(self, s.attr, d.ptr());
            continue;
        }
        PyObject *v = a[s.slot].ptr();
        if (v != plan.shared_default[s.slot]) {
            store(self, s.attr, v);
            continue;
        }
        py::object copy = py::reinterpret_steal<py::object>(PyList_CheckExact(v) ? PyList_GetSlice(v, 0, PY_SSIZE_T_MAX)
                                                                                 : PyDict_Copy(v));
        if (!copy) throw py::error_already_set();
        store(self, s.attr, copy.ptr());
    }
    if (plan.changed_name_key) {
        py::dict d;
        for (const auto &r : plan.renamed) put(d.ptr(), r.first, r.second);
        store(self, plan.changed_name_key, d.ptr());
    }
}

// The attributes that are not None, in the order they were first set; expanding: a value with its own
// `get_params` gives that call's result. Nothing is copied but the result dictionary.
py::object emit_params(py::handle self, bool expanding) {
    static PyObject *const get_params = interned("get_params");
    py::object attrs = py::reinterpret_steal<py::object>(PyObject_GenericGetDict(self.ptr(), nullptr));
    if (!attrs) throw py::error_already_set();
    py::dict out;
    Py_ssize_t pos = 0;
    PyObject *k, *v;
    while (PyDict_Next(attrs.ptr(), &pos, &k, &v)) {
        if (v == Py_None) continue;
        if (!expanding || plain_builtin(v)) {
            put(out.ptr(), k, v);
            continue;
        }
        // The lookup and the call run arbitrary code, which may change the attributes: hold what we use.
        py::object key = py::reinterpret_borrow<py::object>(k), value = py::reinterpret_borrow<py::object>(v);
        PyObject *method = nullptr;
        if (lookup_attr(value.ptr(), get_params, &method) < 0) clear_unless_fatal();  // a failing lookup: no method
        if (!method) {
            put(out.ptr(), key.ptr(), value.ptr());
            continue;
        }
        py::object m = py::reinterpret_steal<py::object>(method);
        py::object result = py::reinterpret_steal<py::object>(PyObject_CallNoArgs(m.ptr()));
        if (!result) throw py::error_already_set();
        put(out.ptr(), key.ptr(), result.ptr());
    }
    return std::move(out);
}

[[noreturn]] void bad_table(const char *cls, const std::string &why) {
    throw std::logic_error(std::string("option class ") + cls + ": " + why);
}

}  // namespace

py::object option_class(const char *name, const char *doc, Emit emit, ChangedNameKey changed,
                        std::initializer_list<Option> store_order) {
    const Py_ssize_t n = static_cast<Py_ssize_t>(store_order.size());
    auto plan = std::make_shared<Plan>();

    // The signature, in parameter order; every parameter is optional and positional-or-keyword.
    std::vector<const Option *> by_position(n, nullptr);
    for (const Option &o : store_order) {
        if (o.position < 1 || o.position > n || by_position[o.position - 1])
            bad_table(name, std::string("position ") + std::to_string(o.position) + " of " + o.name);
        by_position[o.position - 1] = &o;
    }
    std::string sig = "(self";
    for (const Option *o : by_position) sig += std::string(", ") + o->name + "=" + o->default_value;
    sig += ")";

    // Store order: one attribute per row, rows with an "outer.inner" key gathered into one dictionary.
    std::set<std::string> attrs;
    std::vector<std::string> reserved;
    for (const Option &o : store_order) {
        std::string pname(o.name), attr = o.key ? std::string(o.key) : pname;
        if (!o.key && attr.back() == '_') {
            attr.pop_back();
            reserved.push_back(pname);
        }
        const Py_ssize_t slot = o.position;
        const size_t dot = attr.find('.');
        if (dot != std::string::npos) {
            std::string outer = attr.substr(0, dot);
            PyObject *inner = interned(attr.substr(dot + 1));
            auto it = std::find_if(plan->steps.begin(), plan->steps.end(), [&](const Plan::Step &s) {
                return !s.group.empty() && PyUnicode_CompareWithASCIIString(s.attr, outer.c_str()) == 0;
            });
            if (it != plan->steps.end()) {
                it->group.push_back({inner, slot});
                continue;
            }
            attr = outer;
            Plan::Step s;
            s.group.push_back({inner, slot});
            plan->steps.push_back(std::move(s));
        } else {
            Plan::Step s;
            s.slot = slot;
            plan->steps.push_back(std::move(s));
        }
        if (!attrs.insert(attr).second) bad_table(name, "attribute " + attr + " stored twice");
        plan->steps.back().attr = interned(attr);
    }
    if (changed == ChangedNameKey::Yes) {
        for (const char *r : kReserved) {
            auto it = std::find(reserved.begin(), reserved.end(), r);
            if (it == reserved.end()) continue;
            std::string key(r);
            key.pop_back();
            plan->renamed.emplace_back(interned(r), interned(key));
            reserved.erase(it);
        }
        if (!reserved.empty()) bad_table(name, "no changed_name_key place for " + reserved.front());
        plan->changed_name_key = interned("changed_name_key");
    }

    Class C(name, bases(), doc);
    const std::string qual = std::string(name) + ".";
    py::object init = function(
        "__init__", sig.c_str(), [plan](Args a) { init_instance(*plan, a); }, std::string(), qual + "__init__");
    C.attr("__init__", init);
    const bool expanding = emit == Emit::Expanding;
    C.attr("get_params",
           function(
               "get_params", "(self)", [expanding](py::handle self) { return emit_params(self, expanding); },
               expanding ? "The options that are set (not None), as one new dictionary in store order; a value with "
                           "its own get_params() is replaced by that call's result."
                         : "The options that are set (not None), as one new dictionary in store order; values are "
                           "emitted as they are.",
               qual + "get_params"));

    // Defaults are evaluated once, with the signature: the list and dict ones are copied per instance.
    py::tuple defaults = init.attr("__defaults__");
    plan->shared_default.assign(n + 1, nullptr);
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject *d = PyTuple_GET_ITEM(defaults.ptr(), i);
        if (PyList_CheckExact(d) || PyDict_CheckExact(d)) plan->shared_default[i + 1] = d;  // held by __init__
    }
    return C.finish();
}

}  // namespace kit
