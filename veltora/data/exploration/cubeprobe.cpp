// Cubeprobe: three features against one another in a 3-D scatter, coloured or grouped by a fourth.
#include "frame.hpp"

namespace py = pybind11;

KIT_MODULE(cubeprobe, m) {
    explore::bind_names(m);
    kit::Class C("Cubeprobe", kit::bases(), "Three features of a data set in a 3-D scatter chart.");
    explore::def_init(C, "data_cubeprobe");
    // The three axis features are resolved before the split is read, so an unknown name fails
    // early. Unlike them, the colour feature isn't resolved here: it goes by name to
    // explore::cloud.
    C.def("run",
          "(self, feature_x: str, feature_y: str, feature_z: str, feature_color: str = None, dataset: str = 'main', "
          "sample_method: str = 'random', sample_size: Optional[int] = 1000, random_state: int = 0)",
          [](py::handle self, py::handle feature_x, py::handle feature_y, py::handle feature_z, py::handle feature_color,
             py::handle dataset, py::handle sample_method, py::handle sample_size, py::handle random_state) {
        py::dict inputs = vtest::inputs({{"feature_x", feature_x}, {"feature_y", feature_y}, {"feature_z", feature_z},
                                         {"feature_color", feature_color}, {"dataset", dataset}, {"sample_method", sample_method},
                                         {"sample_size", sample_size}, {"random_state", random_state}});
        py::object ds = kit::attr(self, "dataset");
        const long px = explore::position(ds, feature_x, "feature_x"), py_ = explore::position(ds, feature_y, "feature_y"),
                   pz = explore::position(ds, feature_z, "feature_z");
        py::object data = explore::read(ds, dataset);
        // One sample serves all three axes, so the n-th entries of x, y and z belong to the same
        // row. By default 1000 rows are asked for, whereas EDA2D uses every row unless told
        // otherwise.
        explore::Rows rows = explore::sample_rows(explore::row_count(data), sample_size, random_state, sample_method);
        // The keys are the axes and not the feature names, so one feature may be used on two axes
        // without either column being lost.
        py::dict xyz;
        xyz["x"] = explore::column(data, rows, px);
        xyz["y"] = explore::column(data, rows, py_);
        xyz["z"] = explore::column(data, rows, pz);
        // The colour has to be taken with the same rows as the coordinates, or points would get
        // the colours of other rows. The callback hands over the block already read, so the split
        // isn't fetched again. It captures data by reference and must not be kept beyond this run.
        py::object fig = explore::cloud(xyz, ds, feature_color, rows, [&] { return data; });
        explore::cloud_axes(fig, feature_x, feature_y, feature_z);
        fig.attr("set_tooltip")(py::arg("precision") = 4);
        // The empty handle takes the place where EDA2D passes its table of points: this view
        // supplies only the chart.
        return explore::result(self, inputs, py::handle(), fig.attr("render")());
    }, R"DOC(Draw the 3D scatter plot of 3 features.

A numerical colour feature colours the points on a continuous scale over its finite shown values; a
categorical one splits them into groups with a legend, missing values forming one group "nan".

Parameters
----------
feature_x : str
    The feature on the x axis.
feature_y : str
    The feature on the y axis.
feature_z : str
    The feature on the z axis.
feature_color : str, default None
    The feature that colours or groups the points; None draws one group.
dataset : str, default "main"
    The data split to use, one of {"main", "train", "test"}.
sample_method : str, default "random"
    The sampling method; "random" is the only one.
sample_size : int, default 1000
    Number of random samples for speeding up the visualization. None uses every row.
random_state : int, default 0
    The random seed of the row sample.

Returns
-------
ValidationResult
    3D visualization result.)DOC");
    C.finish();
}
