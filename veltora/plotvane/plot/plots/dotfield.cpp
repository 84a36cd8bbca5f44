// Scatter chart: one point series per label group, optional thinning by a sampler, per-point sizes,
// per-point or per-group label texts, a polynomial smoother line per group and a continuous colour scale.
#include "plotgroups.hpp"

namespace py = pybind11;
using namespace plots;

namespace {

// Turns samples into a Figure of scatter series, one Dotstrand per group, with smoother lines and
// group texts as optional further series. Inputs are checked first, then thinned by the sampler as
// whole rows, and grouped only afterwards, so the groups, sizes and smoother lines describe the
// points that were kept. For each group the needed columns are joined into one table, and
// data_dict tells the series which column holds sizes or labels. The continuous colour range is
// set last, on the finished figure.
const char *kDoc = R"(Draw a scatter chart.

Parameters
----------
x, y : np.ndarray or list
    Data elements 1 and 2.
label : np.ndarray, list or str, default=None
    Class labels of the data.
label_order : list, default=None
    Order of the labels; by order of appearance when None.
color : str or list, default=None
    Colour of the scatter; a list gives the colour of each group.
colors : np.ndarray or list, default=None
    Numeric colour value of each sample, shown through a continuous colour scale; meant for calls where
    label and color are None.
sampling : bool or sampler, default=False
    Whether to sample: True uses the default sampler; a sampler object may be given instead.
symbol_size : np.ndarray or int, default=10
    Size of each sample.
show_label : str or list, default=None
    "point" shows each point's label, "serie" one text per group at the mean of its points, a list the
    texts of the groups it names.
emphasis : str, default="none"
    Highlighting of a single point or of a series on hover.
allow_large : bool, default=True
    Whether large mode may be used when there are many points.
smoother_order : int, default=None
    Order of the polynomial smoother line drawn for each group.

Returns
-------
Figure
    The figure object.
)";

py::object body(py::object x, py::object y, py::object label, py::handle label_order, py::object color,
                py::object colors, py::object sampling, py::handle symbol_size, py::handle show_label,
                py::handle emphasis, py::handle allow_large, py::handle smoother_order) {
    py::object npm = np();
    const bool without_name = label.is_none();
    if (without_name) label = py::str("Serie 0");
    label = expand_label(label, x);
    {
        auto v = normalise("dotfield", {{"x", x}, {"y", y}, {"label", label}, {"colors", colors, kOptional}});
        x = v[0], y = v[1], label = v[2], colors = v[3];
    }
    const long large_threshold = kit::truth(allow_large) ? 500 : 2000;
    if (!color.is_none()) option_items("dotfield", color, "color");
    if (!PyList_Check(show_label.ptr()) && !show_label.is_none()) one_option("dotfield", show_label, "show_label");
    // Only an int is one size for all points. Anything else takes the array route, so a lone 2.5
    // becomes an array of shape () and is refused below.
    const bool sizes_per_point = !PyLong_Check(symbol_size.ptr());  // a bool counts as an int
    py::object sizes = py::none();
    if (sizes_per_point) {  // one size per point: the sizes travel with the rows
        // An unordered collection is refused because its sizes could not be matched to points by
        // position.
        if (detail::unordered_iterable(symbol_size)) kit::raise_arg_type("symbol_size", "int or array", symbol_size);
        try {
            sizes = npm.attr("array")(symbol_size);
        } catch (py::error_already_set &e) {
            detail::name_unreadable("dotfield", {{"symbol_size", symbol_size}}, e);
        }
        detail::check_cells("dotfield", "symbol_size", sizes);
        no_text("dotfield", sizes, "symbol_size");
        py::tuple shape = kit::attr(sizes, "shape");
        // The array must be one-dimensional with one entry per point: for three points, shape (3,)
        // passes while (3, 1) and (4,) do not.
        if (shape.size() != 1 || PyLong_AsSsize_t(shape[0].ptr()) != static_cast<Py_ssize_t>(length(x)))
            throw py::value_error("dotfield: argument 'symbol_size' must be an int or one size per point (" +
                                  std::to_string(length(x)) + "), got an array of shape " + kit::text(shape));
    }

    check_sampling(sampling);
    // The tests are by identity, so only the objects False and True have special meaning; any
    // other value is used as a sampler through its sample method.
    if (sampling.ptr() != Py_False) {
        if (sampling.ptr() == Py_True)
            sampling = kit::g("Sampler")(py::arg("sample_ratio") = 0.1, py::arg("sample_max") = 500,
                                         py::arg("sample_min") = 100, py::arg("bins") = 50, py::arg("random_state") = 0,
                                         py::arg("sample_method") = "rosenblatt");
        // The column order is a contract with the reads below: x 0, y 1, label 2, then colors if
        // given, then sizes if given.
        py::list cols;
        cols.append(column(x));
        cols.append(column(y));
        cols.append(column(label));
        if (!colors.is_none()) cols.append(column(colors));
        // Per-point sizes travel with their rows, so they still line up with the points kept.
        if (sizes_per_point) cols.append(column(sizes));
        py::object kept = kit::attr(sampling, "sample")(hjoin(cols));
        // Takes column j of the sampled table as a flat array, which the row indexing further down
        // expects.
        auto col = [&](long j) { return kept[py::make_tuple(py::slice(py::none(), py::none(), py::none()), j)].attr("ravel")(); };
        if (!colors.is_none()) colors = col(3);
        // Sizes sit in column 3 without colors and in column 4 behind them.
        if (sizes_per_point) sizes = col(colors.is_none() ? 3 : 4);
        label = col(2), x = col(0), y = col(1);
    }

    py::list series;
    // One dict is handed to every group's series. This works because the column layout depends
    // only on the arguments, so each group writes the same numbers into it.
    py::dict data_dict;
    py::object colours;
    if (color.is_none())
        colours = py::list();
    else if (PyUnicode_Check(color.ptr())) {
        // A single colour name becomes a list of one, so it is enough for one group only; with
        // more groups the length check below raises.
        py::list one;
        one.append(color);
        colours = one;
    } else
        colours = by_position(color, "color", "str or list", items_limit(py::len(x)));
    const bool has_colours = py::len(colours) > 0;

    // Groups: in order of first appearance, or exactly the items of label_order.
    std::vector<py::object> values, rows;
    if (label_order.is_none()) {
        Groups gr = label_groups(label);
        for (std::size_t g = 0; g < gr.size(); ++g) values.push_back(gr.value(g)), rows.push_back(gr.rows(g));
    } else {
        // Samples whose label is not listed are not drawn, and a repeated item is drawn again.
        // Example: labels [a, b, c] with label_order [c, a] give the series c, then a, and leave b
        // out.
        for (py::handle v : kit::items(label_order, "label_order", items_limit(py::len(x))))
            values.push_back(own(v)), rows.push_back(rows_equal(label, v));
    }
    // Colours go to groups by position, so each group needs one; extra colours are ignored.
    if (has_colours && py::len(colours) < values.size())
        throw py::value_error("dotfield: argument 'color' holds " + std::to_string(py::len(colours)) +
                              " colours for " + std::to_string(values.size()) + " groups");

    // The three label modes exclude each other: a list equals neither word, and "serie" is tested
    // only when "point" did not match.
    const bool point_labels = !show_label.is_none() && kit::eq(show_label, py::str("point"));
    const bool serie_labels = !point_labels && kit::eq(show_label, py::str("serie"));
    const bool listed_labels = PyList_Check(show_label.ptr());
    py::object point_label = point_labels ? py::object(py::str("show_label")) : own(show_label);
    for (std::size_t i = 0; i < values.size(); ++i) {
        py::object uni_label = values[i], at = rows[i];
        // The same row selection is applied to every column, which keeps coordinates, colours,
        // sizes and labels of a point together.
        py::object tmp_x = x[at], tmp_y = y[at];
        py::list data_list;
        data_list.append(column(tmp_x));
        data_list.append(column(tmp_y));
        if (!colors.is_none()) data_list.append(column(colors[at]));
        if (sizes_per_point) {
            data_list.append(column(sizes[at]));
            // The index is taken right after the append, so it follows the optional columns before
            // it: sizes are column 2 without colors and column 3 with them.
            data_dict["size"] = py::len(data_list) - 1;
        }
        if (point_labels) {
            data_list.append(column(label[at]));
            // Labels come last: column 4 when both colors and sizes are present, column 2 when
            // neither is.
            data_dict["label"] = py::len(data_list) - 1;
        }
        py::object data = hjoin(data_list);
        py::object uni_name = without_name ? py::none() : group_text(uni_label);
        py::dict focus;
        focus["focus"] = emphasis;
        // With sizes per point, symbolSize carries the marker "array_size" instead of a number,
        // and the sizes themselves travel in the data table.
        series.append(kit::g("Dotstrand")(
            py::arg("data") = data.attr("tolist")(), py::arg("name_") = uni_name, py::arg("type_") = "scatter",
            py::arg("symbolSize") = sizes_per_point ? py::object(py::str("array_size")) : own(symbol_size),
            py::arg("label") = point_label, py::arg("data_dict") = data_dict, py::arg("emphasis") = focus,
            py::arg("large") = allow_large, py::arg("largeThreshold") = large_threshold,
            py::arg("color") = has_colours ? py::object(colours[py::int_(i)]) : py::object(py::str(""))));
        // The fit uses only this group's kept points. The line shares the group's name, so the
        // chart's legend switches both together, and symbolSize 0 hides its point markers.
        if (!smoother_order.is_none()) {
            py::object line = kit::g("smooth_fit")(tmp_x, tmp_y, smoother_order);
            series.append(kit::g("Tracestrand")(py::arg("data") = line, py::arg("name_") = uni_name,
                                                py::arg("type_") = "line", py::arg("symbolSize") = 0, py::arg("z") = 5));
        }
        // This text is made even when no label was given, so show_label "serie" then writes the
        // placeholder name that uni_name withholds.
        py::object text = group_text(uni_label);
        // A group without points has no place for its text (label_order may name a value no sample has).
        if (py::len(at) && (serie_labels || (listed_labels && kit::contains(show_label, text)))) {
            py::dict lab, item;
            lab["show"] = true;
            lab["formatter"] = "{b}";  // the group's text as the item's name, shown as given
            lab["color"] = "#000000";
            lab["fontSize"] = 14;
            // The mean runs over all columns of the table: points (0, 0) and (2, 4) give [1, 2],
            // followed by the mean colour or size if present. The label column cannot be among
            // them, since it is added only in "point" mode, which never gets here.
            item["value"] = npm.attr("mean")(data, py::arg("axis") = 0).attr("tolist")();
            item["name"] = text;
            item["label"] = lab;
            py::list items;
            items.append(item);
            // The text hangs on a point of size 0 that ignores the mouse, so only the words are
            // visible.
            series.append(kit::g("Dotstrand")(py::arg("name_") = text, py::arg("type_") = "scatter",
                                              py::arg("symbolSize") = 0, py::arg("silent") = true,
                                              py::arg("is_text") = true, py::arg("data") = items));
        }
    }
    py::object fig = kit::g("Figure")(py::arg("series") = series);
    if (!colors.is_none()) {
        // The colour range of the values drawn; NaN and infinities have no colour.
        py::object c = npm.attr("asarray")(colors, py::arg("dtype") = "float64");
        // NaN and infinities are dropped before the range is taken, as either would spoil the
        // minimum or maximum: [1, nan, 5] gives the range 1 to 5.
        py::object finite = c[npm.attr("isfinite")(c)];
        if (py::len(finite) == 0) throw py::value_error("dotfield: colors holds no finite value to scale the colours by");
        // The item calls turn numpy scalars into plain Python floats.
        kit::attr(fig, "set_huescale")(py::arg("map_min") = finite.attr("min")().attr("item")(),
                                       py::arg("map_max") = finite.attr("max")().attr("item")());
    }
    return fig;
}

}  // namespace

KIT_MODULE(dotfield, m) {
    // The list includes each name that body fetches through kit::g, spelled the same way.
    bind(m, {"Figure", "Sampler", "smooth_fit", "Dotstrand", "Tracestrand", "check_input"});
    // The signature follows body's parameter order and supplies the defaults, such as the int 10
    // that selects one shared symbol size.
    kit::def("dotfield",
             "(x, y, label=None, label_order=None, color=None, colors=None, sampling=False, symbol_size=10, "
             "show_label=None, emphasis: str = 'none', allow_large: bool = True, smoother_order: int = None)",
             &body, kDoc);
}
