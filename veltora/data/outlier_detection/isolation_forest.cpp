// ODIsolationForest: outliers by an isolation forest on the standardised rows.
#include "frame.hpp"

namespace py = pybind11;

KIT_MODULE(isolation_forest, m) {
    // The frame globals must be bound before run is called, since run_frame looks up np,
    // preprocess_data and ValidationResult by name.
    outlier::import_frame(m);
    kit::Class C("ODIsolationForest", kit::bases(), "Outlier detection by an isolation forest.");
    C.def("__init__", "(self, dataset)", [](py::handle self, py::handle dataset) {
        kit::set_attr(self, "dataset", dataset);
        kit::set_attr(self, "key", py::str("data_outlier_isolationforest"));
    });
    C.staticmethod("_wrapper_func", "(transform, model)", [](py::object transform, py::object model) {
        return kit::function(
            "decision_function", "(data)",
            [transform, model](py::handle data) {
                // scikit-learn's decision_function is lower for more abnormal rows, while
                // run_frame flags scores above the cut, so the sign is flipped: -0.2 becomes 0.2.
                // PyNumber_Negative returns a new reference, which reinterpret_steal takes over
                // without another increment.
                py::object decision = kit::attr(model, "decision_function");
                return py::reinterpret_steal<py::object>(PyNumber_Negative(decision(transform(data)).ptr()));
            },
            "Outlier scores of raw rows: the negated decision function of the forest (larger is more outlying).",
            "ODIsolationForest._wrapper_func.<locals>.decision_function");
    });
    C.def("run", "(self, dataset: str = 'main', threshold: float = 0.99, n_estimators: int = 100)",
          [](py::handle self, py::handle dataset, py::handle threshold, py::handle n_estimators) {
              py::dict inputs;
              inputs["dataset"] = dataset;
              inputs["n_estimators"] = n_estimators;
              inputs["threshold"] = threshold;
              // The forest is fitted on the preprocessed rows, and transform is passed on so that
              // the scoring function can take raw rows, as run_frame does when it calls it on X.
              auto fit = [&](py::handle, py::handle scaled, py::handle transform) {
                  py::object model = kit::import_attr("sklearn.ensemble", "IsolationForest")(py::arg("n_estimators") = n_estimators);
                  model.attr("fit")(scaled);
                  return kit::attr(self, "_wrapper_func")(transform, model);
              };
              // No detector name is given, so run_frame skips refuse_gaps and numerical gaps are
              // not refused at that step. The cut is strict: for 1000 distinct scores and a
              // threshold of 0.99 the quantile lies between the 990th and 991st smallest, so ten
              // rows are outliers.
              return outlier::run_frame(self, dataset, kit::float_arg(threshold, "threshold"), inputs, fit);
          },
          R"DOC(Outlier detection based on Isolation Forest.

Parameters
----------
dataset : str, default="main"
    The data set to be tested. Its values can be "main", "train" and "test".
threshold : float, default=0.99
    The threshold of outlier and non-outlier. Its values should be within 0 and 1, which represents the quantile of outlier scores.
n_estimators : int, default=100
    The number of base estimators in the ensemble.

Returns
-------
ValidationResult
    The outliers table and a callable function that receives raw data and outputs the outlier scores.)DOC");
    C.finish();
}
