// lexibloom: weighted words as one word cloud.
#include "plotgroups.hpp"

namespace py = pybind11;
using namespace plots;

namespace {

const char *kDoc = R"(Draw a word cloud.

Parameters
----------
data : iterable of dict
    The words, each {"name": word, "value": weight}; the weight is a number or a text holding one. The
    items themselves are updated: "value" becomes a float and, with `color`, "textStyle" is set to that colour.
color : list, optional
    One colour per word, by position.
shape : str, default="circle"
    Outline of the cloud.
sizeRange : list, default=[20, 80]
    Smallest and largest font size.
left, top, right, bottom : str, default="5%"
    Margins of the cloud in the drawing area.

Returns
-------
Figure
    The figure object.
)";

py::object lexibloom(py::handle data, py::handle color, py::handle shape, py::handle size_range, py::handle left,
                     py::handle top, py::handle right, py::handle bottom) {
    // Walked once (a generator too); every item is checked and its weight converted before the first item is
    // changed, so a bad item leaves the caller's words as they were. A cloud holds a few hundred words: past the
    // kit's floor for counts the input is a runaway (an endless iterator), refused before it fills the memory.
    py::list new_data = kit::items(data, "data", kit::kCountFloor);
    // The colour check, the weight list and both loops rely on this one count, so new_data must
    // keep its length from here on.
    const Py_ssize_t n = PyList_GET_SIZE(new_data.ptr());
    // Runs before any item is touched. Surplus colours are accepted and ignored: five colours for
    // three words use the first three, while two colours for three words are refused.
    if (!color.is_none() && PyList_GET_SIZE(color.ptr()) < n)
        throw py::value_error("lexibloom: argument 'color' holds " + std::to_string(PyList_GET_SIZE(color.ptr())) +
                              " colours for " + std::to_string(n) + " words");
    py::str value_key("value"), style_key("textStyle");
    // The list starts with n empty slots, which the first loop fills in order. Nothing may read a
    // slot before that loop has reached it.
    py::list weights(n);
    for (Py_ssize_t idx = 0; idx < n; ++idx) {
        PyObject *single = PyList_GET_ITEM(new_data.ptr(), idx);
        // A str also passes PyMapping_Check, hence the separate test. A list passes too, but its
        // lookup by a text key fails, so it ends in the same error as an item without "value".
        PyObject *weight = PyMapping_Check(single) && !PyUnicode_Check(single) ? PyObject_GetItem(single, value_key.ptr())
                                                                                : nullptr;
        if (!weight) {
            // A failed lookup leaves a Python error pending, which has to be dealt with before
            // repr runs and the clearer error is thrown. An item that was no mapping gets here
            // with none pending.
            kit::clear_unless_fatal();
            throw py::type_error("lexibloom: argument 'data' must hold word mappings with a \"value\", item " +
                                 std::to_string(idx) + " is " + kit::text(py::repr(py::handle(single))));
        }
        // Takes numbers and numeric text alike: "12.5" becomes 12.5, while None or "abc" gives
        // null. The weight is a new reference, released before the null test so that both paths
        // drop it.
        PyObject *as_float = PyNumber_Float(weight);
        Py_DECREF(weight);
        if (!as_float) {
            kit::clear_unless_fatal();
            throw py::value_error("lexibloom: argument 'data': the \"value\" of item " + std::to_string(idx) +
                                  " is not a number");
        }
        // The slot takes over the reference to as_float, so it must not be released here.
        PyList_SET_ITEM(weights.ptr(), idx, as_float);
    }
    for (Py_ssize_t idx = 0; idx < n; ++idx) {
        PyObject *single = PyList_GET_ITEM(new_data.ptr(), idx);
        if (!color.is_none()) {
            // Each word gets a dict of its own, and it replaces a "textStyle" the item already had
            // as a whole rather than merging into it.
            py::dict style;
            style["color"] = py::handle(PyList_GET_ITEM(color.ptr(), idx));
            if (PyObject_SetItem(single, style_key.ptr(), style.ptr()) < 0) throw py::error_already_set();
        }
        // PyObject_SetItem takes a reference of its own, so the weights list still owns its entry.
        // A negative result means a Python error is set, which error_already_set carries on to the
        // caller.
        if (PyObject_SetItem(single, value_key.ptr(), PyList_GET_ITEM(weights.ptr(), idx)) < 0)
            throw py::error_already_set();
    }
    py::dict emphasis, text_style;
    text_style["textShadowBlur"] = 10;
    text_style["textShadowColor"] = "#333";
    emphasis["focus"] = "self";
    emphasis["textStyle"] = text_style;
    py::object series = kit::g("Lexistrand")(py::arg("data") = new_data, py::arg("top") = top, py::arg("left") = left,
                                             py::arg("bottom") = bottom, py::arg("right") = right,
                                             py::arg("shape") = shape, py::arg("sizeRange") = size_range,
                                             py::arg("emphasis") = emphasis);
    return one_series_figure(series);
}

}  // namespace

KIT_MODULE(lexibloom, m) {
    bind(m, {"Figure", "Lexistrand"});
    // The defaults live only in this text. All eight parameters of the function are plain handles,
    // so a swapped order, such as top before left, would still compile.
    kit::def("lexibloom",
             "(data, color: list = None, shape: str = 'circle', sizeRange: list = [20, 80], left='5%', top='5%', "
             "right='5%', bottom='5%')",
             &lexibloom, kDoc);
}
