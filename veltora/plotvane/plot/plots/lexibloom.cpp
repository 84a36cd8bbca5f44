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
    py::list new_data;
    py::str value_key("value"), style_key("textStyle");
    Py_ssize_t idx = 0;
    for (py::handle single : own(data)) {
        if (!color.is_none()) {
            py::dict style;
            style["color"] = own(color)[py::int_(idx)];
            if (PyObject_SetItem(single.ptr(), style_key.ptr(), style.ptr()) < 0) throw py::error_already_set();
        }
        PyObject *weight = PyObject_GetItem(single.ptr(), value_key.ptr());
        if (!weight) throw py::error_already_set();
        PyObject *as_float = PyNumber_Float(weight);
        Py_DECREF(weight);
        if (!as_float) throw py::error_already_set();
        const int failed = PyObject_SetItem(single.ptr(), value_key.ptr(), as_float);
        Py_DECREF(as_float);
        if (failed < 0) throw py::error_already_set();
        new_data.append(single);
        ++idx;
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
    py::list series_list;
    series_list.append(series);
    return kit::g("Figure")(py::arg("series") = series_list);
}

}  // namespace

KIT_MODULE(lexibloom, m) {
    bind(m, {"Figure", "Lexistrand"});
    kit::def("lexibloom",
             "(data, color: list = None, shape: str = 'circle', sizeRange: list = [20, 80], left='5%', top='5%', "
             "right='5%', bottom='5%')",
             &lexibloom, kDoc);
}
