// The 3-D scatter series: rows [x, y, z] (or [x, y, z, colour value]); each coordinate gives a category axis
// (text) or a value axis with limits.
#include "axis3d.hpp"

namespace py = pybind11;
using kit::C;
using kit::O;

namespace {
strand::AutoLim g_auto_lim;
}

KIT_MODULE(cloudstrand, m) {
    strand::bind_base(m);
    g_auto_lim.bind(m);

    // Parameters: the leading block of the cartesian series (no coordinate system by default), the scatter's
    // own options, then `color`.
    std::vector<kit::SeriesParam> params = strand::leading("'scatter3D'", "'cubicOut'", "None");
    for (auto p : {O("grid3DIndex"), O("geo3DIndex"), O("globeIndex"), O("blendMode", "'source-over'"),
                   O("symbol", "'circle'"), O("symbolSize", "10"), O("symbolRotate"), O("symbolKeepAspect"),
                   O("symbolOffset", "[0, 0]"), O("large"), O("largeThreshold", "2000"), O("progressive", "400"),
                   O("progressiveThreshold", "3000"), C("color")})
        params.push_back(p);

    kit::make_series({
        "Cloudstrand",
        "3-D scatter series: ``data`` is a list of rows [x, y, z] (a fourth value, the point's colour value,\n"
        "is carried along). ``get_axis()`` types each coordinate column on its own: text gives a category axis\n"
        "of its sorted distinct values, anything else a value axis whose limits come from ``auto_lim``.",
        params,
        {"grid3DIndex", "geo3DIndex", "globeIndex", "blendMode", "coordinateSystem", "symbol", "symbolSize",
         "symbolRotate", "symbolKeepAspect", "symbolOffset", "large", "largeThreshold", "progressive",
         "progressiveThreshold"},
        [](py::handle self) { return axis3d::get_axis(kit::attr(self, "data"), axis3d::Mode::Scatter, &g_auto_lim); },
        nullptr,
    });
}
