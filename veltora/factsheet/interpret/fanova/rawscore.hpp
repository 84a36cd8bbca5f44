// The raw score of a fitted model: what its main effects add up to, and the scale it is on. The prediction for
// regressors with an identity link, its log under a log link (Poisson, gamma, Tweedie objectives), the log-odds
// for logistic objectives and boosted classifiers (and any classifier with a decision function over two
// classes), the positive-class probability for forests. The scale is read from the model's objective; one whose
// link is not known is refused by name. Shared by the tree-ensemble decomposition and the interpretation views,
// which read it for one purpose each: checking the trees read back, and measuring what the effects leave out.
#pragma once

#include <kit/kit.hpp>

#include <pybind11/numpy.h>

#include <algorithm>
#include <string>

namespace rawscore {
namespace py = pybind11;

using darr = py::array_t<double, py::array::c_style | py::array::forcecast>;

inline const char *const kSingleOutput = "Main effects need a single-output regressor or a binary classifier.";

inline std::string type_module(py::handle o) {
    return kit::text(kit::attr(py::handle((PyObject *)Py_TYPE(o.ptr())), "__module__"));
}

inline bool starts_with(const std::string &s, const char *p) { return s.rfind(p, 0) == 0; }

// The library: "sklearn", "xgboost", "lightgbm", "catboost" or "" for anything else.
inline std::string library_of(py::handle est) {
    const std::string m = type_module(est);
    for (const char *lib : {"sklearn", "xgboost", "lightgbm", "catboost"})
        if (m == lib || starts_with(m, (std::string(lib) + ".").c_str())) return lib;
    return "";
}

// The fitted library estimator behind a model: the model itself, or the estimator a wrapper keeps.
inline py::object resolve_estimator(py::handle model) {
    if (!library_of(model).empty()) return py::reinterpret_borrow<py::object>(model);
    for (const char *name : {"estimator_", "estimator"}) {
        if (!kit::has_attr(model, name)) continue;
        py::object est = kit::attr(model, name);
        if (!library_of(est).empty()) return est;
    }
    return py::reinterpret_borrow<py::object>(model);
}

inline bool is_classifier(py::handle est) {
    return py::cast<bool>(kit::import_attr("sklearn.base", "is_classifier")(est));
}

// A model fitted on a data frame is asked with a data frame of the same columns.
inline py::object frame_like(py::handle original, py::handle arr) {
    py::object pd = kit::import("pandas");
    if (py::isinstance(original, pd.attr("DataFrame")))
        return pd.attr("DataFrame")(arr, py::arg("columns") = kit::attr(original, "columns"));
    return py::reinterpret_borrow<py::object>(arr);
}

inline py::object column_one(py::object proba) {
    py::object np = kit::import("numpy");
    py::object a = np.attr("asarray")(proba, py::arg("dtype") = "float64");
    if (py::cast<int>(a.attr("ndim")) != 2 || py::cast<int>(a.attr("shape")[py::int_(1)]) != 2)
        throw py::value_error(kSingleOutput);
    return a[py::make_tuple(py::slice(py::none(), py::none(), py::none()), 1)];
}

// scikit-learn classifiers whose trees add up to log-odds rather than to a probability.
inline bool sklearn_boosted(py::handle est) {
    const std::string cls = kit::text(kit::attr(py::handle((PyObject *)Py_TYPE(est.ptr())), "__name__"));
    return cls.find("GradientBoosting") != std::string::npos;
}

// One value per row as a flat float64 array; anything else is more than one output.
inline darr flat_scores(py::handle out) {
    darr a = darr::ensure(kit::import("numpy").attr("asarray")(out, py::arg("dtype") = "float64"));
    if (!a) throw py::error_already_set();
    if (a.ndim() == 2 && a.shape(1) == 1) a = darr::ensure(a.attr("ravel")());
    if (a.ndim() != 1) throw py::value_error(kSingleOutput);
    return a;
}

// LightGBM's model text from past the last tree: the header alone (objective, averaging mode) and the parameters.
inline std::string lightgbm_header(py::handle est) {
    py::object booster = kit::attr(est, "booster_");
    const long current = py::cast<long>(kit::attr(booster, "current_iteration")());
    return kit::text(kit::attr(booster, "model_to_string")(py::arg("num_iteration") = -1,
                                                           py::arg("start_iteration") = current));
}

// The value of a "key=value" line of a LightGBM header, or "" when there is none.
inline std::string header_line(const std::string &head, const std::string &key) {
    const std::string tag = "\n" + key + "=";
    const size_t at = head.find(tag);
    if (at == std::string::npos) return "";
    const size_t from = at + tag.size();
    return head.substr(from, head.find('\n', from) - from);
}

// How many trees a LightGBM model averages: in random-forest mode its prediction is the mean of the trees
// used (the best iteration's, as predict takes them), but its raw score is their sum. 1 for the other modes.
inline double lightgbm_averaged(py::handle est, const std::string &head) {
    if (head.find("\naverage_output\n") == std::string::npos) return 1.0;
    py::object booster = kit::attr(est, "booster_");
    const long current = py::cast<long>(kit::attr(booster, "current_iteration")());
    const long best = py::cast<long>(kit::attr(booster, "best_iteration"));
    const long used = best > 0 && best < current ? best : current;
    return static_cast<double>(std::max(1L, used));
}

// ---- the link between raw score and prediction, from the objective -----------------------------------------

inline const char *const kPrediction = "prediction";
inline const char *const kLogPrediction = "log of the prediction";
inline const char *const kLogOdds = "log-odds";
inline const char *const kProbability = "probability";

// What an objective's prediction is of its raw score.
enum class LinkKind { identity, log, logistic, several_outputs };

struct Objective {
    const char *name;
    LinkKind link;
};

// Each library's objectives by the name its fitted model keeps (aliases already resolved). Anything else, custom
// functions included, has no known link.
inline const Objective kXGBoostObjectives[] = {
    {"reg:squarederror", LinkKind::identity},   {"reg:linear", LinkKind::identity},
    {"reg:squaredlogerror", LinkKind::identity}, {"reg:pseudohubererror", LinkKind::identity},
    {"reg:absoluteerror", LinkKind::identity},  {"reg:quantileerror", LinkKind::identity},
    {"rank:pairwise", LinkKind::identity},      {"rank:ndcg", LinkKind::identity},
    {"rank:map", LinkKind::identity},           {"count:poisson", LinkKind::log},
    {"reg:gamma", LinkKind::log},               {"reg:tweedie", LinkKind::log},
    {"reg:logistic", LinkKind::logistic},       {"binary:logistic", LinkKind::logistic},
    {"binary:logitraw", LinkKind::logistic},    {"multi:softmax", LinkKind::several_outputs},
    {"multi:softprob", LinkKind::several_outputs},
};
inline const Objective kLightGBMObjectives[] = {
    {"regression", LinkKind::identity},   {"regression_l1", LinkKind::identity},
    {"huber", LinkKind::identity},        {"fair", LinkKind::identity},
    {"quantile", LinkKind::identity},     {"mape", LinkKind::identity},
    {"lambdarank", LinkKind::identity},   {"rank_xendcg", LinkKind::identity},
    {"poisson", LinkKind::log},           {"gamma", LinkKind::log},
    {"tweedie", LinkKind::log},           {"binary", LinkKind::logistic},
    {"cross_entropy", LinkKind::logistic}, {"multiclass", LinkKind::several_outputs},
    {"multiclassova", LinkKind::several_outputs},
};
inline const Objective kCatBoostObjectives[] = {
    {"RMSE", LinkKind::identity},       {"MAE", LinkKind::identity},
    {"Quantile", LinkKind::identity},   {"MAPE", LinkKind::identity},
    {"RMSPE", LinkKind::identity},      {"Huber", LinkKind::identity},
    {"Expectile", LinkKind::identity},  {"Lq", LinkKind::identity},
    {"LogCosh", LinkKind::identity},    {"Poisson", LinkKind::log},
    {"Tweedie", LinkKind::log},         {"Logloss", LinkKind::logistic},
    {"CrossEntropy", LinkKind::logistic}, {"MultiClass", LinkKind::several_outputs},
    {"MultiClassOneVsAll", LinkKind::several_outputs}, {"MultiRMSE", LinkKind::several_outputs},
    {"MultiQuantile", LinkKind::several_outputs}, {"RMSEWithUncertainty", LinkKind::several_outputs},
    {"MultiLogloss", LinkKind::several_outputs}, {"MultiCrossEntropy", LinkKind::several_outputs},
};

template <size_t N> const Objective *find_objective(const Objective (&table)[N], const std::string &name) {
    for (const Objective &o : table)
        if (name == o.name) return &o;
    return nullptr;
}

// The scale a model's raw score is on, and the factor that brings the library's raw score onto it: the trees a
// LightGBM random forest averages, LightGBM's sigmoid parameter, scikit-learn's exponential loss (whose raw score
// is half the log-odds).
struct Link {
    std::string scale;
    double factor = 1.0;
};

inline std::string model_label(py::handle model) {
    const std::string type = Py_TYPE(model.ptr())->tp_name;
    py::object name = kit::attr_or(model, "name", py::none());
    return name.is_none() ? type : "model " + kit::text(py::repr(name)) + " (" + type + ")";
}

// A link that cannot be named: the effects would be on a scale nobody could read.
[[noreturn]] inline void refuse_link(py::handle model, const std::string &what) {
    throw py::value_error("The effects of " + model_label(model) + " cannot be named on a scale: its objective " +
                          what + ".");
}
inline const char *const kCustom = "is a custom function, whose link between raw score and prediction is not known";

inline bool is_callable(py::handle o) { return PyCallable_Check(o.ptr()) != 0; }

// The link of a fitted library estimator `est` (of library `lib`) that is (or is not) a classifier; `model` is
// what a refusal names (the user's wrapper, or the estimator itself).
inline Link link_of(py::handle model, py::handle est, const std::string &lib, bool classifier) {
    if (lib == "sklearn") {
        if (!classifier) return {kPrediction};
        if (!sklearn_boosted(est)) return {kProbability};
        const std::string loss = kit::text(py::str(kit::attr_or(est, "loss", py::str("log_loss"))));
        return {kLogOdds, loss == "exponential" ? 2.0 : 1.0};
    }
    if (lib != "xgboost" && lib != "lightgbm" && lib != "catboost") return {classifier ? kProbability : kPrediction};

    std::string shown;  // the objective as the library writes it
    const Objective *o = nullptr;
    double factor = 1.0;
    if (is_callable(kit::attr_or(est, "objective", py::none()))) refuse_link(model, kCustom);
    if (lib == "xgboost") {
        py::dict config = kit::import_attr("json", "loads")(kit::attr(kit::attr(est, "get_booster")(), "save_config")());
        shown = kit::text(config["learner"]["objective"]["name"]);
        o = find_objective(kXGBoostObjectives, shown);
    } else if (lib == "lightgbm") {
        const std::string head = lightgbm_header(est);
        // "binary sigmoid:2", "regression sqrt": the name, then the parameters that change the link.
        shown = header_line(head, "objective");
        if (shown.empty()) refuse_link(model, kCustom);  // a custom function leaves no objective line
        o = find_objective(kLightGBMObjectives, shown.substr(0, shown.find(' ')));
        // A square-root transformed target is predicted as the signed square of the raw score.
        if (shown.find(" sqrt") != std::string::npos) o = nullptr;
        const size_t sig = shown.find(" sigmoid:");
        if (o && o->link == LinkKind::logistic && sig != std::string::npos)
            factor = std::stod(shown.substr(sig + 9));
        factor /= lightgbm_averaged(est, head);
    } else {
        py::object loss = py::dict(kit::attr(est, "get_all_params")()).attr("get")("loss_function");
        shown = kit::text(py::str(loss));
        if (shown.rfind("PythonUserDefined", 0) == 0) refuse_link(model, kCustom);
        o = find_objective(kCatBoostObjectives, shown.substr(0, shown.find(':')));
    }
    const std::string quoted = "'" + shown + "'";
    if (!o) refuse_link(model, quoted + " has no known link between its raw score and its prediction");
    if (o->link == LinkKind::several_outputs) throw py::value_error(kSingleOutput);
    if (o->link == LinkKind::logistic) return {kLogOdds, factor};
    if (classifier) refuse_link(model, quoted + " is not a logistic one, so the classifier's raw score is no log-odds");
    return {o->link == LinkKind::log ? kLogPrediction : kPrediction, factor};
}

// The raw score of a library estimator `est` (of library `lib`, as library_of names it) on the rows Xq, on the
// scale its link names.
inline darr raw_score(py::handle est, const std::string &lib, py::handle Xq) {
    const bool classifier = is_classifier(est);
    py::object out;
    if (lib == "xgboost") {
        out = kit::attr(est, "predict")(Xq, py::arg("output_margin") = true);
    } else if (lib == "lightgbm") {
        out = kit::attr(est, "predict")(Xq, py::arg("raw_score") = true);
    } else if (lib == "catboost") {
        out = kit::attr(est, "predict")(Xq, py::arg("prediction_type") = "RawFormulaVal");
    } else if (classifier) {
        if (lib == "sklearn" && sklearn_boosted(est))
            out = kit::attr(est, "decision_function")(Xq);
        else
            out = column_one(kit::attr(est, "predict_proba")(Xq));
    } else {
        out = kit::attr(est, "predict")(Xq);
    }
    darr values = flat_scores(out);
    const double factor = link_of(est, est, lib, classifier).factor;
    if (factor != 1.0) values = darr::ensure(kit::np().attr("multiply")(values, factor));
    return values;
}

}  // namespace rawscore
