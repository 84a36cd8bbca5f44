// The record through which a series asks the figure for chart-level settings.
#include <kit/kit.hpp>

namespace py = pybind11;

namespace {
// Builds the Property class from one table of slot names, which its constructor walks in step with
// the arguments. The order is a contract: entry i here must name parameter i + 1 of the `__init__`
// signature, counting self as 0.
const char *const kSlots[] = {"title",   "grid",  "legend",   "yAxis", "xAxis", "huescale", "toolbox",  "tooltip",
                              "brush",   "dataZoom", "event", "graphic", "radar", "animation", "canvasdim"};
}

KIT_MODULE(property, m) {
    kit::Class P("Property", kit::bases(),
                 "Chart-level settings a series asks for: 15 slots, each None or a dict in the chart engine's\n"
                 "vocabulary (``huescale`` is the visual map, ``canvasdim`` the chart size).");
    P.def("__init__",
          "(self, title=None, grid=None, legend=None, yAxis=None, xAxis=None, huescale=None, toolbox=None, "
          "tooltip=None, brush=None, dataZoom=None, event=None, graphic=None, radar=None, animation=None, "
          "canvasdim=None)",
          [](kit::Args a) {
              // Argument 0 is the instance, so slot i takes argument i + 1: `title` (0) reads a[1]
              // and `canvasdim` (14) reads a[15]. Values are stored without a type check. A failed
              // set stops the loop with the Python error, leaving the earlier slots filled.
              for (Py_ssize_t i = 0; i < 15; ++i)
                  if (PyObject_SetAttr(a[0].ptr(), kit::intern(kSlots[i]), a[i + 1].ptr()) < 0)
                      throw py::error_already_set();
          });
    P.finish();
}
