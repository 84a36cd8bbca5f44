// The data set's feature-selection helper: by correlation with the target and by the permutation importance
// of a gradient-boosted model. The three documented selection classes run through the same helper.
#include <kit/kit.hpp>

#include <string>
#include <vector>

namespace py = pybind11;

namespace {

using kit::eq;
using kit::np;
using kit::pd;



// The model inputs of a split as float64 (categorical text columns become their category codes) and the
// target as numbers (class codes for a classification).
py::tuple numeric_split(py::handle ds, py::handle dataset) {
    // The order is inputs, target, sample weights. The weights pass through unchanged to the
    // caller.
    py::tuple xyw = kit::attr(ds, "get_X_y_data")(py::arg("dataset") = dataset);
    py::object X = xyw[0], y = xyw[1], w = xyw[2];
    // Both selections score a feature by its relation to the target, so there is nothing to
    // compute without one.
    if (y.is_none()) throw py::value_error("Feature selection needs a target: the data set has none.");
    py::object f64 = np().attr("float64");
    // An array that is already float64 is used as it is; with another type, each column is
    // converted on its own.
    if (!eq(X.attr("dtype"), np().attr("dtype")(f64))) {
        py::list cols;
        const long p = X.attr("shape")[py::int_(1)].cast<long>();
        for (long j = 0; j < p; ++j) {
            py::object c = pd().attr("Series")(X[py::make_tuple(py::slice(py::none(), py::none(), py::none()), j)]);
            // Numbers written as text are parsed, so "3.5" becomes 3.5; what cannot be parsed
            // becomes NaN instead of raising an error.
            py::object num = pd().attr("to_numeric")(c, py::arg("errors") = "coerce");
            // More gaps after parsing than before mean that at least one real value was not a
            // number, so the whole column is coded as categories in sorted order. For "1", "x",
            // None the gaps rise from 1 to 2 and the codes are 0, 1, -1: a gap in a coded column
            // becomes -1, while a gap in a numeric column stays NaN.
            if (num.attr("isna")().attr("sum")().cast<long>() > c.attr("isna")().attr("sum")().cast<long>())
                num = pd().attr("Series")(pd().attr("factorize")(c, py::arg("sort") = true)[py::int_(0)]);
            cols.append(num.attr("to_numpy")(py::arg("dtype") = f64));
        }
        // Columns are stacked in their original order, because the callers look up a feature's
        // name by its column number.
        X = np().attr("column_stack")(cols);
    }
    py::object classification = kit::g("CLASSIFICATION");
    // Sorted labels become codes from 0 upwards, the form XGBClassifier expects: "no" and "yes"
    // become 0 and 1. Other tasks need a target that converts to float, or the conversion raises
    // an error.
    if (eq(kit::attr(ds, "task_type"), classification))
        y = pd().attr("factorize")(y, py::arg("sort") = true)[py::int_(0)];
    else
        y = np().attr("asarray")(y, py::arg("dtype") = f64);
    return py::make_tuple(X, y, w);
}

// Both computing selections build their result here. The key is the name of the helper method, so
// a result obtained through a documented class carries that name too, not the class's.
py::object result(py::handle ds, const char *key, py::dict inputs, py::dict value, py::object table) {
    return kit::g("ValidationResult")(
        key, py::arg("data") = kit::attr(ds, "name"), py::arg("inputs") = inputs, py::arg("value") = value,
        py::arg("table") = table);
}

// A documented selection class: built with a data set, its run goes through that data set's helper.
void doc_class(const char *name, const char *summary, const char *method, const char *sig, std::vector<std::string> params,
               const char *doc) {
    kit::Class C(name, kit::bases(), summary);
    C.def("__init__", "(self, dataset)", [](py::handle self, py::handle dataset) { kit::set_attr(self, "dataset", dataset); });
    // Copied into a string because the registered run outlives this call and the pointer it was
    // given.
    std::string m = method;
    // The arguments arrive by position, with the object itself at 0, so params[i] belongs to a[i +
    // 1]: for three parameters these are a[1], a[2] and a[3]. The list must therefore follow the
    // order of sig, and its names must equal the helper's parameter names, since they are passed
    // on as keywords.
    C.attr("run", kit::function("run", sig, [m, params](kit::Args a) {
               py::dict kw;
               for (size_t i = 0; i < params.size(); ++i) kw[py::str(params[i])] = a[static_cast<Py_ssize_t>(i) + 1];
               // Looked up by name on every run, so a replaced FeatureSelection in the module is
               // picked up. The helper holds only the data set and is discarded after the call.
               py::object helper = kit::g("FeatureSelection")(py::arg("dataset") = a[0].attr("dataset"));
               return helper.attr(m.c_str())(**kw);
           }, doc, std::string(name) + ".run"));
    C.finish();
}

// One text serves the helper method and the documented class, so an edit changes the help of both.
const char *CORR_DOC = R"DOC(Select features by their correlation with the target.

Parameters
----------
dataset : str, default "train"
    The data split: "main", "train" or "test".
threshold : float, default 0.2
    A feature is selected when the absolute Pearson correlation between it and the target (class codes
    for a classification) is at least this value.
random_state : int, default 0
    Kept for a uniform interface; the selection draws nothing at random.

Returns
-------
ValidationResult
    The table lists every feature with its correlation and whether it is selected, strongest first;
    the value holds "selected" (the selected feature names) and "correlation" (by feature).)DOC";

const char *XGBPFI_DOC = R"DOC(Select features by the permutation importance of a gradient-boosted model.

An XGBoost model (a classifier or a regressor, after the task type) is fitted on the split; the
permutation importance of each feature is measured on the same split.

Parameters
----------
dataset : str, default "train"
    The data split: "main", "train" or "test".
n_repeats : int, default 10
    Number of permutations per feature.
threshold : float, default 0.1
    A feature is selected when its share of the total (positive) importance is at least this value.
random_state : int, default 0
    Seed of the model and of the permutations.

Returns
-------
ValidationResult
    The table lists every feature with its mean importance, its standard deviation, its share and
    whether it is selected, most important first; the value holds "selected" and "importance".)DOC";

const char *RCIT_DOC = R"DOC(Select features by randomized conditional independence tests (RCIT).

Not available in this version of veltora: calling it raises NotImplementedError. Use
``feature_select_corr`` or ``feature_select_xgbpfi``.

Parameters
----------
dataset : str, default "train"
    The data split: "main", "train" or "test".
threshold : float, default 1e-6
    Significance level of the independence tests.
n_fourier : int, default 25
    Number of random Fourier features of the conditioning set.
n_fourier2 : int, default 5
    Number of random Fourier features of the tested variables.
n_forwards : int, default 2
    Number of forward-selection passes.
random_state : int, default 0
    Seed of the random features.)DOC";

}  // namespace

// The constants and ValidationResult are placed on the module because the functions above fetch
// them with kit::g at call time. The helper class comes first, then three thin classes that
// delegate to it.
KIT_MODULE(base, m) {
    m.attr("ValidationResult") = kit::import_attr("veltora.utils.results", "ValidationResult");
    for (const char *n : {"NUMERICAL", "CATEGORICAL", "CLASSIFICATION", "REGRESSION"}) m.attr(n) = kit::import_attr("veltora.utils.constants", n);
    kit::Class F("FeatureSelection", kit::bases(), "Feature-selection helper of a data set.");
    F.def("__init__", "(self, dataset)", [](py::handle self, py::handle dataset) { kit::set_attr(self, "dataset", dataset); });

    F.def("feature_select_corr", "(self, dataset: str = 'train', threshold: float = 0.2, random_state: int = 0)",
          [](py::handle self, py::handle dataset, py::handle threshold, py::handle random_state) {
              py::object ds = kit::attr(self, "dataset");
              py::tuple xyw = numeric_split(ds, dataset);
              py::object X = xyw[0], y = xyw[1];
              py::object npm = np();
              // The mean of each column skips its gaps, so one NaN does not spoil the whole
              // feature.
              py::object xc = X - npm.attr("nanmean")(X, py::arg("axis") = 0);
              // After centring, zero stands for the column mean, so a gap adds nothing to the
              // sums: 1, NaN, 3 has the mean 2 and becomes -1, 0, 1. A column with no values at
              // all becomes all zeros.
              xc = npm.attr("nan_to_num")(xc);
              py::object yc = y - npm.attr("mean")(y);
              // One matrix product gives the numerator for all features at once. With the centred
              // column -1, 0, 1 and the target 2, 4, 6, centred to -2, 0, 2, it is 4.
              py::object num = npm.attr("dot")(xc.attr("T"), yc);
              // For the same numbers this is the square root of 2 times 8, which is 4, so the
              // correlation is 1.
              py::object den = npm.attr("sqrt")(npm.attr("sum")(xc * xc, py::arg("axis") = 0) * npm.attr("sum")(yc * yc));
              py::object corr;
              {
                  // np.divide runs over all features before np.where chooses, so a constant column
                  // still computes 0 / 0. The error state silences that warning; its enter and
                  // exit are called by hand because C++ has no with statement.
                  py::object guard = npm.attr("errstate")(py::arg("divide") = "ignore", py::arg("invalid") = "ignore");
                  guard.attr("__enter__")();
                  // A constant feature or a constant target makes the denominator zero, and the
                  // correlation is then set to 0.
                  corr = npm.attr("where")(npm.attr("greater")(den, 0.0), npm.attr("divide")(num, den), 0.0);
                  guard.attr("__exit__")(py::none(), py::none(), py::none());
              }
              // names[k] must describe column k of X; the loop below relies on the two orders
              // being equal.
              py::list names = kit::attr(ds, "feature_names");
              const double t = kit::float_arg(threshold, "threshold");
              py::list rows, selected;
              py::dict correlation;
              // Negating the absolute values sorts the strongest first, whatever the sign: 0.1,
              // -0.8, 0.3 gives the order 1, 2, 0. The stable sort keeps ties in column order.
              py::object order = npm.attr("argsort")(-npm.attr("abs")(corr), py::arg("kind") = "stable");
              for (auto k : order) {
                  py::object name = names[k];
                  const double c = corr[k].cast<double>();
                  // The threshold itself counts as selected, and strong negative correlations
                  // qualify. A threshold of 0 also keeps constant features, whose correlation is
                  // 0.
                  const bool keep = std::abs(c) >= t;
                  if (keep) selected.append(name);
                  // The signed value is stored; since the loop follows order, the dictionary and
                  // the selected list also run from strongest to weakest.
                  correlation[name] = py::float_(c);
                  rows.append(py::make_tuple(name, c, keep));
              }
              py::dict inputs, value;
              inputs["dataset"] = dataset;
              inputs["threshold"] = threshold;
              inputs["random_state"] = random_state;
              value["selected"] = selected;
              value["correlation"] = correlation;
              py::object table = pd().attr("DataFrame")(rows, py::arg("columns") = py::make_tuple("Feature", "Correlation", "Selected"));
              return result(ds, "feature_select_corr", inputs, value, table);
          }, CORR_DOC);

    F.def("feature_select_xgbpfi", "(self, dataset: str = 'train', n_repeats: int = 10, threshold: float = 0.1, random_state: int = 0)",
          [](py::handle self, py::handle dataset, py::handle n_repeats, py::handle threshold, py::handle random_state) {
              py::object ds = kit::attr(self, "dataset");
              py::tuple xyw = numeric_split(ds, dataset);
              py::object X = xyw[0], y = xyw[1], w = xyw[2];
              // Imported on use, so the module loads and the correlation selection works without
              // xgboost. A missing target has already been reported by then.
              py::object xgb = kit::import("xgboost");
              py::object classification = kit::g("CLASSIFICATION");
              // The same comparison decides in numeric_split whether the target becomes class
              // codes, so the classifier is always paired with codes; the two tests must stay in
              // step.
              const bool is_clf = eq(kit::attr(ds, "task_type"), classification);
              // The size of the model is fixed here and is not listed in the inputs of the result.
              py::object model = xgb.attr(is_clf ? "XGBClassifier" : "XGBRegressor")(
                  py::arg("n_estimators") = 100, py::arg("max_depth") = 3, py::arg("learning_rate") = 0.1,
                  py::arg("random_state") = random_state, py::arg("n_jobs") = 2);
              model.attr("fit")(X, y, py::arg("sample_weight") = w);
              // One column at a time is shuffled n_repeats times and the drop in the model's own
              // score is measured: accuracy for the classifier, R squared for the regressor. The
              // weights used in the fit also weight this score.
              py::object pfi = kit::import_attr("sklearn.inspection", "permutation_importance")(
                  model, X, y, py::arg("n_repeats") = n_repeats, py::arg("random_state") = random_state,
                  py::arg("sample_weight") = w);
              py::object npm = np();
              py::object mean = pfi.attr("importances_mean"), std = pfi.attr("importances_std");
              // A negative mean says that shuffling happened to improve the score. It is clipped
              // so that it does not shrink the total: 0.3, 0.1, -0.05 gives the total 0.4 and the
              // shares 0.75, 0.25 and 0.
              py::object positive = npm.attr("clip")(mean, 0.0, py::none());
              const double total = npm.attr("sum")(positive).cast<double>();
              py::list names = kit::attr(ds, "feature_names");
              const double t = kit::float_arg(threshold, "threshold");
              py::list rows, selected;
              py::dict importance;
              // The order follows the unclipped means, so features below zero come after those at
              // exactly zero.
              py::object order = npm.attr("argsort")(-mean, py::arg("kind") = "stable");
              for (auto k : order) {
                  py::object name = names[k];
                  const double imp = mean[k].cast<double>();
                  const double share = total > 0 ? positive[k].cast<double>() / total : 0.0;
                  // When no feature has a positive importance, nothing is selected. Without the
                  // test on total, a threshold of 0 would select every feature, as all shares are
                  // then 0.
                  const bool keep = total > 0 && share >= t;
                  if (keep) selected.append(name);
                  // The raw mean is reported and may be negative; only the share uses the clipped
                  // value.
                  importance[name] = py::float_(imp);
                  rows.append(py::make_tuple(name, imp, std[k].cast<double>(), share, keep));
              }
              py::dict inputs, value;
              inputs["dataset"] = dataset;
              inputs["n_repeats"] = n_repeats;
              inputs["threshold"] = threshold;
              inputs["random_state"] = random_state;
              value["selected"] = selected;
              value["importance"] = importance;
              py::object table = pd().attr("DataFrame")(
                  rows, py::arg("columns") = py::make_tuple("Feature", "Importance", "Std", "Share", "Selected"));
              return result(ds, "feature_select_xgbpfi", inputs, value, table);
          }, XGBPFI_DOC);

    // The full parameter list is declared although the body reads none of it, so the documented
    // class can forward its arguments by keyword as the others do.
    F.def("feature_select_rcit",
          "(self, dataset: str = 'train', threshold: float = 1e-6, n_fourier: int = 25, n_fourier2: int = 5, n_forwards: int = 2, "
          "random_state: int = 0)",
          [](kit::Args) -> py::object {
              // No return follows in a lambda that promises an object, so kit::raise must not come
              // back.
              kit::raise(PyExc_NotImplementedError,
                         "Feature selection by randomized conditional independence tests (RCIT) is not available in this "
                         "version of veltora; use feature_select_corr or feature_select_xgbpfi instead.");
          }, RCIT_DOC);
    F.finish();

    // The names in braces repeat the signature's order without self; a new parameter has to be
    // added to both, and to the helper method.
    doc_class("FeatureSelectCORR", "Feature selection by correlation with the target.", "feature_select_corr",
              "(self, dataset: str = 'train', threshold: float = 0.2, random_state: int = 0)",
              {"dataset", "threshold", "random_state"}, CORR_DOC);
    doc_class("FeatureSelectXGBPFI", "Feature selection by XGBoost permutation importance.", "feature_select_xgbpfi",
              "(self, dataset: str = 'train', n_repeats: int = 10, threshold: float = 0.1, random_state: int = 0)",
              {"dataset", "n_repeats", "threshold", "random_state"}, XGBPFI_DOC);
    // The object can be built normally; its run reaches the helper method and raises
    // NotImplementedError there.
    doc_class("FeatureSelectRCIT", "Feature selection by randomized conditional independence tests.", "feature_select_rcit",
              "(self, dataset: str = 'train', threshold: float = 1e-6, n_fourier: int = 25, n_fourier2: int = 5, "
              "n_forwards: int = 2, random_state: int = 0)",
              {"dataset", "threshold", "n_fourier", "n_fourier2", "n_forwards", "random_state"}, RCIT_DOC);
}
