// ODPCA of a data set: the class and the signature of its run; the computation comes with its own module.
#include <kit/kit.hpp>

namespace py = pybind11;

KIT_MODULE(pca, m) {
    kit::Class C("ODPCA", kit::bases(), "Outlier detection on principal components.");
    C.def("__init__", "(self, dataset)", [](py::handle self, py::handle dataset) { kit::set_attr(self, "dataset", dataset); });
    py::object run = kit::function("run", "(self, dataset: str = 'main', threshold: float = 0.99, cumulative_variance_threshold: float = 0.9, method: str = 'mahalanobis', sparse_pca=False, alpha: float = 1.0, random_state: int = 0)", [](kit::Args a) -> py::object {
        kit::raise(PyExc_NotImplementedError, "ODPCA.run is not available in this version of veltora");
    }, R"DOC(Detect outliers on the principal components of the data.

Parameters
----------
dataset : str, default "main"
    The data split: "main", "train" or "test".
threshold : float, default 0.99
    Quantile of the outlier score above which a row is an outlier.
cumulative_variance_threshold : float, default 0.9
    Share of the variance the kept components explain.
method : str, default "mahalanobis"
    Score: "mahalanobis" distance in the component space or "reconstruction" error.
sparse_pca : bool, default False
    Whether sparse PCA is used.
alpha : float, default 1.0
    Sparsity of sparse PCA.
random_state : int, default 0
    Seed of the decomposition.

Returns
-------
ValidationResult
    The scores and outlier flags as tables, the scoring function as func and the score histogram as
    the options.)DOC", "ODPCA.run");
    C.attr("run", run);
    C.finish();
}
