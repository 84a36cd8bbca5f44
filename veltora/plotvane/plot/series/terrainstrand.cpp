// The 3-D surface series: a table of points [x, y, z]; each column gives a category or a value axis.
#include "axis3d.hpp"

namespace py = pybind11;
using kit::C;
using kit::O;

namespace {
// Registers a 3-D surface series whose axes are worked out from its points on each call. The
// module start-up fills this shared AutoLim, and the axis callback later passes its address to
// axis3d::get_axis with the series' `data`. It has static storage, so the captureless callback can
// reach it after start-up has returned.
strand::AutoLim g_auto_lim;
}

KIT_MODULE(terrainstrand, m) {
    strand::bind_base(m);
    // Binding stores the utility's pointer and publishes the same object as the module's
    // `auto_lim`. AutoLim::native() compares the two, so replacing the module's name later makes
    // it false.
    g_auto_lim.bind(m);

    kit::make_series({
        "Terrainstrand",
        "3-D surface series over the points of ``data`` ([x, y, z] each, kept as the series' own option).\n"
        "``get_axis()`` calls ``auto_lim`` on every column read and gives a category axis of the sorted\n"
        "distinct values for a text column, else a value axis with those limits.",
        {C("type_", "'surface'"), C("id_"), C("name_"), O("coordinateSystem", "'cartesian3D'"), O("grid3DIndex"),
         O("parametric"), O("wireframe"), O("equation"), O("parametricEquation"), O("itemStyle"), O("data"),
         O("shading"), O("realisticMaterial"), O("lambertMaterial"), O("colorMaterial"), C("zlevel", "-10"),
         C("silent"), C("animation", "True"), O("animationDurationUpdate", "500"),
         O("animationEasingUpdate", "'cubicOut'")},
        {"grid3DIndex", "coordinateSystem", "parametric", "wireframe", "equation", "parametricEquation", "itemStyle",
         "data", "shading", "realisticMaterial", "lambertMaterial", "colorMaterial", "animationDurationUpdate",
         "animationEasingUpdate"},
        [](py::handle self) { return axis3d::get_axis(kit::attr(self, "data"), axis3d::Mode::Surface, &g_auto_lim); },
        nullptr,
    });
}
