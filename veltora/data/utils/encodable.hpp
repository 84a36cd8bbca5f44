// Columns the category encoders cannot take: text beside other values (numbers, booleans) in one object
// column. The encoders sort the categories and fail naming only the types; these checks name the column.
#pragma once

#include <kit/kit.hpp>

#include <pybind11/numpy.h>

#include <cmath>
#include <set>
#include <string>

namespace encodable {
namespace py = pybind11;

// The type names of a column's values when text sits beside other values ("float, int, str"), else empty.
// Missing values (None, NaN) are left out: the encoders take them.
inline std::string mixed_types(py::handle values) {
    py::array a = py::array::ensure(kit::np().attr("ravel")(values));
    if (!a || a.dtype().kind() != 'O') return {};
    // An object array holds PyObject pointers; a strided view is copied to contiguous cells first.
    a = py::array::ensure(a, py::array::c_style);
    if (!a) throw py::error_already_set();
    PyObject *const *cell = static_cast<PyObject *const *>(a.data());
    std::set<std::string> types;
    bool text = false, other = false;
    for (py::ssize_t i = 0; i < a.size(); ++i) {
        PyObject *v = cell[i];
        if (v == Py_None || (PyFloat_Check(v) && std::isnan(PyFloat_AS_DOUBLE(v)))) continue;
        (PyUnicode_Check(v) ? text : other) = true;
        types.insert(Py_TYPE(v)->tp_name);
    }
    if (!text || !other) return {};
    std::string out;
    for (auto &t : types) out += (out.empty() ? "" : ", ") + t;
    return out;
}

// Refuses the first column of `columns` (pairs of name and values) that mixes text with other values.
template <class Columns> void refuse_mixed(const Columns &columns) {
    for (const auto &c : columns) {
        const std::string types = mixed_types(c.second);
        if (!types.empty())
            throw py::type_error("Column '" + kit::text(c.first) + "' mixes text with other values (" + types +
                                 "), which the category encoders cannot order: make its values all text (or all "
                                 "numbers) before loading.");
    }
}

}  // namespace encodable
