// The raw score of a fitted model: what its main effects add up to. The prediction for regressors, the
// log-odds for boosted classifiers (and any classifier with a decision function over two classes), the
// positive-class probability for forests. Shared by the tree-ensemble decomposition and the interpretation
// views, which read it for one purpose each: checking the trees read back, and measuring what the effects
// leave out.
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

// How many trees a LightGBM model averages: in random-forest mode its prediction is the mean of the trees
// used (the best iteration's, as predict takes them), but its raw score is their sum. 1 for the other modes.
inline double lightgbm_averaged(py::handle est) {
    py::object booster = kit::attr(est, "booster_");
    const long current = py::cast<long>(kit::attr(booster, "current_iteration")());
    // The model text from past the last tree holds the header alone, which names the averaging mode.
    const std::string head = kit::text(kit::attr(booster, "model_to_string")(py::arg("num_iteration") = -1,
                                                                              py::arg("start_iteration") = current));
    if (head.find("\naverage_output\n") == std::string::npos) return 1.0;
    const long best = py::cast<long>(kit::attr(booster, "best_iteration"));
    const long used = best > 0 && best < current ? best : current;
    return static_cast<double>(std::max(1L, used));
}

// The raw score of a library estimator `est` (of library `lib`, as library_of names it) on the rows Xq.
inline darr raw_score(py::handle est, const std::string &lib, py::handle Xq) {
    py::object out;
    if (lib == "xgboost") {
        out = kit::attr(est, "predict")(Xq, py::arg("output_margin") = true);
    } else if (lib == "lightgbm") {
        out = kit::attr(est, "predict")(Xq, py::arg("raw_score") = true);
        const double trees = lightgbm_averaged(est);
        if (trees != 1.0) out = kit::np().attr("divide")(out, trees);
    } else if (lib == "catboost") {
        out = kit::attr(est, "predict")(Xq, py::arg("prediction_type") = "RawFormulaVal");
    } else if (is_classifier(est)) {
        if (lib == "sklearn" && sklearn_boosted(est))
            out = kit::attr(est, "decision_function")(Xq);
        else
            out = column_one(kit::attr(est, "predict_proba")(Xq));
    } else {
        out = kit::attr(est, "predict")(Xq);
    }
    return flat_scores(out);
}

// The name of the scale raw_score answers in, for a model that is (or is not) a classifier.
inline const char *scale_of(bool classifier, py::handle est, const std::string &lib) {
    if (!classifier) return "prediction";
    if (lib == "xgboost" || lib == "lightgbm" || lib == "catboost" || (lib == "sklearn" && sklearn_boosted(est)))
        return "log-odds";
    return "probability";
}

}  // namespace rawscore
