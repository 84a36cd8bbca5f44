// Generic wrappers that put any scikit-learn-style estimator under the package's model protocol.
//
// They are scikit-learn estimators themselves (mixin + BaseEstimator), so scikit-learn's inspection tools
// (partial_dependence, permutation_importance, scorers) accept them. Subclasses build the estimator from
// their own constructor arguments and hand it over as `estimator=`; interpretation methods live in mixins
// placed after these bases, so nothing interpretive may be defined here.
#include <kit/kit.hpp>

namespace py = pybind11;

namespace {

py::object estimator_of(py::handle self) { return kit::attr(self, "estimator"); }

// fit(X, y, sample_weight=None): sample_weight is passed only when given, so estimators whose fit has no
// such parameter still work without weights.
py::object fit_body(py::handle self, py::handle X, py::handle y, py::handle sample_weight) {
    py::object est = estimator_of(self);
    if (sample_weight.is_none()) {
        est.attr("fit")(X, y);
    } else {
        py::dict kw;
        kw["sample_weight"] = sample_weight;
        est.attr("fit")(X, y, **kw);
    }
    return py::reinterpret_borrow<py::object>(self);
}

bool estimator_fitted(py::handle est) {
    // CatBoost models are not scikit-learn estimators but say whether they are fitted themselves.
    if (!py::isinstance(est, kit::import_attr("sklearn.base", "BaseEstimator")) && kit::has_attr(est, "is_fitted")) {
        return py::bool_(est.attr("is_fitted")()).cast<bool>();
    }
    py::object check = kit::import_attr("sklearn.utils.validation", "check_is_fitted");
    py::object not_fitted = kit::import_attr("sklearn.exceptions", "NotFittedError");
    try {
        check(est);
        return true;
    } catch (py::error_already_set &e) {
        if (e.matches(not_fitted)) return false;
        throw;
    }
}

// Constructor parameters of the concrete class (its __init__ signature without *args/**kwargs), plus the
// estimator, which every subclass hands to the base.
py::list param_names(py::handle self) {
    py::object inspect = kit::import("inspect");
    py::object sig = inspect.attr("signature")(kit::attr(py::handle((PyObject *)Py_TYPE(self.ptr())), "__init__"));
    py::object P = inspect.attr("Parameter");
    py::object var_pos = P.attr("VAR_POSITIONAL"), var_kw = P.attr("VAR_KEYWORD");
    py::list names;
    bool has_estimator = false;
    for (auto p : sig.attr("parameters").attr("values")()) {
        py::object kind = p.attr("kind");
        std::string nm = py::str(p.attr("name"));
        if (nm == "self" || kind.equal(var_pos) || kind.equal(var_kw)) continue;
        if (nm == "estimator") has_estimator = true;
        names.append(py::str(nm));
    }
    if (!has_estimator) names.append(py::str("estimator"));
    names.attr("sort")();
    return names;
}

void define_common(kit::Class &C) {
    C.def("__init__", "(self, name: str = None, estimator=None)",
          [](py::handle self, py::handle name, py::handle estimator) {
              kit::set_attr(self, "name", name);
              kit::set_attr(self, "estimator", estimator);
          });
    C.def("fit", "(self, X, y, sample_weight=None)", &fit_body,
          "Fit the wrapped estimator on X and y (with sample weights when given) and return the wrapper.");
    C.def("predict", "(self, X)", [](py::handle self, py::handle X) { return estimator_of(self).attr("predict")(X); },
          "Predictions of the wrapped estimator for the rows of X.");
    C.def("__sklearn_is_fitted__", "(self)", [](py::handle self) { return estimator_fitted(estimator_of(self)); });
    // BaseEstimator reads parameters from the __init__ signature and refuses *args; the wrappers take
    // *args for their estimator, so the parameters are the named ones plus the held estimator.
    C.def("get_params", "(self, deep=True)", [](py::handle self, py::handle deep) {
        py::dict out;
        for (auto nm : param_names(self)) {
            PyObject *v = PyObject_GetAttr(self.ptr(), nm.ptr());
            if (!v) {
                PyErr_Clear();
                v = Py_NewRef(Py_None);
            }
            py::object value = py::reinterpret_steal<py::object>(v);
            if (PyObject_IsTrue(deep.ptr()) == 1 && kit::has_attr(value, "get_params") && !py::isinstance<py::type>(value)) {
                py::dict sub = value.attr("get_params")(py::arg("deep") = true);
                for (auto item : sub) out[py::str(nm) + py::str("__") + py::str(item.first)] = item.second;
            }
            out[nm] = value;
        }
        return out;
    }, "Parameters of this wrapper (and, with deep=True, of its estimator as estimator__<name>).");
}

}  // namespace

KIT_MODULE(sklearn, m) {
    py::object base_estimator = kit::import_attr("sklearn.base", "BaseEstimator");
    py::object regressor_mixin = kit::import_attr("sklearn.base", "RegressorMixin");
    py::object classifier_mixin = kit::import_attr("sklearn.base", "ClassifierMixin");
    py::object model_base = kit::import_attr("veltora.models.base", "ModelBase");

    kit::Class R("VelSKLearnRegressor", kit::bases(regressor_mixin, base_estimator, model_base),
                 "Wrap a scikit-learn-style regressor under the package's model protocol.\n\n"
                 "Parameters\n----------\nname : str or None\n    The model name.\n"
                 "estimator : object\n    The regressor, with fit(X, y[, sample_weight]) and predict(X).\n");
    define_common(R);
    R.finish();

    kit::Class C("VelSKLearnClassifier", kit::bases(classifier_mixin, base_estimator, model_base),
                 "Wrap a scikit-learn-style classifier under the package's model protocol.\n\n"
                 "Parameters\n----------\nname : str or None\n    The model name.\n"
                 "estimator : object\n    The classifier, with fit(X, y[, sample_weight]), predict(X) and\n"
                 "    predict_proba(X).\n");
    define_common(C);
    C.def("predict_proba", "(self, X)",
          [](py::handle self, py::handle X) { return estimator_of(self).attr("predict_proba")(X); },
          "Class probabilities of the wrapped estimator, one column per class (two for a binary task).");
    // The estimator's classes after fit; a caller may also set them (kept on the wrapper).
    C.property("classes_",
               [](py::handle self) -> py::object {
                   py::dict d = kit::attr(self, "__dict__");
                   if (d.contains("_VelSKLearnClassifier__classes")) return d["_VelSKLearnClassifier__classes"];
                   return kit::attr(estimator_of(self), "classes_");
               },
               [](py::handle self, py::handle value) {
                   py::dict d = kit::attr(self, "__dict__");
                   d["_VelSKLearnClassifier__classes"] = value;
               },
               "The class labels, in the order of the columns of predict_proba.");
    C.finish();
}
