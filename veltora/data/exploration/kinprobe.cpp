// Kinprobe: the pairwise association of chosen features (calculate_corr) as a table and a heat map.
#include "frame.hpp"

namespace py = pybind11;

// The class built here turns a request into one square table in steps: the argument becomes a list
// of names, the split is read, rows are drawn, and calculate_corr measures the pairs. The same
// table is then drawn as the heat map and handed back in the result. A run stores nothing on the
// object, so runs do not depend on each other. calculate_corr is fetched from the module at call
// time, so a replacement set there takes effect.
KIT_MODULE(kinprobe, m) {
    explore::bind_names(m);
    m.attr("calculate_corr") = kit::import_attr("veltora.data.utils.correlation", "calculate_corr");
    kit::Class C("Kinprobe", kit::bases(), "The pairwise correlation of features of a data set.");
    explore::def_init(C, "data_kinprobe");
    C.def("run", "(self, features: Union[Tuple, List] = None, dataset: str = 'main', sample_size: int = None, random_state: int = 0)",
          [](py::handle self, py::handle features, py::handle dataset, py::handle sample_size, py::handle random_state) {
        py::dict inputs = vtest::inputs({{"features", features}, {"dataset", dataset}, {"sample_size", sample_size},
                                         {"random_state", random_state}});
        py::object ds = kit::attr(self, "dataset");
        // An iterator can be consumed only once, so the list made here serves the calculation and
        // both axes.
        py::list names = explore::feature_list(ds, features);  // names are checked by calculate_corr
        // None also ends here when the data set has no columns.
        if (py::len(names) == 0) throw py::value_error("features is empty: there is no pair to correlate.");
        py::object data = explore::read(ds, dataset);
        explore::Rows rows = explore::sample_rows(explore::row_count(data), sample_size, random_state);
        // take_rows keeps every column, so the full name and type lists still match the column
        // positions; passing only the chosen columns would break that match.
        py::object table = kit::g("calculate_corr")(
            py::arg("data") = explore::take_rows(data, rows), py::arg("features") = names,
            py::arg("feature_names") = kit::attr(ds, "all_feature_names"), py::arg("feature_types") = kit::attr(ds, "all_feature_types"));
        // The labels come from names and not from the table, so the table's rows and columns must
        // follow the order of names.
        py::object fig = explore::plot("heatmap")(kit::attr(table, "values"), py::arg("row_names") = names, py::arg("col_names") = names);
        fig.attr("set_xaxis")(py::arg("axisLabel_rotate") = 90);
        fig.attr("set_tooltip")(py::arg("precision") = 4);
        fig.attr("set_title")("Correlation Heatmap");
        return explore::result(self, inputs, table, fig.attr("render")());
    }, R"DOC(Visualize the correlations of feature pairs.

Pearson's correlation for two numerical features.
Symmetric Theil's U correlation for two categorical features.
Correlation ratio for numerical and categorical features.

Each pair is measured over the rows where both values are present.

Parameters
----------
features : tuple or list of str, default None
    The features to correlate; None takes every feature of the data set.
dataset : str, default "main"
    The data split to use, one of {"main", "train", "test"}.
sample_size : int, default None
    Number of random samples for speeding up the visualization. None uses every row.
random_state : int, default 0
    The random seed of the row sample.

Returns
-------
ValidationResult
    Heatmap of correlation. The correlation table (features by features) is the table.)DOC");
    C.finish();
}
