// Shared by the plot-function modules: input normalisation, label groups (in order of first appearance,
// with each group's rows found in one pass by a native kernel) and the small numpy idioms the plots share.
#pragma once

#include <kernels/chartgrid.hpp>
#include <kit/categories.hpp>
#include <kit/counts.hpp>
#include <kit/kit.hpp>

#include <pybind11/numpy.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <unordered_map>
#include <initializer_list>
#include <stdexcept>
#include <utility>
#include <string>
#include <vector>

namespace plots {
namespace py = pybind11;
using kit::np;

using Ints = py::array_t<std::int64_t, py::array::c_style | py::array::forcecast>;
using Doubles = py::array_t<double, py::array::c_style | py::array::forcecast>;

inline py::object own(py::handle h) { return py::reinterpret_borrow<py::object>(h); }

// Binds numpy as `np` and the chart-library names a plot module uses as its globals; the bodies look them up
// at call time (kit::g), so users and tests can replace them.
inline void bind(py::object &m, std::initializer_list<const char *> names) {
    static const std::pair<const char *, const char *> kWhere[] = {
        {"Figure", "veltora.plotvane.plot.result"},
        {"Figure3D", "veltora.plotvane.plot.result"},
        {"Cloudstrand", "veltora.plotvane.plot.series"},
        {"Helixstrand", "veltora.plotvane.plot.series"},
        {"Columnstrand", "veltora.plotvane.plot.series"},
        {"Dotstrand", "veltora.plotvane.plot.series"},
        {"Tracestrand", "veltora.plotvane.plot.series"},
        {"Whiskerstrand", "veltora.plotvane.plot.series"},
        {"PictorialColumnstrand", "veltora.plotvane.plot.series"},
        {"Glowgrid", "veltora.plotvane.plot.series"},
        {"Railstrand", "veltora.plotvane.plot.series"},
        {"Webstrand", "veltora.plotvane.plot.series"},
        {"Spokestrand", "veltora.plotvane.plot.series.spokestrand"},
        {"Branchstrand", "veltora.plotvane.plot.series"},
        {"Lexistrand", "veltora.plotvane.plot.series"},
        {"Terrainstrand", "veltora.plotvane.plot.series"},
        {"check_input", "veltora.plotvane.plot.utils"},
        {"auto_round", "veltora.plotvane.plot.utils"},
        {"auto_lim", "veltora.plotvane.plot.utils"},
        {"DEFAULT_OPACITY_PALETTE", "veltora.plotvane.plot.config"},
        {"DEFAULT_QUALITATIVE_PALETTE", "veltora.plotvane.plot.config"},
        {"Sampler", "veltora.plotvane.calculation.sampler"},
        {"smooth_fit", "veltora.plotvane.calculation.plugin"},
        {"hierarchical_heatmap", "veltora.plotvane.calculation.plugin"},
        {"cal_hist", "veltora.plotvane.calculation.utils"},
        {"calculate_density_curve", "veltora.plotvane.calculation.utils"},
    };
    m.attr("np") = kit::import("numpy");
    for (const char *name : names) {
        const char *module = nullptr;
        for (const auto &w : kWhere)
            if (std::string(w.first) == name) module = w.second;
        if (!module) throw std::logic_error(std::string("no chart-library module known for ") + name);
        m.attr(name) = kit::import_attr(module, name);
    }
}
inline py::handle object_dtype() { return py::handle(reinterpret_cast<PyObject *>(&PyBaseObject_Type)); }

// Python's `a, b, c = result`: exactly n items, else the interpreter's unpacking error.
inline std::vector<py::object> unpack(py::handle result, std::size_t n) {
    std::vector<py::object> out;
    for (py::handle item : py::reinterpret_borrow<py::iterable>(result)) {
        if (out.size() == n) throw py::value_error("too many values to unpack (expected " + std::to_string(n) + ")");
        out.push_back(own(item));
    }
    if (out.size() < n)
        throw py::value_error("not enough values to unpack (expected " + std::to_string(n) + ", got " +
                              std::to_string(out.size()) + ")");
    return out;
}

// One input of a plot: its parameter's name, its value, whether None is accepted (it comes back as None),
// and what it must become: one value per row (1) or a table of rows (2).
struct Input {
    const char *name;
    py::handle value;
    bool optional = false;
    int ndim = 1;
};
constexpr bool kOptional = true;

// The error of two inputs whose rows are paired by position but differ in number.
inline py::value_error rows_differ(const char *plot, const char *a, std::size_t na, const char *b, std::size_t nb) {
    return py::value_error(std::string(plot) + ": arguments '" + a + "' and '" + b + "' must have one length, got " +
                           std::to_string(na) + " and " + std::to_string(nb));
}

namespace detail {

constexpr Py_ssize_t kOneValue = -2;  // an input check_input takes as one row: a scalar, a text, a mapping

// The rows numpy makes of an input as it was passed: len() of a sequence; kOneValue for what has no rows of its
// own (text, a scalar, a mapping, an iterator), which check_input makes one row; -1 for None and for what cannot
// be measured.
inline Py_ssize_t rows_as_passed(py::handle v) {
    PyObject *o = v.ptr();
    if (o == Py_None) return -1;
    if (PyUnicode_Check(o) || PyBytes_Check(o) || PyDict_Check(o) || !PySequence_Check(o)) return kOneValue;
    const Py_ssize_t n = PyObject_Length(o);
    if (n < 0) kit::clear_unless_fatal();
    return n;
}

// Inputs whose rows are paired by position must have one length: an error naming each and its length (a
// single value counts as one row, as check_input reads it).
inline void check_lengths(const char *plot, std::initializer_list<Input> items, const std::vector<Py_ssize_t> &rows) {
    Py_ssize_t first = -1;
    bool differ = false;
    for (Py_ssize_t r : rows) {
        const Py_ssize_t n = r == kOneValue ? 1 : r;
        if (n < 0) continue;
        if (first >= 0 && n != first) differ = true;
        if (first < 0) first = n;
    }
    if (!differ) return;
    std::string names, lengths;
    std::size_t i = 0;
    for (const Input &in : items) {
        const Py_ssize_t n = rows[i++];
        if (n == -1) continue;
        names += std::string(names.empty() ? "" : ", ") + "'" + in.name + "'";
        lengths += std::string(lengths.empty() ? "" : ", ") + in.name + ": " +
                   (n == kOneValue ? "1 (a single " + std::string(Py_TYPE(in.value.ptr())->tp_name) + ")" : std::to_string(n));
    }
    throw py::value_error(std::string(plot) + ": arguments " + names + " must have one length, one value per row (" +
                          lengths + ")");
}

// An iterator, a generator, a set: iterable but with no rows by position, which numpy would keep as one
// object (a figure then fails when it is drawn, and an endless one would never be read to its end).
inline bool unordered_iterable(py::handle v) {
    PyObject *o = v.ptr();
    return !PySequence_Check(o) && !PyDict_Check(o) && !PyUnicode_Check(o) && !PyBytes_Check(o) &&
           (PyIter_Check(o) || PyAnySet_Check(o) || PyGen_Check(o));
}

// A value numpy kept as an object that no chart cell can hold: a complex number, bytes, a range, an iterator,
// and in a row of single values also a nested container (the rows of a ragged input). A table's cell may
// hold a list, which the chart takes as it is.
inline bool no_cell_value(PyObject *v, PyObject *ndarray, bool single = true) {
    if (PyComplex_Check(v) || PyBytes_Check(v) || PyByteArray_Check(v) || PyAnySet_Check(v) || PyRange_Check(v) ||
        PyIter_Check(v))
        return true;
    if (!single) return false;
    if (PyList_Check(v) || PyTuple_Check(v) || PyDict_Check(v)) return true;
    const int is_array = PyObject_IsInstance(v, ndarray);
    if (is_array < 0) throw py::error_already_set();
    return is_array == 1;
}

// The kinds of value a converted input holds: numbers, booleans, texts and the like, never complex numbers,
// bytes or nested containers, which would fail only when the figure is drawn.
inline void check_cells(const char *plot, const char *arg, py::handle a, bool single = true) {
    const std::string kind = kit::text(kit::attr(kit::attr(a, "dtype"), "kind"));
    const std::string head = std::string(plot) + ": argument '" + arg + "' must hold numbers or texts, ";
    if (kind == "c") throw py::type_error(head + "not complex numbers");
    if (kind == "S") throw py::type_error(head + "not bytes");
    if (kind == "V") throw py::type_error(head + "not records of " + kit::text(kit::attr(a, "dtype")));
    if (kind != "O") return;
    py::list values = kit::attr(a, "ravel")().attr("tolist")();
    py::object ndarray = kit::attr(np(), "ndarray");
    for (std::size_t i = 0; i < values.size(); ++i)
        if (no_cell_value(values[i].ptr(), ndarray.ptr(), single))
            throw py::type_error(head + "got " + kit::text(py::repr(values[i])) + " (" +
                                 Py_TYPE(values[i].ptr())->tp_name + ") at position " + std::to_string(i));
}

// check_input failed: the input numpy cannot read on its own is named with numpy's reason (a ragged list);
// a failure no single input explains goes on as it was.
[[noreturn]] inline void name_unreadable(const char *plot, std::initializer_list<Input> items, py::error_already_set &e) {
    kit::rethrow_if_fatal(e);
    for (const Input &in : items) {
        if (in.value.is_none()) continue;
        try {
            np().attr("asarray")(in.value);
        } catch (py::error_already_set &own_error) {
            kit::rethrow_if_fatal(own_error);
            kit::raise(own_error.type(), std::string(plot) + ": argument '" + in.name +
                                             "' cannot be read as an array of rows: " + kit::text(own_error.value()));
        }
    }
    throw;  // the error being handled, as it was
}

}  // namespace detail

// check_input (looked up in the module's globals) on one list of the inputs, taken apart input by input.
// Around it, the checks whose failures name the argument: None where an array is required and an input
// with no rows by position (before any work), then inputs of unequal length, an input numpy cannot read,
// then each result's dimensions (a label of shape (n, 2) would otherwise be read as 2n labels against n
// rows) and the kinds of value it holds.
inline std::vector<py::object> normalise(const char *plot, std::initializer_list<Input> items) {
    std::vector<Py_ssize_t> rows;
    for (const Input &in : items) {
        if (!in.optional && in.value.is_none()) kit::raise_arg_type(in.name, "array or list", in.value);
        if (detail::unordered_iterable(in.value)) kit::raise_arg_type(in.name, "array or list", in.value);
        rows.push_back(detail::rows_as_passed(in.value));
    }
    detail::check_lengths(plot, items, rows);
    py::list l;
    for (const Input &in : items) l.append(in.value);
    py::object result;
    try {
        result = kit::g("check_input")(l);  // a list of one gives back that item itself
    } catch (py::error_already_set &e) {
        detail::name_unreadable(plot, items, e);
    }
    std::vector<py::object> out = items.size() == 1 ? std::vector<py::object>{result} : unpack(result, items.size());
    py::object ndarray = kit::attr(np(), "ndarray");
    std::size_t i = 0;
    rows.clear();
    for (const Input &in : items) {
        const py::object &a = out[i++];
        const int is_array = PyObject_IsInstance(a.ptr(), ndarray.ptr());
        if (is_array < 0) throw py::error_already_set();
        if (!is_array) {  // None, or whatever a replaced check_input hands back
            rows.push_back(-1);
            continue;
        }
        py::tuple shape = kit::attr(a, "shape");
        if (static_cast<int>(shape.size()) != in.ndim)
            throw py::value_error(std::string(plot) + ": argument '" + in.name + "' must be " +
                                  (in.ndim == 1 ? "one value per row (a one-dimensional array or list)"
                                                : "a table of rows (a two-dimensional array)") +
                                  ", got an array of shape " + kit::text(shape));
        detail::check_cells(plot, in.name, a, in.ndim == 1);
        rows.push_back(shape.size() ? PyLong_AsSsize_t(shape[0].ptr()) : -1);
    }
    detail::check_lengths(plot, items, rows);
    return out;
}

// A plot's yes-or-no argument as Python's truth would read it; a value with no single truth (an array) is a
// TypeError naming the argument instead of numpy's "truth value ... is ambiguous".
inline bool flag(const char *plot, py::handle v, const char *arg) {
    try {
        return kit::truth(v);
    } catch (py::error_already_set &e) {
        kit::rethrow_if_fatal(e);
        throw py::type_error(std::string(plot) + ": argument '" + arg + "' must be True or False, got " +
                             Py_TYPE(v.ptr())->tp_name);
    }
}

// An option value the figure hands to the chart as it is, which no chart option can be: a complex number,
// bytes, a range, a set, an iterator (a generator, itertools.count()).
inline bool no_option_value(PyObject *v) {
    return PyComplex_Check(v) || PyBytes_Check(v) || PyByteArray_Check(v) || PyRange_Check(v) || PyAnySet_Check(v) ||
           PyIter_Check(v);
}

// An option given as one value (a symbol, a flag, a scale type): also no array. Checked at the plot's entry,
// so the error names the argument instead of the figure failing when it is drawn.
inline void one_option(const char *plot, py::handle v, const char *arg) {
    const int is_array = PyObject_IsInstance(v.ptr(), kit::attr(np(), "ndarray").ptr());
    if (is_array < 0) throw py::error_already_set();
    if (is_array || no_option_value(v.ptr()))
        throw py::type_error(std::string(plot) + ": argument '" + arg + "' must be one value, got " +
                             Py_TYPE(v.ptr())->tp_name);
}

// An option given as one value or one per item (colours): the same, item by item for a list, a tuple or an array.
inline void option_items(const char *plot, py::handle v, const char *arg) {
    const int is_array = PyObject_IsInstance(v.ptr(), kit::attr(np(), "ndarray").ptr());
    if (is_array < 0) throw py::error_already_set();
    if (is_array) return detail::check_cells(plot, arg, v);
    if (!PyList_Check(v.ptr()) && !PyTuple_Check(v.ptr())) return one_option(plot, v, arg);
    py::sequence items = py::reinterpret_borrow<py::sequence>(v);
    for (std::size_t i = 0; i < items.size(); ++i)
        if (no_option_value(items[i].ptr()))
            throw py::type_error(std::string(plot) + ": argument '" + arg + "' must hold one value per item, got " +
                                 Py_TYPE(items[i].ptr())->tp_name + " at position " + std::to_string(i));
}

// Per-item values (colours, sizes) as a list read by position: a pandas Series keeps its own index, which need
// not be 0, 1, ...; something without a length (an iterator) is a TypeError naming the argument, and one longer
// than `limit` a ValueError naming it, before any item is read.
inline py::list by_position(py::handle v, const char *arg, const char *expected, std::size_t limit) {
    if (PyObject_Length(v.ptr()) < 0) {
        if (!PyErr_ExceptionMatches(PyExc_TypeError)) throw py::error_already_set();
        PyErr_Clear();
        kit::raise_arg_type(arg, expected, v);
    }
    return kit::items(v, arg, limit);
}

// The most items a per-group or per-point input of a plot of `n` points may hold: no more groups than points
// can hold a point (the kit's rule for such inputs).
using kit::items_limit;

// A plot's `sampling`: True or False (by identity), or a sampler object with sample(). Anything else (0 and None
// included) is the AttributeError of the missing method, its message naming the argument.
inline void check_sampling(py::handle sampling) {
    PyObject *s = sampling.ptr();
    if (s != Py_True && s != Py_False && !kit::has_attr(sampling, "sample"))
        kit::raise(PyExc_AttributeError, "sampling: '" + std::string(Py_TYPE(s)->tp_name) +
                                             "' object has no attribute 'sample'; sampling must be True, False or a "
                                             "sampler with a sample() method");
}

// An input that must hold real numbers, as check_input returned it: a numeric array as it is; numbers held as
// objects (an int beyond 64 bits, a Fraction) as float64; otherwise a TypeError naming the argument and a value
// that is no real number (text, None, a complex number).
inline py::object real_numbers(const char *plot, py::object a, const char *arg) {
    if (a.is_none()) return a;
    const std::string kind = kit::text(kit::attr(kit::attr(a, "dtype"), "kind"));
    if (kind == "b" || kind == "i" || kind == "u" || kind == "f") return a;
    const std::string head = std::string(plot) + ": argument '" + arg + "' must hold real numbers, ";
    if (kind == "c") throw py::type_error(head + "not complex ones");
    if (kind != "O") {
        const std::string what = kind == "U" || kind == "S" ? "text" : kit::text(kit::attr(a, "dtype"));
        const bool any = py::len(kit::attr(a, "ravel")()) > 0;
        throw py::type_error(head + "got " + what +
                             (any ? " such as " + kit::text(py::repr(kit::attr(a, "ravel")()[py::int_(0)].attr("item")())) : ""));
    }
    py::list values = kit::attr(a, "ravel")().attr("tolist")();
    for (std::size_t i = 0; i < values.size(); ++i) {
        PyObject *v = values[i].ptr();
        const bool real = v != Py_None && !PyUnicode_Check(v) && !PyBytes_Check(v) && !PyComplex_Check(v) &&
                          (PyFloat_Check(v) || PyLong_Check(v) || PyObject_HasAttrString(v, "__float__"));
        if (!real)
            throw py::type_error(head + "got " + kit::text(py::repr(values[i])) + " at position " + std::to_string(i));
        kit::float_arg(v, arg);  // a number too large for a float says so, naming the argument
    }
    return np().attr("asarray")(a, py::arg("dtype") = "float64");
}

// An input whose values are heights or sizes: text there is a TypeError naming the argument and a value (numpy
// would fail later with a type error of its own); numbers, and numbers held as objects, stay as they are.
inline void no_text(const char *plot, py::handle a, const char *arg) {
    if (a.is_none()) return;
    const std::string kind = kit::text(kit::attr(kit::attr(a, "dtype"), "kind"));
    if (kind == "U" || kind == "S") real_numbers(plot, own(a), arg);
}

// A single text as label: that text once per element of x, counted by the length of x as passed (an x
// without one, None or an iterator, is refused naming it).
inline py::object expand_label(py::handle label, py::handle x) {
    if (!PyUnicode_Check(label.ptr())) return own(label);
    const Py_ssize_t n = PyObject_Length(x.ptr());
    if (n < 0) {
        if (!PyErr_ExceptionMatches(PyExc_TypeError)) throw py::error_already_set();
        PyErr_Clear();
        kit::raise_arg_type("x", "array or list", x);
    }
    return np().attr("full")(n, label);
}


// One column of numpy's generic object type, so each value keeps its own type when columns are joined.
inline py::object column(py::handle a) { return own(a).attr("reshape")(-1, 1).attr("astype")(object_dtype()); }

inline py::object hjoin(const py::list &cols) { return np().attr("concatenate")(cols, 1); }

inline std::int64_t length(py::handle a) { return static_cast<std::int64_t>(py::len(a)); }

// Long numpy conversions are run a slice at a time, with a signal check between slices: numpy's own casts
// (text to numbers) and tolist take no Ctrl-C in the middle, and a cast may run the handler and drop what it
// raised. A slice of this many values takes a few hundredths of a second.
constexpr std::int64_t kSliceValues = 100000;

namespace detail {
// The numbers of the numpy text values text[0..n) (each `width` UCS4 code points, NUL-padded) into out, when each
// is a plain ASCII number that float() reads (blanks around it allowed); false at the first other one.
inline bool read_plain_numbers(const Py_UCS4 *text, std::int64_t n, std::int64_t width, double *out) {
    std::string s;
    for (std::int64_t i = 0; i < n; ++i) {
        const Py_UCS4 *t = text + i * width;
        s.clear();
        for (std::int64_t c = 0; c < width && t[c]; ++c) {
            const Py_UCS4 ch = t[c];
            if (ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r') {
                if (!s.empty()) s.push_back(' ');  // an inner blank fails below; trailing ones are cut
                continue;
            }
            if (ch > 127 || !(std::isalnum(static_cast<int>(ch)) || ch == '+' || ch == '-' || ch == '.')) return false;
            s.push_back(static_cast<char>(ch));
        }
        while (!s.empty() && s.back() == ' ') s.pop_back();
        if (s.empty()) return false;
        char *end = nullptr;
        const double v = PyOS_string_to_double(s.c_str(), &end, nullptr);
        if (v == -1.0 && PyErr_Occurred()) {
            kit::clear_unless_fatal();
            return false;
        }
        if (*end) return false;
        out[i] = v;
    }
    return true;
}
}  // namespace detail

// a.astype(float) for an array of any shape: numbers at once, anything else (text) a slice at a time. Plain
// numbers held as numpy text are read here; numpy's own cast (any other value, and the error it raises) runs
// the Ctrl-C handler inside and drops the KeyboardInterrupt, so only a slice it takes can hide one.
inline py::object as_floats(py::object a) {
    py::object dtype = kit::attr(a, "dtype");
    const std::string kind = kit::text(kit::attr(dtype, "kind"));
    py::object flt = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject *>(&PyFloat_Type));
    if (kind == "b" || kind == "i" || kind == "u" || kind == "f") return a.attr("astype")(flt);
    py::object flat = np().attr("ascontiguousarray")(a).attr("reshape")(-1);
    const std::int64_t n = length(flat);
    py::array_t<double> out(static_cast<py::ssize_t>(n));
    const std::int64_t width = kind == "U" ? kit::attr(dtype, "itemsize").cast<std::int64_t>() / 4 : 0;
    const Py_UCS4 *text = width ? static_cast<const Py_UCS4 *>(py::array(flat).data()) : nullptr;
    for (std::int64_t start = 0; start < n; start += kSliceValues) {
        kit::check_signals();
        const std::int64_t stop = std::min(n, start + kSliceValues);
        if (text && detail::read_plain_numbers(text + start * width, stop - start, width, out.mutable_data() + start))
            continue;
        py::slice part(start, stop, 1);
        out[part] = flat[part].attr("astype")(flt);
    }
    kit::check_signals();
    return out.attr("reshape")(kit::attr(a, "shape"));
}

// The rows of an array as lists (a.tolist()), a block of rows of about kSliceValues values at a time.
inline py::list rows_tolist(py::object a) {
    const std::int64_t n = length(a), size = static_cast<std::int64_t>(kit::attr(a, "size").cast<py::ssize_t>());
    const std::int64_t per = n ? std::max<std::int64_t>(1, kSliceValues / std::max<std::int64_t>(1, size / n)) : 1;
    py::list out;
    for (std::int64_t start = 0; start < n; start += per) {
        kit::check_signals();
        py::list part = a[py::slice(start, std::min(n, start + per), 1)].attr("tolist")();
        if (start == 0 && start + per >= n) return part;
        out.attr("extend")(part);
    }
    return out;
}

// A missing label: None, or a value that is not equal to itself (NaN of any float type).
inline bool is_missing(py::handle v) {
    PyObject *o = v.ptr();
    if (o == Py_None) return true;
    if (PyFloat_Check(o)) return std::isnan(PyFloat_AS_DOUBLE(o));
    if (PyUnicode_Check(o) || PyLong_Check(o)) return false;
    const int same = PyObject_RichCompareBool(o, o, Py_EQ);
    if (same < 0) {
        kit::clear_unless_fatal();
        return false;
    }
    return same == 0;
}

// The text form of a group value: a str as it is, the missing labels' group "nan", anything else through
// str() (1 gives "1").
inline py::object group_text(py::handle v) {
    if (PyUnicode_CheckExact(v.ptr())) return own(v);
    return is_missing(v) ? py::str("nan") : py::str(v);
}

using kit::is_nan_text;

// Label groups: the distinct label values in order of first appearance, and each group's rows in row order.
// One hashing pass gives every row its group; missing labels (None and NaN alike) form one group, whose
// value is NaN (so its name is "nan"). Text labels with gaps group like any others.
struct Groups {
    py::object values;  // numpy array of the group values, as elements of the label array (NaN: missing)
    Ints codes;         // group of each row
    Ints start, order;  // rows of group g: order[start[g]:start[g + 1]]
    std::int64_t missing = -1;                            // the group of the missing labels, if any
    std::function<std::int64_t(py::handle)> lookup;       // group of a value (not missing), -1 when none
    std::size_t size() const { return static_cast<std::size_t>(start.size() - 1); }
    py::object value(std::size_t g) const { return values[py::int_(g)]; }
    py::object rows(std::size_t g) const {
        return order[py::slice(static_cast<py::ssize_t>(start.at(g)), static_cast<py::ssize_t>(start.at(g + 1)), 1)];
    }
    // The group a value names (a label_order entry): None or NaN name the missing labels' group; -1: none.
    std::int64_t find(py::handle v) const { return is_missing(v) ? missing : lookup(v); }
    py::object no_rows() const { return np().attr("empty")(0, py::arg("dtype") = "int64"); }
};

namespace detail {

// Codes in order of first appearance from hashable keys; `missing_row(i)` marks rows of the missing group.
template <class Key, class KeyOf, class Missing>
std::int64_t first_appearance_codes(std::size_t n, KeyOf key_of, Missing missing_row, std::int64_t *code,
                                    std::vector<std::int64_t> &first, std::unordered_map<Key, std::int64_t> &seen,
                                    std::int64_t &missing) {
    for (std::size_t i = 0; i < n; ++i) {
        if (missing_row(i)) {
            if (missing < 0) {
                missing = static_cast<std::int64_t>(first.size());
                first.push_back(static_cast<std::int64_t>(i));
            }
            code[i] = missing;
            continue;
        }
        auto it = seen.emplace(key_of(i), static_cast<std::int64_t>(first.size()));
        if (it.second) first.push_back(static_cast<std::int64_t>(i));
        code[i] = it.first->second;
    }
    return static_cast<std::int64_t>(first.size());
}

inline std::uint64_t double_key(double v) {
    if (v == 0) v = 0;  // -0.0 and 0.0 are one label
    std::uint64_t k;
    std::memcpy(&k, &v, sizeof k);
    return k;
}

}  // namespace detail

inline Groups label_groups(py::handle label_in) {
    py::object npm = np();
    py::object label = npm.attr("ascontiguousarray")(npm.attr("asarray")(label_in).attr("reshape")(-1));
    const std::string kind = kit::attr(kit::attr(label, "dtype"), "kind").cast<std::string>();
    const std::size_t n = static_cast<std::size_t>(py::len(label));
    Groups gr;
    gr.codes = Ints(static_cast<py::ssize_t>(n));
    std::int64_t *code = gr.codes.mutable_data();
    std::vector<std::int64_t> first;
    std::int64_t k = 0;
    if (kind == "f") {
        auto values = std::make_shared<std::unordered_map<std::uint64_t, std::int64_t>>();
        Doubles d(label);
        const double *v = d.data();
        k = detail::first_appearance_codes<std::uint64_t>(
            n, [v](std::size_t i) { return detail::double_key(v[i]); }, [v](std::size_t i) { return std::isnan(v[i]); },
            code, first, *values, gr.missing);
        gr.lookup = [values](py::handle x) -> std::int64_t {
            if (PyUnicode_Check(x.ptr()) || !PyNumber_Check(x.ptr())) return -1;
            const double d = PyFloat_AsDouble(x.ptr());
            if (d == -1.0 && PyErr_Occurred()) {
                kit::clear_unless_fatal();
                return -1;
            }
            auto it = values->find(detail::double_key(d));
            return it == values->end() ? -1 : it->second;
        };
    } else if (kind == "i" || kind == "u" || kind == "b") {
        auto values = std::make_shared<std::unordered_map<std::int64_t, std::int64_t>>();
        Ints ints(label);
        const std::int64_t *v = ints.data();
        k = detail::first_appearance_codes<std::int64_t>(
            n, [v](std::size_t i) { return v[i]; }, [](std::size_t) { return false; }, code, first, *values,
            gr.missing);
        gr.lookup = [values](py::handle x) -> std::int64_t {
            if (PyUnicode_Check(x.ptr()) || !PyNumber_Check(x.ptr())) return -1;
            const double d = PyFloat_AsDouble(x.ptr());
            if ((d == -1.0 && PyErr_Occurred()) || d != std::floor(d) || std::fabs(d) > 9.2e18) {
                kit::clear_unless_fatal();
                return -1;
            }
            auto it = values->find(static_cast<std::int64_t>(d));
            return it == values->end() ? -1 : it->second;
        };
    } else if (kind == "U") {
        // Fixed-width text: equal labels have equal bytes.
        auto values = std::make_shared<std::unordered_map<std::string, std::int64_t>>();
        const std::size_t width = kit::attr(kit::attr(label, "dtype"), "itemsize").cast<std::size_t>();
        Py_buffer view;
        if (PyObject_GetBuffer(label.ptr(), &view, PyBUF_C_CONTIGUOUS) < 0) throw py::error_already_set();
        const char *base = static_cast<const char *>(view.buf);
        k = detail::first_appearance_codes<std::string>(
            n, [base, width](std::size_t i) { return std::string(base + i * width, width); },
            [](std::size_t) { return false; }, code, first, *values, gr.missing);
        PyBuffer_Release(&view);
        gr.lookup = [values, width](py::handle x) -> std::int64_t {
            if (!PyUnicode_Check(x.ptr())) return -1;
            const Py_ssize_t len = PyUnicode_GET_LENGTH(x.ptr());
            if (static_cast<std::size_t>(len) * 4 > width) return -1;
            std::string key(width, '\0');
            if (len && !PyUnicode_AsUCS4(x.ptr(), reinterpret_cast<Py_UCS4 *>(&key[0]), len, 0))
                throw py::error_already_set();
            auto it = values->find(key);
            return it == values->end() ? -1 : it->second;
        };
    } else {
        // Objects (and anything else): the labels' own hashing and equality. A column of objects with gaps may
        // also hold them written out as "nan" (text read back from a file): one group, as its name says.
        py::list items = label.attr("tolist")();
        auto seen = std::make_shared<py::dict>();
        for (std::size_t i = 0; i < n; ++i) {
            py::handle v = PyList_GET_ITEM(items.ptr(), static_cast<Py_ssize_t>(i));
            if (is_missing(v) || is_nan_text(v)) {
                if (gr.missing < 0) gr.missing = static_cast<std::int64_t>(first.size()), first.push_back(i);
                code[i] = gr.missing;
                continue;
            }
            PyObject *c = PyDict_GetItemWithError(seen->ptr(), v.ptr());
            if (!c) {
                if (PyErr_Occurred()) throw py::error_already_set();
                const std::int64_t g = static_cast<std::int64_t>(first.size());
                first.push_back(static_cast<std::int64_t>(i));
                (*seen)[v] = py::int_(g);
                code[i] = g;
            } else {
                code[i] = PyLong_AsLongLong(c);
            }
        }
        k = static_cast<std::int64_t>(first.size());
        gr.lookup = [seen, missing = gr.missing](py::handle x) -> std::int64_t {
            if (is_nan_text(x)) return missing;
            PyObject *c = PyObject_Hash(x.ptr()) == -1 ? nullptr : PyDict_GetItemWithError(seen->ptr(), x.ptr());
            if (!c) {
                kit::clear_unless_fatal();
                return -1;
            }
            return PyLong_AsLongLong(c);
        };
    }
    py::list first_rows;
    for (std::int64_t r : first) first_rows.append(r);
    gr.values = label[npm.attr("array")(first_rows, py::arg("dtype") = "int64")];
    if (gr.missing >= 0 && kind != "f") {
        // The missing group is NaN whatever held the gaps, so it is named "nan".
        if (kind != "O") gr.values = gr.values.attr("astype")(object_dtype());
        gr.values[py::int_(gr.missing)] = py::float_(NAN);
    }
    gr.start = Ints(k + 1);
    gr.order = Ints(static_cast<py::ssize_t>(n));
    {
        std::int64_t *st = gr.start.mutable_data(), *o = gr.order.mutable_data();
        kit::nogil guard;
        veltora::kernels::group_rows(code, n, static_cast<std::size_t>(k), st, o);
    }
    return gr;
}

// Row positions of `label` equal to `value`: numpy's == for a present value; the rows of missing labels
// (None or NaN) for a missing one.
inline py::object rows_equal(py::handle label, py::handle value) {
    if (is_missing(value)) {
        Groups gr = label_groups(label);
        return gr.missing < 0 ? gr.no_rows() : gr.rows(static_cast<std::size_t>(gr.missing));
    }
    py::object mask = py::reinterpret_steal<py::object>(PyObject_RichCompare(label.ptr(), value.ptr(), Py_EQ));
    if (!mask) throw py::error_already_set();
    return np().attr("flatnonzero")(mask);
}

// Distinct values (ascending; of objects, a missing one last) and the code of each row.
inline std::pair<py::object, Ints> codes_of(py::handle a) {
    if (kit::eq(np().attr("asarray")(a).attr("dtype").attr("kind"), py::str("O"))) {
        kit::Categories c = kit::categories(a);
        return {c.values, Ints(c.codes)};
    }
    py::tuple r = np().attr("unique")(a, py::arg("return_inverse") = true);
    return {r[0], Ints(r[1].attr("reshape")(-1))};
}

// The first row, in row order, of each (group, x value) cell: at(g) holds, per code of x, that row or -1.
struct FirstRows {
    Ints table, xc;  // table: groups x distinct x values; xc: the code of each row's x
    std::size_t ng = 0, nx = 0;
    py::object at(std::size_t g) const { return table.attr("reshape")(ng, nx)[py::int_(g)]; }
};

inline FirstRows first_rows(const Groups &gr, py::handle x) {
    FirstRows f;
    auto [ux, xc] = codes_of(x);
    f.xc = xc, f.ng = gr.size(), f.nx = py::len(ux);
    f.table = Ints(static_cast<py::ssize_t>(f.ng * f.nx));
    const std::int64_t *pg = gr.codes.data(), *px = f.xc.data();
    std::int64_t *pf = f.table.mutable_data();
    const std::size_t n_g = static_cast<std::size_t>(gr.codes.size()), n_x = static_cast<std::size_t>(f.xc.size()),
                      ng = f.ng, nx = f.nx;
    bool paired;
    {
        kit::nogil guard;
        paired = veltora::kernels::first_row_per_cell(pg, n_g, px, n_x, ng, nx, pf);
    }
    if (!paired) throw rows_differ("chart", "label", n_g, "x", n_x);
    return f;
}

// {"show": True, "color": "black", "position": show_label}, or {} when show_label is None.
inline py::dict value_labels(py::handle show_label) {
    py::dict d;
    if (show_label.is_none()) return d;
    d["show"] = true;
    d["color"] = "black";
    d["position"] = show_label;
    return d;
}

// A new figure (the module's `figure`, "Figure" or "Figure3D") holding one series: `figure(series=[series])`.
inline py::object one_series_figure(py::handle series, const char *figure = "Figure") {
    py::list list;
    list.append(series);
    return kit::g(figure)(py::arg("series") = list);
}

// Bar width of side-by-side groups: the integer part of 90 / n, as a percentage text.
inline std::string dodge_width(std::size_t n) { return std::to_string(static_cast<long>(90.0 / static_cast<double>(n))) + "%"; }

}  // namespace plots
