// ODIsolationForest of a data set: the class and the signature of its run; the computation comes with its own module.
#include <kit/kit.hpp>

namespace py = pybind11;

KIT_MODULE(isolation_forest, m) {
    kit::Class C("ODIsolationForest", kit::bases(), "Outlier detection by an isolation forest.");
    C.def("__init__", "(self, dataset)", [](py::handle self, py::handle dataset) { kit::set_attr(self, "dataset", dataset); });
    py::object run = kit::function("run", "(self, dataset: str = 'main', threshold: float = 0.99, n_estimators: int = 100)", [](kit::Args a) -> py::object {
        kit::raise(PyExc_NotImplementedError, "ODIsolationForest.run is not available in this version of veltora");
    }, R"DOC(Detect outliers with an isolation forest.

Parameters
----------
dataset : str, default "main"
    The data split: "main", "train" or "test".
threshold : float, default 0.99
    Quantile of the outlier score above which a row is an outlier.
n_estimators : int, default 100
    Number of trees.

Returns
-------
ValidationResult
    The scores and outlier flags as tables, the scoring function as func and the score histogram as
    the options.)DOC", "ODIsolationForest.run");
    C.attr("run", run);
    C.finish();
}
