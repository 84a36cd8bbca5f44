// The router `scriptbridge`: a chart page in the browser calls back into the process that drew it. One route
// runs the function registered for an event with the page's input and returns its HTML; the other stores a
// value the page sends for an event. The registry functions are this module's names, looked up per request.
#include <kit/kit.hpp>

#include "../handler_shim.hpp"

namespace py = pybind11;

namespace {

py::object item(py::handle data, const char *key) { return py::reinterpret_borrow<py::object>(data)[key]; }

}  // namespace

KIT_MODULE(scriptbridge, m) {
    py::object fastapi = kit::import("fastapi");
    py::object router = kit::attr(fastapi, "APIRouter")();
    m.attr("scriptbridge") = router;
    for (const char *name : {"get_resource", "update_resource", "add_share_data"})
        m.attr(name) = kit::import_attr("veltora.plotvane.render.local_server.utils", name);

    py::dict env;
    env["_Body"] = kit::attr(fastapi, "Body");

    py::object call = kit::function("js_call_python_function", "(data)", [](py::handle data) {
        py::object js_input = item(data, "js_func_input");
        py::object event_id = item(data, "event_id");
        py::object entry = kit::g("get_resource")(event_id);
        kit::g("update_resource")(event_id, js_input);
        py::object link_id = entry["link_id"];
        py::object func = entry["func"];
        py::object html = func(js_input, entry);
        py::dict answer;
        answer["link_id"] = link_id;
        answer["html"] = html;
        return answer;
    });
    router.attr("add_api_route")("/function/js_call_python_function",
                                 local_server::async_handler(m, "js_call_python_function", "data=_Body(...)", "data",
                                                             call, env),
                                 py::arg("methods") = py::make_tuple("POST"));

    py::object save = kit::function("js_result_save", "(data)", [](py::handle data) {
        py::object js_input = item(data, "js_func_input");
        py::object event_id = item(data, "event_id");
        try {
            kit::g("update_resource")(event_id, js_input);
        } catch (py::error_already_set &e) {
            // Ordinary errors mean "cannot record it there": share the value instead. Exit, interrupt and
            // cancellation go on.
            if (!e.matches(PyExc_Exception)) throw;
            kit::g("add_share_data")(event_id, js_input);
        }
        py::dict answer;
        answer["info"] = "success";
        return answer;
    });
    router.attr("add_api_route")("/function/js_result_save",
                                 local_server::async_handler(m, "js_result_save", "data=_Body(...)", "data", save, env),
                                 py::arg("methods") = py::make_tuple("POST"));
}
