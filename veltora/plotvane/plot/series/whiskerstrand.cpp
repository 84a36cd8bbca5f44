// The box series: five numbers per category; `orient` decides which axis carries the categories.
#include "strand.hpp"

namespace py = pybind11;
using kit::I;
using kit::O;

// Binds the shared base into the module first, then extends the common leading parameters with the
// box's own and makes the class from that list. The function handed over with it derives both axes
// from an instance's fields.
KIT_MODULE(whiskerstrand, m) {
    strand::bind_base(m);

    // Parameters: the leading block (type "boxplot", no `color`), then the box's own options.
    std::vector<kit::SeriesParam> params = strand::leading("'boxplot'", "'cubicOut'");
    for (auto p : {O("hoverAnimation", "True"), O("layout"), O("boxWidth"), I("x_value"), I("orient"), I("y_lim")})
        params.push_back(p);

    kit::make_series({
        "Whiskerstrand",
        "Box series: ``data`` holds [low whisker, Q1, median, Q3, high whisker] per category of ``x_value``;\n"
        "``y_lim`` is the range of the value axis. ``orient`` \"horizontal\" puts the categories on y.",
        params,
        {"hoverAnimation", "coordinateSystem", "layout", "boxWidth", "x_value", "orient", "y_lim"},
        [](py::handle self) -> py::object {
            // Anything other than "horizontal", a misspelling included, raises no error here and
            // puts the categories on x.
            const bool horizontal = kit::eq(kit::attr(self, "orient"), py::str("horizontal"));
            py::dict value, category, axis;
            value["axis_type"] = "value";
            value["splitArea_show"] = true;
            // The limits follow the value axis, not the letter in their name: with "horizontal"
            // this dict is stored under "x", so `y_lim` then bounds x.
            value["lim"] = kit::attr(self, "y_lim");
            category["axis_type"] = "category";
            category["data"] = kit::attr(self, "x_value");
            category["splitArea_show"] = false;
            category["splitLine_show"] = false;
            category["boundaryGap"] = true;
            axis[horizontal ? "x" : "y"] = value;
            axis[horizontal ? "y" : "x"] = category;
            return std::move(axis);
        },
        nullptr,
    });
}
