// The graph series: nodes (as `data`) and links laid out in the chart area, with no cartesian axes or grid.
#include "strand.hpp"

namespace py = pybind11;
using kit::C;
using kit::O;

// Registers a graph series that hides everything cartesian through two separate answers. The axis
// callback turns off the x and y axes with their split lines, and the property callback returns a
// Property that turns off the grid. Both ignore the instance and build their result anew on each
// call.
KIT_MODULE(webstrand, m) {
    strand::bind_base(m);
    // The property callback looks up `Property` by name when it is called, so the name has to be
    // bound on this module.
    strand::bind_property(m);

    // The third argument replaces the default 'cartesian2d', so `coordinateSystem` keeps its fifth
    // place but defaults to None.
    std::vector<kit::SeriesParam> params = strand::leading("'graph'", "'cubicOut'", "None");
    // Appending keeps the 46 leading parameters in place, which makes `color` the 47th.
    for (auto p : {C("color"), O("geoIndex"), O("calendarIndex"), O("center"), O("zoom", "1"), O("layout", "'none'"),
                   O("circular"), O("force"), O("roam"), O("scaleLimit"), O("nodeScaleRatio", "0.6"), O("draggable"),
                   O("symbol", "'circle'"), O("symbolSize", "10"), O("symbolRotate"), O("symbolKeepAspect"),
                   O("symbolOffset", "[0, 0]"), O("edgeLabel"), O("categories"), O("autoCurveness"), O("nodes"),
                   O("links"), O("edges"), O("left", "'center'"), O("top", "'middle'"), O("right", "'auto'"),
                   O("bottom", "'auto'"), O("width", "'auto'"), O("height", "'auto'")})
        params.push_back(p);

    kit::make_series({
        "Webstrand",
        "Graph series: the nodes travel as ``data``, the edges as ``links``. It hides the cartesian axes,\n"
        "their split lines and the grid.",
        params,
        {"geoIndex", "coordinateSystem", "calendarIndex", "symbol", "symbolSize", "symbolRotate", "symbolKeepAspect",
         "symbolOffset", "center", "zoom", "layout", "circular", "force", "roam", "scaleLimit", "nodeScaleRatio",
         "draggable", "edgeLabel", "categories", "autoCurveness", "nodes", "links", "edges", "left", "top", "right",
         "bottom", "width", "height"},
        [](py::handle) { return strand::hidden_axes(); },
        [](py::handle) {
            // Only the `grid` slot is passed, so the other fourteen keep their None default.
            py::dict grid;
            grid["show"] = false;
            return kit::g("Property")(py::arg("grid") = grid);
        },
    });
}
