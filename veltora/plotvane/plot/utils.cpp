// Chart utilities: input normalisation for the plot functions, axis limits and display rounding.
#include <kit/kit.hpp>

#include "chartcore.hpp"

#include <string>

namespace py = pybind11;

namespace {

// An object array whose items are all text becomes a text array (pandas hands text columns as objects).
py::object text_if_all_text(py::object arr) {
    // Flattening lets one loop test an array of any dimension, and tolist yields a real list,
    // which the unchecked PyList macros below require.
    py::object listed = kit::attr(arr, "ravel")().attr("tolist")();
    const Py_ssize_t n = PyList_GET_SIZE(listed.ptr());
    // With no item to judge by, an empty array keeps its object type.
    if (n == 0) return arr;
    // One item that is not text leaves the whole array as it came: ["a", None] stays an object
    // array, where a conversion would turn None into the text "None".
    for (Py_ssize_t i = 0; i < n; ++i)
        if (!PyUnicode_Check(PyList_GET_ITEM(listed.ptr(), i))) return arr;
    return arr.attr("astype")(py::str("str"));
}

int decimals_arg(py::handle round_num) {
    // -1 means "not given" and cannot clash with a real value, since those run from 0 to 15. Each
    // caller decides what it stands for.
    if (round_num.is_none()) return -1;
    // Python's bool is a subclass of int, so without the first test True would pass as 1 decimal.
    if (PyBool_Check(round_num.ptr()) || !PyLong_Check(round_num.ptr()))
        kit::raise_arg_type("round_num", "int", round_num);
    long d = kit::int_arg(round_num, "round_num");
    if (d < 0 || d > 15) throw py::value_error("round_num must be between 0 and 15");
    return static_cast<int>(d);
}

}  // namespace

KIT_MODULE(utils, m) {
    kit::def("check_input", "(items)",
             [](py::handle items) -> py::object {
                 if (!PyList_Check(items.ptr()) && !PyTuple_Check(items.ptr()))
                     throw py::type_error("check_input takes a list of inputs, got " +
                                          std::string(Py_TYPE(items.ptr())->tp_name));
                 py::object np = kit::np();
                 py::list out;
                 // -1 until the first array sets the length that the later ones are compared with;
                 // None items neither set it nor break it.
                 Py_ssize_t length = -1;
                 std::string lengths;
                 bool differ = false;
                 Py_ssize_t at = -1;
                 for (py::handle item : items) {
                     // Counted before the None test, so positions in the error match the caller's
                     // list: [None, [1, 2], [3]] reports "item 1: 2, item 2: 1".
                     ++at;
                     if (item.is_none()) {
                         out.append(py::none());
                         continue;
                     }
                     py::object arr = np.attr("asarray")(item);
                     // A zero-dimensional array has no len(), so a scalar must become an array of
                     // one before its length is taken below.
                     if (kit::attr(arr, "ndim").cast<long>() == 0) arr = arr.attr("reshape")(1);
                     if (kit::attr(kit::attr(arr, "dtype"), "kind").cast<std::string>() == "O")
                         arr = text_if_all_text(arr);
                     const Py_ssize_t n = py::len(arr);
                     // A mismatch is only noted here; the loop runs on so that the error can list
                     // the length of every array.
                     if (length >= 0 && n != length) differ = true;
                     if (length < 0) length = n;
                     lengths += (lengths.empty() ? "item " : ", item ") + std::to_string(at) + ": " + std::to_string(n);
                     out.append(arr);
                 }
                 if (differ)
                     throw py::value_error("check_input: the inputs differ in length (" + lengths +
                                           "); each must hold one value per row");
                 // A list of one None gives None back, while an empty list falls through and
                 // returns an empty list.
                 if (py::len(items) == 1) return out[0];
                 return std::move(out);
             },
             "Normalise plot inputs: each item of the list comes back as a numpy array (a scalar as an array of\n"
             "one), None as None, text held as objects as a text array. All arrays must have one length. A list\n"
             "of one item gives back that item's array itself.");

    kit::def("auto_lim", "(values, from_zero=False, round_num=None)",
             [](py::handle values, py::handle from_zero, py::handle round_num) -> py::object {
                 const int decimals = decimals_arg(round_num);
                 std::vector<double> v = chart::numbers_of(values);
                 return chart::axis_limits(v.data(), static_cast<Py_ssize_t>(v.size()), kit::truth(from_zero), decimals);
             },
             "Axis limits (lower, upper) of a value axis over `values`: 5% of the range beyond the data, the\n"
             "ends rounded outward (to `round_num` decimals, or to a precision chosen from the range).\n\n"
             "`values` may hold numbers, booleans, numbers written as text, names, None and NaN; only the finite\n"
             "numbers count, and with none the limits are (0.0, 1.0). With `from_zero` the range includes 0 and\n"
             "ends there when the data lie on one side of it (bars grow from the axis line).");

    kit::def("auto_round", "(values, round_num=4)",
             [](py::handle values, py::handle round_num) -> py::object {
                 const int decimals = decimals_arg(round_num);
                 py::object np = kit::np();
                 py::object arr = np.attr("array")(values, py::arg("dtype") = "float64");
                 // Takes shape and type from the input, but its contents are undefined until the
                 // kernel has written them.
                 py::object out = np.attr("empty_like")(arr);
                 {
                     chart::Doubles in(arr);
                     Py_buffer view;
                     if (PyObject_GetBuffer(out.ptr(), &view, PyBUF_C_CONTIGUOUS | PyBUF_WRITABLE) < 0)
                         throw py::error_already_set();
                     {
                         // The kernel works on raw pointers only, so other Python threads may run
                         // meanwhile. No Python object may be touched inside this block.
                         kit::nogil unlocked;
                         // An explicit None arrives as -1 and becomes 4, the same as leaving
                         // `round_num` out.
                         veltora::kernels::round_for_display(in.data(), in.size(), decimals < 0 ? 4 : decimals,
                                                             static_cast<double *>(view.buf));
                     }
                     // Releasing the buffer needs the interpreter lock, which the end of the inner
                     // block has taken back.
                     PyBuffer_Release(&view);
                 }
                 return out;
             },
             "`values` rounded for display, as a float array of the same shape: to `round_num` decimals, and\n"
             "small values to `round_num` significant digits.");

    kit::def("auto_round_num", "(values)",
             [](py::handle values) -> py::object {
                 std::vector<double> v = chart::numbers_of(values);
                 // Declared outside the block because the Python int can be built only once the
                 // lock is held again.
                 int d;
                 {
                     kit::nogil unlocked;
                     d = veltora::kernels::display_decimals(v.data(), static_cast<int64_t>(v.size()));
                 }
                 return py::int_(d);
             },
             "The number of decimals that shows `values` (0 to 6): the fewest that keep every finite value, else\n"
             "three significant digits of their spread. Empty or all-NaN input gives 0.");
}
