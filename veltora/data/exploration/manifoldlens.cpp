// Manifoldlens of a data set: the class and the signature of its run; the computation comes with its own module.
#include <kit/kit.hpp>

namespace py = pybind11;

KIT_MODULE(manifoldlens, m) {
    kit::Class C("Manifoldlens", kit::bases(), "UMAP embedding exploration of a data set.");
    C.def("__init__", "(self, dataset)", [](py::handle self, py::handle dataset) { kit::set_attr(self, "dataset", dataset); });
    py::object run = kit::function("run", "(self, features=None, n_neighbors: int = 15, n_components: int = 3, metric: str = 'euclidean', dataset: str = 'main', sample_size: int = None, categorical_encoding: str = 'ordinal', random_state: int = 0)", [](kit::Args a) -> py::object {
        kit::raise(PyExc_NotImplementedError, "Manifoldlens.run is not available in this version of veltora");
    }, R"DOC(Explore the data in a low-dimensional UMAP embedding.

Parameters
----------
features : tuple or list of str, default None
    The features entering the embedding; None takes every feature.
n_neighbors : int, default 15
    Size of the local neighbourhood UMAP uses.
n_components : int, default 3
    Dimension of the embedding (2 or 3).
metric : str, default "euclidean"
    Distance metric of the input space.
dataset : str, default "main"
    The data split: "main", "train" or "test".
sample_size : int, default None
    Number of rows drawn at random first; None uses every row.
categorical_encoding : str, default "ordinal"
    How categorical features become numbers: "ordinal" or "onehot".
random_state : int, default 0
    Seed of the row sample and of UMAP.

Returns
-------
ValidationResult
    The embedded points as the table and their scatter chart as the options.)DOC", "Manifoldlens.run");
    C.attr("run", run);
    C.finish();
}
