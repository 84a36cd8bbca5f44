// parallel: the rows of a table as lines across parallel axes, one axis per column.
#include "plotgroups.hpp"
#include "../chartcore.hpp"

namespace py = pybind11;
using namespace plots;

namespace {

const char *kDoc = R"(Draw parallel coordinates: each row of the table is a line across the axes, one axis per column.

Parameters
----------
data : np.ndarray
    The table: rows are lines, columns are axes.
axis_list : list
    One parallel-axis dictionary per column, in column order, e.g.
    [{"dim": 0, "name": "age"}, {"dim": 1, "name": "grade", "type": "category", "data": ["a", "b"]}].
    Every axis that is not of "type" "category" gets its "min" and "max" from its column; the dictionaries
    are changed in place and the list itself becomes the figure's parallel axes.
labels : np.ndarray or list, optional
    One name per line.
emphasis : bool, default=True
    Whether the line under the pointer is drawn red.

Returns
-------
Figure
    The figure object.
)";

// Python's `d[key]` and `key in d` on what a caller handed in as an axis dictionary.
py::object item(py::handle o, py::handle key) {
    PyObject *v = PyObject_GetItem(o.ptr(), key.ptr());
    if (!v) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(v);
}

bool is_category(py::handle axis) {
    py::str type("type");
    if (!kit::contains(axis, type)) return false;
    return kit::eq(item(axis, type), py::str("category"));
}

// One line item: {"name": name, "value": row} or, without a name, {"value": row}; steals `row`.
PyObject *line_item(PyObject *name, PyObject *row) {
    static PyObject *k_name = PyUnicode_InternFromString("name"), *k_value = PyUnicode_InternFromString("value");
    if (!row) return nullptr;
    PyObject *d = PyDict_New();
    if (!d || (name && PyDict_SetItem(d, k_name, name) < 0) || PyDict_SetItem(d, k_value, row) < 0) {
        Py_XDECREF(d);
        Py_DECREF(row);
        return nullptr;
    }
    Py_DECREF(row);
    return d;
}

// The names of the lines, read as `labels[idx]`: an array's items in one pass, anything else one by one.
class Names {
  public:
    explicit Names(py::handle labels) : labels_(labels) {
        if (labels.is_none()) return;
        py::object ndarray = kit::attr(kit::np(), "ndarray");
        if (PyObject_IsInstance(labels.ptr(), ndarray.ptr()) == 1) listed_ = py::list(own(labels));
        else kit::clear_unless_fatal();
    }
    bool none() const { return labels_.is_none(); }
    PyObject *at(Py_ssize_t i) {  // borrowed while the row is built, or null with the error set
        if (listed_ && i < static_cast<Py_ssize_t>(listed_.size())) return PyList_GET_ITEM(listed_.ptr(), i);
        held_ = py::reinterpret_steal<py::object>(PyObject_GetItem(labels_.ptr(), py::int_(i).ptr()));
        return held_.ptr();
    }

  private:
    py::handle labels_;
    py::list listed_{0};
    py::object held_;
};

// The line items, rows in order. A numeric table is read in one pass over its buffer, its rows (numbers
// only) left out of the cyclic collector's passes; any other table (text, or categories mixed with numbers)
// row by row, each as its `tolist()`.
py::list line_items(py::handle data, py::handle labels) {
    kit::GcPause paused;  // a million fresh lists and dicts would set off the collector's full passes
    Names names(labels);
    chart::ItemGrid grid(data);
    py::list out;
    if (grid.ok()) {
        const Py_ssize_t rows = grid.rows();
        out = py::list(rows);
        for (Py_ssize_t i = 0; i < rows; ++i) {
            PyObject *name = names.none() ? nullptr : names.at(i);
            if (!names.none() && !name) throw py::error_already_set();
            PyObject *row = grid.row_list(i);
            if (row) PyObject_GC_UnTrack(row);  // numbers only: it can close no reference cycle
            PyObject *d = line_item(name, row);
            if (!d) throw py::error_already_set();
            PyList_SET_ITEM(out.ptr(), i, d);
        }
        return out;
    }
    Py_ssize_t i = 0;
    for (py::handle row : own(data)) {
        PyObject *name = names.none() ? nullptr : names.at(i);
        if (!names.none() && !name) throw py::error_already_set();
        PyObject *d = line_item(name, kit::attr(row, "tolist")().release().ptr());
        if (!d) throw py::error_already_set();
        out.append(py::reinterpret_steal<py::object>(d));
        ++i;
    }
    return out;
}

py::object parallel(py::handle data_in, py::handle axis_list, py::handle labels_in, py::handle emphasis) {
    auto v = normalise("parallel", {{"data", data_in, false, 2}, {"labels", labels_in, kOptional}});
    py::object data = v[0], labels = v[1];
    PyObject *shape = kit::attr(data, "shape").release().ptr();
    PyObject *width = PySequence_GetItem(shape, 1);  // IndexError for a one-dimensional table
    Py_DECREF(shape);
    if (!width) throw py::error_already_set();
    const Py_ssize_t cols = py::reinterpret_steal<py::object>(width).cast<Py_ssize_t>();
    if (PyList_GET_SIZE(axis_list.ptr()) < cols)  // checked before the first axis is changed
        throw py::value_error("parallel: argument 'axis_list' holds " + std::to_string(PyList_GET_SIZE(axis_list.ptr())) +
                              " axes for the " + std::to_string(cols) + " columns of 'data'");
    for (Py_ssize_t k = 0; k < cols; ++k) {  // each axis gets its limits set by key
        PyObject *axis = PyList_GET_ITEM(axis_list.ptr(), k);
        if (!PyDict_Check(axis))
            throw py::type_error("parallel: argument 'axis_list' must hold one dict per column of 'data', got " +
                                 std::string(Py_TYPE(axis)->tp_name) + " at position " + std::to_string(k));
    }
    const auto all = py::slice(py::none(), py::none(), py::none());
    for (Py_ssize_t k = 0; k < cols; ++k) {
        py::object axis = item(axis_list, py::int_(k));
        if (is_category(axis)) continue;
        auto lim = unpack(kit::g("auto_lim")(data[py::make_tuple(all, k)]), 2);
        if (PyObject_SetItem(axis.ptr(), py::str("min").ptr(), lim[0].ptr()) < 0) throw py::error_already_set();
        if (PyObject_SetItem(axis.ptr(), py::str("max").ptr(), lim[1].ptr()) < 0) throw py::error_already_set();
    }
    py::list items = line_items(data, labels);
    py::dict emph, red, width2;
    emph["disabled"] = py::bool_(!kit::truth(emphasis));
    red["color"] = "red";
    emph["lineStyle"] = red;
    width2["width"] = 2;
    py::object series = kit::g("Railstrand")(py::arg("data") = items, py::arg("emphasis") = emph,
                                             py::arg("lineStyle") = width2);
    py::object fig = one_series_figure(series);
    kit::set_attr(fig, "parallelAxis", axis_list);
    kit::set_attr(fig, "xAxis", py::list());
    kit::set_attr(fig, "yAxis", py::list());
    return fig;
}

}  // namespace

KIT_MODULE(railview, m) {
    bind(m, {"Figure", "Railstrand", "check_input", "auto_lim"});
    kit::def("parallel", "(data, axis_list: list, labels=None, emphasis: bool = True)", &parallel, kDoc);
}
