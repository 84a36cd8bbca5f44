// heatmap: a matrix as one heat-map series, with an optional clustered order and a value grid over a box.
#include <kit/quietwarnings.hpp>

#include "plotgroups.hpp"
#include "../chartcore.hpp"

#include <kernels/jsontext.hpp>
#include <kernels/parallel.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <memory>
#include <string>
#include <thread>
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

// ---- The cells of a numeric matrix, made from it when read ----
// 9 million cells as [i, j, v] lists take some 90 bytes each, twelve times a float matrix, and the option's
// JSON copy as much again. So a numeric matrix's cells are kept as the (reordered) matrix, in a list whose
// items are made when read: HeatCells. It is a list, so the option stays plain JSON values (json.dumps,
// isinstance); its own storage stays empty while the matrix holds the cells, and every list method is
// answered from the matrix. A change (append, sort, item assignment, ...) first writes the cells into the
// list's storage, which holds them from then on. Native readers use chart::matrix_cells and plain_items.

constexpr const char *kMatrix = "_matrix";   // the reordered matrix, a C-ordered copy; gone once the list holds the cells
constexpr const char *kFinite = "_finite";   // True in the option's view: NaN and infinities read None

kit::ClassRef g_cells;

// The matrix behind a HeatCells, read through its buffer; null `grid` once the list holds its cells.
struct Source {
    py::object matrix;
    std::unique_ptr<chart::ItemGrid> grid;
    Py_ssize_t rows = 0, cols = 0;
    bool finite = false;
    Py_ssize_t size() const { return rows * cols; }
};

bool source_of(py::handle self, Source &s) {
    s.matrix = kit::attr_or(self, kMatrix, py::none());
    if (s.matrix.is_none()) return false;
    s.grid = std::make_unique<chart::ItemGrid>(s.matrix);
    if (!s.grid->ok()) throw py::type_error("heatmap: the cells' matrix was replaced by one they cannot be read from");
    s.rows = s.grid->rows();
    s.cols = s.grid->cols();
    s.finite = kit::truth(kit::attr_or(self, kFinite, py::bool_(false)));
    return true;
}

// The value of cell (i, j) as its element's `.item()`, None for NaN and infinities in the option's view.
PyObject *cell_value(const Source &s, Py_ssize_t i, Py_ssize_t j) {
    PyObject *v = s.grid->item(i, j);
    if (!v) throw py::error_already_set();
    if (s.finite && PyFloat_CheckExact(v) && !std::isfinite(PyFloat_AS_DOUBLE(v))) {
        Py_DECREF(v);
        v = Py_NewRef(Py_None);
    }
    return v;
}

// Cells k0 .. k1-1 (row-major) as a new list of [i, j, value] lists. Row and column numbers are shared int
// objects over a long range, and a float equal to the cell before's (bit for bit) shares its object, so runs
// of equal values (zeros, a constant block) cost no more. The cells hold only numbers and can close no
// reference cycle: the collector need never visit them.
py::list cell_range(const Source &s, Py_ssize_t k0, Py_ssize_t k1) {
    kit::GcPause paused;  // millions of fresh lists would set off the collector's full passes over and over
    const Py_ssize_t n = k1 - k0;
    py::list out(n);
    std::vector<py::object> column;
    if (n > 2 * s.cols)
        for (Py_ssize_t j = 0; j < s.cols; ++j) column.push_back(py::int_(j));
    py::object row;
    Py_ssize_t row_at = -1;
    PyObject *last = nullptr;  // borrowed: the value of the cell before, held by that cell
    for (Py_ssize_t k = k0; k < k1; ++k) {
        if (((k - k0) & 0xFFFF) == 0xFFFF && PyErr_CheckSignals() < 0) throw py::error_already_set();
        const Py_ssize_t i = k / s.cols, j = k % s.cols;
        if (i != row_at) {
            row = py::int_(i);
            row_at = i;
        }
        PyObject *v = cell_value(s, i, j);
        if (last && PyFloat_CheckExact(v) && PyFloat_CheckExact(last)) {
            const double a = PyFloat_AS_DOUBLE(v), b = PyFloat_AS_DOUBLE(last);
            if (std::memcmp(&a, &b, sizeof a) == 0) {
                Py_DECREF(v);
                v = Py_NewRef(last);
            }
        }
        last = v;
        PyObject *jv = column.empty() ? PyLong_FromSsize_t(j) : column[j].inc_ref().ptr();
        PyObject *cell = jv ? PyList_New(3) : nullptr;
        if (!cell) {
            Py_XDECREF(jv);
            Py_DECREF(v);
            throw py::error_already_set();
        }
        PyList_SET_ITEM(cell, 0, row.inc_ref().ptr());
        PyList_SET_ITEM(cell, 1, jv);
        PyList_SET_ITEM(cell, 2, v);
        PyObject_GC_UnTrack(cell);
        PyList_SET_ITEM(out.ptr(), k - k0, cell);
    }
    return out;
}

// Cells k0 .. k1-1 of a float matrix as JSON text at `o`, each but the very first after ", "; returns the end.
char *float_cells_text(const double *v, Py_ssize_t cols, Py_ssize_t k0, Py_ssize_t k1, bool finite, char *o) {
    namespace K = veltora::kernels;
    for (Py_ssize_t k = k0; k < k1; ++k) {
        if (k) *o++ = ',', *o++ = ' ';
        *o++ = '[';
        o = K::write_int(o, k / cols);
        *o++ = ',', *o++ = ' ';
        o = K::write_int(o, k % cols);
        *o++ = ',', *o++ = ' ';
        if (finite && !std::isfinite(v[k])) *o++ = 'n', *o++ = 'u', *o++ = 'l', *o++ = 'l';
        else o = K::write_float(o, v[k]);
        *o++ = ']';
    }
    return o;
}

// Digits of a non-negative count.
size_t digits(Py_ssize_t v) {
    size_t d = 1;
    while (v >= 10) v /= 10, ++d;
    return d;
}

// The cells as json.dumps writes them ("[[0, 0, 1.5], [0, 1, NaN]]", null for NaN in the option's view),
// straight from the matrix into one bytes object: the chart's page takes them without a list of lists in
// between. The object is sized for the longest text the cells can have, then cut to what was written (pages
// never written are never resident). A float matrix is written by several threads at once, a block of cells
// each, with a Ctrl-C check between rounds.
py::object cells_json(const Source &s) {
    namespace K = veltora::kernels;
    const Py_ssize_t n = s.size();
    const bool floats = kit::attr(kit::attr(s.matrix, "dtype"), "kind").cast<std::string>() == "f";
    // ", [" i ", " j ", " value "]": a float's repr or an integer takes at most 24 characters.
    const size_t per_cell = 8 + digits(s.rows - 1) + digits(s.cols - 1) + 24;
    if (static_cast<size_t>(n) > (static_cast<size_t>(PY_SSIZE_T_MAX) - 2) / per_cell)
        throw py::value_error("heatmap: the cells are too many to write as one text");
    PyObject *raw = PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(static_cast<size_t>(n) * per_cell + 2));
    if (!raw) throw py::error_already_set();
    char *buf = PyBytes_AS_STRING(raw);
    const size_t capacity = static_cast<size_t>(PyBytes_GET_SIZE(raw));
    size_t used = 0;
    auto put = [&](const char *text, size_t size) {
        if (size > capacity - used) throw std::logic_error("heatmap: a cell's text is longer than it can be");
        std::memcpy(buf + used, text, size);
        used += size;
    };
    try {
        put("[", 1);
        if (floats) {
            chart::Doubles values(s.matrix);  // float32 widened exactly, as .item() does
            const Py_ssize_t block = 1 << 17;
            const unsigned threads = std::max(1u, std::min(8u, std::thread::hardware_concurrency()));
            // Each thread writes its block into a buffer of its own, sized for the longest text.
            std::vector<std::unique_ptr<char[]>> parts(threads);
            std::vector<size_t> lengths(threads);
            for (auto &p : parts) p.reset(new char[static_cast<size_t>(block) * per_cell]);
            for (Py_ssize_t r0 = 0; r0 < n; r0 += block * threads) {
                std::fill(lengths.begin(), lengths.end(), 0);
                {
                    kit::nogil unlocked;
                    veltora::kernels::run_parts(threads, [&](std::size_t t) {
                        const Py_ssize_t k0 = std::min(n, r0 + static_cast<Py_ssize_t>(t) * block), k1 = std::min(n, k0 + block);
                        char *b = parts[t].get();
                        lengths[t] = static_cast<size_t>(float_cells_text(values.data(), s.cols, k0, k1, s.finite, b) - b);
                    });
                }
                for (unsigned t = 0; t < threads; ++t) put(parts[t].get(), lengths[t]);
                if (PyErr_CheckSignals() < 0) throw py::error_already_set();
            }
        } else {
            std::string cell;
            for (Py_ssize_t k = 0; k < n; ++k) {
                if ((k & 0xFFFF) == 0xFFFF && PyErr_CheckSignals() < 0) throw py::error_already_set();
                const Py_ssize_t i = k / s.cols, j = k % s.cols;
                cell.assign(k ? ", [" : "[");
                K::append_int(cell, i);
                cell += ", ";
                K::append_int(cell, j);
                cell += ", ";
                py::object v = py::reinterpret_steal<py::object>(cell_value(s, i, j));
                PyObject *p = v.ptr();
                if (PyBool_Check(p)) {
                    cell += p == Py_True ? "true" : "false";
                } else {
                    int overflow = 0;
                    const long long x = PyLong_AsLongLongAndOverflow(p, &overflow);
                    if (x == -1 && PyErr_Occurred()) throw py::error_already_set();
                    if (overflow) K::append_uint(cell, PyLong_AsUnsignedLongLong(p));
                    else K::append_int(cell, x);
                }
                cell += ']';
                put(cell.data(), cell.size());
            }
        }
        put("]", 1);
    } catch (...) {
        Py_DECREF(raw);
        throw;
    }
    if (_PyBytes_Resize(&raw, static_cast<Py_ssize_t>(used)) < 0) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(raw);
}

// The list's own method `name` of the list type (for cells the list holds itself).
py::object list_method(const char *name) {
    return py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject *>(&PyList_Type)).attr(name);
}

// The cells as a new plain list.
py::object plain(py::handle self) {
    Source s;
    if (!source_of(self, s)) return list_method("copy")(self);
    return cell_range(s, 0, s.size());
}

// Before a change: the cells go into the list's own storage, which holds them from then on.
void hold_cells(py::handle self) {
    Source s;
    if (!source_of(self, s)) return;
    py::list cells = cell_range(s, 0, s.size());
    if (PyList_SetSlice(self.ptr(), 0, PyList_GET_SIZE(self.ptr()), cells.ptr()) < 0) throw py::error_already_set();
    if (PyObject_DelAttrString(self.ptr(), kMatrix) < 0) throw py::error_already_set();
    if (kit::has_attr(self, kFinite) && PyObject_DelAttrString(self.ptr(), kFinite) < 0) throw py::error_already_set();
}

py::object new_cells(py::object matrix, bool finite) {
    py::object cells = g_cells.get()();
    kit::set_attr(cells, kMatrix, matrix);
    if (finite) kit::set_attr(cells, kFinite, py::bool_(true));
    return cells;
}

// Cells of `data` (an ndarray the buffer route reads), reordered by `idx` when given: the matrix is copied once,
// so that later changes to the caller's array do not reach the figure.
py::object matrix_cells_of(py::object data, py::handle order) {
    py::object np = kit::np();
    py::object matrix = order.is_none() ? np.attr("array")(data, py::arg("order") = "C")
                                        : data[np.attr("ix_")(order, order)];
    return new_cells(np.attr("ascontiguousarray")(matrix), false);
}

void bind_cells() {
    kit::Class C("HeatCells", kit::bases(py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject *>(&PyList_Type))),
                 "The cells [i, j, value] of a heat map, row by row: a list whose items are made from the matrix\n"
                 "they describe when read. Changing it (append, sort, item assignment, ...) first writes the cells\n"
                 "into the list, which then holds them like any list.");
    g_cells = C.ref();
    C.attr("_veltora_matrix_cells", py::bool_(true));
    C.def("__len__", "(self)", [](py::handle self) -> Py_ssize_t {
        Source s;
        return source_of(self, s) ? s.size() : PyList_GET_SIZE(self.ptr());
    });
    C.def("__getitem__", "(self, index)", [](py::handle self, py::handle index) -> py::object {
        Source s;
        if (!source_of(self, s)) return list_method("__getitem__")(self, index);
        const Py_ssize_t n = s.size();
        if (PySlice_Check(index.ptr())) {
            Py_ssize_t start, stop, step;
            if (PySlice_Unpack(index.ptr(), &start, &stop, &step) < 0) throw py::error_already_set();
            const Py_ssize_t len = PySlice_AdjustIndices(n, &start, &stop, step);
            if (step == 1) return cell_range(s, start, start + len);
            return plain(self)[index];
        }
        if (!PyIndex_Check(index.ptr()))
            kit::raise(PyExc_TypeError, std::string("list indices must be integers or slices, not ") +
                                            Py_TYPE(index.ptr())->tp_name);
        Py_ssize_t k = PyNumber_AsSsize_t(index.ptr(), PyExc_IndexError);
        if (k == -1 && PyErr_Occurred()) throw py::error_already_set();
        if (k < 0) k += n;
        if (k < 0 || k >= n) throw py::index_error("list index out of range");
        return cell_range(s, k, k + 1)[0];
    });
    C.def("__iter__", "(self)", [](py::handle self) -> py::object {
        Source s;
        if (!source_of(self, s)) return list_method("__iter__")(self);
        // Row by row: one row's cells at a time.
        py::object rows = kit::import_attr("builtins", "map")(kit::attr(self, "_row_cells"),
                                                              kit::import_attr("builtins", "range")(s.rows));
        return kit::import_attr("itertools", "chain").attr("from_iterable")(rows);
    });
    C.def("_row_cells", "(self, i)", [](py::handle self, py::handle i) -> py::object {
        Source s;
        if (!source_of(self, s)) return py::list();
        const Py_ssize_t r = i.cast<Py_ssize_t>();
        if (r < 0 || r >= s.rows) throw py::index_error("row index out of range");
        return cell_range(s, r * s.cols, (r + 1) * s.cols);
    });
    C.def("__reversed__", "(self)", [](py::handle self) {
        return kit::import_attr("builtins", "reversed")(plain(self));
    });
    C.def("__contains__", "(self, value)", [](py::handle self, py::handle value) {
        const int found = PySequence_Contains(plain(self).ptr(), value.ptr());
        if (found < 0) throw py::error_already_set();
        return found == 1;
    });
    C.def("index", "(self, *args)", [](py::handle self, py::tuple args) {
        return plain(self).attr("index")(*args);
    });
    C.def("count", "(self, value)", [](py::handle self, py::handle value) {
        return plain(self).attr("count")(value);
    });
    C.def("copy", "(self)", [](py::handle self) { return plain(self); }, "The cells as a new plain list.");
    C.def("__repr__", "(self)", [](py::handle self) { return py::repr(plain(self)); });
    C.def("__reduce__", "(self)", [](py::handle self) {
        // Copies and pickles are plain lists of the cells.
        return py::make_tuple(py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject *>(&PyList_Type)),
                              py::make_tuple(plain(self)));
    });
    C.def("__sizeof__", "(self)", [](py::handle self) {
        py::object n = list_method("__sizeof__")(self);
        py::object m = kit::attr_or(self, kMatrix, py::none());
        return m.is_none() ? n : py::object(n + kit::attr(m, "nbytes"));
    });
    // Comparisons answer for lists too: a list's own comparison would read the empty storage.
    const std::pair<const char *, int> compare[] = {{"__eq__", Py_EQ}, {"__ne__", Py_NE}, {"__lt__", Py_LT},
                                                    {"__le__", Py_LE}, {"__gt__", Py_GT}, {"__ge__", Py_GE}};
    for (const auto &c : compare) {
        const int op = c.second;
        C.def(c.first, "(self, other)", [op](py::handle self, py::handle other) -> py::object {
            if (!PyList_Check(other.ptr())) return py::reinterpret_borrow<py::object>(Py_NotImplemented);
            if ((op == Py_EQ || op == Py_NE) && !chart::matrix_cells(other.ptr()) &&
                PyObject_Length(self.ptr()) != PyList_GET_SIZE(other.ptr()))
                return py::bool_(op == Py_NE);
            PyObject *r = PyObject_RichCompare(plain(self).ptr(), chart::plain_items(other).ptr(), op);
            if (!r) throw py::error_already_set();
            return py::reinterpret_steal<py::object>(r);
        });
    }
    C.def("__add__", "(self, other)", [](py::handle self, py::handle other) -> py::object {
        if (!PyList_Check(other.ptr())) return py::reinterpret_borrow<py::object>(Py_NotImplemented);
        return plain(self) + chart::plain_items(other);
    });
    C.def("__radd__", "(self, other)", [](py::handle self, py::handle other) -> py::object {
        if (!PyList_Check(other.ptr())) return py::reinterpret_borrow<py::object>(Py_NotImplemented);
        return chart::plain_items(other) + plain(self);
    });
    C.def("__mul__", "(self, n)", [](py::handle self, py::handle n) -> py::object {
        if (!PyIndex_Check(n.ptr())) return py::reinterpret_borrow<py::object>(Py_NotImplemented);
        return plain(self) * n;
    });
    C.def("__rmul__", "(self, n)", [](py::handle self, py::handle n) -> py::object {
        if (!PyIndex_Check(n.ptr())) return py::reinterpret_borrow<py::object>(Py_NotImplemented);
        return plain(self) * n;
    });
    // numpy reads the cells as an (n, 3) array, made column by column from the matrix.
    C.def("__array__", "(self, dtype=None, copy=None)", [](py::handle self, py::handle dtype, py::handle) -> py::object {
        py::object np = kit::np();
        Source s;
        py::object out;
        const bool exact = source_of(self, s) && !s.finite;
        const std::string kind = exact ? kit::attr(kit::attr(s.matrix, "dtype"), "kind").cast<std::string>() : "";
        const long width = exact ? kit::attr(kit::attr(s.matrix, "dtype"), "itemsize").cast<long>() : 0;
        if (exact && (kind == "f" || kind == "i" || kind == "b" || (kind == "u" && width < 8))) {
            py::object rows = np.attr("repeat")(np.attr("arange")(s.rows), s.cols);
            py::object cols = np.attr("tile")(np.attr("arange")(s.cols), s.rows);
            out = np.attr("column_stack")(py::make_tuple(rows, cols, kit::attr(s.matrix, "ravel")()));
        } else {
            out = np.attr("array")(plain(self));  // numpy's own reading of the values
        }
        return dtype.is_none() ? out : py::object(kit::attr(out, "astype")(dtype));
    });
    // Changes: the list takes the cells into its own storage first, then the list's own method runs.
    for (const char *name : {"append", "extend", "insert", "pop", "remove", "clear", "sort", "reverse",
                             "__setitem__", "__delitem__", "__iadd__", "__imul__"}) {
        C.def(name, "(self, *args, **kwargs)", [name](py::handle self, py::tuple args, py::dict kwargs) {
            hold_cells(self);
            py::tuple full(args.size() + 1);
            full[0] = self;
            for (size_t i = 0; i < args.size(); ++i) full[i + 1] = args[i];
            PyObject *r = PyObject_Call(list_method(name).ptr(), full.ptr(), kwargs.ptr());
            if (!r) throw py::error_already_set();
            return py::reinterpret_steal<py::object>(r);
        });
    }
    // For the option: the same cells with NaN and infinities as None (sharing the matrix).
    C.def("_finite_view", "(self)", [](py::handle self) -> py::object {
        Source s;
        if (!source_of(self, s)) return chart::json_safe(list_method("copy")(self));
        return new_cells(s.matrix, true);
    });
    C.def("_json_text", "(self)", [](py::handle self) -> py::object {
        Source s;
        if (!source_of(self, s))
            return kit::import_attr("json", "dumps")(list_method("copy")(self)).attr("encode")("utf-8");
        return cells_json(s);
    });
    C.finish();
}

// The cells [i, j, value] in row-major order, each value as the element's `.item()`: a numeric matrix the
// buffer route reads keeps them as itself (HeatCells); other matrices (objects, text, empty) as a list.
py::object cells(py::object data, py::handle order) {
    chart::ItemGrid grid(data);
    std::vector<Py_ssize_t> idx;
    if (!grid.ok() || (!order.is_none() && !gather_order(order, grid.rows(), grid.cols(), idx)))
        return cells_per_element(data, order);
    const Py_ssize_t rows = order.is_none() ? grid.rows() : static_cast<Py_ssize_t>(idx.size());
    const Py_ssize_t cols = order.is_none() ? grid.cols() : rows;
    if (cols > 0 && rows > PY_SSIZE_T_MAX / cols) throw py::value_error("heatmap: the matrix is too large");
    if (rows == 0 || cols == 0) return py::list();
    return matrix_cells_of(data, order);
}

// numpy's nanmax/nanmin(data).item(). A matrix with no value at all has no range: numpy's NaN is the answer,
// without its "All-NaN" warning (the figure leaves such a colour range to the chart engine).
py::object nan_extreme(const char *fn, py::handle data) {
    kit::QuietWarnings quiet({"All-NaN"}, PyExc_RuntimeWarning);
    py::object r = kit::attr(kit::np(), fn)(data);
    return kit::has_attr(r, "item") ? py::object(r.attr("item")()) : r;  // over objects: the cell itself
}

// The cells a colour range is taken from. An object matrix is drawn as it is, but its range needs numbers: text
// there is refused naming the argument (numpy's comparison named no one), and None counts as missing.
py::object range_cells(py::handle data) {
    py::object arr = py::reinterpret_borrow<py::object>(data);
    if (kit::text(kit::attr(kit::attr(arr, "dtype"), "kind")) != "O") return arr;
    py::object out = arr.attr("copy")();
    py::object flat = out.attr("reshape")(-1);
    const Py_ssize_t n = py::len(flat);
    for (Py_ssize_t i = 0; i < n; ++i) {
        py::object v = flat[py::int_(i)];
        if (v.is_none()) {
            flat[py::int_(i)] = py::float_(std::nan(""));
        } else if (PyUnicode_Check(v.ptr()) || PyBytes_Check(v.ptr())) {
            throw py::type_error("heatmap: argument 'data' must hold real numbers to take the colour range from, got " +
                                 kit::text(py::repr(v)) + " at position " + std::to_string(i) +
                                 " (give map_min and map_max to draw such cells as they are)");
        }
    }
    return out;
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
    if (map_max.is_none() || map_min.is_none()) {
        py::object numbers = range_cells(data);
        if (map_max.is_none()) map_max = nan_extreme("nanmax", numbers);
        if (map_min.is_none()) map_min = nan_extreme("nanmin", numbers);
    }
    py::object sorted_idx = py::none();
    if (clustered) sorted_idx = kit::g("hierarchical_heatmap")(data).attr("tolist")();
    py::object value;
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
    bind_cells();
    kit::def("heatmap",
             "(data, map_min=None, map_max=None, extent: list = None, show_label: bool = False, clustermap=False, "
             "row_names: list = None, col_names: list = None, huescale_type='continuous')",
             &heatmap, DOC);
}
