// Kinprobe of a data set: the class and the signature of its run; the computation comes with its own module.
#include <kit/kit.hpp>

namespace py = pybind11;

KIT_MODULE(kinprobe, m) {
    kit::Class C("Kinprobe", kit::bases(), "Correlation exploration of a data set.");
    C.def("__init__", "(self, dataset)", [](py::handle self, py::handle dataset) { kit::set_attr(self, "dataset", dataset); });
    py::object run = kit::function("run", "(self, features=None, dataset: str = 'main', sample_size: int = None, random_state: int = 0)", [](kit::Args a) -> py::object {
        kit::raise(PyExc_NotImplementedError, "Kinprobe.run is not available in this version of veltora");
    }, R"DOC(Explore the correlation between features.

Parameters
----------
features : tuple or list of str, default None
    The features whose pairwise correlations are computed; None takes every feature.
dataset : str, default "main"
    The data split: "main", "train" or "test".
sample_size : int, default None
    Number of rows drawn at random first; None uses every row.
random_state : int, default 0
    Seed of the row sample.

Returns
-------
ValidationResult
    The correlation matrix as the table and its heat map as the options.)DOC", "Kinprobe.run");
    C.attr("run", run);
    C.finish();
}
