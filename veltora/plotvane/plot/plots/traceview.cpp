// Line chart: one line series per label group, its points ordered by x (numeric x), kept in row order or
// lined up on the first group's x values (text x).
#include "plotgroups.hpp"

namespace py = pybind11;
using namespace plots;

namespace {

const char *kDoc = R"(Draw a line chart.

Parameters
----------
x, y : np.ndarray or list
    Data elements 1 and 2.
label : np.ndarray, list or str, default=None
    Class label of the data; one line per label.
color : str or list, default=None
    Colour of the lines: one value for all lines, or a list with one colour per group.
fill_area : bool, default=False
    Whether to fill the area under each line.
symbol : str, default="none"
    Point symbol: "emptyCircle", "circle", "rect", "roundRect", "triangle", "diamond", "pin", "arrow"
    or "none".
symbol_size : int, default=4
    Size of the point symbols.
line_type : str, default="solid"
    Line type: "solid", "dashed" or "dotted".
same_x : bool, default=False
    With text x and several groups, every group follows the x order of the first group.
sorted_axis : bool, default=False
    Whether a category axis lists its values sorted.
step : str, default=None
    Step line: "start", "middle" or "end"; None draws no step line.

Returns
-------
Figure
    The figure object.
)";

// Splits the rows by label and picks for each group the rows and the order to draw. Four cases: a
// lone group, numeric x, text x lined up on the first group, and text x as it comes.
py::object body(py::object x, py::object y, py::object label, py::handle color, py::handle fill_area,
                py::handle symbol, py::handle symbol_size, py::handle line_type, py::handle same_x,
                py::handle sorted_axis, py::handle step) {
    py::object npm = np();
    const bool without_name = label.is_none();
    // Gives all rows one common label, so that an unlabelled call runs through the same grouping;
    // the series name is still passed as None.
    if (without_name) label = py::str("Serie 0");
    label = expand_label(label, x);
    {
        auto v = normalise("traceview", {{"x", x}, {"y", y}, {"label", label}});
        x = v[0], y = v[1], label = v[2];
    }
    // True for numpy's unicode string dtype alone. An object column counts as not text and takes
    // the sorting branch when there are several groups.
    const bool text_x = x.attr("dtype").attr("type").is(npm.attr("str_"));
    Groups gr = label_groups(label);
    const std::size_t ng = gr.size();
    // Must come before rows(0), which needs a first group.
    if (ng == 0) throw py::index_error("traceview: x holds no rows, so there is no line to draw");
    py::object stand_rows = gr.rows(0);  // the first group's rows: its x values are the reference order

    // Text x lined up on the first group: the first row of each (group, x) cell.
    const bool line_up = ng > 1 && text_x && kit::truth(same_x);
    FirstRows first;
    py::object stand_codes;
    if (line_up) {
        first = first_rows(gr, x);
        // The first group's x codes in row order, repeats included. They are the list of positions
        // every other group is read at.
        stand_codes = first.xc[stand_rows];
    }

    py::list series;
    for (std::size_t i = 0; i < ng; ++i) {
        py::object gx, gy;
        // A lone group keeps its row order, for numeric x as well; sorting starts with the second
        // group.
        if (ng == 1) {
            gx = x, gy = y;
        } else if (!text_x) {
            py::object at = gr.rows(i);
            // The order counts within the group, so it is applied after x[at]. With x = 3, 9, 1
            // and group rows 0 and 2, x[at] is 3, 1, the order is 1, 0 and the line runs 1, 3.
            // Rows with equal x may come out in either order, as numpy's default sort is not
            // stable.
            py::object order = npm.attr("argsort")(x[at]);
            gx = x[at][order], gy = y[at][order];
        } else if (line_up) {
            // Looks up this group's first row for each reference x. If the first group reads b, a,
            // b and this group has b at row 5 and a at row 4, the result is 5, 4, 5.
            py::object at = first.at(i)[stand_codes];
            // A negative entry marks an x the group lacks. It has to be caught before x[at], where
            // numpy would count a negative index from the end and silently draw another row.
            py::object lacking = npm.attr("flatnonzero")(at.attr("__lt__")(0));
            if (py::len(lacking))
                throw py::index_error("traceview: with same_x, group '" + kit::text(group_text(gr.value(i))) +
                                      "' has no row at x '" + kit::text(x[stand_rows][lacking[py::int_(0)]]) +
                                      "' of the first group");
            gx = x[at], gy = y[at];
        } else {
            py::object at = gr.rows(i);
            gx = x[at], gy = y[at];
        }
        py::list cols;
        cols.append(column(gx));
        cols.append(column(gy));
        py::dict line_style;
        line_style["type"] = line_type;
        // An empty areaStyle dict switches the fill on with the engine's defaults, while None
        // leaves it off.
        series.append(kit::g("Tracestrand")(
            py::arg("data") = hjoin(cols).attr("tolist")(),
            py::arg("name_") = without_name ? py::object(py::none()) : group_text(gr.value(i)), py::arg("type_") = "line",
            py::arg("areaStyle") = kit::truth(fill_area) ? py::object(py::dict()) : py::object(py::none()),
            py::arg("symbol") = symbol, py::arg("lineStyle") = line_style, py::arg("sorted_axis") = sorted_axis,
            py::arg("symbolSize") = symbol_size, py::arg("step") = step));
    }
    return kit::g("Figure")(py::arg("series") = series);
}

}  // namespace

KIT_MODULE(traceview, m) {
    // Lists what body fetches by name through kit::g, so the two have to change together.
    bind(m, {"Figure", "Tracestrand", "check_input"});
    kit::def("traceview",
             "(x, y, label=None, color=None, fill_area: bool = False, symbol: str = 'none', symbol_size: int = 4, "
             "line_type: str = 'solid', same_x: bool = False, sorted_axis: bool = False, step: str = None)",
             &body, kDoc);
}
