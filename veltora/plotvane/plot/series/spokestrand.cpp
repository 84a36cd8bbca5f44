// The radar series: one polygon per data item over the figure's radar indicators; no cartesian axes.
#include "strand.hpp"

namespace py = pybind11;
using kit::C;
using kit::O;

// Registers a radar series that switches off both cartesian axes whatever its data holds. The axis
// callback never reads the instance, and the null after it means there is no property function.
KIT_MODULE(spokestrand, m) {
    strand::bind_base(m);

    // The parameters include neither `coordinateSystem` nor the x and y axis indexes, so the
    // strand::leading() block does not fit. Each hidden_axes() call builds new dicts, so a caller
    // may change one result without affecting the next.
    kit::make_series({
        "Spokestrand",
        "Radar series: ``data`` holds one item per group ({\"name\": ..., \"value\": [...]}), drawn over the\n"
        "indicators the figure gets from ``set_radar``. It hides the cartesian axes.",
        {C("type_", "'radar'"), C("id_"), C("name_"), C("colorBy", "'data'"), O("Indexnumber"),
         O("symbol", "'circle'"), O("symbolSize", "4"), O("symbolRotate"), O("symbolKeepAspect"),
         O("symbolOffset", "[0, 0]"), C("label"), C("dataGroupId"), C("data"), C("zlevel"), C("z", "2"), C("silent"),
         C("blur"), C("animation", "True"), C("animationThreshold", "2000"), C("animationDuration", "1000"),
         C("animationEasing", "'cubicOut'"), C("animationDelay"), C("animationDurationUpdate", "300"),
         C("animationEasingUpdate", "'cubicOut'"), C("animationDelayUpdate"), C("universalTransition"),
         C("tooltip")},
        {},
        [](py::handle) { return strand::hidden_axes(); },
        nullptr,
    });
}
