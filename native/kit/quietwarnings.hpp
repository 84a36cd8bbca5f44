// Python warnings of known, harmless kinds ignored for the lifetime of the object (`warnings.catch_warnings`
// entered at construction, left at destruction, also when an exception passes): a library's notice about our
// own deliberate use of it is not the caller's concern, and any other warning still reaches them.
//
//     kit::QuietWarnings quiet({"compatibility_layout", "Tensorflow not installed"});
//     reducer.attr("fit_transform")(X);
#pragma once

#include <initializer_list>

#include <kit/kit.hpp>

namespace kit {

class QuietWarnings {
  public:
    // Each text is matched against the start of a warning's message (warnings.filterwarnings' `message`);
    // `category`, when given, narrows every filter to that warning class.
    explicit QuietWarnings(std::initializer_list<const char *> messages, py::handle category = py::handle()) {
        py::object warnings = import("warnings");
        guard_ = attr(warnings, "catch_warnings")();
        attr(guard_, "__enter__")();
        try {
            for (const char *m : messages) {
                if (category) attr(warnings, "filterwarnings")("ignore", py::str(m), category);
                else attr(warnings, "filterwarnings")("ignore", py::arg("message") = m);
            }
        } catch (...) {
            leave();
            throw;
        }
    }
    ~QuietWarnings() { leave(); }
    QuietWarnings(const QuietWarnings &) = delete;
    QuietWarnings &operator=(const QuietWarnings &) = delete;

  private:
    void leave() noexcept {
        if (!guard_) return;
        // A pending Python error (the one unwinding us) is kept aside while the filters are restored.
        PyObject *type, *value, *trace;
        PyErr_Fetch(&type, &value, &trace);
        PyObject *r = PyObject_CallMethod(guard_.ptr(), "__exit__", "OOO", Py_None, Py_None, Py_None);
        if (r) Py_DECREF(r);
        else PyErr_WriteUnraisable(guard_.ptr());
        PyErr_Restore(type, value, trace);
        guard_ = py::object();
    }
    py::object guard_;
};

}  // namespace kit
