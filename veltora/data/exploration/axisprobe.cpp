// Axisprobe of a data set: the class and the signature of its run; the computation comes with its own module.
#include <kit/kit.hpp>

namespace py = pybind11;

KIT_MODULE(axisprobe, m) {
    kit::Class C("Axisprobe", kit::bases(), "Principal-component exploration of a data set.");
    C.def("__init__", "(self, dataset)", [](py::handle self, py::handle dataset) { kit::set_attr(self, "dataset", dataset); });
    py::object run = kit::function("run", "(self, features=None, n_components: int = None, dataset: str = 'main', sample_size: int = None, categorical_encoding: str = 'ordinal', random_state: int = 0)", [](kit::Args a) -> py::object {
        kit::raise(PyExc_NotImplementedError, "Axisprobe.run is not available in this version of veltora");
    }, R"DOC(Explore the data along its principal components.

Parameters
----------
features : tuple or list of str, default None
    The features entering the analysis; None takes every feature.
n_components : int, default None
    Number of principal components kept; None keeps all.
dataset : str, default "main"
    The data split: "main", "train" or "test".
sample_size : int, default None
    Number of rows drawn at random first; None uses every row.
categorical_encoding : str, default "ordinal"
    How categorical features become numbers: "ordinal" or "onehot".
random_state : int, default 0
    Seed of the row sample.

Returns
-------
ValidationResult
    The explained variance and loadings as tables and their charts as the options.)DOC", "Axisprobe.run");
    C.attr("run", run);
    C.finish();
}
