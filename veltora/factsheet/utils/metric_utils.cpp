// Scorers and prediction functions of the validation tests: get_scorer_funcs(model, metric) gives the sign
// (1: larger is better, -1: smaller is better), the score function over scikit-learn's metrics and the
// prediction the metric needs; get_predict_func gives the response a model is explained by.
#include <kit/kit.hpp>

#include "labelview.hpp"

#include <cmath>
#include <string>

namespace py = pybind11;

namespace {

using kit::np;

struct Metric {
    const char *name;
    const char *score;    // module function that scores (y, prediction, sample_weight, pos_label)
    const char *predict;  // module function that predicts (model, X)
    int sign;
    bool classification;
};

// The known metrics: regression first, then binary classification.
const Metric kMetrics[] = {
    {"MSE", "_score_mse", "_predict_values", -1, false},
    {"MAE", "_score_mae", "_predict_values", -1, false},
    {"R2", "_score_r2", "_predict_values", 1, false},
    {"AUC", "_score_auc", "_predict_positive", 1, true},
    {"ACC", "_score_acc", "_predict_labels", 1, true},
    {"F1", "_score_f1", "_predict_labels", 1, true},
    {"LogLoss", "_score_logloss", "_predict_positive", -1, true},
    {"Brier", "_score_brier", "_predict_positive", -1, true},
};

const char *const kKnown =
    "'MSE', 'MAE', 'R2' (regression) or 'AUC', 'ACC', 'F1', 'LogLoss', 'Brier' (binary classification)";

py::object sk(const char *name) { return kit::import_attr("sklearn.metrics", name); }
py::object flat(py::handle a) { return np().attr("ravel")(np().attr("asarray")(a)); }
py::object weights(py::handle w) { return w.is_none() ? py::none() : flat(w); }

// The positive class: the one given, else the larger of the target's values.
py::object positive(py::handle y, py::handle pos_label) {
    if (!pos_label.is_none()) return py::reinterpret_borrow<py::object>(pos_label);
    py::object u = np().attr("unique")(y);
    return py::len(u) ? py::object(u[py::int_(py::len(u) - 1)]) : py::object(py::int_(1));
}

py::object indicator(py::handle y, py::handle pos_label) {
    return np().attr("equal")(y, positive(y, pos_label)).attr("astype")("int64");
}

double as_double(py::handle v) { return py::cast<double>(py::float_(py::reinterpret_borrow<py::object>(v))); }

}  // namespace

KIT_MODULE(metric_utils, m) {
    const char *score_sig = "(y, prediction, sample_weight=None, pos_label=None)";
    kit::def("_score_mse", score_sig, [](py::handle y, py::handle p, py::handle w, py::handle) {
        return as_double(sk("mean_squared_error")(flat(y), flat(p), py::arg("sample_weight") = weights(w)));
    }, "Mean squared error.");
    kit::def("_score_mae", score_sig, [](py::handle y, py::handle p, py::handle w, py::handle) {
        return as_double(sk("mean_absolute_error")(flat(y), flat(p), py::arg("sample_weight") = weights(w)));
    }, "Mean absolute error.");
    kit::def("_score_r2", score_sig, [](py::handle y, py::handle p, py::handle w, py::handle) {
        return as_double(sk("r2_score")(flat(y), flat(p), py::arg("sample_weight") = weights(w)));
    }, "Coefficient of determination.");
    kit::def("_score_auc", score_sig, [](py::handle y, py::handle p, py::handle w, py::handle pos) -> double {
        py::object t = indicator(flat(y), pos);
        const long k = np().attr("count_nonzero")(t).cast<long>();
        if (k == 0 || k == static_cast<long>(py::len(t))) return std::nan("");  // one class: no ranking to judge
        return as_double(sk("roc_auc_score")(t, flat(p), py::arg("sample_weight") = weights(w)));
    }, "Area under the ROC curve of the positive-class scores; NaN when the target holds one class only.");
    kit::def("_score_acc", score_sig, [](py::handle y, py::handle p, py::handle w, py::handle) {
        if (w.is_none()) {  // numeric labels at hand: count the matches, as scikit-learn does, without its checks
            using veltora::kernels::Typed;
            const py::ssize_t n = labelview::length(p);
            Typed a{}, b{};
            std::size_t same = 0;
            if (labelview::view(y, n, &a) && labelview::view(p, n, &b)) {
                bool ok;
                {
                    py::gil_scoped_release release;
                    ok = veltora::kernels::equal_labels(a, b, static_cast<std::size_t>(n), &same);
                }
                if (ok) return static_cast<double>(same) / static_cast<double>(n);
            }
        }
        return as_double(sk("accuracy_score")(flat(y), flat(p), py::arg("sample_weight") = weights(w)));
    }, "Share of correct labels.");
    kit::def("_score_f1", score_sig, [](py::handle y, py::handle p, py::handle w, py::handle pos) {
        py::object yy = flat(y);
        return as_double(sk("f1_score")(yy, flat(p), py::arg("pos_label") = positive(yy, pos),
                                        py::arg("sample_weight") = weights(w), py::arg("zero_division") = 0.0));
    }, "F1 score of the positive class.");
    kit::def("_score_logloss", score_sig, [](py::handle y, py::handle p, py::handle w, py::handle pos) {
        py::object t = indicator(flat(y), pos);
        py::object q = np().attr("clip")(np().attr("asarray")(flat(p), py::arg("dtype") = "float64"), 1e-15, 1 - 1e-15);
        return as_double(sk("log_loss")(t, q, py::arg("sample_weight") = weights(w), py::arg("labels") = py::make_tuple(0, 1)));
    }, "Logarithmic loss of the positive-class probabilities.");
    kit::def("_score_brier", score_sig, [](py::handle y, py::handle p, py::handle w, py::handle pos) {
        return as_double(sk("brier_score_loss")(indicator(flat(y), pos), flat(p), py::arg("sample_weight") = weights(w)));
    }, "Brier score of the positive-class probabilities.");

    kit::def("_predict_values", "(model, X)", [](py::handle model, py::handle X) {
        return np().attr("asarray")(flat(kit::attr(model, "predict")(X)), py::arg("dtype") = "float64");
    }, "The model's prediction, flattened.");
    kit::def("_predict_labels", "(model, X)", [](py::handle model, py::handle X) { return flat(kit::attr(model, "predict")(X)); },
             "The model's predicted labels, flattened.");
    kit::def("_predict_positive", "(model, X)", [](py::handle model, py::handle X) {
        py::object p = np().attr("asarray")(kit::attr(model, "predict_proba")(X), py::arg("dtype") = "float64");
        if (p.attr("ndim").cast<int>() != 2 || p.attr("shape")[py::int_(1)].cast<long>() != 2)
            throw py::value_error("These tests need binary classification: predict_proba returned " +
                                  kit::text(p.attr("shape")) + " instead of two columns.");
        return np().attr("ascontiguousarray")(p[py::make_tuple(py::slice(py::none(), py::none(), py::none()), 1)]);
    }, "The positive-class probability: column 1 of predict_proba.");
    kit::def("_predict_decision", "(model, X)", [](py::handle model, py::handle X) {
        return np().attr("asarray")(flat(kit::attr(model, "decision_function")(X)), py::arg("dtype") = "float64");
    }, "The model's decision function, flattened.");

    kit::def("get_scorer_funcs", "(model, metric: str)", [](py::handle model, py::handle metric) {
        const std::string name = kit::str_arg(metric, "metric");
        const Metric *found = nullptr;
        for (const Metric &x : kMetrics)
            if (name == x.name) found = &x;
        if (!found) throw py::value_error("Unknown metric '" + name + "': use one of " + kKnown + ".");
        py::object partial = kit::import_attr("functools", "partial");
        py::object score = kit::g(found->score);
        if (found->classification && kit::has_attr(model, "classes_")) {
            py::object classes = np().attr("asarray")(kit::attr(model, "classes_"));
            if (py::len(classes) > 2)
                throw py::value_error("The metric '" + name + "' needs binary classification: the model has " +
                                      std::to_string(py::len(classes)) + " classes.");
            if (py::len(classes) == 2) score = partial(score, py::arg("pos_label") = classes[py::int_(1)]);
        }
        return py::make_tuple(found->sign, score, partial(kit::g(found->predict), model));
    }, R"DOC(Scoring functions of a metric.

Parameters
----------
model : a fitted model
    The model whose predictions are scored; for classification its ``classes_[1]`` is the positive class.
metric : str
    "MSE", "MAE", "R2" (regression) or "AUC", "ACC", "F1", "LogLoss", "Brier" (binary classification).

Returns
-------
(score_sign, score_func, predict_func)
    ``score_sign`` is 1 when a larger score is better and -1 when a smaller one is; ``score_func(y=,
    prediction=, sample_weight=None)`` returns the score as a float (scikit-learn's metrics);
    ``predict_func(X)`` gives what the metric scores: the prediction (regression), the positive-class
    probability ("AUC", "LogLoss", "Brier") or the predicted labels ("ACC", "F1").)DOC");

    kit::def("get_predict_func", "(model, task_type, response_method: str = 'auto')",
             [](py::handle model, py::handle task_type, py::handle response_method) {
        py::object partial = kit::import_attr("functools", "partial");
        if (kit::eq(task_type, kit::import_attr("veltora.utils.constants", "REGRESSION")))
            return partial(kit::g("_predict_values"), model);
        if (!kit::eq(task_type, kit::import_attr("veltora.utils.constants", "CLASSIFICATION")))
            throw py::value_error("Unknown task type " + kit::text(py::repr(task_type)) +
                                  ": use 'regression' or 'classification'.");
        const std::string how = kit::str_arg(response_method, "response_method");
        if (how == "predict_proba" || (how == "auto" && kit::has_attr(model, "predict_proba")))
            return partial(kit::g("_predict_positive"), model);
        if (how == "decision_function" || how == "auto") return partial(kit::g("_predict_decision"), model);
        throw py::value_error("Unknown response_method '" + how + "': use 'auto', 'predict_proba' or 'decision_function'.");
    }, R"DOC(The model response that partial dependence averages, as a function of the feature rows.

Regression: the prediction. Binary classification: the positive-class probability (column 1 of
``predict_proba``) for "predict_proba", the decision function for "decision_function", and for "auto" the
probability when the model has ``predict_proba``, else the decision function. Each gives one number per row.)DOC");
}
