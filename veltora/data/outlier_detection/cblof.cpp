// ODCBLOF of a data set: the class and the signature of its run; the computation comes with its own module.
#include <kit/kit.hpp>

namespace py = pybind11;

KIT_MODULE(cblof, m) {
    kit::Class C("ODCBLOF", kit::bases(), "Outlier detection by the cluster-based local outlier factor.");
    C.def("__init__", "(self, dataset)", [](py::handle self, py::handle dataset) { kit::set_attr(self, "dataset", dataset); });
    py::object run = kit::function("run", "(self, dataset: str = 'main', threshold: float = 0.99, method: str = 'kmeans', n_clusters: int = 10, cluster_threshold: float = 0.1, use_weights=False, random_state: int = 0)", [](kit::Args a) -> py::object {
        kit::raise(PyExc_NotImplementedError, "ODCBLOF.run is not available in this version of veltora");
    }, R"DOC(Detect outliers by the cluster-based local outlier factor (CBLOF).

Parameters
----------
dataset : str, default "main"
    The data split: "main", "train" or "test".
threshold : float, default 0.99
    Quantile of the outlier score above which a row is an outlier.
method : str, default "kmeans"
    Clustering method: "kmeans" or "gmm".
n_clusters : int, default 10
    Number of clusters.
cluster_threshold : float, default 0.1
    Share of rows below which a cluster counts as small.
use_weights : bool, default False
    Whether distances are weighted by cluster size.
random_state : int, default 0
    Seed of the clustering.

Returns
-------
ValidationResult
    The scores and outlier flags as tables, the scoring function as func and the score histogram as
    the options.)DOC", "ODCBLOF.run");
    C.attr("run", run);
    C.finish();
}
