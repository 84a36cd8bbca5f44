// The chart palettes.
#include <kit/kit.hpp>

namespace py = pybind11;

namespace {
py::list palette(std::initializer_list<const char *> colours) {
    py::list out;
    for (const char *c : colours) out.append(py::str(c));
    return out;
}
}  // namespace

KIT_MODULE(config, m) {
    // Categories: ten well-separated hues, in the order groups take them.
    m.attr("DEFAULT_QUALITATIVE_PALETTE") = palette({"#1f77b4", "#ff7f0e", "#2ca02c", "#d62728", "#9467bd",
                                                     "#8c564b", "#e377c2", "#7f7f7f", "#bcbd22", "#17becf"});
    // The same hues, translucent: box fills drawn under their solid outlines.
    m.attr("DEFAULT_OPACITY_PALETTE") = palette(
        {"rgba(31, 119, 180, 0.5)", "rgba(255, 127, 14, 0.5)", "rgba(44, 160, 44, 0.5)", "rgba(214, 39, 40, 0.5)",
         "rgba(148, 103, 189, 0.5)", "rgba(140, 86, 75, 0.5)", "rgba(227, 119, 194, 0.5)",
         "rgba(127, 127, 127, 0.5)", "rgba(188, 189, 34, 0.5)", "rgba(23, 190, 207, 0.5)"});
    // Colour scales: low to high, blue through pale yellow to red.
    m.attr("DEFAULT_SQUENCIAL_PALETTE") = palette({"#313695", "#4575b4", "#74add1", "#abd9e9", "#e0f3f8", "#ffffbf",
                                                   "#fee090", "#fdae61", "#f46d43", "#d73027", "#a50026"});
}
