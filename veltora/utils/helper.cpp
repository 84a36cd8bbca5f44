// Small helpers: documentation copying, hashable argument forms, JSON encoding of numpy/pandas values.
#include <kit/kit.hpp>

namespace py = pybind11;

namespace {

PyObject *g_hashable_dict;  // HashableDict class, a strong reference: the module attribute may be replaced

// Rebuilds nested containers bottom up and leaves the input untouched: {"a": [1, {"b": 2}]}
// becomes a HashableDict whose "a" holds (1, HashableDict {"b": 2}). Other values, sets included,
// come back as they are, so the result can be hashed only if those leaves can.
py::object hashable(py::handle v) {
    kit::recursion_guard guard(" while making a value hashable");  // self-containing or very deep values
    // The exact type check leaves subclasses alone, so a named tuple keeps its type and its field
    // names.
    if (PyList_CheckExact(v.ptr()) || PyTuple_CheckExact(v.ptr())) {
        py::tuple src = py::tuple(py::reinterpret_borrow<py::object>(v));
        py::tuple out(py::len(src));
        for (size_t i = 0; i < out.size(); ++i) out[i] = hashable(src[i]);
        return std::move(out);
    }
    if (PyDict_Check(v.ptr())) {
        py::object out = py::handle(g_hashable_dict)();
        // Keys are hashable already, being keys of a dict; only the values need converting.
        for (auto item : py::reinterpret_borrow<py::dict>(v))
            if (PyDict_SetItem(out.ptr(), item.first.ptr(), hashable(item.second).ptr()) < 0) throw py::error_already_set();
        return out;
    }
    return py::reinterpret_borrow<py::object>(v);
}

}  // namespace

KIT_MODULE(helper, m) {
    kit::def("add_docs", "(text)", [](py::object text) {
        // The object itself is returned, not a wrapper, so its identity and signature stay as they
        // were.
        return kit::function("decorator", "(obj)", [text](py::handle obj) {
            obj.attr("__doc__") = text;
            return py::reinterpret_borrow<py::object>(obj);
        }, "", "add_docs.<locals>.decorator");
    }, "Return a decorator that sets `text` as the documentation of the function or class it is given.");

    // A dict that can be hashed (and so used as a cache key); equal to the dict it was made from.
    kit::Class H("HashableDict", kit::bases(py::handle((PyObject *)&PyDict_Type)), "A dict usable as a hashable value.");
    H.def("__hash__", "(self)", [](py::handle self) {
        // A frozenset ignores insertion order, as dict equality does: {"a": 1, "b": 2} and {"b":
        // 2, "a": 1} must hash alike. An unhashable value raises TypeError here, and changing the
        // dict while it serves as a key makes its entry unfindable.
        py::object items = py::reinterpret_borrow<py::object>((PyObject *)&PyFrozenSet_Type)(self.attr("items")());
        return py::hash(items);
    });
    H.def("__repr__", "(self)", [](py::handle self) {
        // dict's own repr: it guards against cycles and recursion, and never comes back to this method.
        PyObject *r = PyDict_Type.tp_repr(self.ptr());
        if (!r) throw py::error_already_set();
        return py::reinterpret_steal<py::object>(r);
    });
    g_hashable_dict = H.finish().release().ptr();

    kit::def("hash_list_dict", "(value)", [](py::handle value) { return hashable(value); },
             "Turn lists into tuples and dicts into hashable mappings, recursively; other values are returned unchanged.");

    kit::def("convert_timestamp_to_datetime", "(ms)", [](py::handle ms) -> py::object {
        if (ms.is_none()) return py::none();
        py::object dt = kit::import_attr("datetime", "datetime");
        // Dividing as a double keeps the fraction, which the format then drops: 1999 gives 1.999
        // and prints second 01.
        double seconds = py::float_(py::reinterpret_borrow<py::object>(ms)).cast<double>() / 1000.0;
        return dt.attr("fromtimestamp")(seconds).attr("strftime")("%Y-%m-%d %H:%M:%S");
    }, "Milliseconds since the Unix epoch as local 'YYYY-mm-dd HH:MM:SS' text (None stays None).");

    py::object encoder = kit::import_attr("json", "JSONEncoder");
    kit::Class E("NumpyEncoder", kit::bases(encoder), "JSON encoder that understands numpy, pandas timestamps and sets.");
    const kit::ClassRef eref = E.ref();
    // The base encoder calls this only for objects it cannot write itself, and encodes the result
    // in turn, so a set of numpy integers passes through here once as the set and once per
    // element.
    E.def("default", "(self, obj)", [eref](py::handle self, py::handle obj) -> py::object {
        py::object np = kit::import("numpy");
        if (py::isinstance(obj, np.attr("ndarray"))) return obj.attr("tolist")();
        // numpy's bool is not one of its integer types, so it needs its own case.
        if (py::isinstance(obj, np.attr("bool_"))) return py::bool_(obj.attr("item")());
        if (py::isinstance(obj, np.attr("integer")) || py::isinstance(obj, np.attr("floating"))) return obj.attr("item")();
        if (PyAnySet_Check(obj.ptr())) return py::list(py::reinterpret_borrow<py::object>(obj));
        py::object dt = kit::import("datetime");
        // A pandas Timestamp is a datetime subclass and is handled here.
        if (py::isinstance(obj, dt.attr("datetime")) || py::isinstance(obj, dt.attr("date"))) return obj.attr("isoformat")();
        if (py::isinstance(obj, np.attr("datetime64"))) return py::str(obj);
        // The base method raises TypeError for a type none of the cases took.
        return kit::super(eref, self).attr("default")(obj);
    });
    E.finish();
}
