// Cell checks of a table: missing cells, infinite cells and duplicated rows.
#include <kit/kit.hpp>

#include <pybind11/numpy.h>

#include <cmath>

namespace py = pybind11;

namespace {

using kit::np;
using kit::pd;

// An object column can hold any Python value: a cell is infinite when it is a real number equal to +-inf.
bool object_is_inf(PyObject *o) {
    // PyFloat_Check also accepts subclasses of float, numpy.float64 among them, so such cells are
    // read straight from the object with no call into Python.
    if (PyFloat_Check(o)) return std::isinf(PyFloat_AS_DOUBLE(o));
    // These common kinds can't be infinite, so they leave before the slower numpy type lookup.
    // Stopping integers here also keeps a huge int from overflowing in PyFloat_AsDouble.
    if (PyBool_Check(o) || PyLong_Check(o) || PyUnicode_Check(o) || PyBytes_Check(o) || o == Py_None) return false;
    py::handle h(o);
    // Numpy's other real scalars, such as float32, aren't Python floats and are recognised by
    // their shared base class.
    if (!py::isinstance(h, np().attr("floating"))) return false;
    return std::isinf(PyFloat_AsDouble(o));
}

// None is no table: every check refuses it alike rather than answering for a single empty cell.
void check_table(py::handle data, const char *fn) {
    if (data.is_none()) throw py::type_error(std::string(fn) + "() takes an array or a DataFrame as data, not None");
}

}  // namespace

KIT_MODULE(checks, m) {
    kit::def("check_nan", "(data)", [](py::handle data) -> py::object {
        check_table(data, "check_nan");
        return np().attr("asarray")(pd().attr("isna")(data), py::arg("dtype") = "bool");
    }, "A boolean array with one flag per cell of `data` (an array or a DataFrame), true where the cell is missing.");

    kit::def("check_inf", "(data)", [](py::handle data) -> py::object {
        check_table(data, "check_inf");
        py::object arr = np().attr("asarray")(data);
        const std::string kind = kit::text(arr.attr("dtype").attr("kind"));
        if (kind == "f" || kind == "c") return np().attr("isinf")(arr);
        // Integers, booleans, text and dates have no infinity, so the answer is all false in the
        // shape of the data.
        if (kind != "O") return np().attr("zeros")(arr.attr("shape"), py::arg("dtype") = "bool");
        // Contiguous cells let the loop below walk the pointers by flat index, and `objects` keeps
        // the array alive meanwhile. Both it and `out` are in row-major order, so index i means
        // the same cell in each.
        py::array objects = py::reinterpret_borrow<py::array>(np().attr("ascontiguousarray")(arr));
        py::array_t<bool> out(objects.request().shape);
        const auto n = static_cast<std::size_t>(objects.size());
        PyObject *const *cells = static_cast<PyObject *const *>(objects.data());
        bool *flags = out.mutable_data();
        for (std::size_t i = 0; i < n; ++i) flags[i] = object_is_inf(cells[i]);
        return std::move(out);
    }, "A boolean array with one flag per cell of `data`, true where the cell is +inf or -inf.");

    kit::def("check_duplicate", "(data)", [](py::handle data) -> py::object {
        check_table(data, "check_duplicate");
        const bool frame = py::isinstance(data, pd().attr("DataFrame"));
        py::object table = frame ? py::reinterpret_borrow<py::object>(data) : pd().attr("DataFrame")(np().attr("asarray")(data));
        if (py::len(table.attr("shape")) != 2) throw py::value_error("check_duplicate needs a two-dimensional table");
        // The first occurrence stays unmarked: rows a, b, a, a give false, false, true, true.
        // Turning the Series into an array drops its index, so rows are picked by position even
        // when index labels repeat.
        py::object dup = np().attr("asarray")(table.attr("duplicated")(py::arg("keep") = "first"));
        if (frame) return table.attr("loc")[dup];
        // The mask goes to the caller's array and not to the temporary DataFrame, so the rows keep
        // their original dtype.
        return np().attr("asarray")(data)[dup];
    }, "The rows of `data` that repeat an earlier row (an array for an array, a DataFrame for a DataFrame).");
}
