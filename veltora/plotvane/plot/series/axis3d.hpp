// Axis information of the 3-D series (scatter, line, surface): each of the first three columns of the data
// rows typed on its own, as numpy types a list of that column's cells: text gives a category axis of the
// sorted distinct texts, anything else a value axis.
#pragma once

#include "strand.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_set>
#include <vector>

namespace axis3d {
namespace py = pybind11;

// How a series turns a column into an entry.
enum class Mode {
    Scatter,  // value columns: "lim" from auto_lim(column, round_num=4); "z" when there are more than 2 columns
    Line,     // no limits: {"axis_type": kind, "data": None}; "z" only for exactly 3 columns
    Surface,  // auto_lim(column) on every column before its kind is known; "z" beyond 2 columns
};

inline py::dict category_entry(py::object labels) {
    py::dict e;
    e["axis_type"] = "category";
    e["data"] = std::move(labels);
    return e;
}

inline py::dict value_entry(py::object lim) {
    py::dict e;
    e["axis_type"] = "value";
    e["lim"] = std::move(lim);
    return e;
}

inline py::dict typed_entry(bool text) {
    py::dict e;
    e["axis_type"] = text ? "category" : "value";
    e["data"] = py::none();
    return e;
}

// One column through numpy: the object table's column as a list, typed afresh.
inline py::dict numpy_entry(py::handle table, Py_ssize_t col, Mode mode) {
    py::object column = strand::column_array(table, col);
    py::object lim;
    if (mode == Mode::Surface) lim = strand::unpack2(kit::g("auto_lim")(column));
    const bool text = strand::is_text(column);
    if (mode == Mode::Line) return typed_entry(text);
    if (text) return category_entry(kit::np().attr("unique")(column).attr("tolist")());
    if (mode == Mode::Scatter) lim = strand::unpack2(kit::g("auto_lim")(column, py::arg("round_num") = 4));
    return value_entry(lim);
}

inline bool wants_z(Py_ssize_t width, Mode mode) { return mode == Mode::Line ? width == 3 : width > 2; }

// The axis information through numpy alone, column by column.
inline py::object numpy_axis(py::handle data, Mode mode) {
    py::object table = strand::object_rows(data);
    py::dict axis;
    axis["x"] = numpy_entry(table, 0, mode);
    axis["y"] = numpy_entry(table, 1, mode);
    py::tuple shape = kit::attr(table, "shape");
    if (wants_z(shape[1].cast<Py_ssize_t>(), mode)) axis["z"] = numpy_entry(table, 2, mode);
    return std::move(axis);
}

// ---------------------------------------------------------------------------------------------------------
// The native route: one pass over the rows (or the buffer of a numeric array) types each column as numpy's
// inference would, and bounds it as auto_lim would. A column it cannot type for certain goes to numpy.

struct Column {
    enum Kind { Numeric, Text, Object, Unknown };
    Kind kind = Unknown;
    veltora::kernels::FiniteRange range;  // Numeric and Object: what auto_lim would see
    py::list labels;                      // Text: the sorted distinct texts
};

struct StrHash {
    size_t operator()(PyObject *s) const { return static_cast<size_t>(PyObject_Hash(s)); }
};
struct StrEq {
    bool operator()(PyObject *a, PyObject *b) const { return a == b || PyUnicode_Compare(a, b) == 0; }
};

inline void add_finite(veltora::kernels::FiniteRange &r, double v) {
    if (!std::isfinite(v)) return;
    if (r.n_finite == 0) r.lo = r.hi = v;
    else if (v < r.lo) r.lo = v;
    else if (v > r.hi) r.hi = v;
    ++r.n_finite;
}

// Rows of a list or tuple, each a list or tuple of one width >= 2, every cell an exact float, int (within
// int64), bool, None or str. Anything else (numpy scalars, nested sequences, bytes, complex, ...) returns
// false: numpy's own route decides, and raises what numpy raises.
inline bool scan_rows(py::handle data, Py_ssize_t n_cols, std::vector<Column> &cols, Py_ssize_t &width) {
    PyObject *d = data.ptr();
    if (!PyList_CheckExact(d) && !PyTuple_CheckExact(d)) return false;
    const Py_ssize_t n = PySequence_Fast_GET_SIZE(d);
    if (n == 0) return false;
    PyObject **rows = PySequence_Fast_ITEMS(d);
    width = -1;
    struct Seen {
        bool none = false, text = false, number = false, odd = false;
    };
    std::vector<Seen> seen(static_cast<size_t>(n_cols));
    cols.assign(static_cast<size_t>(n_cols), Column());
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject *row = rows[i];
        if (!PyList_CheckExact(row) && !PyTuple_CheckExact(row)) return false;
        const Py_ssize_t w = PySequence_Fast_GET_SIZE(row);
        if (width < 0) width = w;
        if (w != width || w < 2) return false;
        PyObject **cells = PySequence_Fast_ITEMS(row);
        for (Py_ssize_t c = 0; c < w; ++c) {
            PyObject *cell = cells[c];
            const bool plain = cell == Py_None || PyFloat_CheckExact(cell) || PyLong_CheckExact(cell) ||
                               PyBool_Check(cell) || PyUnicode_CheckExact(cell);
            if (!plain) return false;  // a cell numpy might read as a nested sequence, in any column
            if (c >= n_cols) continue;
            Seen &s = seen[static_cast<size_t>(c)];
            Column &col = cols[static_cast<size_t>(c)];
            if (cell == Py_None) {
                s.none = true;
            } else if (PyUnicode_CheckExact(cell)) {
                s.text = true;
                // numpy's text type drops trailing NULs
                const Py_ssize_t len = PyUnicode_GET_LENGTH(cell);
                if (len && PyUnicode_READ_CHAR(cell, len - 1) == 0) s.odd = true;
            } else if (PyFloat_CheckExact(cell)) {
                s.number = true;
                add_finite(col.range, PyFloat_AS_DOUBLE(cell));
            } else if (PyBool_Check(cell)) {
                s.number = true;
                add_finite(col.range, cell == Py_True ? 1.0 : 0.0);
            } else {
                s.number = true;
                int overflow = 0;
                const long long v = PyLong_AsLongLongAndOverflow(cell, &overflow);
                if (overflow) s.odd = true;  // numpy keeps such integers as objects
                else add_finite(col.range, static_cast<double>(v));
            }
        }
    }
    for (Py_ssize_t c = 0; c < std::min(n_cols, width); ++c) {
        const Seen &s = seen[static_cast<size_t>(c)];
        Column &col = cols[static_cast<size_t>(c)];
        if (s.odd) continue;  // Unknown
        if (s.none) {
            // An object column: auto_lim reads each cell as a number (text parsed, None as NaN).
            col.kind = Column::Object;
            col.range = veltora::kernels::FiniteRange();
            for (Py_ssize_t i = 0; i < n; ++i)
                add_finite(col.range, chart::number_of(PySequence_Fast_ITEMS(rows[i])[c]));
        } else if (s.text && s.number) {
            continue;  // numpy writes the numbers as text: its own route
        } else if (s.text) {
            col.kind = Column::Text;
            std::unordered_set<PyObject *, StrHash, StrEq> distinct;
            for (Py_ssize_t i = 0; i < n; ++i) distinct.insert(PySequence_Fast_ITEMS(rows[i])[c]);
            if (PyErr_Occurred()) throw py::error_already_set();
            std::vector<PyObject *> sorted(distinct.begin(), distinct.end());
            std::sort(sorted.begin(), sorted.end(), [](PyObject *a, PyObject *b) { return PyUnicode_Compare(a, b) < 0; });
            py::list labels(sorted.size());
            for (size_t k = 0; k < sorted.size(); ++k) {
                Py_INCREF(sorted[k]);
                PyList_SET_ITEM(labels.ptr(), static_cast<Py_ssize_t>(k), sorted[k]);
            }
            col.labels = std::move(labels);
        } else {
            col.kind = Column::Numeric;
        }
    }
    return true;
}

// A 2-D numpy array of booleans, integers (within int64) or floats (double at most): each column numeric,
// bounded over the buffer. Other arrays return false.
inline bool scan_array(py::handle data, Py_ssize_t n_cols, std::vector<Column> &cols, Py_ssize_t &width) {
    PyObject *d = data.ptr();
    if (!kit::has_attr(data, "__array_interface__") || !kit::has_attr(data, "dtype") || !kit::has_attr(data, "ndim"))
        return false;
    if (Py_TYPE(d) != reinterpret_cast<PyTypeObject *>(kit::attr(kit::np(), "ndarray").ptr())) return false;
    if (kit::attr(data, "ndim").cast<long>() != 2) return false;
    py::object dtype = kit::attr(data, "dtype");
    const std::string kind = kit::attr(dtype, "kind").cast<std::string>();
    const long itemsize = kit::attr(dtype, "itemsize").cast<long>();
    if (!(kind == "b" || kind == "i" || (kind == "u" && itemsize < 8) || (kind == "f" && itemsize <= 8))) return false;
    py::tuple shape = kit::attr(data, "shape");
    width = shape[1].cast<Py_ssize_t>();
    if (width < 2) return false;
    chart::Doubles v(data);
    const Py_ssize_t n = shape[0].cast<Py_ssize_t>();
    cols.assign(static_cast<size_t>(n_cols), Column());
    kit::nogil unlocked;
    for (Py_ssize_t c = 0; c < std::min(n_cols, width); ++c) {
        cols[static_cast<size_t>(c)].kind = Column::Numeric;
        cols[static_cast<size_t>(c)].range = veltora::kernels::finite_range(v.data() + c, n, width);
    }
    return true;
}

inline py::dict native_entry(Column &col, Mode mode) {
    if (mode == Mode::Line) return typed_entry(col.kind == Column::Text);
    if (col.kind == Column::Text) return category_entry(std::move(col.labels));
    double lo = 0, hi = 1;
    veltora::kernels::axis_limits(col.range, false, mode == Mode::Scatter ? 4 : -1, &lo, &hi);
    return value_entry(py::make_tuple(lo, hi));
}

// `lim`: the module's auto_lim binding (nullptr for a series that computes no limits). While it is the chart
// utility itself, limits are computed here; a replaced auto_lim sees exactly the arrays numpy's route makes.
inline py::object get_axis(py::handle data, Mode mode, const strand::AutoLim *lim) {
    if (lim && !lim->native()) return numpy_axis(data, mode);
    std::vector<Column> cols;
    Py_ssize_t width = 0;
    if (!scan_rows(data, 3, cols, width) && !scan_array(data, 3, cols, width)) return numpy_axis(data, mode);
    py::object table;  // the object view, made only when a column needs numpy
    auto entry = [&](Py_ssize_t c) -> py::dict {
        Column &col = cols[static_cast<size_t>(c)];
        if (col.kind != Column::Unknown) return native_entry(col, mode);
        if (!table) table = strand::object_rows(data);
        return numpy_entry(table, c, mode);
    };
    py::dict axis;
    axis["x"] = entry(0);
    axis["y"] = entry(1);
    if (wants_z(width, mode)) axis["z"] = entry(2);
    return std::move(axis);
}

}  // namespace axis3d
