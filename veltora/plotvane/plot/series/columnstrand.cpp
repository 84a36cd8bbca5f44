// The bar series: rows [position, ..., value]; `orient` puts the categories on x (vertical bars) or on y.
#include "strand.hpp"

namespace py = pybind11;
using kit::C;
using kit::I;
using kit::O;

namespace {

// Range of a numeric position axis that holds every bar whole (see the kernel).
py::tuple widened(py::handle positions) {
    // The kernel reports through its return value whether it could build a range. On false, lo and
    // hi are not used and the caller gets a ValueError instead of an axis from 0 to 0.
    chart::Doubles p(positions);
    double lo = 0, hi = 0;
    if (!veltora::kernels::bar_axis_range(p.data(), p.size(), &lo, &hi))
        throw py::value_error("bar positions must be numbers, not NaN, to place a numeric axis");
    return py::make_tuple(lo, hi);
}

// Turns the rows into one numpy array, takes the value limits from its last column, then lets the
// orientation decide which axis gets them. Only vertical bars go on to inspect the position
// column.
py::object get_axis(py::handle self) {
    py::object np = kit::np();
    py::dict axis;
    const bool horizontal = kit::eq(kit::attr(self, "orient"), py::str("horizontal"));
    py::object source = kit::attr(self, "data_value");
    // Only None falls back to data; an empty data_value is still taken as the source.
    if (source.is_none()) source = kit::attr(self, "data");
    // No dtype is given, so numpy picks one type for the whole table, and that later decides the
    // position axis. Rows [[1, 2], [2, 3]] stay integers and give categories, while [[1, 2.5], [2,
    // 3]] become floats, so positions 1 and 2 give a value axis.
    py::object rows = np.attr("array")(source);
    const auto all = py::slice(py::none(), py::none(), py::none());
    // Index -1 means columns between the first and the last never affect the limits: for [1, 5, 9]
    // only 9 counts.
    py::object values = rows[py::make_tuple(all, -1)];
    if (horizontal) {
        py::tuple lim = strand::unpack2(kit::g("auto_lim")(values));
        py::dict x;
        x["axis_type"] = "value";
        // Stacked bars reach the sum of their values, which one series cannot know: 3 on top of 4
        // ends at 7. The limits are therefore left out for that stack.
        if (!kit::eq(kit::attr(self, "stack"), py::str("total"))) x["lim"] = lim;
        axis["x"] = x;
        py::dict y;
        y["axis_type"] = "category";
        y["data"] = kit::attr(self, "x_value");
        axis["y"] = y;
        return std::move(axis);
    }
    py::tuple lim = strand::unpack2(kit::g("auto_lim")(values, py::arg("from_zero") = true));
    py::dict y;
    y["axis_type"] = "value";
    if (!kit::eq(kit::attr(self, "stack"), py::str("total"))) y["lim"] = lim;
    axis["y"] = y;
    py::object positions = rows[py::make_tuple(all, 0)];
    py::dict x;
    // A dtype equals Python's float only when it is float64; integer, text and float32 positions
    // all go on to the category branches.
    if (kit::eq(kit::attr(positions, "dtype"), kit::import_attr("builtins", "float"))) {
        x["axis_type"] = "value";
        x["lim"] = widened(positions);
    } else if (kit::truth(kit::attr(self, "hist"))) {
        x["axis_type"] = "category";
        x["data"] = kit::attr(self, "x_value");
        x["axisTick_align"] = true;
    } else {
        x["axis_type"] = "category";
        x["data"] = kit::attr(self, "x_value");
    }
    axis["x"] = x;
    return std::move(axis);
}

}  // namespace

KIT_MODULE(columnstrand, m) {
    strand::bind_base(m);
    strand::bind_property(m);
    // A temporary is enough here because get_axis calls auto_lim by name and never asks the
    // binding whether it is native.
    strand::AutoLim().bind(m);

    // Parameters: type_, id_, name_, then `color`, then the rest of the leading block, then the bar's own.
    std::vector<kit::SeriesParam> params = strand::leading("'bar'", "'cubicOut'");
    // The offset 3 skips type_, id_ and name_, so it has to follow any change to the start of the
    // leading block.
    params.insert(params.begin() + 3, C("color"));
    for (auto p : {O("roundCap"), O("realtimeSort"), O("showBackground"), O("backgroundStyle"), O("barWidth"),
                   O("barMaxWidth"), O("barMinWidth"), O("barMinHeight"), O("barMinAngle"), O("barGap", "'30%'"),
                   O("barCategoryGap", "'20%'"), O("large"), O("largeThreshold", "400"), O("progressive", "5000"),
                   O("progressiveThreshold", "3000"), O("progressiveChunkMode", "'mod'"), I("orient"), I("x_value"),
                   I("tooltip_type", "'axis'"), I("hist", "False"), I("data_value")})
        params.push_back(p);

    kit::make_series({
        "Columnstrand",
        "Bar series: rows [position, ..., value] in ``data_value`` or ``data``. ``orient`` \"horizontal\" puts\n"
        "the categories (``x_value``) on y; otherwise they stand on x, where floating-point positions give a\n"
        "numeric axis wide enough for the outer bars. Bars of the stack \"total\" leave the value range open.",
        params,
        {"roundCap", "coordinateSystem", "realtimeSort", "showBackground", "backgroundStyle", "barWidth", "barMaxWidth",
         "barMinWidth", "barMinHeight", "barMinAngle", "barGap", "barCategoryGap", "large", "largeThreshold",
         "progressive", "progressiveThreshold", "progressiveChunkMode", "orient", "x_value", "tooltip_type", "hist",
         "data_value"},
        get_axis,
        [](py::handle self) { return strand::tooltip_property(py::str("item"), "cross"); },
    });
}
