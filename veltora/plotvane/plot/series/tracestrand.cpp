// The line series: one line of [x, y] rows; each column gives a category axis (text) or a value axis.
#include "strand.hpp"

namespace py = pybind11;
using kit::C;
using kit::I;
using kit::O;

namespace {

strand::AutoLim g_auto_lim;

// A value entry: "lim" stands second on x and last on y.
py::dict value_entry(Py_ssize_t col, py::tuple lim, py::object values) {
    py::dict entry;
    entry["axis_type"] = "value";
    if (col == 0) entry["lim"] = lim;
    entry["data"] = values;
    if (col != 0) entry["lim"] = lim;
    return entry;
}

// The limit option if set, else auto_lim of the column: natively over `numbers` while auto_lim is the chart
// utility itself, else through the module's auto_lim on the column array `array_of()` gives.
template <class ArrayOf>
py::tuple value_lim(py::handle self, const char *lim_name, const double *numbers, size_t n, ArrayOf array_of) {
    py::object lim = kit::attr(self, lim_name);
    if (!lim.is_none()) return strand::unpack2(lim);
    if (numbers && g_auto_lim.native()) return chart::axis_limits(numbers, static_cast<Py_ssize_t>(n), false, -1);
    return strand::unpack2(kit::g("auto_lim")(array_of()));
}

// One axis entry from one column of the rows.
py::dict column_entry(py::handle self, py::handle data, Py_ssize_t col, const char *lim_name) {
    py::object np = kit::np();
    // Numeric rows, read natively.
    std::vector<double> v;
    bool all_int = false;
    if (chart::numeric_column(data, col, v, all_int)) {
        py::list values = strand::values_list(data, col, v, all_int);
        return value_entry(col, value_lim(self, lim_name, v.data(), v.size(), [&] { return np.attr("array")(values); }),
                           values);
    }
    py::object numeric = chart::numeric_array_column(data, col);
    if (!numeric.is_none()) {
        py::object values = kit::attr(numeric, "tolist")();
        chart::Doubles d(numeric);
        return value_entry(col, value_lim(self, lim_name, d.data(), d.size(), [&] { return np.attr("array")(values); }),
                           values);
    }
    // numpy's route: the array of objects is made afresh for each column.
    py::object column = strand::column_array(strand::object_rows(data), col);
    if (strand::is_text(column)) {
        py::object labels;
        if (kit::truth(kit::attr(self, "sorted_axis"))) {
            labels = np.attr("sort")(np.attr("unique")(column)).attr("tolist")();
        } else {
            py::tuple u = np.attr("unique")(column, py::arg("return_index") = true);
            labels = column[np.attr("sort")(u[1])].attr("tolist")();
        }
        py::dict entry;
        entry["axis_type"] = "category";
        entry["data"] = labels;
        return entry;
    }
    py::tuple lim = value_lim(self, lim_name, nullptr, 0, [&] { return column; });
    return value_entry(col, lim, kit::attr(column, "tolist")());
}

}  // namespace

KIT_MODULE(tracestrand, m) {
    strand::bind_base(m);
    strand::bind_property(m);
    g_auto_lim.bind(m);

    // Parameters: the leading block (type "line", easing "linear"), then the line's own options.
    std::vector<kit::SeriesParam> params = strand::leading("'line'", "'linear'");
    for (auto p : {O("symbol", "'emptyCircle'"), O("symbolSize", "4"), O("symbolRotate"), O("symbolKeepAspect"),
                   O("symbolOffset", "[0, 0]"), O("showSymbol", "True"), O("showAllSymbol", "'auto'"),
                   O("connectNulls"), O("triggerLineEvent"), O("step"), I("endlabel"), O("smooth"),
                   O("smoothMonotone"), C("color"), I("xlim"), I("ylim"), I("sorted_axis"),
                   I("tooltip_trigger", "'axis'")})
        params.push_back(p);

    kit::make_series({
        "Tracestrand",
        "Line series: ``data`` is a list of [x, y] rows. A column of text gives a category axis (labels in\n"
        "order of first appearance, or sorted with ``sorted_axis``); any other column a value axis whose range\n"
        "is ``xlim``/``ylim`` or computed by ``auto_lim``.",
        params,
        {"symbol", "coordinateSystem", "symbolSize", "symbolRotate", "symbolKeepAspect", "symbolOffset", "showSymbol",
         "showAllSymbol", "connectNulls", "triggerLineEvent", "step", "endlabel", "smooth", "smoothMonotone", "xlim",
         "ylim", "sorted_axis", "tooltip_trigger"},
        [](py::handle self) -> py::object {
            py::object data = kit::attr(self, "data");
            py::dict axis;
            axis["x"] = column_entry(self, data, 0, "xlim");
            axis["y"] = column_entry(self, data, 1, "ylim");
            return std::move(axis);
        },
        [](py::handle self) { return strand::tooltip_property(kit::attr(self, "tooltip_trigger"), "line"); },
    });
}
