// The registry of script callbacks, keyed by event id. A chart page posts an event id and its input to the
// local chart server; the server looks the entry up here, records the input and calls the entry's function.
//
// Entries are plain dictionaries ({"event_id", "link_id", "func", "js_input", "share_data"}), so a callback
// receives its own entry and may keep state in it. The server's event loop and the notebook's thread use the
// registry at once: one lock makes each operation atomic. It is taken with the GIL released, so a thread
// waiting for it never holds up the one that owns it.
#include <kit/kit.hpp>

#include <mutex>

namespace py = pybind11;

namespace {

std::recursive_mutex g_lock;  // recursive: a key's own __eq__ may call back in
PyObject *g_globals = nullptr;  // this module's namespace (borrowed; the module lives for the process)

class Locked {
  public:
    Locked() {
        kit::nogil released;
        g_lock.lock();
    }
    ~Locked() { g_lock.unlock(); }
    Locked(const Locked &) = delete;
    Locked &operator=(const Locked &) = delete;
};

py::dict events() { return py::reinterpret_borrow<py::dict>(PyDict_GetItemString(g_globals, "_events")); }

// The entry of an event id; the registry's own error for one that was never registered.
py::dict entry_of(py::handle event_id) {
    PyObject *e = PyDict_GetItemWithError(events().ptr(), event_id.ptr());
    if (!e) {
        if (PyErr_Occurred()) throw py::error_already_set();  // an unhashable id
        kit::raise(kit::g("UnknownEventError"), "no callback is registered for event id " + kit::text(py::repr(event_id)));
    }
    return py::reinterpret_borrow<py::dict>(e);
}

}  // namespace

KIT_MODULE(utils, m) {
    g_globals = PyModule_GetDict(m.ptr());
    m.attr("_events") = py::dict();

    kit::Class E("UnknownEventError", kit::bases(py::handle(PyExc_LookupError)),
                 "No callback is registered for the event id.");
    E.finish();

    kit::def("register_resource", "(event_id, func, link_id=None)",
             [](py::handle event_id, py::handle func, py::handle link_id) {
                 if (!PyCallable_Check(func.ptr()))
                     throw py::type_error("func must be callable (it receives the page input and the entry), got " +
                                          kit::text(py::type::handle_of(func).attr("__name__")));
                 py::dict entry;
                 entry["event_id"] = event_id;
                 entry["link_id"] = link_id.is_none() ? event_id : link_id;
                 entry["func"] = func;
                 entry["js_input"] = py::none();
                 entry["share_data"] = py::list();
                 Locked guard;
                 if (PyDict_SetItem(events().ptr(), event_id.ptr(), entry.ptr()) < 0) throw py::error_already_set();
                 return entry;
             },
             "Register func for event_id and return the entry.\n\n"
             "A page's call for the event runs func(page_input, entry), and its result (HTML text) goes back to "
             "the page with the entry's \"link_id\" (the event id unless given). Registering an event id again "
             "replaces its entry.");

    kit::def("get_resource", "(event_id)",
             [](py::handle event_id) {
                 Locked guard;
                 return entry_of(event_id);
             },
             "The entry registered for event_id; UnknownEventError if there is none.");

    kit::def("update_resource", "(event_id, js_input)",
             [](py::handle event_id, py::handle js_input) {
                 Locked guard;
                 entry_of(event_id)["js_input"] = js_input;
             },
             "Record the page's latest input in the entry of event_id (its \"js_input\"); UnknownEventError if "
             "there is none.");

    kit::def("add_share_data", "(event_id, js_input)",
             [](py::handle event_id, py::handle js_input) {
                 Locked guard;
                 entry_of(event_id)["share_data"].attr("append")(js_input);
             },
             "Append a value the page shares to the entry of event_id (its \"share_data\" list); "
             "UnknownEventError if there is none.");
}
