// One store of local resource containers for the whole process: a class-level dictionary from container
// id to container, reached through the class so that every instance (and subclass) shares it.
#include <kit/kit.hpp>

namespace py = pybind11;

KIT_MODULE(stashkeep, m) {
    m.attr("Assetcrate") = kit::import_attr("veltora.plotvane.render.local_server.assetcrate", "Assetcrate");

    kit::Class C("Stashkeep", kit::bases(), "The process-wide store of local resource containers, by id.");
    const kit::ClassRef cls = C.ref();
    C.attr("resources", py::dict());
    C.def("add_resource", "(self, resource: Assetcrate)", [cls](py::handle, py::handle resource) {
        if (!kit::has_attr(resource, "id"))
            kit::raise(PyExc_AttributeError, "resource: '" + std::string(Py_TYPE(resource.ptr())->tp_name) +
                                                 "' object has no attribute 'id'; resource must be an Assetcrate");
        py::object id = kit::attr(resource, "id");
        py::object store = kit::attr(cls, "resources");
        if (PyObject_SetItem(store.ptr(), id.ptr(), resource.ptr()) < 0) throw py::error_already_set();
    }, "Store the container under its id, replacing any container stored under the same id.");
    C.def("get_resource", "(self, id)", [cls](py::handle, py::handle id) -> py::object {
        py::object store = kit::attr(cls, "resources");
        return store.attr("get")(id);
    }, "The container stored under id, or None.");
    C.finish();
}
