// The 3-D scatter of transformed data (principal-component scores, UMAP coordinates) shared by Axisprobe and
// Manifoldlens: three columns of the data passed back in, on a row sample, coloured by any column of the rows
// the last run kept in `original_data`. The two members differ only in their method name, axis-name prefix
// and title.
#pragma once

#include "frame.hpp"

#include <string>

namespace explore {

// Adds to a class a method that checks the passed array, turns three indexes into column
// positions, draws one set of rows and plots those columns as a 3-D cloud. The same set of rows
// picks the colours from original_data, so a point gets the right colour only when pca_data
// matches the kept rows one for one. The class must already set dataset and key on its objects, as
// def_init does, and its run must set original_data before a colour is asked for.
inline void def_component_scatter(kit::Class &C, const char *method, const char *prefix, const char *title, const char *what) {
    // The registered method outlives this call, so it captures string copies instead of the
    // pointers.
    const std::string pre = prefix, head = title;
    const std::string doc = std::string("Draw the 3D scatter plot of three columns of the ") + what + R"DOC(.

The points can be coloured by any column of the data set, read from the rows that the last ``run`` kept:
a numerical feature gives a continuous colour scale over its finite shown values, a categorical one a group
per category (missing values forming one group "nan") with a legend.

Parameters
----------
pca_data : 2-D array
    The transformed data, such as the values of the table that ``run`` returned, row for row.
x_component_idx : int, default 0
    The column on the x axis.
y_component_idx : int, default 1
    The column on the y axis.
z_component_idx : int, default 2
    The column on the z axis.
feature_color : str, default None
    The feature that colours or groups the points; None draws one group.
sample_method : str, default "random"
    The sampling method; "random" is the only one.
sample_size : int, default 1000
    Number of random samples for speeding up the visualization. None uses every row.
random_state : int, default 0
    The random seed of the row sample.

Returns
-------
ValidationResult
    3D visualization result.)DOC";
    C.def(method,
          "(self, pca_data, x_component_idx: int = 0, y_component_idx: int = 1, z_component_idx: int = 2, "
          "feature_color: str = None, sample_method: str = 'random', sample_size: Optional[int] = 1000, random_state: int = 0)",
          [pre, head](py::handle self, py::handle pca_data, py::handle xi, py::handle yi, py::handle zi, py::handle feature_color,
                      py::handle sample_method, py::handle sample_size, py::handle random_state) {
        // Indexes count from zero and axis names from one: index 0 with the prefix "C" gives "C1".
        auto axis_name = [&](py::handle idx) {
            return py::str(pre + kit::text(py::reinterpret_borrow<py::object>(idx) + py::int_(1)));
        };
        // Built before the inputs because the names are recorded there beside the arguments.
        py::str x_name = axis_name(xi), y_name = axis_name(yi), z_name = axis_name(zi);
        py::dict inputs = vtest::inputs({{"pca_data", pca_data}, {"x_component_idx", xi}, {"y_component_idx", yi},
                                         {"z_component_idx", zi}, {"feature_color", feature_color},
                                         {"sample_method", sample_method}, {"sample_size", sample_size},
                                         {"random_state", random_state}, {"x_name", x_name}, {"y_name", y_name},
                                         {"z_name", z_name}});
        // A table of rows by components, and three of its columns (a negative one counts from the end).
        py::object shape = kit::attr_or(pca_data, "shape", py::none());
        // A nested list has no shape and is refused here by its type.
        if (!PyTuple_Check(shape.ptr())) kit::raise_arg_type("pca_data", "a two-dimensional array", pca_data);
        // An array of shape (100,) has no second entry, so this check must come before shape[1] is
        // read.
        if (py::len(shape) != 2)
            throw py::value_error("pca_data must be a two-dimensional array (rows x components), got shape " + kit::text(shape));
        // The number of components bounds all three indexes; with k = 3, index -1 means column 2.
        const int64_t k = kit::int_arg(shape[py::int_(1)], "pca_data");
        const long cx = static_cast<long>(vtest::row_index(xi, k, "x_component_idx", true, "components"));
        const long cy = static_cast<long>(vtest::row_index(yi, k, "y_component_idx", true, "components"));
        const long cz = static_cast<long>(vtest::row_index(zi, k, "z_component_idx", true, "components"));
        // Drawn once for coordinates and colours: if the positions are 7 and 2, row 7 comes first
        // in x, y, z and the colour column. The index checks come earlier, so a refused index does
        // not reseed numpy's generator.
        Rows rows = sample_rows(row_count(pca_data), sample_size, random_state, sample_method);
        py::dict xyz;
        xyz["x"] = column(pca_data, rows, cx);
        xyz["y"] = column(pca_data, rows, cy);
        xyz["z"] = column(pca_data, rows, cz);
        // The rows are already chosen, so the plot is told not to sample them again.
        xyz["sampling"] = false;
        // The lambda delays reading original_data until cloud needs a colour column, so a scatter
        // without feature_color works before any run.
        py::object fig = cloud(xyz, kit::attr(self, "dataset"), feature_color, rows, [&] { return kit::attr(self, "original_data"); });
        cloud_axes(fig, x_name, y_name, z_name);
        fig.attr("set_title")(head);
        fig.attr("set_tooltip")(py::arg("precision") = 4);
        return result(self, inputs, py::handle(), fig.attr("render")());
    }, doc);
}

}  // namespace explore
