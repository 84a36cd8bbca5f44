// A local resource wrapped under an id, with the address prefix under which the local chart server offers
// it. The port is not known when the container is made, so the prefix is composed when it is read.
#include <kit/kit.hpp>

#include <string>

namespace py = pybind11;

namespace {
const char *const kHost = "http://127.0.0.1";  // the local chart server binds to the loopback address only
}

KIT_MODULE(assetcrate, m) {
    m.attr("HOST") = kHost;

    kit::Class C("Assetcrate", kit::bases(), "Assetcrate to be added to the local server. A simple pointer to local resource.");
    C.def("__init__", "(self, resource, id: str = '1')", [](py::handle self, py::handle resource, py::handle id) {
        kit::set_attr(self, "id", id);
        kit::set_attr(self, "resource", resource);
        kit::set_attr(self, "server_port", py::none());
    });
    C.def("unwrap", "(self)", [](py::handle self) { return kit::attr(self, "resource"); },
          "Retrieve resource from container\n\nReturns\n-------\nAny\n    Local resource");
    // Composed on each read from the current id and port; an assigned value is kept as given.
    C.property(
        "url_prefix",
        [](py::handle self) -> py::object {
            py::dict d = kit::attr(self, "__dict__");
            if (PyObject *set = PyDict_GetItemString(d.ptr(), "url_prefix"))
                return py::reinterpret_borrow<py::object>(set);
            return py::str(std::string(kHost) + ":" + kit::text(kit::attr(self, "server_port")) + "/resources/" +
                           kit::text(kit::attr(self, "id")));
        },
        [](py::handle self, py::handle value) {
            py::dict d = kit::attr(self, "__dict__");
            d["url_prefix"] = value;
        },
        "HOST, \":\", the server's port, \"/resources/\" and the id.");
    C.finish();
}
