// The data set's exploration helper: each operation builds the matching exploration class with the data set
// and returns its run. The data summary and the two-feature view are defined here too.
#include <kit/kit.hpp>

#include <limits>
#include <string>

namespace py = pybind11;

namespace {

using kit::eq;
using kit::contains;

py::object build_and_run(py::handle self, const char *cls, py::tuple args, py::dict kwargs) {
    py::object obj = kit::g(cls)(kit::attr(self, "dataset"));
    return kit::attr(obj, "run")(*args, **kwargs);
}


}  // namespace

KIT_MODULE(base, m) {
    m.attr("ValidationResult") = kit::import_attr("veltora.utils.results", "ValidationResult");
    for (const char *n : {"NUMERICAL", "CATEGORICAL", "CLASSIFICATION", "REGRESSION"}) m.attr(n) = kit::import_attr("veltora.utils.constants", n);
    m.attr("Spanprobe") = kit::import_attr("veltora.data.exploration.spanprobe", "Spanprobe");
    m.attr("Cubeprobe") = kit::import_attr("veltora.data.exploration.cubeprobe", "Cubeprobe");
    m.attr("Kinprobe") = kit::import_attr("veltora.data.exploration.kinprobe", "Kinprobe");
    m.attr("Axisprobe") = kit::import_attr("veltora.data.exploration.axisprobe", "Axisprobe");
    m.attr("Manifoldlens") = kit::import_attr("veltora.data.exploration.manifoldlens", "Manifoldlens");

    // ---- DataSummary -------------------------------------------------------------------------------------
    kit::Class S("DataSummary", kit::bases(), "Summary statistics of every column of a data set.");
    S.def("__init__", "(self, dataset)", [](py::handle self, py::handle dataset) { kit::set_attr(self, "dataset", dataset); });
    S.def("run", "(self, dataset: str = 'main')", [](py::handle self, py::handle dataset) {
        py::object ds = kit::attr(self, "dataset");
        py::object pd = kit::import("pandas");
        py::object values = kit::attr(ds, "get_data")(py::arg("dataset") = dataset);
        py::list names = kit::attr(ds, "all_feature_names");
        py::list types = kit::attr(ds, "all_feature_types");
        py::object frame = pd.attr("DataFrame")(values, py::arg("columns") = names);
        py::object target = kit::attr(ds, "target_feature_name");
        py::object weight = kit::attr(ds, "sample_weight_name");
        py::list active = kit::attr(ds, "feature_names");
        py::object numerical = kit::g("NUMERICAL");
        py::list rows;
        py::dict value;
        const double nan = std::numeric_limits<double>::quiet_NaN();
        for (size_t j = 0; j < py::len(names); ++j) {
            py::object name = names[j];
            py::object col = frame[name];
            std::string role = eq(name, target) ? "target" : (eq(name, weight) ? "sample_weight" : (contains(active, name) ? "feature" : "inactive"));
            const long missing = col.attr("isna")().attr("sum")().cast<long>();
            const long unique = col.attr("nunique")().cast<long>();
            py::dict entry;
            entry["type"] = types[j];
            entry["role"] = py::str(role);
            entry["missing"] = py::int_(missing);
            entry["unique"] = py::int_(unique);
            double mean = nan, std = nan, min = nan, median = nan, max = nan;
            if (eq(types[j], numerical)) {
                py::object num = pd.attr("to_numeric")(col, py::arg("errors") = "coerce");
                mean = num.attr("mean")().cast<double>();
                std = num.attr("std")().cast<double>();
                min = num.attr("min")().cast<double>();
                median = num.attr("median")().cast<double>();
                max = num.attr("max")().cast<double>();
            }
            for (auto kv : {std::make_pair("mean", mean), std::make_pair("std", std), std::make_pair("min", min),
                            std::make_pair("median", median), std::make_pair("max", max)})
                entry[kv.first] = py::float_(kv.second);
            value[name] = entry;
            rows.append(py::make_tuple(name, types[j], py::str(role), missing, unique, mean, std, min, median, max));
        }
        py::list columns;
        for (const char *c : {"Feature", "Type", "Role", "Missing", "Unique", "Mean", "Std", "Min", "Median", "Max"})
            columns.append(py::str(c));
        py::object table = pd.attr("DataFrame")(rows, py::arg("columns") = columns);
        py::dict inputs;
        inputs["dataset"] = dataset;
        return kit::g("ValidationResult")(
            "data_summary", py::arg("data") = kit::attr(ds, "name"), py::arg("inputs") = inputs, py::arg("value") = value,
            py::arg("table") = table);
    }, R"DOC(Summarise every column of a data split.

Parameters
----------
dataset : str, default "main"
    The data split: "main", "train" or "test".

Returns
-------
ValidationResult
    One table row per column: its type, its role (feature, target, sample_weight or inactive), the
    number of missing and of distinct values, and for numerical columns the mean, standard deviation,
    minimum, median and maximum. The value holds the same figures by column name.)DOC");
    S.finish();

    // ---- EDA2D -------------------------------------------------------------------------------------------
    kit::Class E("EDA2D", kit::bases(), "Exploration of two features of a data set.");
    E.def("__init__", "(self, dataset)", [](py::handle self, py::handle dataset) { kit::set_attr(self, "dataset", dataset); });
    E.def("run",
          "(self, feature_x: str, feature_y: str, feature_color: str = None, dataset: str = 'main', sample_size: int = None, "
          "smoother_order: int = None, random_state: int = 0)",
          [](kit::Args) -> py::object {
              kit::raise(PyExc_NotImplementedError, "EDA2D.run is not available in this version of veltora");
          },
          R"DOC(Explore two features together in a scatter chart.

Parameters
----------
feature_x : str
    Feature on the x axis.
feature_y : str
    Feature on the y axis.
feature_color : str, default None
    Feature that colours the points; None draws one colour.
dataset : str, default "main"
    The data split: "main", "train" or "test".
sample_size : int, default None
    Number of rows drawn at random first; None uses every row.
smoother_order : int, default None
    Order of the polynomial smoother drawn through the points; None draws none.
random_state : int, default 0
    Seed of the row sample.

Returns
-------
ValidationResult
    The sampled points as the table and the scatter chart as the options.)DOC");
    E.finish();

    // ---- DataExplorer ------------------------------------------------------------------------------------
    kit::Class D("DataExplorer", kit::bases(), "Exploration helper of a data set: builds each exploration with the data set and runs it.");
    D.def("__init__", "(self, dataset)", [](py::handle self, py::handle dataset) { kit::set_attr(self, "dataset", dataset); });
    D.def("summary", "(self, *args, **kwargs)", [](py::handle self, py::tuple a, py::dict k) { return build_and_run(self, "DataSummary", a, k); },
          "Run ``DataSummary(dataset).run(...)``.");
    D.def("spanprobe", "(self, *args, **kwargs)", [](py::handle self, py::tuple a, py::dict k) { return build_and_run(self, "Spanprobe", a, k); },
          "Run ``Spanprobe(dataset).run(...)``.");
    D.def("eda_2d", "(self, *args, **kwargs)", [](py::handle self, py::tuple a, py::dict k) { return build_and_run(self, "EDA2D", a, k); },
          "Run ``EDA2D(dataset).run(...)``.");
    D.def("cubeprobe", "(self, *args, **kwargs)", [](py::handle self, py::tuple a, py::dict k) { return build_and_run(self, "Cubeprobe", a, k); },
          "Run ``Cubeprobe(dataset).run(...)``.");
    D.def("kinprobe", "(self, *args, **kwargs)", [](py::handle self, py::tuple a, py::dict k) { return build_and_run(self, "Kinprobe", a, k); },
          "Run ``Kinprobe(dataset).run(...)``.");
    D.def("axisprobe", "(self, *args, **kwargs)", [](py::handle self, py::tuple a, py::dict k) { return build_and_run(self, "Axisprobe", a, k); },
          "Run ``Axisprobe(dataset).run(...)``.");
    D.def("manifoldlens", "(self, *args, **kwargs)",
          [](py::handle self, py::tuple a, py::dict k) { return build_and_run(self, "Manifoldlens", a, k); },
          "Run ``Manifoldlens(dataset).run(...)``.");
    D.finish();
}
