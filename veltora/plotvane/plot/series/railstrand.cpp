// The parallel-coordinates series: one line per data item across the figure's parallel axes.
#include "strand.hpp"

namespace py = pybind11;
using kit::C;
using kit::O;

// Registers a parallel-coordinates series that leaves the x and y axes unstated. Its axis callback
// ignores the instance and returns a new dict with an empty entry for each axis, and it has no
// property function.
KIT_MODULE(railstrand, m) {
    strand::bind_base(m);

    // This table is shorter than the strand::leading() block, without the stack and mark options
    // for example, so it is listed in full. The callback uses blank_axes() and not hidden_axes():
    // empty entries carry no `show` value, whereas hidden_axes() would state false for both axes.
    kit::make_series({
        "Railstrand",
        "Parallel-coordinates series: ``data`` holds one item per row ({\"value\": [...]}, with \"name\" when\n"
        "labelled), drawn across the axes set on the figure's ``parallelAxis``. It says nothing about the x and\n"
        "y axes.",
        {C("type_", "'parallel'"), C("id_"), C("name_"), C("colorBy", "'series'"),
         O("coordinateSystem", "'parallel'"), O("parallelIndex"), C("lineStyle"), C("emphasis"),
         O("inactiveOpacity", "0.05"), O("activeOpacity", "1"), O("realtime", "True"), O("smooth"),
         O("progressive", "500"), O("progressiveThreshold", "3000"), O("progressiveChunkMode", "'sequential'"),
         C("data"), C("zlevel"), C("z", "2"), C("silent"), C("animation", "True"), C("animationThreshold", "2000"),
         C("animationDuration", "1000"), C("animationEasing", "'linear'"), C("animationDelay"),
         C("animationDurationUpdate", "300"), C("animationEasingUpdate", "'cubicOut'"), C("animationDelayUpdate")},
        {"parallelIndex", "smooth", "coordinateSystem", "inactiveOpacity", "activeOpacity", "realtime", "progressive",
         "progressiveThreshold", "progressiveChunkMode"},
        [](py::handle) { return strand::blank_axes(); },
        nullptr,
    });
}
