// The pictorial-bar series: symbols at the end of each item's bar (the outliers of grouped box charts).
#include "strand.hpp"

namespace py = pybind11;
using kit::O;

KIT_MODULE(miscstrand, m) {
    strand::bind_base(m);

    // Parameters: the leading block (type "pictorialBar", no `color`) with three own options after `clip`,
    // then two more at the end.
    std::vector<kit::SeriesParam> params = strand::leading("'pictorialBar'", "'cubicOut'");
    params.insert(params.begin() + 13, {O("symbolPosition", "'end'"), O("symbolSize", "8"), O("barGap")});
    params.push_back(O("hoverAnimation", "True"));
    params.push_back(O("layout"));

    kit::make_series({
        "PictorialColumnstrand",
        "Pictorial-bar series: each item drawn as a symbol placed along its bar (at its end by default). It\n"
        "states nothing about the axes.",
        params,
        {"hoverAnimation", "coordinateSystem", "layout", "symbolPosition", "symbolSize", "barGap"},
        [](py::handle) -> py::object {
            py::dict axis;
            axis["y"] = py::dict();
            axis["x"] = py::dict();
            return std::move(axis);
        },
        nullptr,
    });
}
