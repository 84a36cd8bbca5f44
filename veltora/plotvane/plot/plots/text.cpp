// Text chart: free texts at x-y positions, one text-only scatter series.
#include "plotgroups.hpp"

#include <tuple>

namespace py = pybind11;
using namespace plots;

namespace {

const char *kDoc = R"(Draw text

Parameters
----------
x, y : np.ndarray or list
    Position of each text.
text : np.ndarray or list
    The texts.
color : str or list, default="#000000"
    One colour for every text, or one colour per text.
fontsize : int or list, default=14
    One font size for every text, or one size per text.

Returns
-------
Figure
    The figure object.
)";

// Builds one item per text, with [x, y] as its value, the text as its name and a label dict
// holding its colour and size. Items, texts and per-text options are matched by position alone.
py::object body(py::object x, py::object y, py::object text, py::handle color, py::handle fontsize) {
    {
        auto v = normalise("text", {{"x", x}, {"y", y}, {"text", text}});
        x = v[0], y = v[1], text = v[2];
    }
    py::list cols;
    cols.append(column(x));
    cols.append(column(y));
    py::list table = hjoin(cols).attr("tolist")();
    py::list texts = text.attr("tolist")();
    // The Python type decides: a str is one colour and an int is one size. Anything else has to be
    // a sequence with an entry for each text.
    const bool one_colour = PyUnicode_Check(color.ptr()), one_size = PyLong_Check(fontsize.ptr());
    if (PyUnicode_Check(fontsize.ptr()) || PyBytes_Check(fontsize.ptr()))  // not one size per letter
        throw py::type_error("text: argument 'fontsize' must be an int or one int per text, got " +
                             kit::text(py::repr(fontsize)));
    // Otherwise one colour and one size per text, by position.
    const Py_ssize_t n = static_cast<Py_ssize_t>(py::len(table));
    for (auto [one, arg, v] : {std::make_tuple(one_colour, "color", color), std::make_tuple(one_size, "fontsize", fontsize)}) {
        if (one) continue;
        // An object that is no sequence gets -1, which is below n even when there are no texts, so
        // a fontsize of 12.5 is refused in every case.
        const Py_ssize_t m = PySequence_Check(v.ptr()) ? PySequence_Size(v.ptr()) : -1;
        // A failed PySequence_Size leaves a Python error pending, which has to go before the
        // ValueError is raised in its place.
        if (m < 0) kit::clear_unless_fatal();
        // Only too few values are an error: with 3 texts a list of 5 colours passes, and the item
        // loop reads the first 3.
        if (m < n)
            throw py::value_error(std::string("text: argument '") + arg + "' must be one value for all texts or one per text (" +
                                  std::to_string(n) + "), got " +
                                  (m < 0 ? std::string(Py_TYPE(v.ptr())->tp_name) : std::to_string(m) + " values"));
    }
    // Holds either the bare value or a list, and one_colour tells which. The unchecked cast to a
    // list in the loop relies on that flag; sizes and one_size work the same way.
    py::object colours = one_colour ? own(color) : py::object(by_position(color, "color", "str or list", items_limit(n)));
    py::object sizes = one_size ? own(fontsize) : py::object(by_position(fontsize, "fontsize", "int or list", items_limit(n)));
    py::list items;
    for (std::size_t i = 0; i < py::len(table); ++i) {
        py::object c = one_colour ? colours : py::object(py::reinterpret_borrow<py::list>(colours)[i]);
        py::object s = one_size ? sizes : py::object(py::reinterpret_borrow<py::list>(sizes)[i]);
        // New dicts on each pass: shared ones would leave every item with the last text's colour
        // and size.
        py::dict item, label;
        // The text rides as the item's name: a formatter would read its braces as a template ("{c}").
        label["show"] = true;
        label["formatter"] = "{b}";
        label["color"] = c;
        label["fontSize"] = s;
        item["value"] = table[i];
        item["name"] = texts[i];
        item["label"] = label;
        items.append(item);
    }
    py::list series;
    // Size 0 hides the point itself so that only the label is seen, and silent keeps the series
    // from reacting to the mouse.
    series.append(kit::g("Dotstrand")(py::arg("data") = items, py::arg("type_") = "scatter", py::arg("silent") = true,
                                      py::arg("symbolSize") = 0, py::arg("is_text") = true));
    return kit::g("Figure")(py::arg("series") = series);
}

}  // namespace

KIT_MODULE(text, m) {
    bind(m, {"Figure", "Dotstrand", "check_input"});
    kit::def("text", "(x, y, text, color='#000000', fontsize=14)", &body, kDoc);
}
