// The base of every chart series: it keeps the common series options as attributes of their own names, and
// the registry of the attributes that a series class keeps only for itself and the figure.
#include <kit/kit.hpp>

namespace py = pybind11;

// The registry is a plain dict in the module, keyed by the class object itself. register_internal
// fills it and internal_options reads it back along a series' class hierarchy, so a class has to
// be registered before its names can show up in a lookup.
KIT_MODULE(base, m) {
    m.attr("_INTERNAL") = py::dict();

    kit::Class B("SeriesBase", kit::bases(),
                 "Base of the chart series.\n\n"
                 "The constructor keeps every option passed by keyword as the attribute of the same name, holding\n"
                 "the object given. ``type_``, ``id_`` and ``name_`` stand for the series options \"type\", \"id\" and\n"
                 "\"name\". A series class adds ``get_axis()`` and, where it asks for chart-level settings,\n"
                 "``get_property()``.");
    // Options are set one by one through normal attribute assignment, so a property or __setattr__
    // of a subclass takes part. The first failure stops the loop and leaves the earlier attributes
    // set.
    B.def("__init__", "(self, **options)", [](py::handle self, py::dict options) {
        for (auto kv : options)
            if (PyObject_SetAttr(self.ptr(), kv.first.ptr(), kv.second.ptr()) < 0) throw py::error_already_set();
    });
    B.finish();

    kit::def("register_internal", "(cls, names)",
             [](py::handle cls, py::handle names) {
                 py::object reg = kit::g("_INTERNAL");
                 // Registering a class again replaces its earlier set rather than adding to it.
                 reg[cls] = kit::import_attr("builtins", "frozenset")(kit::items(names, "names"));
             },
             "Record the attributes of series class `cls` that are not series options of the chart engine.");
    kit::def("internal_options", "(series)",
             [](py::handle series) -> py::object {
                 py::dict reg = kit::g("_INTERNAL");
                 py::object out = kit::import_attr("builtins", "frozenset")();
                 // Walking the method resolution order lets a subclass inherit the names
                 // registered for its bases; classes without an entry add nothing.
                 for (py::handle cls : kit::attr(py::handle(reinterpret_cast<PyObject *>(Py_TYPE(series.ptr()))), "__mro__")) {
                     PyObject *names = PyDict_GetItem(reg.ptr(), cls.ptr());
                     if (names) out = out.attr("union")(py::handle(names));
                 }
                 return out;
             },
             "The attribute names of `series` that its classes keep for themselves and the figure.");
}
