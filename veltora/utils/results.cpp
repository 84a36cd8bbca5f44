// ValidationResult: the record every test, exploration, detector and subsampler returns, with the naming
// and display of its charts.
#include <kit/kit.hpp>

#include <new>
#include <vector>

namespace py = pybind11;

namespace {

PyObject *g_chart_id;         // "chart_id"
PyObject *g_items;            // "items"
PyObject *g_flatten;          // "_flatten_options"
PyObject *g_parent_kwnames;   // ("parent_key",)

// ----------------------------------------------------------------------------------------------------
// The lazy walk over chart options that `_flatten_options` returns. It behaves as a generator: nothing is
// looked at before the first step, an error ends the walk, a step re-entered while running raises
// ValueError, and nested groups are walked by calling the owner's `_flatten_options` again (so an override
// in a subclass sees every level). A nested walk of this type that nobody else holds is taken over as a
// frame of an explicit stack, so each step costs the same at any depth and no C recursion grows with the
// nesting; the depth is bounded by the interpreter's recursion limit, as a recursive generator would be.
// It is a GC-tracked type because it holds the result and the options, either of which may hold the walk.
struct Frame {
    PyObject *owner;    // the result whose `_flatten_options` walks nested groups
    PyObject *options;  // None, a chart or a group (until the frame starts)
    PyObject *parent;   // the name of the group that holds `options` (None at the top)
    PyObject *items;    // iterator over options.items(), once started
    PyObject *foreign;  // a nested walk of another kind (an override's generator), drained as is
};

struct Walk {
    PyObject_HEAD
    std::vector<Frame> *frames;  // the innermost frame last
    int state;                   // 0 not started, 1 started, 2 finished
    int running;                 // inside a step: a re-entered step is refused
};

void frame_clear(Frame &f) {
    Py_CLEAR(f.owner);
    Py_CLEAR(f.options);
    Py_CLEAR(f.parent);
    Py_CLEAR(f.items);
    Py_CLEAR(f.foreign);
}

int walk_clear(Walk *w) {
    if (w->frames) {
        // Detach first: clearing a frame may run code that looks at this walk.
        std::vector<Frame> frames;
        frames.swap(*w->frames);
        for (auto &f : frames) frame_clear(f);
    }
    return 0;
}

int walk_traverse(Walk *w, visitproc visit, void *arg) {
    if (!w->frames) return 0;
    for (auto &f : *w->frames) {
        Py_VISIT(f.owner);
        Py_VISIT(f.options);
        Py_VISIT(f.parent);
        Py_VISIT(f.items);
        Py_VISIT(f.foreign);
    }
    return 0;
}

void walk_dealloc(Walk *w) {
    PyObject_GC_UnTrack(w);
    walk_clear(w);
    delete w->frames;
    PyObject_GC_Del(w);
}

// Finish the walk (also after an error, as a generator does) and pass `r` through.
PyObject *walk_finish(Walk *w, PyObject *r) {
    w->state = 2;
    walk_clear(w);
    return r;
}

// Py_NewRef is 3.10+; the package also supports 3.9.
inline PyObject *new_ref(PyObject *o) {
    Py_INCREF(o);
    return o;
}

void pop_frame(Walk *w) {
    Frame f = w->frames->back();
    w->frames->pop_back();
    frame_clear(f);
}

// The name of an entry `key` of a group named `parent`; nullptr with no error set means "skip the entry".
PyObject *entry_name(PyObject *parent, PyObject *key) {
    if (parent == Py_None) return new_ref(key);
    if (PyUnicode_Check(parent) || PyLong_Check(parent) || PyFloat_Check(parent)) return PyTuple_Pack(2, parent, key);
    if (PyTuple_Check(parent)) {
        PyObject *tail = PyTuple_Pack(1, key);
        if (!tail) return nullptr;
        PyObject *r = PyNumber_Add(parent, tail);
        Py_DECREF(tail);
        return r;
    }
    return nullptr;
}

extern PyTypeObject WalkType;

// Push the walk of a nested group: `nested` is what the owner's `_flatten_options` returned (stolen).
bool push_nested(Walk *w, PyObject *nested) {
    if ((Py_ssize_t)w->frames->size() >= Py_GetRecursionLimit()) {
        Py_DECREF(nested);
        PyErr_SetString(PyExc_RecursionError, "maximum recursion depth exceeded while walking chart options");
        return false;
    }
    if (Py_IS_TYPE(nested, &WalkType) && Py_REFCNT(nested) == 1) {
        Walk *inner = reinterpret_cast<Walk *>(nested);
        if (inner->state == 0 && inner->frames->size() == 1) {
            Frame f = inner->frames->back();  // the references move over
            inner->frames->pop_back();
            inner->state = 2;
            Py_DECREF(nested);
            w->frames->push_back(f);
            return true;
        }
    }
    PyObject *it = PyObject_GetIter(nested);
    Py_DECREF(nested);
    if (!it) return false;
    w->frames->push_back(Frame{nullptr, nullptr, nullptr, nullptr, it});
    return true;
}

PyObject *walk_step(Walk *w) {
    for (;;) {
        if (w->frames->empty()) return walk_finish(w, nullptr);
        const size_t top = w->frames->size() - 1;
        if (PyObject *foreign = (*w->frames)[top].foreign) {
            if (Py_EnterRecursiveCall(" while walking chart options")) return walk_finish(w, nullptr);
            PyObject *r = PyIter_Next(foreign);
            Py_LeaveRecursiveCall();
            if (r) return r;
            if (PyErr_Occurred()) return walk_finish(w, nullptr);
            pop_frame(w);
            continue;
        }
        if (!(*w->frames)[top].items) {
            // A frame starting: one chart, nothing, or a group to iterate.
            PyObject *options = (*w->frames)[top].options;
            if (options == Py_None) {
                PyObject *r = PyTuple_Pack(2, Py_None, Py_None);
                pop_frame(w);
                return r ? r : walk_finish(w, nullptr);
            }
            int is_chart = PySequence_Contains(options, g_chart_id);
            if (is_chart < 0) return walk_finish(w, nullptr);
            if (is_chart) {
                PyObject *r = PyTuple_Pack(2, Py_None, options);
                pop_frame(w);
                return r ? r : walk_finish(w, nullptr);
            }
            PyObject *items = PyObject_CallMethodNoArgs(options, g_items);
            if (!items) return walk_finish(w, nullptr);
            PyObject *it = PyObject_GetIter(items);
            Py_DECREF(items);
            if (!it) return walk_finish(w, nullptr);
            (*w->frames)[top].items = it;
        }
        PyObject *item = PyIter_Next((*w->frames)[top].items);
        if (!item) {
            if (PyErr_Occurred()) return walk_finish(w, nullptr);
            pop_frame(w);
            continue;
        }
        // Unpack (key, value) as a for-loop target does.
        PyObject *pair = PySequence_Tuple(item);
        Py_DECREF(item);
        if (!pair) return walk_finish(w, nullptr);
        if (PyTuple_GET_SIZE(pair) != 2) {
            Py_ssize_t n = PyTuple_GET_SIZE(pair);
            Py_DECREF(pair);
            if (n > 2) PyErr_SetString(PyExc_ValueError, "too many values to unpack (expected 2)");
            else PyErr_Format(PyExc_ValueError, "not enough values to unpack (expected 2, got %zd)", n);
            return walk_finish(w, nullptr);
        }
        PyObject *key = PyTuple_GET_ITEM(pair, 0);
        PyObject *value = PyTuple_GET_ITEM(pair, 1);
        if (value == Py_None) {
            Py_DECREF(pair);
            continue;
        }
        int is_chart = PySequence_Contains(value, g_chart_id);
        if (is_chart < 0) {
            Py_DECREF(pair);
            return walk_finish(w, nullptr);
        }
        PyObject *name = entry_name((*w->frames)[top].parent, key);
        if (!name) {
            Py_DECREF(pair);
            if (PyErr_Occurred()) return walk_finish(w, nullptr);
            continue;  // a parent name of another type: nothing below it is named
        }
        if (is_chart) {
            PyObject *r = PyTuple_Pack(2, name, value);
            Py_DECREF(name);
            Py_DECREF(pair);
            return r ? r : walk_finish(w, nullptr);
        }
        PyObject *method = PyObject_GetAttr((*w->frames)[top].owner, g_flatten);
        PyObject *nested = nullptr;
        if (method) {
            PyObject *args[] = {value, name};
            nested = PyObject_Vectorcall(method, args, 1, g_parent_kwnames);
            Py_DECREF(method);
        }
        Py_DECREF(name);
        Py_DECREF(pair);
        if (!nested || !push_nested(w, nested)) return walk_finish(w, nullptr);
    }
}

PyObject *walk_next(Walk *w) {
    if (w->running) {
        PyErr_SetString(PyExc_ValueError, "generator already executing");
        return nullptr;
    }
    if (w->state == 2) return nullptr;
    w->state = 1;
    w->running = 1;
    PyObject *r;
    try {  // a C slot: nothing may be thrown past it (a frame that cannot be stacked is a MemoryError)
        r = walk_step(w);
    } catch (const std::bad_alloc &) {
        PyErr_NoMemory();
        r = walk_finish(w, nullptr);
    }
    w->running = 0;
    return r;
}

PyTypeObject WalkType = [] {
    PyTypeObject t{};
    Py_SET_REFCNT(reinterpret_cast<PyObject *>(&t), 1);  // a static type is never freed
    t.tp_name = "veltora.utils.results.options_walk";
    t.tp_basicsize = sizeof(Walk);
    t.tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC;
    t.tp_doc = "Lazy walk over chart options, yielding (name, chart) pairs.";
    t.tp_dealloc = (destructor)walk_dealloc;
    t.tp_traverse = (traverseproc)walk_traverse;
    t.tp_clear = (inquiry)walk_clear;
    t.tp_iter = PyObject_SelfIter;
    t.tp_iternext = (iternextfunc)walk_next;
    return t;
}();

py::object new_walk(py::handle owner, py::handle options, py::handle parent) {
    Walk *w = PyObject_GC_New(Walk, &WalkType);
    if (!w) throw py::error_already_set();
    w->frames = new std::vector<Frame>();
    w->frames->push_back(Frame{new_ref(owner.ptr()), new_ref(options.ptr()), new_ref(parent.ptr()), nullptr, nullptr});
    w->state = 0;
    w->running = 0;
    PyObject_GC_Track(w);
    return py::reinterpret_steal<py::object>((PyObject *)w);
}

py::object item(py::handle o, py::handle key) {
    PyObject *r = PyObject_GetItem(o.ptr(), key.ptr());
    if (!r) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(r);
}

using kit::contains;  // an endless iterator set as options stops at Ctrl-C

// A result without charts (a drift test's, a coordinate table's) says so instead of showing nothing.
void say_no_chart(py::handle self) {
    std::string key = kit::text(py::str(kit::attr(self, "key")));
    kit::import_attr("builtins", "print")("The result of " + key + " has no chart to plot; its figures are in result.table.");
}

}  // namespace

KIT_MODULE(results, m) {
    g_chart_id = kit::intern("chart_id");
    g_items = kit::intern("items");
    g_flatten = kit::intern("_flatten_options");
    g_parent_kwnames = py::make_tuple("parent_key").release().ptr();
    if (PyType_Ready(&WalkType) < 0) throw py::error_already_set();

    // Both are needed by plot(); a failed import fails the module.
    m.attr("copy") = kit::import("copy");
    m.attr("plotvane") = kit::import("veltora.plotvane");

    kit::Class R("ValidationResult", kit::bases(),
                 "The result of a test, exploration, detector or subsampler.\n\n"
                 "Attributes: key, data, model, inputs, value, table, func and options (None, one chart, or a\n"
                 "dictionary of named charts, nested to any depth). List the charts with get_figure_names() and\n"
                 "display them with plot().");

    R.def("__init__", "(self, key, data=None, model=None, inputs=None, value=None, table=None, func=None, options=None)",
          [](py::handle self, py::handle key, py::handle data, py::handle model, py::handle inputs, py::handle value,
             py::handle table, py::handle func, py::handle options) {
              kit::set_attr(self, "key", key);
              kit::set_attr(self, "data", data);
              kit::set_attr(self, "model", model);
              kit::set_attr(self, "inputs", inputs);
              kit::set_attr(self, "value", value);
              kit::set_attr(self, "table", table);
              kit::set_attr(self, "func", func);
              kit::set_attr(self, "options", options);
          });

    R.def("_flatten_options", "(self, options, parent_key=None)",
          [](py::handle self, py::handle options, py::handle parent_key) { return new_walk(self, options, parent_key); },
          "Lazily yield (name, chart) for every chart in `options`, depth first, in dictionary order.\n\n"
          "`parent_key` is the name of the group that holds `options` (None at the top).");

    R.def("get_figure_names", "(self)",
          [](py::handle self) {
              py::list names;
              py::object options = kit::attr(self, "options");
              if (options.is_none()) return names;
              // The walk only reads the options, so it runs on them directly: no copy of the chart data.
              for (py::handle pair : kit::attr(self, "_flatten_options")(options)) {
                  py::tuple p = py::reinterpret_steal<py::tuple>(PySequence_Tuple(pair.ptr()));
                  if (!p) throw py::error_already_set();
                  if (p.size() != 2) throw py::value_error("expected (name, chart) pairs from _flatten_options");
                  if (!p[1].is_none()) names.append(p[0]);
              }
              return names;
          },
          "The names of all charts in `options`, in walk order; [None] when `options` is one chart.");

    R.def("plot", "(self, name: [str, int, float, Tuple] = None, canvasdim: Tuple[int] = (6, 6))",
          [](py::handle self, py::handle name, py::handle canvasdim) {
              kit::check_exact(canvasdim, &PyTuple_Type, "canvasdim");
              py::object options = kit::attr(self, "options");
              if (options.is_none()) return say_no_chart(self);

              // Select from the result's own options; only the charts handed to the display are copied.
              py::object selection = options;
              if (!name.is_none()) {
                  bool is_list = PyList_Check(name.ptr());
                  if (!is_list && contains(options, name)) {
                      selection = item(options, name);
                  } else if (is_list || PyTuple_Check(name.ptr())) {
                      for (py::handle k : name) selection = item(selection, k);
                  } else {
                      throw py::value_error("Invalid name; call result.get_figure_names() to get the feasible names.");
                  }
              }

              py::list pairs;
              for (py::handle pair : kit::attr(self, "_flatten_options")(selection)) pairs.append(pair);

              py::object deepcopy = kit::attr(kit::g("copy"), "deepcopy");
              py::int_ hundred(100);
              bool any = false;
              for (py::handle pair : pairs) any = any || !item(pair, py::int_(1)).is_none();
              if (!any && name.is_none()) return say_no_chart(self);
              for (py::handle pair : pairs) {
                  py::object chart = item(pair, py::int_(1));
                  if (chart.is_none()) continue;
                  py::dict size;
                  size["width"] = item(canvasdim, py::int_(0)) * hundred;
                  size["height"] = item(canvasdim, py::int_(1)) * hundred;
                  py::object shown = deepcopy(chart);
                  shown[py::str("canvasdim")] = size;
                  kit::attr(kit::g("plotvane"), "plotvane_plot")(shown);
              }
          },
          "Display the charts of the result.\n\n"
          "name: None for every chart, or a key of `options`, or a path of keys (tuple or list) as given by\n"
          "get_figure_names().\n"
          "canvasdim: (width, height); each item times 100 is the chart's size in pixels.");
    R.finish();
}
