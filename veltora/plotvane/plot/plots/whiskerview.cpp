// whiskerview: box plot of values per category (and per label), with whiskers at the fences and outliers.
#include "plotgroups.hpp"

#include <kernels/boxstats.hpp>

#include <cmath>

namespace py = pybind11;

namespace {

using plots::Doubles;
using plots::Ints;
using plots::own;
using veltora::kernels::BoxCells;

const char *DOC = R"DOC(Box plot: quartiles, whiskers and outliers per category, and per label when one is given.

Parameters
----------
x : list or np.ndarray
    Data element 1: the category of each row (without y, the values themselves).
y : list or np.ndarray, optional
    Data element 2, by default None: the value of each row.
label : list, np.ndarray or str, optional
    The label of data class: one box series per label, side by side in each category.
orient : str, default="horizontal"
    "horizontal" puts the values on the x axis and the categories on the y axis; any other text lays the chart
    out vertically.
outliers : bool, default=True
    Whether to plot outliers.

Returns
-------
Figure
    The figure object.)DOC";

// The quartiles of the last box computed, which the value-axis limits reach to when its fences lie outside
// the data.
struct LastBox {
    bool set = false;
    // Overwritten by each box that is computed, so after a loop they belong to its last non-empty
    // cell.
    double q1 = 0, q3 = 0;
};

// Cell c owns five consecutive numbers from 5 * c on, so cell 2 has entries 10 to 14. Entries 1
// and 3 of the five are the quartiles the callers keep in LastBox.
py::list five_numbers(const BoxCells &b, std::size_t c) {
    py::list five;
    for (int k = 0; k < 5; ++k) five.append(b.five[5 * c + k]);
    return py::list(kit::g("auto_round")(five, 4).attr("tolist")());
}

// Outlier points of cell c as [value, category] (horizontal) or [category, value], in row order.
void outlier_points(const BoxCells &b, std::size_t c, py::handle y, long category, bool horizontal, py::list &out) {
    // out_start gives each cell a half-open stretch of out_rows and so needs one entry more than
    // there are cells. Starts 0, 2, 2, 3 mean two outliers for cell 0, none for cell 1 and one for
    // cell 2.
    for (std::int64_t k = b.out_start[c]; k < b.out_start[c + 1]; ++k) {
        // item() turns the numpy scalar into a plain Python number for the chart data.
        py::object value = own(y)[py::int_(b.out_rows[k])].attr("item")();
        py::list point;
        if (horizontal) point.append(value), point.append(category);
        else point.append(category), point.append(value);
        out.append(point);
    }
}

// Spans all of y and, where they reach further, the fences of the last box, then lets auto_lim
// make the axis ends. With quartiles 2 and 6 the fences are -4 and 12; data from 1 to 20 give the
// pair -4, 20.
py::tuple value_limits(py::handle y, const LastBox &last) {
    py::object npm = kit::np();
    const double ymax = kit::float_arg(npm.attr("max")(y), "y"), ymin = kit::float_arg(npm.attr("min")(y), "y");
    const double iqr = last.q3 - last.q1;
    const double upper = last.q3 + 1.5 * iqr, lower = last.q1 - 1.5 * iqr;
    py::list pair;
    pair.append(ymin < lower ? ymin : lower);
    pair.append(ymax > upper ? ymax : upper);
    std::vector<py::object> lim = plots::unpack(kit::g("auto_lim")(pair), 2);
    return py::make_tuple(lim[0], lim[1]);
}

// Computes the boxes of all cells in one pass. cells gives each row of y its cell number, which
// has to be below ncells.
BoxCells run_cells(py::handle y, const Ints &cells, std::size_t ncells) {
    Doubles values(own(y));
    BoxCells b;
    const std::size_t n = static_cast<std::size_t>(values.size());
    // The kernel gets a single length for both arrays, so a mismatch has to stop here, before it
    // reads raw pointers.
    if (static_cast<std::size_t>(cells.size()) != n) throw py::value_error("whiskerview: x and y differ in length");
    std::size_t bad;
    {
        // The interpreter lock is released in this scope, so nothing in it may touch a Python
        // object; the arrays were converted before and the error is raised after.
        kit::nogil guard;
        bad = veltora::kernels::box_cells(values.data(), cells.data(), n, ncells, b);
    }
    // A result below n is the number of the row that could not be placed; n itself means that all
    // rows were.
    if (bad < n) throw py::index_error("whiskerview: row " + std::to_string(bad) + " has no cell");
    return b;
}

// A null border handle leaves borderColor out, which the outlier marks of labelled charts use.
py::dict style(py::handle color, py::handle border) {
    py::dict d;
    d["color"] = color;
    if (border) d["borderColor"] = border;
    return d;
}

// Numbers the categories, gives each row a cell, has run_cells compute all boxes, and turns them
// into series. Without a label the cell is the category and there is one box series; with labels
// there is a cell for each pair of label and category and a box series per label.
py::object whiskerview(py::handle x_in, py::handle y_in, py::handle label_in, py::handle orient, py::handle outliers) {
    py::object npm = kit::np();
    // Has to come before expand_label, which is given x_in as well.
    if (x_in.is_none()) throw py::type_error("Argument 'x' must be an array of values or categories, not None");
    std::vector<py::object> in = plots::normalise(
        "whiskerview", {{"x", x_in}, {"y", y_in, plots::kOptional}, {"label", plots::expand_label(label_in, x_in), plots::kOptional}});
    py::object x = in[0], y = in[1], label = in[2];
    if (label.is_none() && plots::length(x) == 0)  // with a label, no label group: the division's own error
        throw py::value_error("whiskerview: argument 'x' holds no value to draw");
    plots::no_text("whiskerview", y.is_none() ? x : y, y.is_none() ? "x" : "y");  // the values, not categories
    try {
        // Numeric categories are merged at four decimals: 1.00001 and 1.00002 both become category
        // 1.0. When y is absent the same step rounds the values themselves. If the conversion
        // fails, x is not assigned and keeps its text.
        x = npm.attr("round")(plots::as_floats(x), 4);
    } catch (py::error_already_set &e) {
        kit::rethrow_if_fatal(e);  // text categories stay text
    }
    if (y.is_none()) {
        // The values move over to y, and an x of zeros puts every row in one category, so the rest
        // runs as if y had been given.
        y = npm.attr("copy")(x);
        x = npm.attr("zeros")(y.attr("shape"));
    }
    // numpy's sorts and conversions look at no signal: millions of categories take a check between steps.
    kit::check_signals();
    // Gives the sorted distinct categories and, for each row, its position among them: b, a, b
    // yields a, b and the codes 1, 0, 1. These codes are the category numbers used from here on.
    py::tuple u = npm.attr("unique")(x, py::arg("return_inverse") = true);
    kit::check_signals();
    py::object uni = u[0];
    // Flattened because the kernel and the cell loop take one code per row, whatever shape the
    // inverse comes in.
    Ints cat(u[1].attr("reshape")(-1));
    const std::size_t ncat = py::len(uni);
    const bool horizontal = kit::text(orient) == "horizontal";
    const bool draw_outliers = plots::flag("whiskerview", outliers, "outliers");
    py::object qual = kit::g("DEFAULT_QUALITATIVE_PALETTE"), opac = kit::g("DEFAULT_OPACITY_PALETTE");
    py::object x_value = uni.attr("tolist")();
    kit::check_signals();
    py::list series;
    LastBox last;

    if (label.is_none()) {
        BoxCells b = run_cells(y, cat, ncat);
        kit::check_signals();
        py::list value, scatter;
        for (std::size_t c = 0; c < ncat; ++c) {
            // True once in 4096 boxes, first at c = 4095, so that a long loop can be interrupted
            // at little cost.
            if ((c & 0xFFF) == 0xFFF) kit::check_signals();
            value.append(five_numbers(b, c));
            last = {true, b.five[5 * c + 1], b.five[5 * c + 3]};
            // Collected even when outliers are switched off; the flag only decides whether the
            // series is added.
            outlier_points(b, c, y, static_cast<long>(c), horizontal, scatter);
        }
        py::tuple lim = value_limits(y, last);
        series.append(kit::g("Whiskerstrand")(py::arg("name_") = "whiskerview", py::arg("data") = value,
                                              py::arg("itemStyle") = style(opac[py::int_(0)], qual[py::int_(0)]),
                                              py::arg("x_value") = x_value, py::arg("orient") = orient,
                                              py::arg("y_lim") = lim));
        if (draw_outliers && py::len(scatter))
            series.append(kit::g("Dotstrand")(py::arg("name_") = "Outlier", py::arg("color") = qual[py::int_(1)],
                                              py::arg("data") = scatter, py::arg("symbolSize") = 8,
                                              py::arg("ignore_axis") = true));
        return kit::g("Figure")(py::arg("series") = series);
    }

    plots::Groups groups = plots::label_groups(label);
    const std::size_t nlab = groups.size();
    // Raised by hand because the floating-point division below would give infinity in C++ instead
    // of an error.
    if (nlab == 0) {
        PyErr_SetString(PyExc_ZeroDivisionError, "division by zero");
        throw py::error_already_set();
    }
    // An equal share of the category for each label: four labels give 25 percent.
    const std::string gap = kit::text(py::float_(100.0 / static_cast<double>(nlab))) + "%";
    // Working copies: extending them for many labels must not lengthen the shared palettes.
    py::list palette(qual), opacity(opac);
    Ints cells(static_cast<py::ssize_t>(cat.size()));
    {
        const std::int64_t *g = groups.codes.data(), *c = cat.data();
        std::int64_t *out = cells.mutable_data();
        // Numbers the cells label by label. With 3 categories, label 1 and category 2 make cell 1
        // * 3 + 2 = 5, which the loops below find again as j * ncat + i. Both code arrays are read
        // up to cat.size(), so groups.codes must hold one code per row.
        for (py::ssize_t i = 0; i < cat.size(); ++i) out[i] = g[i] * static_cast<std::int64_t>(ncat) + c[i];
    }
    BoxCells b = run_cells(y, cells, nlab * ncat);
    kit::check_signals();
    py::list names = groups.values.attr("tolist")();
    for (std::size_t j = 0; j < nlab; ++j) {
        py::list value, scatter;
        for (std::size_t i = 0; i < ncat; ++i) {
            if ((i & 0xFFF) == 0xFFF) kit::check_signals();
            const std::size_t c = j * ncat + i;
            // The five zeros hold the place, since boxes are matched to x_value by position.
            // Skipping the rest keeps the empty cell out of last, and so out of the axis limits.
            if (b.count[c] == 0) {
                value.append(py::list(py::make_tuple(0, 0, 0, 0, 0)));  // an empty cell
                continue;
            }
            value.append(five_numbers(b, c));
            last = {true, b.five[5 * c + 1], b.five[5 * c + 3]};
            outlier_points(b, c, y, static_cast<long>(i), horizontal, scatter);
        }
        // Taken once per label: the extremes of y are common to all labels, but the fences come
        // from this label's last non-empty box.
        py::tuple lim = value_limits(y, last);
        // Doubles both lists until index j exists, so colours repeat: with 8 colours, label 8 gets
        // colour 0 again. The test looks at palette alone, so palette must not be empty and
        // opacity must be at least as long.
        while (j >= py::len(palette)) {
            palette = py::list(palette + palette);
            opacity = py::list(opacity + opacity);
        }
        series.append(kit::g("Whiskerstrand")(py::arg("name_") = names[j], py::arg("data") = value,
                                              py::arg("itemStyle") = style(palette[j], opacity[j]),
                                              py::arg("x_value") = x_value, py::arg("orient") = orient,
                                              py::arg("y_lim") = lim));
        // The marks carry the same series name as the label's boxes, so one legend entry stands
        // for both.
        if (draw_outliers && py::len(scatter))
            series.append(kit::g("PictorialColumnstrand")(
                py::arg("name_") = names[j], py::arg("type_") = "pictorialBar", py::arg("data") = scatter,
                py::arg("symbolPosition") = "end", py::arg("symbolSize") = 8, py::arg("barGap") = gap,
                py::arg("itemStyle") = style(palette[j], py::handle())));
    }
    return kit::g("Figure")(py::arg("series") = series);
}

}  // namespace

KIT_MODULE(whiskerview, m) {
    // Names both the chart classes and the palettes and rounding helpers that the functions above
    // fetch through kit::g.
    plots::bind(m, {"Figure", "Whiskerstrand", "Dotstrand", "PictorialColumnstrand", "DEFAULT_QUALITATIVE_PALETTE",
                    "DEFAULT_OPACITY_PALETTE", "auto_round", "auto_lim", "check_input"});
    kit::def("whiskerview", "(x, y=None, label=None, orient: str = 'horizontal', outliers: bool = True)", &whiskerview, DOC);
}
