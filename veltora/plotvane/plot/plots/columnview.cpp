// Bar chart: one bar series per label group over the completed (x, label) grid, side by side, layered or
// stacked, vertical or horizontal. Grid completion and lining the groups up run in native kernels, linear
// in rows plus cells.
#include "plotgroups.hpp"

namespace py = pybind11;
using namespace plots;

namespace {

// Turns rows of x, y and label into a bar Figure with one Columnstrand series per label group. The
// inputs are normalised first, then zero-height rows are appended for the (x, label) pairs that
// have none, and only after that are the groups formed from which the series are built. That order
// matters because the group lookups index x and y by row number, so the columns must have reached
// their final length. The registration at the end exposes body to Python with its defaults and
// kDoc as help.
const char *kDoc = R"(Draw a bar chart.

Parameters
----------
x, y : np.ndarray or list
    Data elements 1 and 2.
label : np.ndarray, list or str, default=None
    Class label of the data.
orient : str, default="vertical"
    Bar orientation, "vertical" or "horizontal"; with "horizontal" at least one axis needs to be a
    category axis.
multiple : str, default="dodge"
    How several groups are shown: "dodge" puts the bars side by side, "layer" lets them overlap,
    "stack" stacks them.
color : list, default=[]
    Colour of each bar.
bar_name : list, default=[]
    Name of each single column.
sorted_x : bool, default=False
    Re-rank the bars by the x value.
bar_width : str, default=None
    Bar width.
support_huescale : bool, default=False
    Whether the bars can be controlled by a colour scale.
show_label : str, default=None
    Position of each bar's label; None shows no label. Positions: "inside", "top", "left", "right",
    "bottom", "insideLeft", "insideRight", "insideTop", "insideBottom", "insideTopLeft",
    "insideBottomLeft", "insideTopRight" and "insideBottomRight".

Returns
-------
Figure
    The figure object.
)";

py::object body(py::object x, py::object y, py::object label, py::handle orient, py::handle multiple,
                py::handle color, py::handle bar_name, py::handle sorted_x, py::handle bar_width,
                py::handle support_huescale, py::handle show_label) {
    const std::string orient_s = kit::str_arg(orient, "orient"), mode = kit::str_arg(multiple, "multiple");
    if (orient_s != "vertical" && orient_s != "horizontal")
        throw py::value_error("columnview: orient must be 'vertical' or 'horizontal', got '" + orient_s + "'");
    const bool horizontal = orient_s == "horizontal";
    py::object npm = np();
    const bool without_name = label.is_none();
    // A call without labels still runs as one group; without_name later keeps the placeholder out
    // of the series name.
    if (without_name) label = py::str("Serie 0");
    label = expand_label(label, x);
    {
        auto v = normalise("columnview", {{"x", x}, {"y", y}, {"label", label}});
        x = v[0], y = v[1], label = v[2];
    }
    no_text("columnview", y, "y");

    // Grid completion: every (x, label) cell without a row gets one of height 0. The appended values keep
    // the type of their column, so numeric positions stay numeric (and ordered as numbers).
    if (length(x) > 0) {
        auto [ux, xc] = codes_of(x);
        Groups by_label = label_groups(label);  // gaps in text labels group too (np.unique cannot sort them)
        py::object ul = by_label.values;
        Ints lc = by_label.codes;
        // n_x and n_l count rows, while nx and nl count distinct values. Unequal row counts make
        // paired false, which is reported after the block.
        const std::size_t n_x = static_cast<std::size_t>(xc.size()), n_l = static_cast<std::size_t>(lc.size()),
                          nx = py::len(ux), nl = py::len(ul);
        // Sized for the largest possible result, all nx * nl cells. Only the first missing entries
        // are filled in, hence the head slice below.
        Ints mx(static_cast<py::ssize_t>(nx * nl)), ml(static_cast<py::ssize_t>(nx * nl));
        std::size_t missing = 0;
        bool paired;
        {
            const std::int64_t *px = xc.data(), *pl = lc.data();
            std::int64_t *pmx = mx.mutable_data(), *pml = ml.mutable_data();
            // The data pointers are fetched before the interpreter lock is released, because no
            // Python object may be touched until this block ends.
            kit::nogil guard;
            paired = veltora::kernels::missing_cells(px, n_x, pl, n_l, nx, nl, pmx, pml, missing);
        }
        if (!paired) throw rows_differ("columnview", "x", n_x, "label", n_l);
        if (missing) {
            // Example: x [a, b, a] with labels [p, p, q] lacks only (b, q), so one row is appended
            // with x b, height 0 and label q.
            py::slice head(0, static_cast<py::ssize_t>(missing), 1);
            x = npm.attr("append")(x, ux[mx[head]]);
            y = npm.attr("append")(y, npm.attr("zeros")(missing, py::arg("dtype") = "int64"));
            label = npm.attr("append")(label, ul[ml[head]]);
        }
    }

    // Grouping is done again here because the codes made above cover only the original rows, not
    // the appended ones.
    Groups gr = label_groups(label);
    const std::size_t ng = gr.size();
    // Horizontal bars stand on text positions; 64-bit integer positions are floats.
    const py::handle str_type(reinterpret_cast<PyObject *>(&PyUnicode_Type)),
        int_type(reinterpret_cast<PyObject *>(&PyLong_Type)), float_type(reinterpret_cast<PyObject *>(&PyFloat_Type));
    // The text conversion comes before the integer test, so is_float is false for every horizontal
    // chart.
    if (horizontal) x = x.attr("astype")(str_type);
    if (kit::eq(x.attr("dtype"), int_type)) x = x.attr("astype")(float_type);
    const bool is_float = kit::eq(x.attr("dtype"), float_type);

    // The chart engine piles up series that share a stack name, and a bar gap of -100% draws them
    // over each other.
    py::str stack(mode == "stack" ? "total" : ""), gap(mode == "layer" ? "-100%" : "0");
    py::object width = bar_width.is_none() ? py::object(py::str(is_float ? "100%" : "80%")) : own(bar_width);
    if (mode == "dodge") {
        if (ng == 0) throw py::value_error("columnview: x holds no rows, so multiple='dodge' has no group to set side by side");
        // In dodge mode the width follows from the number of groups and replaces the one chosen
        // above, a given bar_width included.
        width = py::str(dodge_width(ng));
    }
    py::dict labels = value_labels(show_label);
    py::list palette = kit::g("DEFAULT_QUALITATIVE_PALETTE");
    // An empty list counts as not given: a zero here selects palette colours or leaves the bars
    // unnamed.
    const std::size_t n_colour = py::len(color), n_name = py::len(bar_name);
    const bool huescale = flag("columnview", support_huescale, "support_huescale");

    // Lining up: for several unsorted groups, the first row of each (group, x) cell.
    FirstRows first;
    py::object first_positions;  // x codes of the first group's rows
    if (!kit::truth(sorted_x) && ng > 1) {
        first = first_rows(gr, x);
        // Every group is read at these same codes, so bar k of each series stands on the same x.
        first_positions = first.xc[gr.rows(0)];
    }

    py::list series;
    for (std::size_t i = 0; i < ng; ++i) {
        py::dict item_style;
        if (mode == "layer" && ng > 1) item_style["opacity"] = 0.8;
        py::object positions, heights;
        if (kit::truth(sorted_x)) {
            py::object at = gr.rows(i);
            py::object gx = x[at];
            // Heights follow the group's own x order, while positions come from the whole column;
            // they line up when the group has exactly one row per x. Example: x [3, 1, 2] with y
            // [30, 10, 20] gives argsort [1, 2, 0] and heights [10, 20, 30].
            heights = y[at][npm.attr("argsort")(gx)];
            positions = npm.attr("sort")(npm.attr("unique")(x));
        } else if (ng == 1) {
            // A lone group needs no lining up: its rows keep their order, repeated x values
            // included.
            heights = y, positions = x;
        } else {
            positions = x[gr.rows(0)];
            py::object firsts = first.at(i)[first_positions];
            py::object found = firsts.attr("__ge__")(0);
            // A negative entry means the group has no row for that x. It is raised to 0 because -1
            // would read the last row, and where then puts 0 in its place: firsts [4, -1] gives
            // [y[4], 0].
            heights = npm.attr("where")(found, y[npm.attr("maximum")(firsts, 0)], 0);
        }
        py::list pos = positions.attr("tolist")(), hts = heights.attr("tolist")();
        // Both lists are indexed by the bar's place within its group, so each group starts again
        // at entry 0. Surplus entries are ignored.
        for (auto [n_given, arg] : {std::make_pair(n_colour, "color"), std::make_pair(n_name, "bar_name")})
            if (n_given && n_given < py::len(hts))
                throw py::value_error(std::string("columnview: argument '") + arg + "' holds " + std::to_string(n_given) +
                                      " entries for " + std::to_string(py::len(hts)) + " bars");
        py::list items;
        for (std::size_t k = 0; k < py::len(hts); ++k) {
            py::object p = pos[py::int_(k)], h = hts[k];
            py::dict item, style;
            py::list value;
            // Pairs are written as (horizontal axis, vertical axis): position a with height 5 is
            // [a, 5] when vertical and [5, a] when horizontal.
            value.append(horizontal ? h : p);
            value.append(horizontal ? p : h);
            item["value"] = value;
            if (n_name) item["name"] = own(bar_name)[py::int_(k)];
            // Without given colours a whole group shares one palette entry, and the index wraps:
            // with five colours, group 5 would take entry 0 again.
            style["color"] = n_colour ? py::object(own(color)[py::int_(k)]) : py::object(palette[i % py::len(palette)]);
            item["itemStyle"] = style;
            // Setting visualMap to false takes the bar out of any colour scale, so it keeps its
            // own colour.
            if (!huescale) item["visualMap"] = false;
            items.append(item);
        }
        py::list pair_cols;
        // This table keeps position first and height second in both orientations, unlike the item
        // values above.
        pair_cols.append(positions.attr("reshape")(-1, 1));
        pair_cols.append(npm.attr("asarray")(heights).attr("reshape")(-1, 1));
        py::dict background;
        background["color"] = "rgba(180, 180, 180, 0.2)";
        series.append(kit::g("Columnstrand")(
            py::arg("data") = items, py::arg("data_value") = hjoin(pair_cols).attr("tolist")(),
            py::arg("name_") = without_name ? py::object(py::none()) : group_text(gr.value(i)), py::arg("stack") = stack,
            py::arg("barGap") = gap, py::arg("type_") = "bar", py::arg("showBackground") = !is_float,
            py::arg("backgroundStyle") = background, py::arg("barWidth") = width, py::arg("itemStyle") = item_style,
            py::arg("orient") = orient, py::arg("x_value") = pos, py::arg("label") = labels));
    }
    return kit::g("Figure")(py::arg("series") = series);
}

}  // namespace

KIT_MODULE(columnview, m) {
    m.attr("product") = kit::import_attr("itertools", "product");
    bind(m, {"Figure", "Columnstrand", "DEFAULT_QUALITATIVE_PALETTE", "check_input"});
    // The signature text lists the arguments in the order of body's parameters, so the two must
    // change together.
    kit::def("columnview",
             "(x, y, label=None, orient: str = 'vertical', multiple: str = 'dodge', color: list = [], "
             "bar_name: list = [], sorted_x: bool = False, bar_width: str = None, support_huescale: bool = False, "
             "show_label: str = None)",
             &body, kDoc);
}
