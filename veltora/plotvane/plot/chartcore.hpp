// Shared by the chart modules: numbers out of whatever a caller hands a chart (numpy arrays of any dtype,
// lists, numbers written as text), fast reads of numeric data rows, and the JSON-safe copy of an option.
#pragma once

#include <kernels/chart.hpp>
#include <kit/gcpause.hpp>
#include <kit/kit.hpp>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace chart {
namespace py = pybind11;

// A C-contiguous float64 view of a numpy array (converted first when needed), released on destruction.
class Doubles {
  public:
    explicit Doubles(py::handle array) {
        owner_ = kit::np().attr("ascontiguousarray")(array, py::arg("dtype") = "float64");
        if (PyObject_GetBuffer(owner_.ptr(), &view_, PyBUF_C_CONTIGUOUS | PyBUF_FORMAT) < 0)
            throw py::error_already_set();
        held_ = true;
    }
    ~Doubles() {
        if (held_) PyBuffer_Release(&view_);
    }
    Doubles(const Doubles &) = delete;
    Doubles &operator=(const Doubles &) = delete;
    const double *data() const { return static_cast<const double *>(view_.buf); }
    Py_ssize_t size() const { return view_.len / static_cast<Py_ssize_t>(sizeof(double)); }
    int ndim() const { return view_.ndim; }
    Py_ssize_t shape(int i) const { return view_.shape[i]; }

  private:
    py::object owner_;
    Py_buffer view_{};
    bool held_ = false;
};

// A number from one item: numbers as they are, booleans as 0/1, numbers written as text parsed, anything
// else (names, None, objects) NaN.
inline double number_of(PyObject *o) {
    if (PyFloat_CheckExact(o)) return PyFloat_AS_DOUBLE(o);
    if (PyLong_Check(o)) {
        double d = PyLong_AsDouble(o);
        if (d == -1.0 && PyErr_Occurred()) {
            PyErr_Clear();
            return NAN;
        }
        return d;
    }
    if (PyUnicode_Check(o)) {
        const char *s = PyUnicode_AsUTF8(o);
        if (!s) {
            PyErr_Clear();
            return NAN;
        }
        while (*s == ' ' || *s == '\t') ++s;
        if (!*s) return NAN;
        char *end = nullptr;
        double d = std::strtod(s, &end);
        while (end && (*end == ' ' || *end == '\t')) ++end;
        return end && *end == '\0' ? d : NAN;
    }
    if (o == Py_None) return NAN;
    if (PyFloat_Check(o) || PyNumber_Check(o)) {
        double d = PyFloat_AsDouble(o);  // numpy scalars and other real numbers
        if (d == -1.0 && PyErr_Occurred()) {
            kit::clear_unless_fatal();
            return NAN;
        }
        return d;
    }
    return NAN;
}

// Every item of a one- or more-dimensional input, flattened, as numbers (see number_of). Numeric numpy
// arrays are read through their buffer; everything else item by item in C++.
inline std::vector<double> numbers_of(py::handle values) {
    py::object np = kit::np();
    py::object arr = np.attr("asarray")(values);
    const std::string kind = kit::attr(kit::attr(arr, "dtype"), "kind").cast<std::string>();
    if (kind == "f" || kind == "i" || kind == "u" || kind == "b") {
        Doubles d(arr);
        return std::vector<double>(d.data(), d.data() + d.size());
    }
    py::object flat = kit::attr(arr, "ravel")().attr("tolist")();
    const Py_ssize_t n = PyList_GET_SIZE(flat.ptr());
    std::vector<double> out(static_cast<size_t>(n));
    for (Py_ssize_t i = 0; i < n; ++i) out[i] = number_of(PyList_GET_ITEM(flat.ptr(), i));
    return out;
}

// Column `col` of data rows, read natively when every row is a list or tuple of one length (> col) and
// every item of the column an exact float or int that fits a double: the case numpy infers as a numeric
// column. `all_int` tells whether numpy would keep integers. Anything else returns false, and the caller
// takes numpy's own route (which also raises what numpy raises).
inline bool numeric_column(py::handle data, Py_ssize_t col, std::vector<double> &out, bool &all_int) {
    PyObject *d = data.ptr();
    if (!PyList_CheckExact(d) && !PyTuple_CheckExact(d)) return false;
    const Py_ssize_t n = PySequence_Fast_GET_SIZE(d);
    if (n == 0) return false;
    PyObject **rows = PySequence_Fast_ITEMS(d);
    Py_ssize_t width = -1;
    out.resize(static_cast<size_t>(n));
    all_int = true;
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject *row = rows[i];
        if (!PyList_CheckExact(row) && !PyTuple_CheckExact(row)) return false;
        const Py_ssize_t w = PySequence_Fast_GET_SIZE(row);
        if (width < 0) width = w;
        if (w != width || w <= col) return false;
        PyObject *item = PySequence_Fast_ITEMS(row)[col];
        if (PyFloat_CheckExact(item)) {
            out[i] = PyFloat_AS_DOUBLE(item);
            all_int = false;
        } else if (PyLong_CheckExact(item)) {
            int overflow = 0;
            long long v = PyLong_AsLongLongAndOverflow(item, &overflow);
            if (overflow || (v == -1 && PyErr_Occurred())) {
                PyErr_Clear();
                return false;  // numpy keeps such integers as objects
            }
            out[i] = static_cast<double>(v);
        } else {
            return false;
        }
    }
    return true;
}

// Column `col` of a two-dimensional numeric numpy array (integers, floats or booleans), or None for any
// other data: numpy types such a column the same whether it goes through objects or not.
inline py::object numeric_array_column(py::handle data, Py_ssize_t col) {
    if (!kit::has_attr(data, "__array_interface__") || !kit::has_attr(data, "dtype") || !kit::has_attr(data, "ndim"))
        return py::none();
    if (kit::attr(data, "ndim").cast<long>() != 2) return py::none();
    const std::string kind = kit::attr(kit::attr(data, "dtype"), "kind").cast<std::string>();
    if (kind != "f" && kind != "i" && kind != "u" && kind != "b") return py::none();
    py::tuple shape = kit::attr(data, "shape");
    if (shape[0].cast<Py_ssize_t>() == 0 || shape[1].cast<Py_ssize_t>() <= col) return py::none();
    return data[py::make_tuple(py::slice(py::none(), py::none(), py::none()), col)];
}

// The cyclic garbage collector paused while a chart option is built (kit/gcpause.hpp).
using GcPause = kit::GcPause;

// ------------------------------------------------------------------------------------------------------
// Heat-map cells kept as their matrix. The heat map holds a numeric matrix's cells [i, j, value] in a list
// subclass (HeatCells, module glowview) whose items are made from the matrix when read: as lists of their
// own, 9 million cells took twelve times the matrix's memory. While it does so its own list storage is empty,
// so native code that reads lists through their storage (PySequence_Fast_ITEMS, py::list iteration) takes
// such cells through the functions below. Once a caller changes the list, it holds its cells itself.

inline bool matrix_cells(PyObject *o) {
    if (!PyList_Check(o) || PyList_CheckExact(o)) return false;
    PyObject *mark = PyObject_GetAttrString(reinterpret_cast<PyObject *>(Py_TYPE(o)), "_veltora_matrix_cells");
    if (!mark) {
        kit::clear_unless_fatal();
        return false;
    }
    Py_DECREF(mark);
    PyObject *m = PyObject_GetAttrString(o, "_matrix");
    if (!m) {
        kit::clear_unless_fatal();
        return false;
    }
    Py_DECREF(m);
    return true;
}

// The items as a list that holds them (the cells made from their matrix), or `o` itself.
inline py::object plain_items(py::handle o) {
    if (matrix_cells(o.ptr())) return kit::attr(o, "copy")();
    return py::reinterpret_borrow<py::object>(o);
}

// The finite range of column `dimension` of matrix cells (row index, column index, value), merged into
// [lo, hi]: what a walk over the cells finds, without making them.
inline void matrix_cells_range(py::handle cells, Py_ssize_t dimension, double &lo, double &hi) {
    py::object m = kit::attr(cells, "_matrix");
    py::tuple shape = kit::attr(m, "shape");
    if (dimension < 0 || dimension > 2 || shape.size() != 2) return;
    const Py_ssize_t rows = shape[0].cast<Py_ssize_t>(), cols = shape[1].cast<Py_ssize_t>();
    if (rows == 0 || cols == 0) return;
    if (dimension < 2) {
        lo = std::min(lo, 0.0);
        hi = std::max(hi, static_cast<double>((dimension == 0 ? rows : cols) - 1));
        return;
    }
    Doubles d(m);
    veltora::kernels::FiniteRange r;
    {
        kit::nogil unlocked;
        r = veltora::kernels::finite_range(d.data(), d.size());
    }
    if (r.n_finite == 0) return;
    lo = std::min(lo, r.lo);
    hi = std::max(hi, r.hi);
}

// ------------------------------------------------------------------------------------------------------
// The label of a reference line (a mark line): written along the line at its end, inside the plot (above a
// horizontal line, beside a vertical one). At the engine's default place, past the end of the line, a horizontal
// line's label stands beyond the plot's right edge, where the chart's own edge cuts it short.
inline void reference_line_label(py::dict label) { label["position"] = "insideEndTop"; }

// ------------------------------------------------------------------------------------------------------
// JSON-safe copy: the option as plain dicts, lists, str, int, float, bool and None, with NaN and infinities
// as None. Nothing given is changed; immutable leaves are shared, containers are new.

// Deep enough for any option the package builds (a tree view draws up to 200 levels, two nestings each), and
// still far below what the C++ stack and the notebook's JSON writer hold; an option that contains itself
// reaches it at once.
constexpr int kMaxDepth = 1000;

py::object json_safe(py::handle o, int depth = 0);

inline PyObject *float_leaf(double x) {
    if (!std::isfinite(x)) Py_RETURN_NONE;
    return PyFloat_FromDouble(x);
}

// Nested lists of a float64 C-contiguous block: shape[dim:] from `p`.
inline PyObject *float_lists(const double *p, const Py_ssize_t *shape, int ndim, Py_ssize_t *consumed) {
    if (ndim == 0) {
        *consumed = 1;
        return float_leaf(*p);
    }
    const Py_ssize_t n = shape[0];
    PyObject *list = PyList_New(n);
    if (!list) return nullptr;
    Py_ssize_t offset = 0;
    for (Py_ssize_t i = 0; i < n; ++i) {
        Py_ssize_t used = 0;
        PyObject *item = float_lists(p + offset, shape + 1, ndim - 1, &used);
        if (!item) {
            Py_DECREF(list);
            return nullptr;
        }
        PyList_SET_ITEM(list, i, item);
        offset += used;
    }
    *consumed = offset;
    return list;
}

inline py::object json_safe_array(py::handle arr, int depth) {
    const std::string kind = kit::attr(kit::attr(arr, "dtype"), "kind").cast<std::string>();
    if (kind == "f") {
        Doubles d(arr);
        std::vector<Py_ssize_t> shape(d.ndim());
        for (int i = 0; i < d.ndim(); ++i) shape[i] = d.shape(i);
        Py_ssize_t used = 0;
        PyObject *out = float_lists(d.data(), shape.data(), d.ndim(), &used);
        if (!out) throw py::error_already_set();
        return py::reinterpret_steal<py::object>(out);
    }
    // Other kinds as numpy's tolist gives them, through the walk (complex numbers are no JSON: they fail).
    return json_safe(kit::attr(arr, "tolist")(), depth + 1);
}

inline py::object json_safe(py::handle o, int depth) {
    if (depth > kMaxDepth) throw py::value_error("chart option nested too deeply (or it contains itself)");
    PyObject *p = o.ptr();
    if (p == Py_None || PyBool_Check(p) || PyUnicode_CheckExact(p) || PyLong_CheckExact(p))
        return py::reinterpret_borrow<py::object>(o);
    if (PyFloat_CheckExact(p)) {
        if (std::isfinite(PyFloat_AS_DOUBLE(p))) return py::reinterpret_borrow<py::object>(o);
        return py::none();
    }
    if (PyList_Check(p) || PyTuple_Check(p)) {
        // Cells kept as their matrix stay so: the option's copy writes NaN and infinities as None.
        if (matrix_cells(p)) return kit::attr(o, "_finite_view")();
        const Py_ssize_t n = PySequence_Fast_GET_SIZE(p);
        PyObject **items = PySequence_Fast_ITEMS(p);
        py::list out(n);
        // Rows of plain numbers are the bulk of chart data: copy them without recursion.
        for (Py_ssize_t i = 0; i < n; ++i) {
            PyObject *it = items[i];
            if (PyFloat_CheckExact(it)) {
                if (std::isfinite(PyFloat_AS_DOUBLE(it))) {
                    Py_INCREF(it);
                    PyList_SET_ITEM(out.ptr(), i, it);
                } else {
                    Py_INCREF(Py_None);
                    PyList_SET_ITEM(out.ptr(), i, Py_None);
                }
            } else if (PyLong_CheckExact(it) || PyUnicode_CheckExact(it) || it == Py_None || PyBool_Check(it)) {
                Py_INCREF(it);
                PyList_SET_ITEM(out.ptr(), i, it);
            } else {
                PyList_SET_ITEM(out.ptr(), i, json_safe(it, depth + 1).release().ptr());
            }
        }
        return std::move(out);
    }
    if (PyDict_Check(p)) {
        py::dict out;
        PyObject *key, *value;
        Py_ssize_t pos = 0;
        while (PyDict_Next(p, &pos, &key, &value)) {
            py::object k = py::reinterpret_borrow<py::object>(key);
            if (!PyUnicode_Check(key)) {
                // JSON keys are text; numbers and numpy scalars become their text, as json.dumps does.
                py::object safe = json_safe(key, depth + 1);
                k = safe.is_none() ? py::str("null") : py::str(safe);
                if (PyBool_Check(safe.ptr())) k = py::str(safe.ptr() == Py_True ? "true" : "false");
            }
            out[k] = json_safe(value, depth + 1);
        }
        return std::move(out);
    }
    if (PyFloat_Check(p)) return py::reinterpret_steal<py::object>(float_leaf(PyFloat_AS_DOUBLE(p)));
    if (PyUnicode_Check(p)) return py::str(o);
    if (PyLong_Check(p)) return py::reinterpret_steal<py::object>(PyNumber_Index(p));
    // numpy arrays and scalars, pandas objects: anything with a dtype.
    if (kit::has_attr(o, "dtype") && kit::has_attr(o, "tolist")) {
        if (kit::has_attr(o, "ndim") && kit::has_attr(o, "__array__") && !kit::has_attr(o, "iloc")) {
            if (kit::attr(o, "ndim").cast<long>() == 0) return json_safe(kit::attr(o, "item")(), depth + 1);
            return json_safe_array(o, depth);
        }
        return json_safe(kit::attr(o, "tolist")(), depth + 1);
    }
    // Option builders (chart components, axes) give their options as a dict.
    if (kit::has_attr(o, "get_params")) return json_safe(kit::attr(o, "get_params")(), depth + 1);
    if (PyAnySet_Check(p)) return json_safe(py::list(py::reinterpret_borrow<py::object>(o)), depth + 1);
    if (kit::has_attr(o, "tolist")) return json_safe(kit::attr(o, "tolist")(), depth + 1);
    PyErr_Format(PyExc_TypeError, "Object of type %.200s is not JSON serializable", Py_TYPE(p)->tp_name);
    throw py::error_already_set();
}

// The axis limits of values already read as doubles: a (lower, upper) tuple of floats.
inline py::tuple axis_limits(const double *v, Py_ssize_t n, bool from_zero, int decimals) {
    double lo = 0, hi = 1;
    {
        kit::nogil unlocked;
        veltora::kernels::FiniteRange r = veltora::kernels::finite_range(v, n);
        veltora::kernels::axis_limits(r, from_zero, decimals, &lo, &hi);
    }
    return py::make_tuple(lo, hi);
}

// The ends of a 3-D axis on the data's side of 0: only the margin may cross 0 (at most 5% of the span), so a lower
// end below data that is never below 0 becomes 0 (no -100,000 under balances), and likewise an upper end; an end
// further out makes room for something else drawn there. Data without finite values leaves the ends.
inline void data_side_of_zero(double &lo, double &hi, double data_lo, double data_hi) {
    if (!(data_lo <= data_hi)) return;
    const double margin = 0.05 * (hi - lo);
    if (lo < 0 && data_lo >= 0 && -lo <= margin) lo = 0;
    if (hi > 0 && data_hi <= 0 && hi <= margin) hi = 0;
}

// The ends of a 3-D value axis as the figure draws them from limits it found itself: on the data's side of 0,
// then widened to the ticks around them, with a step of 1, 2, 2.5 or 5 times a power of ten that cuts the span
// into at most five parts (six once widened), so that the widening stays small. False (ends as they were) when
// the span is empty or not finite.
inline bool ends_on_ticks(double &lo, double &hi, double data_lo, double data_hi, double &step) {
    double a = lo, b = hi;
    data_side_of_zero(a, b, data_lo, data_hi);
    const double raw = (b - a) / 5;
    if (!(raw > 0) || !std::isfinite(raw)) return false;
    const double exp10 = std::pow(10.0, std::floor(std::log10(raw)));
    const double f = raw / exp10, e = 1 + 1e-9;
    step = (f <= e ? 1 : f <= 2 * e ? 2 : f <= 2.5 * e ? 2.5 : f <= 5 * e ? 5 : 10) * exp10;
    lo = std::floor(a / step + 1e-9) * step;
    hi = std::ceil(b / step - 1e-9) * step;
    return true;
}

// ------------------------------------------------------------------------------------------------------
// A two-dimensional numeric numpy array read in place through its buffer (any strides, no copy), each
// element made the Python scalar its `.item()` gives: bool for booleans, int for integers, float for floats
// (float32 widened exactly, NaN kept). `ok()` is false for anything else (object, text, float16, long double,
// complex, a foreign byte order, another number of dimensions, not an ndarray): callers then take numpy's
// own per-element route, which gives or raises what numpy does.
class ItemGrid {
  public:
    explicit ItemGrid(py::handle a) {
        py::object ndarray = kit::attr(kit::np(), "ndarray");
        const int is_array = PyObject_IsInstance(a.ptr(), ndarray.ptr());
        if (is_array < 0) throw py::error_already_set();
        if (!is_array) return;
        if (PyObject_GetBuffer(a.ptr(), &view_, PyBUF_RECORDS_RO) < 0) {
            PyErr_Clear();  // dtypes without a buffer (datetimes, ...)
            return;
        }
        held_ = true;
        if (view_.ndim != 2 || !view_.format) return;
        const char *f = view_.format;
        if (*f == '@' || *f == '=' || (*f == '<' && little_endian())) ++f;
        if (!f[0] || f[1]) return;
        make_ = maker(f[0], view_.itemsize);
    }
    ~ItemGrid() {
        if (held_) PyBuffer_Release(&view_);
    }
    ItemGrid(const ItemGrid &) = delete;
    ItemGrid &operator=(const ItemGrid &) = delete;

    bool ok() const { return make_ != nullptr; }
    Py_ssize_t rows() const { return view_.shape[0]; }
    Py_ssize_t cols() const { return view_.shape[1]; }
    // Element (i, j) as a new reference; null with a Python error set when memory runs out.
    PyObject *item(Py_ssize_t i, Py_ssize_t j) const {
        return make_(static_cast<const char *>(view_.buf) + i * view_.strides[0] + j * view_.strides[1]);
    }
    // Row i as a new list of its elements (`row.tolist()`).
    PyObject *row_list(Py_ssize_t i) const {
        const Py_ssize_t n = cols();
        PyObject *list = PyList_New(n);
        if (!list) return nullptr;
        const char *p = static_cast<const char *>(view_.buf) + i * view_.strides[0];
        for (Py_ssize_t j = 0; j < n; ++j, p += view_.strides[1]) {
            PyObject *v = make_(p);
            if (!v) {
                Py_DECREF(list);
                return nullptr;
            }
            PyList_SET_ITEM(list, j, v);
        }
        return list;
    }

  private:
    using Make = PyObject *(*)(const char *);
    static bool little_endian() {
        const uint16_t one = 1;
        return *reinterpret_cast<const unsigned char *>(&one) == 1;
    }
    template <class T> static T load(const char *p) {
        T v;
        std::memcpy(&v, p, sizeof v);  // strided views need not be aligned
        return v;
    }
    template <class T> static PyObject *as_int(const char *p) { return PyLong_FromLongLong(load<T>(p)); }
    template <class T> static PyObject *as_uint(const char *p) { return PyLong_FromUnsignedLongLong(load<T>(p)); }
    template <class T> static PyObject *as_float(const char *p) { return PyFloat_FromDouble(load<T>(p)); }
    static PyObject *as_bool(const char *p) { return PyBool_FromLong(*p != 0); }
    template <class T> static Make signed_of(Py_ssize_t size) { return size == sizeof(T) ? &as_int<T> : nullptr; }
    template <class T> static Make unsigned_of(Py_ssize_t size) { return size == sizeof(T) ? &as_uint<T> : nullptr; }
    static Make maker(char code, Py_ssize_t size) {
        switch (code) {
            case '?': return size == 1 ? &as_bool : nullptr;
            case 'b': return signed_of<signed char>(size);
            case 'h': return signed_of<short>(size);
            case 'i': return signed_of<int>(size);
            case 'l': return signed_of<long>(size);
            case 'q': return signed_of<long long>(size);
            case 'B': return unsigned_of<unsigned char>(size);
            case 'H': return unsigned_of<unsigned short>(size);
            case 'I': return unsigned_of<unsigned int>(size);
            case 'L': return unsigned_of<unsigned long>(size);
            case 'Q': return unsigned_of<unsigned long long>(size);
            case 'f': return size == 4 ? &as_float<float> : nullptr;
            case 'd': return size == 8 ? &as_float<double> : nullptr;
            default: return nullptr;
        }
    }
    Py_buffer view_{};
    bool held_ = false;
    Make make_ = nullptr;
};

}  // namespace chart
