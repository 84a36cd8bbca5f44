// heatmap: a matrix as one heat-map series, with an optional clustered order and a value grid over a box.
#include <kit/quietwarnings.hpp>

#include "plotgroups.hpp"
#include "../chartcore.hpp"

#include <algorithm>
#include <cstring>
#include <vector>

namespace py = pybind11;

namespace {

using plots::own;

const char *DOC = R"DOC(Heat map of a matrix.

Parameters
----------
data : np.ndarray
    The matrix; cell (i, j) is drawn at x position i and y position j.
map_min : float, optional
    Lower end of the colour range; by default the smallest value that is not NaN.
map_max : float, optional
    Upper end of the colour range; by default the largest value that is not NaN.
extent : list, optional
    Bounding box [x0, x1, y0, y1] of a value grid; by default the axes are categories.
show_label : bool, default=False
    Whether every cell shows its value.
clustermap : bool, default=False
    Whether rows and columns are reordered by hierarchical clustering.
row_names : list, optional
    Labels of the x axis, one per row.
col_names : list, optional
    Labels of the y axis, one per column.
huescale_type : str, default="continuous"
    Type of the colour scale: "continuous" or "piecewise".

Returns
-------
Figure
    The figure holding the heat-map series.)DOC";

// Python's `value.item()` on one element, for the elements of matrices that no buffer route reads; an
// element with no `item` (a Python number in an object matrix) is its own value.
py::object item_of(py::object v) {
    if (kit::has_attr(v, "item")) return kit::attr(v, "item")();
    return v;
}

// The cells element by element through numpy: the matrix reordered by `order` first (rows, then columns),
// then data[i, j] as a Python value, in row-major order.
py::list cells_per_element(py::object data, py::handle order) {
    if (!order.is_none()) data = data[own(order)][py::make_tuple(py::slice(py::none(), py::none(), py::none()), order)];
    py::object shape = kit::attr(data, "shape");
    auto dim = [&](Py_ssize_t k) {
        PyObject *d = PySequence_GetItem(shape.ptr(), k);  // IndexError for a one-dimensional input
        if (!d) throw py::error_already_set();
        return py::reinterpret_steal<py::object>(d).cast<Py_ssize_t>();
    };
    const Py_ssize_t rows = dim(0), cols = dim(1);
    py::list out;
    for (Py_ssize_t i = 0; i < rows; ++i)
        for (Py_ssize_t j = 0; j < cols; ++j) {
            py::list cell(3);
            cell[0] = py::int_(i);
            cell[1] = py::int_(j);
            cell[2] = item_of(data[py::make_tuple(i, j)]);
            out.append(cell);
        }
    return out;
}

// A clustering order the buffer route can gather by: plain ints that index both the rows and the columns.
bool gather_order(py::handle order, Py_ssize_t rows, Py_ssize_t cols, std::vector<Py_ssize_t> &out) {
    if (!PyList_CheckExact(order.ptr())) return false;
    const Py_ssize_t n = PyList_GET_SIZE(order.ptr()), bound = std::min(rows, cols);
    out.resize(static_cast<size_t>(n));
    for (Py_ssize_t k = 0; k < n; ++k) {
        PyObject *v = PyList_GET_ITEM(order.ptr(), k);
        if (!PyLong_CheckExact(v)) return false;
        const long long p = PyLong_AsLongLong(v);
        if (p == -1 && PyErr_Occurred()) {
            PyErr_Clear();
            return false;
        }
        if (p < 0 || p >= bound) return false;  // numpy's own route wraps negatives or raises its IndexError
        out[k] = static_cast<Py_ssize_t>(p);
    }
    return true;
}

// The cells [i, j, value] in row-major order, each value as the element's `.item()`. A numeric matrix is read
// in one pass over its buffer, the clustering order applied as a gather in the same pass; the row and
// column indices are shared int objects, and the cells, which hold only numbers, are left out of the cyclic
// collector's passes (a million of them would otherwise be walked at every full collection). A float equal to the
// cell before's (bit for bit) shares its object: runs of equal values (zeros, a constant block) cost no more.
py::list cells(py::object data, py::handle order) {
    kit::GcPause paused;  // a million fresh lists would set off the collector's full passes over and over
    chart::ItemGrid grid(data);
    std::vector<Py_ssize_t> idx;
    if (!grid.ok() || (!order.is_none() && !gather_order(order, grid.rows(), grid.cols(), idx)))
        return cells_per_element(data, order);
    Py_ssize_t rows = grid.rows(), cols = grid.cols();
    if (order.is_none()) {
        idx.resize(static_cast<size_t>(std::max(rows, cols)));
        for (size_t k = 0; k < idx.size(); ++k) idx[k] = static_cast<Py_ssize_t>(k);
    } else {
        rows = cols = static_cast<Py_ssize_t>(idx.size());
    }
    if (cols > 0 && rows > PY_SSIZE_T_MAX / cols) throw py::value_error("heatmap: the matrix is too large");
    std::vector<py::object> number(static_cast<size_t>(std::max(rows, cols)));
    for (size_t k = 0; k < number.size(); ++k) number[k] = py::int_(static_cast<Py_ssize_t>(k));
    py::list out(rows * cols);
    Py_ssize_t k = 0;
    PyObject *last = nullptr;  // borrowed: the value of the cell before, held by that cell
    for (Py_ssize_t i = 0; i < rows; ++i) {
        const Py_ssize_t src_i = idx[i];
        for (Py_ssize_t j = 0; j < cols; ++j, ++k) {
            PyObject *v = grid.item(src_i, idx[j]);
            if (!v) throw py::error_already_set();
            if (last && PyFloat_CheckExact(v) && PyFloat_CheckExact(last)) {
                const double a = PyFloat_AS_DOUBLE(v), b = PyFloat_AS_DOUBLE(last);
                if (std::memcmp(&a, &b, sizeof a) == 0) {
                    Py_DECREF(v);
                    v = Py_NewRef(last);
                }
            }
            last = v;
            PyObject *cell = PyList_New(3);
            if (!cell) {
                Py_DECREF(v);
                throw py::error_already_set();
            }
            PyList_SET_ITEM(cell, 0, number[i].inc_ref().ptr());
            PyList_SET_ITEM(cell, 1, number[j].inc_ref().ptr());
            PyList_SET_ITEM(cell, 2, v);
            // Two ints and a number can close no reference cycle: the collector need never visit the cell.
            PyObject_GC_UnTrack(cell);
            PyList_SET_ITEM(out.ptr(), k, cell);
        }
    }
    return out;
}

// numpy's nanmax/nanmin(data).item(). A matrix with no value at all has no range: numpy's NaN is the answer,
// without its "All-NaN" warning (the figure leaves such a colour range to the chart engine).
py::object nan_extreme(const char *fn, py::handle data) {
    kit::QuietWarnings quiet({"All-NaN"}, PyExc_RuntimeWarning);
    return kit::attr(kit::np(), fn)(data).attr("item")();
}

// A value grid's box [x0, x1, y0, y1]: four real numbers (the grid labels are spaced evenly between them). An
// integer beyond 64 bits comes back as its float, which the grid's arithmetic can take; the rest as given.
py::object check_extent(py::handle extent) {
    if (extent.is_none()) return py::none();
    const Py_ssize_t n = PyList_GET_SIZE(extent.ptr());  // the kit has checked it is a list
    if (n != 4)
        throw py::value_error("heatmap: argument 'extent' must be the box [x0, x1, y0, y1] of a value grid, four numbers; got " +
                              std::to_string(n) + " item" + (n == 1 ? "" : "s"));
    py::list box;
    for (Py_ssize_t i = 0; i < n; ++i) {
        const std::string arg = "extent[" + std::to_string(i) + "]";
        PyObject *v = PyList_GET_ITEM(extent.ptr(), i);
        const double d = kit::float_arg(v, arg.c_str());
        int overflow = 0;
        if (PyLong_Check(v)) PyLong_AsLongLongAndOverflow(v, &overflow);
        box.append(overflow ? py::object(py::float_(d)) : py::reinterpret_borrow<py::object>(v));
    }
    return std::move(box);
}

py::object heatmap(py::handle data_in, py::object map_min, py::object map_max, py::handle extent, py::handle show_label,
                   py::handle clustermap, py::handle row_names, py::handle col_names, py::handle huescale_type) {
    py::object box = check_extent(extent);
    const bool clustered = plots::flag("heatmap", clustermap, "clustermap");
    plots::one_option("heatmap", show_label, "show_label");
    plots::one_option("heatmap", huescale_type, "huescale_type");
    py::object data = plots::normalise("heatmap", {{"data", data_in, false, 2}})[0];
    plots::no_text("heatmap", data, "data");
    if ((map_max.is_none() || map_min.is_none()) && kit::attr(data, "size").cast<Py_ssize_t>() == 0)
        throw py::value_error("heatmap: argument 'data' holds no cell to take the colour range from (give map_min "
                              "and map_max), got an array of shape " + kit::text(kit::attr(data, "shape")));
    if (map_max.is_none()) map_max = nan_extreme("nanmax", data);
    if (map_min.is_none()) map_min = nan_extreme("nanmin", data);
    py::object sorted_idx = py::none();
    if (clustered) sorted_idx = kit::g("hierarchical_heatmap")(data).attr("tolist")();
    py::list value;
    try {
        value = cells(data, sorted_idx);
    } catch (py::error_already_set &e) {
        // One order is applied to both the rows and the columns: numpy's IndexError names neither.
        if (sorted_idx.is_none() || !e.matches(PyExc_IndexError)) throw;
        kit::raise(PyExc_IndexError, "heatmap: clustermap orders the rows and the columns of data alike, so it needs a "
                                     "square matrix; data has shape " + kit::text(kit::attr(data, "shape")) + " (" +
                                     kit::text(e.value()) + ")");
    }
    py::dict label;
    label["show"] = show_label;
    py::object series = kit::g("Glowgrid")(
        py::arg("name_") = "heatmap", py::arg("data") = value, py::arg("colsize") = 1, py::arg("label") = label,
        py::arg("row_names") = row_names, py::arg("col_names") = col_names, py::arg("huescale_type") = huescale_type,
        py::arg("extent") = box, py::arg("map_range") = py::make_tuple(map_min, map_max),
        py::arg("hierarchical_sorted_idx") = sorted_idx);
    return plots::one_series_figure(series);
}

}  // namespace

KIT_MODULE(glowview, m) {
    plots::bind(m, {"Figure", "Glowgrid", "check_input", "hierarchical_heatmap"});
    kit::def("heatmap",
             "(data, map_min=None, map_max=None, extent: list = None, show_label: bool = False, clustermap=False, "
             "row_names: list = None, col_names: list = None, huescale_type='continuous')",
             &heatmap, DOC);
}
