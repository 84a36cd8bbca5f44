// The router `scriptbridge`: a chart page in the browser calls back into the process that drew it. One route
// runs the function registered for an event with the page's input and returns its HTML; the other stores a
// value the page sends for an event. The registry functions are this module's names, looked up per request.
#include <kit/kit.hpp>

#include "../handler_shim.hpp"

#include <string>
#include <utility>

namespace py = pybind11;

namespace {

// A request the route cannot act on: FastAPI answers it with `status` and the detail, never a 500.
[[noreturn]] void http_error(int status, const std::string &detail) {
    py::object cls = kit::import_attr("fastapi", "HTTPException");
    py::object e = cls(py::arg("status_code") = status, py::arg("detail") = detail);
    PyErr_SetObject(cls.ptr(), e.ptr());
    throw py::error_already_set();
}

// A text of the body holding a lone UTF-16 surrogate ("\ud800" in the JSON): no answer or record could be
// encoded from it, so the request is refused before any registry function or callback runs.
bool has_lone_surrogate(py::handle v) {
    kit::recursion_guard guard(" while reading a callback body");
    PyObject *o = v.ptr();
    if (PyUnicode_Check(o)) {
        const int kind = PyUnicode_KIND(o);
        if (kind == PyUnicode_1BYTE_KIND) return false;
        const void *data = PyUnicode_DATA(o);
        for (Py_ssize_t i = 0, n = PyUnicode_GET_LENGTH(o); i < n; ++i) {
            const Py_UCS4 c = PyUnicode_READ(kind, data, i);
            if (c >= 0xD800 && c <= 0xDFFF) return true;
        }
        return false;
    }
    if (PyList_Check(o)) {
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(o); ++i)
            if (has_lone_surrogate(PyList_GET_ITEM(o, i))) return true;
        return false;
    }
    if (PyDict_Check(o)) {
        PyObject *key, *value;
        Py_ssize_t pos = 0;
        while (PyDict_Next(o, &pos, &key, &value))
            if (has_lone_surrogate(key) || has_lone_surrogate(value)) return true;
    }
    return false;
}

// The two fields of a callback body: a JSON object with an "event_id" (a text or an integer) and a
// "js_func_input" (any JSON value).
std::pair<py::object, py::object> fields(py::handle data) {
    if (!PyDict_Check(data.ptr()))
        http_error(422, std::string("the body must be a JSON object with \"event_id\" and \"js_func_input\", got a JSON ") +
                            (PyList_Check(data.ptr()) ? "array" : PyUnicode_Check(data.ptr()) ? "string" : "value"));
    PyObject *event_id = PyDict_GetItemString(data.ptr(), "event_id");
    PyObject *js_input = PyDict_GetItemString(data.ptr(), "js_func_input");
    if (!event_id) http_error(422, "the body has no \"event_id\"");
    if (!js_input) http_error(422, "the body has no \"js_func_input\"");
    if (!PyUnicode_Check(event_id) && !(PyLong_Check(event_id) && !PyBool_Check(event_id)))
        http_error(422, "\"event_id\" must be a string or an integer");
    for (auto [key, value] : {std::pair<const char *, PyObject *>{"event_id", event_id}, {"js_func_input", js_input}})
        if (has_lone_surrogate(value))
            http_error(400, std::string("\"") + key + "\" holds a lone UTF-16 surrogate, which is no text");
    return {py::reinterpret_borrow<py::object>(event_id), py::reinterpret_borrow<py::object>(js_input)};
}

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
        auto [event_id, js_input] = fields(data);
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
        auto [event_id, js_input] = fields(data);
        try {
            kit::g("update_resource")(event_id, js_input);
        } catch (py::error_already_set &e) {
            // Ordinary errors mean "cannot record it there": share the value instead. Exit, interrupt and
            // cancellation go on, and so does a failed allocation.
            kit::rethrow_if_fatal(e);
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
