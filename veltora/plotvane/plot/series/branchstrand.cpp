// The tree series: one hierarchy of nodes drawn in a box of the chart area, with no cartesian axes or grid.
#include "strand.hpp"

namespace py = pybind11;
using kit::O;

KIT_MODULE(branchstrand, m) {
    strand::bind_base(m);
    strand::bind_property(m);

    // The shared leading options come first and the tree's own are appended after them, so a new
    // tree option belongs in the list below and leaves the shared block alone.
    std::vector<kit::SeriesParam> params = strand::leading("'tree'", "'cubicOut'");
    for (auto p : {O("left", "'12%'"), O("top", "'12%'"), O("right", "'12%'"), O("bottom", "'12%'"), O("width"),
                   O("height"), O("center"), O("zoom", "1"), O("layout", "'orthogonal'"), O("orient", "'LR'"),
                   O("symbol", "'emptyCircle'"), O("symbolSize", "7"), O("symbolRotate"), O("symbolKeepAspect"),
                   O("symbolOffset", "[0, 0]"), O("edgeShape", "'curve'"), O("edgeForkPosition", "'50%'"), O("roam"),
                   O("expandAndCollapse", "True"), O("initialTreeDepth", "2"), O("leaves")})
        params.push_back(p);

    kit::make_series({
        "Branchstrand",
        "Tree series: ``data`` holds one tree (a list of one root node with nested \"children\"). It hides the\n"
        "cartesian axes, their split lines and the grid, and asks for a tooltip shown on mouse movement.",
        params,
        {},
        [](py::handle) { return strand::hidden_axes(); },
        [](py::handle) {
            // Both dicts are built afresh on each call, so changing one result cannot alter the
            // settings of another tree.
            py::dict grid, tooltip;
            grid["show"] = false;
            tooltip["triggerOn"] = "mousemove";
            // Property is looked up by name when the callback runs, not when the module loads, so
            // the name has to be resolvable at that later time.
            return kit::g("Property")(py::arg("grid") = grid, py::arg("tooltip") = tooltip);
        },
    });
}
