// Bar-and-stem chart: signed horizontal bars from zero (one colour per sign), optional stems to a second
// value in two fixed colours, and an optional second category axis.
#include "plotgroups.hpp"

namespace py = pybind11;
using namespace plots;

namespace {

// [[bar length, label], ...] of one signed part.
py::list bar_rows(py::handle part, py::handle x) {
    py::list cols;
    cols.append(column(part));
    cols.append(column(x));
    return hjoin(cols).attr("tolist")();
}

// Appends one two-point line per value, from zero to the value at height k, the row's position on
// the category axis. Values 0.5 and -2 give [[0, 0], [0.5, 0]] and [[0, 1], [-2, 1]]; an empty
// input appends nothing.
void add_stems(py::list &series, py::handle values, const char *colour) {
    long k = 0;
    // The borrow does no type check, so values must already be iterable, with elements that offer
    // item(), as numpy scalars do.
    for (py::handle w : py::reinterpret_borrow<py::iterable>(values)) {
        py::list start, end, data;
        start.append(0), start.append(k);
        end.append(kit::attr(w, "item")()), end.append(k);
        data.append(start), data.append(end);
        series.append(kit::g("Tracestrand")(py::arg("data") = data, py::arg("name_") = "weight", py::arg("color") = colour));
        ++k;
    }
}

py::object body(py::object x, py::object y, py::object stem_value0, py::object stem_value1, py::object value,
                py::handle pos_color, py::handle neg_color, py::handle symmetric) {
    py::object npm = np(), copy = kit::g("deepcopy");
    option_items("lollipane", pos_color, "pos_color");
    option_items("lollipane", neg_color, "neg_color");
    const bool mirrored = flag("lollipane", symmetric, "symmetric");
    {
        // The results come back in the order of the entries, so the indexes below must follow any
        // change to this list. The three optional inputs may still be None afterwards.
        auto v = normalise("lollipane", {{"x", x}, {"y", y}, {"stem_value0", stem_value0, kOptional},
                                           {"stem_value1", stem_value1, kOptional}, {"value", value, kOptional}});
        x = v[0], y = v[1], stem_value0 = v[2], stem_value1 = v[3], value = v[4];
    }
    if (stem_value0.is_none() != stem_value1.is_none())  // a stem runs from one end to the other: both or neither
        kit::raise_arg_type(stem_value0.is_none() ? "stem_value0" : "stem_value1", "array or list", py::none());
    // Bar lengths and stem ends are real numbers: text, None or complex values have no place on a value axis.
    y = real_numbers("lollipane", y, "y");
    // Omitted stems go through this call as None too, and the later is_none test relies on them
    // coming back as None.
    stem_value0 = real_numbers("lollipane", stem_value0, "stem_value0");
    stem_value1 = real_numbers("lollipane", stem_value1, "stem_value1");
    // Splits y by sign on copies, because y itself is still needed for the axis limits. For y =
    // [3, -2, 0], y0 becomes [0, -2, 0] and y1 becomes [3, 0, 0]; both keep the full length, so
    // each row still lines up with its label in x.
    py::object y0 = y.attr("copy")(), y1 = y.attr("copy")();
    y0[y0.attr("__ge__")(0)] = 0;
    y1[y1.attr("__lt__")(0)] = 0;

    py::list series;
    // Both parts share the stack "total". In a given row at least one of them is zero, so stacking
    // puts them on the same line without changing the bar's length.
    auto bars = [&](py::handle part, py::handle colour) {
        series.append(kit::g("Columnstrand")(py::arg("data") = bar_rows(part, x), py::arg("name_") = "effect",
                                             py::arg("stack") = "total", py::arg("color") = colour,
                                             py::arg("x_value") = x.attr("astype")(object_dtype()).attr("tolist")()));
    };
    bars(y0, neg_color);
    bars(y1, pos_color);

    // Widens a limit by a tenth and rounds it to six decimals: 5 becomes 5.5 and -2 becomes -2.2.
    auto round6 = [&](py::object v) { return npm.attr("round")(v * py::float_(1.1), 6); };
    py::object lo, hi;
    if (!stem_value0.is_none()) {
        add_stems(series, stem_value0, "#27ae60");
        add_stems(series, stem_value1, "#e74c3c");
        lo = round6(npm.attr("minimum")(npm.attr("min")(y), npm.attr("min")(stem_value0)));
        hi = round6(npm.attr("maximum")(npm.attr("max")(y), npm.attr("max")(stem_value1)));
    } else {
        lo = round6(npm.attr("min")(y));
        hi = round6(npm.attr("max")(y));
    }
    double lo_v = kit::float_arg(lo.attr("item")(), "y"), hi_v = kit::float_arg(hi.attr("item")(), "y");
    if (mirrored) {
        // The larger distance from zero is used on both sides, which puts zero in the middle:
        // limits of -2.2 and 5.5 become -5.5 and 5.5.
        const double larger = std::max(std::abs(lo_v), std::abs(hi_v));
        lo_v = -larger, hi_v = larger;
    }

    py::object fig = kit::g("Figure")(py::arg("series") = series);
    kit::attr(fig, "set_xaxis")(py::arg("axis_type") = "value", py::arg("lim") = py::make_tuple(lo_v, hi_v));
    kit::attr(fig, "set_yaxis")(py::arg("axis_type") = "category", py::arg("data") = x.attr("tolist")(),
                                py::arg("axisLabel_overflow") = "none", py::arg("axisLabel_width") = 80);
    if (value.is_none()) return fig;
    // A deep copy, taken before the second set_yaxis call, so that call cannot alter the label
    // axis kept here.
    py::object first_axis = copy(kit::attr(fig, "yAxis"));
    // A numpy dtype equals Python's float only when it is float64. Integers, text and float32
    // values are therefore shown unrounded.
    if (kit::eq(value.attr("dtype"), py::handle(reinterpret_cast<PyObject *>(&PyFloat_Type))))
        value = kit::g("auto_round")(value, 4);
    kit::attr(fig, "set_yaxis")(py::arg("axis_type") = "category", py::arg("data") = value.attr("tolist")(),
                                py::arg("axis_name") = "", py::arg("axisLabel_width") = 120);
    py::object second_axis = copy(kit::attr(fig, "yAxis"));
    // The label axis stays first and the value axis follows it; swapping the operands would change
    // the position of both.
    kit::set_attr(fig, "yAxis", first_axis + second_axis);
    return fig;
}

}  // namespace

KIT_MODULE(lollipane, m) {
    // body fetches deepcopy through kit::g under exactly this name, so the two have to be renamed
    // together.
    m.attr("deepcopy") = kit::import_attr("copy", "deepcopy");
    bind(m, {"Figure", "Columnstrand", "Tracestrand", "check_input", "auto_round"});
    // The parameter order must match body, where pos_color comes before neg_color although the
    // negative bars are added first.
    kit::def("lollipane",
             "(x, y, stem_value0=None, stem_value1=None, value=None, pos_color='#ff7f0e', neg_color='#1f77b4', "
             "symmetric=True)",
             &body);
}
