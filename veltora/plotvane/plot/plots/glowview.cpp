// heatmap: a matrix as one heat-map series, with an optional clustered order and a value grid over a box.
#include "plotgroups.hpp"

namespace py = pybind11;

namespace {

using plots::Doubles;
using plots::own;

const char *DOC = R"DOC(Heat map of a matrix.

Parameters
----------
data : np.ndarray
    The matrix; cell (i, j) is drawn at x position i and y position j.
map_min : float, optional
    Lower end of the colour range; by default the smallest value that is not NaN.
map_max : float, optional
    Upper end of the colour range; by default the largest value that is not NaN.
extent : list, optional
    Bounding box [x0, x1, y0, y1] of a value grid; by default the axes are categories.
show_label : bool, default=False
    Whether every cell shows its value.
clustermap : bool, default=False
    Whether rows and columns are reordered by hierarchical clustering.
row_names : list, optional
    Labels of the x axis, one per row.
col_names : list, optional
    Labels of the y axis, one per column.
huescale_type : str, default="continuous"
    Type of the colour scale: "continuous" or "piecewise".

Returns
-------
Figure
    The figure holding the heat-map series.)DOC";

// The cells [i, j, value] in row-major order, each value as the element's own Python scalar.
py::list cells(py::handle data) {
    py::tuple shape(kit::attr(data, "shape"));
    const py::ssize_t rows = shape[0].cast<py::ssize_t>(), cols = shape[1].cast<py::ssize_t>();
    py::list values = own(data).attr("ravel")().attr("tolist")();
    py::list out(rows * cols);
    py::ssize_t k = 0;
    for (py::ssize_t i = 0; i < rows; ++i)
        for (py::ssize_t j = 0; j < cols; ++j, ++k) {
            py::list cell(3);
            cell[0] = py::int_(i);
            cell[1] = py::int_(j);
            cell[2] = values[k];
            out[k] = cell;
        }
    return out;
}

py::object heatmap(py::handle data_in, py::object map_min, py::object map_max, py::handle extent, py::handle show_label,
                   py::handle clustermap, py::handle row_names, py::handle col_names, py::handle huescale_type) {
    py::list one;
    one.append(data_in);
    py::object data = kit::g("check_input")(one);
    py::object npm = kit::np();
    // A matrix with no value at all (a one-feature interaction table) still gets a finite colour range.
    const bool empty = kit::truth(npm.attr("isnan")(data).attr("all")());
    if (map_max.is_none()) map_max = empty ? py::float_(1.0) : npm.attr("nanmax")(data).attr("item")();
    if (map_min.is_none()) map_min = empty ? py::float_(0.0) : npm.attr("nanmin")(data).attr("item")();
    py::object sorted_idx = py::none();
    if (kit::truth(clustermap)) {
        sorted_idx = kit::g("hierarchical_heatmap")(data).attr("tolist")();
        data = data[sorted_idx][py::make_tuple(py::slice(py::none(), py::none(), py::none()), sorted_idx)];
    }
    py::dict label;
    label["show"] = show_label;
    py::object series = kit::g("Glowgrid")(
        py::arg("name_") = "heatmap", py::arg("data") = cells(data), py::arg("colsize") = 1, py::arg("label") = label,
        py::arg("row_names") = row_names, py::arg("col_names") = col_names, py::arg("huescale_type") = huescale_type,
        py::arg("extent") = extent, py::arg("map_range") = py::make_tuple(map_min, map_max),
        py::arg("hierarchical_sorted_idx") = sorted_idx);
    py::list series_list;
    series_list.append(series);
    return kit::g("Figure")(py::arg("series") = series_list);
}

}  // namespace

KIT_MODULE(glowview, m) {
    plots::bind(m, {"Figure", "Glowgrid", "check_input", "hierarchical_heatmap"});
    kit::def("heatmap",
             "(data, map_min=None, map_max=None, extent: list = None, show_label: bool = False, clustermap=False, "
             "row_names: list = None, col_names: list = None, huescale_type='continuous')",
             &heatmap, DOC);
}
