// The line series: one line of [x, y] rows; each column gives a category axis (text) or a value axis.
#include "strand.hpp"

namespace py = pybind11;
using kit::C;
using kit::I;
using kit::O;

namespace {

strand::AutoLim g_auto_lim;

// One axis entry from one column of the rows.
py::dict column_entry(py::handle self, py::handle data, Py_ssize_t col, const char *lim_name) {
    std::vector<double> v;
    bool all_int = false;
    py::dict entry;
    if (chart::numeric_column(data, col, v, all_int)) {
        py::list values = strand::values_list(data, col, v, all_int);
        py::object lim = kit::attr(self, lim_name);
        py::tuple pair = !lim.is_none()               ? strand::unpack2(lim)
                         : g_auto_lim.native()        ? chart::axis_limits(v.data(), v.size(), false, -1)
                                                      : strand::unpack2(kit::g("auto_lim")(kit::np().attr("array")(values)));
        entry["axis_type"] = "value";
        if (col == 0) {
            entry["lim"] = pair;
            entry["data"] = values;
        } else {
            entry["data"] = values;
            entry["lim"] = pair;
        }
        return entry;
    }
    // numpy's route: the array of objects is made afresh for each column.
    py::object objects = strand::object_rows(data);
    py::object column = strand::column_array(objects, col);
    py::object np = kit::np();
    if (strand::is_text(column)) {
        py::object labels;
        if (kit::truth(kit::attr(self, "sorted_axis"))) {
            labels = np.attr("sort")(np.attr("unique")(column)).attr("tolist")();
        } else {
            py::tuple u = np.attr("unique")(column, py::arg("return_index") = true);
            labels = column[np.attr("sort")(u[1])].attr("tolist")();
        }
        entry["axis_type"] = "category";
        entry["data"] = labels;
        return entry;
    }
    py::object lim = kit::attr(self, lim_name);
    py::tuple pair = strand::unpack2(lim.is_none() ? kit::g("auto_lim")(column) : lim);
    py::object values = kit::attr(column, "tolist")();
    entry["axis_type"] = "value";
    if (col == 0) {
        entry["lim"] = pair;
        entry["data"] = values;
    } else {
        entry["data"] = values;
        entry["lim"] = pair;
    }
    return entry;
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
        [](py::handle self) -> py::object {
            py::dict tooltip;
            tooltip["trigger"] = kit::attr(self, "tooltip_trigger");
            tooltip["type"] = "line";
            return kit::g("Property")(py::arg("tooltip") = tooltip);
        },
    });
}
