// Cubeprobe of a data set: the class and the signature of its run; the computation comes with its own module.
#include <kit/kit.hpp>

namespace py = pybind11;

KIT_MODULE(cubeprobe, m) {
    kit::Class C("Cubeprobe", kit::bases(), "Exploration of three features of a data set.");
    C.def("__init__", "(self, dataset)", [](py::handle self, py::handle dataset) { kit::set_attr(self, "dataset", dataset); });
    py::object run = kit::function("run", "(self, feature_x: str, feature_y: str, feature_z: str, feature_color: str = None, dataset: str = 'main', sample_method: str = 'random', sample_size: Optional[int] = 1000, random_state: int = 0)", [](kit::Args a) -> py::object {
        kit::raise(PyExc_NotImplementedError, "Cubeprobe.run is not available in this version of veltora");
    }, R"DOC(Explore three features together in a 3-D scatter chart.

Parameters
----------
feature_x : str
    Feature on the x axis.
feature_y : str
    Feature on the y axis.
feature_z : str
    Feature on the z axis.
feature_color : str, default None
    Feature that colours the points; None draws one colour.
dataset : str, default "main"
    The data split: "main", "train" or "test".
sample_method : str, default "random"
    How rows are sampled: "random" or "stratified" (by the colour feature).
sample_size : int, default 1000
    Number of rows drawn; None uses every row.
random_state : int, default 0
    Seed of the row sample.

Returns
-------
ValidationResult
    The sampled points as the table and the 3-D chart as the options.)DOC", "Cubeprobe.run");
    C.attr("run", run);
    C.finish();
}
