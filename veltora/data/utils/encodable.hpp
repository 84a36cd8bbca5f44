// Columns the category encoders cannot take, named before they fail naming only the types.
#pragma once

#include <kit/kit.hpp>

#include <pybind11/numpy.h>

#include <cmath>
#include <set>
#include <string>

namespace encodable {
namespace py = pybind11;

// Why the category encoders cannot take a column: they sort its distinct values and keep them as one array of
// categories, so text beside other values (numbers, booleans), values of kinds that do not order together (dates
// beside numbers) and containers (tuples, lists) fail inside them, naming only types. Missing values (None, NaN)
// are left out: the encoders take them.
enum class Unencodable { None, TextMixed, KindsMixed, Containers };

struct Verdict {
    Unencodable why = Unencodable::None;
    std::string types;  // the value types, as "float, int, str"
};

inline std::string short_type(PyObject *v) {
    const std::string full = Py_TYPE(v)->tp_name;
    const auto dot = full.rfind('.');
    return dot == std::string::npos ? full : full.substr(dot + 1);
}

inline Verdict mixed_types(py::handle values) {
    py::array a = py::array::ensure(kit::np().attr("ravel")(values));
    if (!a || a.dtype().kind() != 'O') return {};
    // An object array holds PyObject pointers; a strided view is copied to contiguous cells first.
    a = py::array::ensure(a, py::array::c_style);
    if (!a) throw py::error_already_set();
    PyObject *const *cell = static_cast<PyObject *const *>(a.data());
    PyObject *ndarray = kit::np().attr("ndarray").ptr();
    std::set<std::string> types, kinds;
    bool text = false, other = false, container = false;
    for (py::ssize_t i = 0; i < a.size(); ++i) {
        PyObject *v = cell[i];
        if (v == Py_None || (PyFloat_Check(v) && std::isnan(PyFloat_AS_DOUBLE(v)))) continue;
        const bool is_text = PyUnicode_Check(v);
        (is_text ? text : other) = true;
        container = container || PyTuple_Check(v) || PyList_Check(v) || PyDict_Check(v) || PyAnySet_Check(v) ||
                    PyObject_TypeCheck(v, reinterpret_cast<PyTypeObject *>(ndarray));
        // Numbers of any type order together (int beside float, Decimal); every other type only with itself.
        const bool number = !is_text && !PyBytes_Check(v) &&
                            (PyLong_Check(v) || PyFloat_Check(v) ||
                             (Py_TYPE(v)->tp_as_number && Py_TYPE(v)->tp_as_number->nb_float));
        const std::string t = short_type(v);
        types.insert(t);
        kinds.insert(number ? std::string(" number") : t);
    }
    Verdict out;
    if (text && other) out.why = Unencodable::TextMixed;
    else if (container) out.why = Unencodable::Containers;
    else if (kinds.size() > 1) out.why = Unencodable::KindsMixed;
    else return out;
    for (auto &t : types) out.types += (out.types.empty() ? "" : ", ") + t;
    return out;
}

// Refuses the first column of `columns` (pairs of name and values) that the category encoders cannot take.
template <class Columns> void refuse_mixed(const Columns &columns) {
    const std::string fix = ": make its values all text (or all numbers) before loading.";
    for (const auto &c : columns) {
        const Verdict v = mixed_types(c.second);
        const std::string col = "Column '" + kit::text(c.first) + "' ";
        switch (v.why) {
        case Unencodable::None: break;
        case Unencodable::TextMixed:
            throw py::type_error(col + "mixes text with other values (" + v.types +
                                 "), which the category encoders cannot order" + fix);
        case Unencodable::KindsMixed:
            throw py::type_error(col + "mixes values that do not order together (" + v.types +
                                 "), which the category encoders need" + fix);
        case Unencodable::Containers:
            throw py::type_error(col + "holds containers (" + v.types +
                                 "), which the category encoders cannot take as categories" + fix);
        }
    }
}

}  // namespace encodable
