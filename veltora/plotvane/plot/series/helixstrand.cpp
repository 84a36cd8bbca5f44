// The 3-D line series: a polyline through points [x, y, z]; it reports only the kind of each axis.
#include "axis3d.hpp"

namespace py = pybind11;
using kit::C;
using kit::O;

KIT_MODULE(helixstrand, m) {
    strand::bind_base(m);

    kit::make_series({
        "Helixstrand",
        "3-D line series through the points of ``data`` ([x, y, z] each). ``get_axis()`` gives the kind of\n"
        "each axis (\"category\" for a text column, else \"value\") with no data or limits; \"z\" only for points\n"
        "of exactly three values.",
        {C("type_", "'line3D'"), C("id_"), C("name_"), O("coordinateSystem", "'cartesian3D'"), O("grid3DIndex"),
         C("lineStyle"), C("data"), C("zlevel", "-10"), C("silent"), C("animation", "True"),
         C("animationDurationUpdate", "500"), C("animationEasingUpdate", "'cubicOut'")},
        {"grid3DIndex", "coordinateSystem"},
        [](py::handle self) { return axis3d::get_axis(kit::attr(self, "data"), axis3d::Mode::Line, nullptr); },
        nullptr,
    });
}
