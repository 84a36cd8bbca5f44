// Axisprobe: chosen features encoded, standardised and projected on their principal components; the scores as
// a table, the loadings beside a scree chart as one composite chart, and a 3-D scatter of the scores.
#include "encoding.hpp"
#include "scatter.hpp"

#include <initializer_list>

namespace py = pybind11;

// A run has the chosen features prepared as one numeric matrix, fits a principal component
// analysis to it and turns the scores into a table. The fit's loadings and variance ratios then go
// to a static method that draws them as one composite chart, and table and chart are returned
// together. The "PC" labels are built the same way for the table and the chart, so a component
// carries one name in both.
KIT_MODULE(axisprobe, m) {
    explore::bind_names(m);
    m.attr("pd") = kit::pd();
    kit::Class C("Axisprobe", kit::bases(), "The principal components of features of a data set.");
    explore::def_init(C, "data_axisprobe");
    C.def("run",
          "(self, features: Union[Tuple, List] = None, n_components: int = None, dataset: str = 'main', sample_size: int = None, "
          "categorical_encoding: str = 'ordinal', random_state: int = 0)",
          [](py::handle self, py::handle features, py::handle n_components, py::handle dataset, py::handle sample_size,
             py::handle categorical_encoding, py::handle random_state) {
        // Recorded as the caller passed them: n_components stays None or at its requested value
        // here, even when the fit below uses a smaller number.
        py::dict inputs = vtest::inputs({{"features", features}, {"n_components", n_components}, {"dataset", dataset},
                                         {"sample_size", sample_size}, {"categorical_encoding", categorical_encoding},
                                         {"random_state", random_state}});
        explore::Prepared prep = explore::prepare(kit::attr(self, "dataset"), features, dataset, sample_size,
                                                  random_state, categorical_encoding);
        // Only a reference into prep, so prep has to stay alive for as long as the matrix and the
        // names are in use.
        const explore::Encoded &enc = prep.enc;

        // k: the smaller of the encoded column count and the requested count (the rows used when none is asked).
        py::tuple shape = enc.matrix.attr("shape");
        py::object k = shape[1];
        py::object wanted = n_components.is_none() ? py::object(shape[0]) : py::reinterpret_borrow<py::object>(n_components);
        // With 500 rows and 8 encoded columns, no request compares 8 with 500 and keeps 8; a
        // request for 3 gives 3, and one for 12 is brought down to 8.
        if (!(k < wanted)) k = wanted;
        // The seed matters only when scikit-learn picks a randomised solver; passing it keeps
        // repeated runs equal in that case too.
        py::object pca = kit::import_attr("sklearn.decomposition", "PCA")(py::arg("n_components") = k,
                                                                          py::arg("random_state") = random_state);
        py::object scores = pca.attr("fit_transform")(enc.matrix);
        // Set after the fit, so a fit that raises leaves the attribute as it was. Each later
        // successful run replaces it.
        kit::set_attr(self, "original_data", prep.working);
        // The labels are counted from the scores' second dimension, so they match the columns
        // actually produced. The scores array is handed over without asking for a copy, as nothing
        // else here uses it.
        py::object table = kit::pd().attr("DataFrame")(
            scores, py::arg("columns") = explore::component_labels("PC", scores.attr("shape")[py::int_(1)].cast<long>()), py::arg("copy") = false);
        // Looked up on the instance rather than called directly, so a subclass that replaces the
        // method changes the chart of run as well. The names must be in the order of the matrix
        // columns, because the loadings refer to them by position.
        py::object options = kit::attr(self, "_visualize_pca_loadings")(
            py::arg("components") = kit::attr(pca, "components_"), py::arg("feature_names") = enc.names,
            py::arg("n_components") = kit::attr(pca, "n_components"),
            py::arg("explained_variance") = kit::attr(pca, "explained_variance_ratio_"));
        return explore::result(self, inputs, table, options);
    }, R"DOC(Draw the principal components of features.

Categorical features are encoded (ordinal codes, or one-hot indicators without each feature's first
category; a missing value is a category of its own), numerical features standardised, and the encoded
columns, categorical first, projected on their principal components.

Parameters
----------
features : tuple or list of str, default None
    The features to project; None takes every feature of the data set.
n_components : int, default None
    The number of principal components, at most the number of encoded columns; None takes the smaller of
    the number of encoded columns and the number of rows used.
dataset : str, default "main"
    The data split to use, one of {"main", "train", "test"}.
sample_size : int, default None
    Number of random samples for speeding up the visualization. None uses every row.
categorical_encoding : str, default "ordinal"
    The encoding of categorical features, one of {"ordinal", "onehot"}.
random_state : int, default 0
    The random seed of the row sample and of the decomposition.

Returns
-------
ValidationResult
    The component scores of every row used as the table (PC1, PC2, ...), and the loadings heat map beside
    the explained-variance bars as the chart.)DOC");

    // Works from its arguments alone, without an instance or the data set, so it can also draw a
    // fit made elsewhere. n_components has to equal the number of rows in components and the
    // length of explained_variance, since it alone sets the number of labels.
    C.staticmethod("_visualize_pca_loadings", "(components, feature_names, n_components, explained_variance)",
                   [](py::handle components, py::handle feature_names, py::handle n_components, py::handle explained_variance) {
        py::object np = kit::np();
        // One list serves as the heat map's row names and the bars' x values, which keeps the two
        // halves of the chart in the same component order.
        py::list labels = explore::component_labels("PC", static_cast<long>(kit::int_arg(n_components, "n_components")));
        py::object heat = explore::plot("heatmap")(components, py::arg("col_names") = feature_names, py::arg("row_names") = labels);
        heat.attr("set_title")("PCA Loadings");
        heat.attr("set_tooltip")(py::arg("precision") = 4);
        // The ratios are fractions of the total variance, and the axis is in percent: 0.42 is
        // drawn as 42. Going through asarray lets a plain list be scaled too, where multiplying
        // the list itself would repeat it.
        py::object scree = explore::plot("columnview")(
            py::arg("x") = labels, py::arg("y") = np.attr("multiply")(np.attr("asarray")(explained_variance), 100));
        scree.attr("set_xaxis")(py::arg("axis_name") = "Components");
        scree.attr("set_yaxis")(py::arg("axis_name") = "Explained Variance (%)");
        scree.attr("set_tooltip")(py::arg("precision") = 4);
        // On a 10 x 10 grid: the scree bars in columns 7-10, the heat map in columns 0-6, both over rows 1-10.
        auto ints = [](std::initializer_list<int> v) {
            py::list l;
            for (int i : v) l.append(i);
            return l;
        };
        // A position is a pair of ranges, rows first and columns second, each given by its first
        // and last grid line.
        auto cell = [&](std::initializer_list<int> rows, std::initializer_list<int> cols) {
            py::list c;
            c.append(ints(rows));
            c.append(ints(cols));
            return c;
        };
        // Two parallel lists: the first position belongs to the first figure. A change of order in
        // one has to be made in the other, or the bars and the heat map would trade places.
        py::list figures, where;
        figures.append(scree);
        figures.append(heat);
        where.append(cell({1, 10}, {7, 10}));
        where.append(cell({1, 10}, {0, 6}));
        py::list grid = ints({10, 10});
        py::object sub = explore::plot("SubPlots")(figures, py::arg("subplots_grid") = grid, py::arg("subplots_position") = where);
        sub.attr("set_title")("PCA Loadings");
        py::list tools;
        tools.append("saveAsImage");
        sub.attr("set_toolbox")(py::arg("tool_list") = tools);
        sub.attr("set_huescale")(py::arg("calculable") = true);
        // What goes back is the rendered options and not the chart object, so titles and tools
        // have to be set before this point.
        return sub.attr("render")();
    }, R"DOC(The composite chart of a principal-component fit: the explained variance of each component as bars
(in percent) beside the loadings heat map (one row per component, one column per encoded column).

Parameters
----------
components : 2-D array
    One row per component, one column per encoded column.
feature_names : list of str
    The names of the encoded columns.
n_components : int
    The number of components.
explained_variance : 1-D array
    The fraction of the total variance of each component.

Returns
-------
dict
    The rendered chart option dictionary.)DOC");

    // Given the same "PC" prefix that run uses for its table columns, so the prefix should be
    // changed in both places together.
    explore::def_component_scatter(C, "visualize_pca_scatter", "PC", "PC Scatter Plot", "principal-component scores");
    C.finish();
}
