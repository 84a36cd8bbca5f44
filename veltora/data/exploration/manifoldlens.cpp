// Manifoldlens: chosen features encoded, standardised and embedded by UMAP; the coordinates as a table, and a
// 3-D scatter of them. umap-learn is imported by the embedding itself, so the module loads without it.
#include <kit/quietwarnings.hpp>

#include "encoding.hpp"
#include "scatter.hpp"

namespace py = pybind11;

// A run encodes the chosen features, fits UMAP on the encoded matrix, keeps the rows it used on
// the object and returns the coordinates as a table without a chart. The scatter method takes such
// coordinates back as an argument and finds its colours in the kept rows. A coloured scatter
// therefore needs an earlier run, and its coordinates must come from the latest one, since each
// completed run replaces the kept rows.
KIT_MODULE(manifoldlens, m) {
    explore::bind_names(m);
    kit::Class C("Manifoldlens", kit::bases(), "A UMAP embedding of features of a data set.");
    explore::def_init(C, "data_manifoldlens");
    C.def("run",
          "(self, features: Union[Tuple, List] = None, n_neighbors: int = 15, n_components: int = 3, metric: str = 'euclidean', "
          "dataset: str = 'main', sample_size: int = None, categorical_encoding: str = 'ordinal', random_state: int = 0)",
          [](py::handle self, py::handle features, py::handle n_neighbors, py::handle n_components, py::handle metric,
             py::handle dataset, py::handle sample_size, py::handle categorical_encoding, py::handle random_state) {
        py::dict inputs = vtest::inputs({{"features", features}, {"n_neighbors", n_neighbors}, {"n_components", n_components},
                                         {"metric", metric}, {"dataset", dataset}, {"sample_size", sample_size},
                                         {"categorical_encoding", categorical_encoding}, {"random_state", random_state}});
        // Whatever prepare refuses is reported before umap-learn is imported.
        explore::Prepared prep = explore::prepare(kit::attr(self, "dataset"), features, dataset, sample_size,
                                                  random_state, categorical_encoding);

        // umap-learn warns on every fit that its default layout will change, and on import that TensorFlow
        // (for a model this class never uses) is missing: neither concerns the caller, so both are ignored here.
        py::object coords;
        {
            // The inner block limits the life of quiet to the import and the fit, which is why
            // coords is declared outside it.
            kit::QuietWarnings quiet({"compatibility_layout", "Tensorflow not installed"});
            // random_state is not passed on: it governs the row sample only. UMAP drops to a
            // single thread when it is given a seed, whereas n_jobs = -1 lets it use all cores.
            py::object reducer = kit::import_attr("umap", "UMAP")(
                py::arg("n_components") = n_components, py::arg("n_neighbors") = n_neighbors, py::arg("metric") = metric,
                py::arg("n_jobs") = -1);
            // One coordinate row comes back per matrix row, in the same order; matching colours to
            // points later relies on this.
            coords = reducer.attr("fit_transform")(prep.enc.matrix);
        }
        // Set only after the embedding has succeeded, so a run that fails in the fit leaves the
        // rows of the previous run in place.
        kit::set_attr(self, "original_data", prep.working);
        // The labels are counted from the width of the returned array, so three dimensions give
        // D1, D2 and D3.
        py::object table = kit::pd().attr("DataFrame")(
            coords, py::arg("columns") = explore::component_labels("D", coords.attr("shape")[py::int_(1)].cast<long>()),
            py::arg("copy") = false);
        return explore::result(self, inputs, table, py::handle());
    }, R"DOC(Embed features in a few dimensions with UMAP.

Categorical features are encoded (ordinal codes, or one-hot indicators without each feature's first
category; a missing value is a category of its own), numerical features standardised, and the encoded
columns, categorical first, embedded. The embedding takes no seed: two runs may give different coordinates.

Parameters
----------
features : tuple or list of str, default None
    The features to embed; None takes every feature of the data set.
n_neighbors : int, default 15
    The size of the local neighbourhood UMAP uses.
n_components : int, default 3
    The number of embedding dimensions.
metric : str, default "euclidean"
    The distance UMAP measures in the encoded space.
dataset : str, default "main"
    The data split to use, one of {"main", "train", "test"}.
sample_size : int, default None
    Number of random samples for speeding up the visualization. None uses every row.
categorical_encoding : str, default "ordinal"
    The encoding of categorical features, one of {"ordinal", "onehot"}.
random_state : int, default 0
    The random seed of the row sample.

Returns
-------
ValidationResult
    The embedding coordinates of every row used as the table (D1, D2, ...).)DOC");

    // The axes use the prefix C while the table uses D: at the default index 0, column D1 is drawn
    // on an axis named C1.
    explore::def_component_scatter(C, "visualize_umap_scatter", "C", "Component Scatter Plot", "UMAP embedding");
    C.finish();
}
