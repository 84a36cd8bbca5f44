// The cyclic garbage collector paused for the lifetime of the object, while many fresh acyclic containers are
// built (chart options, per-row payloads): a million rows would otherwise trigger collections over and over.
#pragma once

#include <kit/kit.hpp>

namespace kit {

class GcPause {
  public:
    GcPause() {
#if PY_VERSION_HEX >= 0x030A0000
        was_ = PyGC_Disable();
#else
        py::object gc = import("gc");
        was_ = truth(attr(gc, "isenabled")());
        attr(gc, "disable")();
#endif
    }
    ~GcPause() {
        if (!was_) return;
#if PY_VERSION_HEX >= 0x030A0000
        PyGC_Enable();
#else
        PyObject *gc = PyImport_ImportModule("gc");
        if (gc) {
            PyObject *r = PyObject_CallMethod(gc, "enable", nullptr);
            Py_XDECREF(r);
            Py_DECREF(gc);
        }
        PyErr_Clear();
#endif
    }
    GcPause(const GcPause &) = delete;
    GcPause &operator=(const GcPause &) = delete;

  private:
    bool was_ = false;
};

}  // namespace kit
