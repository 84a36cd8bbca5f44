// The bar series: rows [position, ..., value]; `orient` puts the categories on x (vertical bars) or on y.
#include "strand.hpp"

#include <algorithm>
#include <cmath>

namespace py = pybind11;
using kit::C;
using kit::I;
using kit::O;

namespace {

// Range of a numeric position axis that holds every bar whole, plus a tenth of the span on each side. Bars
// are as wide as the least non-zero gap between positions; a single position has no gap, so no widening.
py::tuple widened(py::handle positions) {
    chart::Doubles p(positions);
    std::vector<double> v(p.data(), p.data() + p.size());
    std::sort(v.begin(), v.end());
    if (v.empty() || std::isnan(v.front()) || std::isnan(v.back()))
        // numpy's min over nothing (or NaN positions) has no answer either
        throw py::value_error("bar positions must be finite numbers to place a numeric axis");
    double w = INFINITY;
    for (size_t i = 1; i < v.size(); ++i) {
        const double d = v[i] - v[i - 1];
        if (d != 0 && d < w) w = d;
    }
    if (!std::isfinite(w)) w = 0;
    const double upper = v.back() + w / 2, lower = v.front() - w / 2;
    double span = upper - lower;
    if (span == 0) span = 0.1;
    const double margin = 0.1 * span;
    return py::make_tuple(lower - margin, upper + margin);
}

py::object get_axis(py::handle self) {
    py::object np = kit::np();
    py::dict axis;
    const bool horizontal = kit::eq(kit::attr(self, "orient"), py::str("horizontal"));
    py::object source = kit::attr(self, "data_value");
    if (source.is_none()) source = kit::attr(self, "data");
    py::object rows = np.attr("array")(source);
    const auto all = py::slice(py::none(), py::none(), py::none());
    py::object values = rows[py::make_tuple(all, -1)];
    if (horizontal) {
        py::tuple lim = strand::unpack2(kit::g("auto_lim")(values));
        py::dict x;
        x["axis_type"] = "value";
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
    strand::AutoLim().bind(m);

    // Parameters: type_, id_, name_, then `color`, then the rest of the leading block, then the bar's own.
    std::vector<kit::SeriesParam> params = strand::leading("'bar'", "'cubicOut'");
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
        [](py::handle self) -> py::object {
            py::dict tooltip;
            tooltip["trigger"] = "item";
            tooltip["type"] = "cross";
            return kit::g("Property")(py::arg("tooltip") = tooltip);
        },
    });
}
