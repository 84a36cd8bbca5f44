// terrainview: a table of surface points as one 3-D surface series.
#include "plotgroups.hpp"

namespace py = pybind11;
using namespace plots;

namespace {

const char *kDoc = R"(Draw 3D surface plot

Parameters
----------
data : np.ndarray or list
    Surface matrix: one row per point, columns x, y and (for the height) z.
silent : bool, default=False
    Whether to silent the display of charts, by default False

Returns
-------
Figure3D
    The 3-D figure object.
)";

// Checks silent first, then brings data into row form and hands the rows on unchanged as nested
// lists in a single series.
py::object terrainview(py::handle data, py::handle silent) {
    // The result is dropped: the call stands here for its check, ahead of any work on the data.
    one_option("terrainview", silent, "silent");
    py::object rows = normalise("terrainview", {{"data", data, false, 2}})[0];
    // What has no tolist is refused here, with its Python type in the message, before rows_tolist
    // has to convert it.
    if (!kit::has_attr(rows, "tolist"))
        throw py::type_error("terrainview: the surface matrix must be an array or a list of rows, got " +
                             std::string(Py_TYPE(rows.ptr())->tp_name));
    py::object series = kit::g("Terrainstrand")(py::arg("name_") = "surface", py::arg("data") = rows_tolist(rows),
                                                py::arg("silent") = silent);
    return one_series_figure(series, "Figure3D");
}

}  // namespace

KIT_MODULE(terrainview, m) {
    bind(m, {"Figure3D", "Terrainstrand", "check_input"});
    kit::def("terrainview", "(data, silent: bool = False)", &terrainview, kDoc);
}
