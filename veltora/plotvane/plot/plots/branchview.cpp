// branchview: one or more trees in one figure, each its own tree series in a horizontal band of the drawing.
#include "plotgroups.hpp"

#include <string>

namespace py = pybind11;
using namespace plots;

namespace {

// Turns one tree or a list of trees into a figure with one series per tree. The input is first
// brought to list form, then band height, gap and unfolding depth are worked out once from the
// number of trees, and a loop builds each series from them. Colours and a legend are added only
// when there are several trees to tell apart.
const char *kDoc = R"(Draw tree diagrams, stacked from top to bottom.

Parameters
----------
tree_diagram : dict or list
    One tree (a nested node dictionary {"name": ..., "children": [...]}) or a list of trees.
orient : str, default="horizontal"
    Layout direction of every tree.
edge_shape : str, default="curve"
    Shape of the edges: "curve" or "polyline".

Returns
-------
Figure
    The figure object; with several trees it has a legend of the tree names.
)";

std::string pct(long v) { return std::to_string(v) + "%"; }

py::object branchview(py::handle tree_diagram, py::handle orient, py::handle edge_shape) {
    py::list trees;
    // Only a list counts as several trees; any other object, a tuple included, is wrapped as a
    // single tree. The caller's list is borrowed rather than copied, and it is only read below.
    if (PyList_Check(tree_diagram.ptr())) trees = py::reinterpret_borrow<py::list>(tree_diagram);
    else trees.append(tree_diagram);
    const long n = static_cast<long>(trees.size());
    // Has to come before the band sizes, which divide by n.
    if (n == 0) throw py::value_error("branchview: tree_diagram is empty, there is no tree to draw");
    // Bands: `arange` percent high, `interval` percent apart; fewer levels unfolded as the trees get more.
    const long interval = n > 1 ? static_cast<long>(10.0 / static_cast<double>(n - 1)) : 0;
    // Rounding down keeps all bands within 75 percent and all gaps within 10, so the last bottom
    // offset cannot fall below 0.
    const long arange = static_cast<long>(75.0 / static_cast<double>(n));
    const long depth = n <= 2 ? 2 : n <= 4 ? 1 : 0;
    py::list series;
    for (long i = 0; i < n; ++i) {
        // Both offsets are measured from their own edge, so top + arange + bottom is 100. With
        // three trees arange is 25 and interval 5: tops are 15, 45 and 75, bottoms 60, 30 and 0.
        const long top = 15 + arange * i + interval * i;
        const long bottom = 85 - (arange + arange * i + interval * i);
        py::list data;
        data.append(trees[static_cast<size_t>(i)]);
        py::dict label, leaves, leaf_label, emphasis;
        label["position"] = "left";
        label["verticalAlign"] = "middle";
        label["align"] = "right";
        label["fontSize"] = 9;
        label["color"] = "black";
        label["backgroundColor"] = "transparent";
        label["borderWidth"] = 0.3;
        label["borderColor"] = "black";
        label["padding"] = 2;
        leaf_label["position"] = "right";
        leaf_label["verticalAlign"] = "middle";
        leaf_label["align"] = "left";
        leaves["label"] = leaf_label;
        emphasis["focus"] = "descendant";
        py::object strand = kit::g("Branchstrand")(
            py::arg("data") = data, py::arg("top") = pct(top), py::arg("left") = "15%", py::arg("right") = "15%",
            py::arg("bottom") = pct(bottom), py::arg("symbolSize") = 7, py::arg("name_") = "tree: " + std::to_string(i),
            py::arg("initialTreeDepth") = depth, py::arg("label") = label, py::arg("edgeShape") = edge_shape,
            py::arg("orient") = orient, py::arg("leaves") = leaves, py::arg("emphasis") = emphasis,
            py::arg("expandAndCollapse") = true, py::arg("animationDuration") = 550,
            py::arg("animationDurationUpdate") = 750);
        if (n > 1) {
            // Trees of one figure apart by colour, which their legend entries take too.
            py::list palette = kit::g("DEFAULT_QUALITATIVE_PALETTE");
            // The index wraps round, so with the ten default colours the eleventh tree takes the
            // first one again.
            py::object colour = palette[static_cast<size_t>(i) % palette.size()];
            py::dict item, line;
            item["color"] = colour;
            item["borderColor"] = colour;
            line["color"] = colour;
            py::setattr(strand, "itemStyle", item);
            py::setattr(strand, "lineStyle", line);
        }
        series.append(strand);
    }
    py::object fig = kit::g("Figure")(py::arg("series") = series);
    if (n > 1) kit::attr(fig, "set_legend")(py::arg("orient") = "horizontal");
    return fig;
}

}  // namespace

KIT_MODULE(branchview, m) {
    // These are the names that branchview fetches through kit::g, so a new lookup there needs its
    // name listed here.
    bind(m, {"Figure", "Branchstrand", "DEFAULT_QUALITATIVE_PALETTE"});
    kit::def("branchview", "(tree_diagram, orient: str = 'horizontal', edge_shape: str = 'curve')", &branchview, kDoc);
}
