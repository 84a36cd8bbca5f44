// Generic wrappers that put any scikit-learn-style estimator under the package's model protocol.
//
// They are scikit-learn estimators themselves (mixin + BaseEstimator), so scikit-learn's inspection tools
// (partial_dependence, permutation_importance, scorers) accept them. Subclasses build the estimator from
// their own constructor arguments and hand it over as `estimator=`; interpretation methods live in mixins
// placed after these bases, so nothing interpretive may be defined here.
#include <kit/kit.hpp>

#include <algorithm>
#include <string>
#include <vector>

namespace py = pybind11;

namespace {

py::object estimator_of(py::handle self) { return kit::attr(self, "estimator"); }

// The wrapped estimator's method `name`: a wrapper built without an estimator, or with one that lacks the
// method, says so instead of failing on the missing attribute.
py::object estimator_method(py::handle self, const char *name) {
    py::object est = estimator_of(self);
    const std::string who = std::string(Py_TYPE(self.ptr())->tp_name);
    if (est.is_none())
        throw py::value_error(who + " has no estimator: build it with estimator=<an estimator with fit and " + name + ">");
    if (!kit::has_attr(est, name))
        throw py::type_error("The estimator of " + who + " (" + Py_TYPE(est.ptr())->tp_name + ") has no " + name + "()");
    return kit::attr(est, name);
}

// fit(X, y, sample_weight=None): sample_weight is passed only when given, so estimators whose fit has no
// such parameter still work without weights.
py::object fit_body(py::handle self, py::handle X, py::handle y, py::handle sample_weight) {
    py::object fit = estimator_method(self, "fit");
    if (sample_weight.is_none()) {
        fit(X, y);
    } else {
        py::dict kw;
        kw["sample_weight"] = sample_weight;
        fit(X, y, **kw);
    }
    return py::reinterpret_borrow<py::object>(self);
}

// ---- class labels ------------------------------------------------------------------------------------------
// A classifier's estimator is fitted on the codes 0..k-1 of the sorted labels, and the wrapper keeps the labels
// under this name: libraries that infer their classes from 0..k-1 (XGBoost) then take text, categorical and
// any numeric labels as the others do. predict turns the codes back into labels; predict_proba's columns are in
// the codes' order, that of classes_. A wrapper fitted before it kept labels (a stored model) has none, and
// its estimator's own classes and predictions hold as they are.
constexpr const char *LABELS = "_VelSKLearnClassifier__labels";
constexpr const char *CLASSES = "_VelSKLearnClassifier__classes";

py::object own_entry(py::handle self, const char *key) {
    py::dict d = kit::attr(self, "__dict__");
    return d.contains(key) ? py::object(d[key]) : py::object();
}

// fit(X, y, sample_weight=None) of a classifier: y encoded, the labels kept once the estimator is fitted.
py::object classifier_fit(py::handle self, py::handle X, py::handle y, py::handle sample_weight) {
    py::object encoder = kit::import_attr("sklearn.preprocessing", "LabelEncoder")();
    py::object flat = kit::np().attr("asarray")(y);
    if (flat.attr("ndim").cast<int>() == 2 && py::tuple(flat.attr("shape"))[1].cast<py::ssize_t>() == 1)
        flat = flat.attr("ravel")();  // a one-column target, as the libraries take it
    py::object codes = encoder.attr("fit_transform")(flat);
    py::object labels = encoder.attr("classes_");
    py::dict d = kit::attr(self, "__dict__");
    // Labels that already are the codes 0..k-1 (the usual 0/1 target) go to the estimator as given, so its own
    // classes and predictions stay what its caller knows.
    if (kit::np().attr("array_equal")(labels, kit::np().attr("arange")(py::len(labels))).cast<bool>()) {
        fit_body(self, X, y, sample_weight);
        if (d.contains(LABELS)) PyDict_DelItemString(d.ptr(), LABELS);  // a refit drops an earlier fit's labels
        return py::reinterpret_borrow<py::object>(self);
    }
    fit_body(self, X, codes, sample_weight);
    d[LABELS] = labels;
    return py::reinterpret_borrow<py::object>(self);
}

// The classes of a classifier: those a caller set, else the labels kept at fit, else the estimator's.
py::object classifier_classes(py::handle self) {
    py::object set = own_entry(self, CLASSES);
    if (set) return set;
    py::object labels = own_entry(self, LABELS);
    if (labels) return labels;
    return kit::attr(estimator_of(self), "classes_");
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

// Constructor parameters of the concrete class: its named __init__ parameters (without *args/**kwargs), and
// whether it forwards further arguments to the estimator it builds (the library wrappers do).
struct InitParams {
    std::vector<std::string> names;
    bool forwards = false;
};

InitParams init_params(py::handle self) {
    py::object inspect = kit::import("inspect");
    py::object sig = inspect.attr("signature")(kit::attr(py::handle((PyObject *)Py_TYPE(self.ptr())), "__init__"));
    py::object P = inspect.attr("Parameter");
    py::object var_pos = P.attr("VAR_POSITIONAL"), var_kw = P.attr("VAR_KEYWORD");
    InitParams out;
    for (auto p : sig.attr("parameters").attr("values")()) {
        py::object kind = p.attr("kind");
        std::string nm = py::str(p.attr("name"));
        if (kind.equal(var_pos) || kind.equal(var_kw)) {
            out.forwards = true;
            continue;
        }
        if (nm != "self") out.names.push_back(nm);
    }
    return out;
}

bool forwards_to_estimator(const InitParams &ip) {
    return ip.forwards && std::find(ip.names.begin(), ip.names.end(), "estimator") == ip.names.end();
}

py::object attr_or_none(py::handle o, const std::string &name) {
    PyObject *v = PyObject_GetAttrString(o.ptr(), name.c_str());
    if (!v) {
        kit::clear_unless_fatal();
        Py_INCREF(Py_None);
        v = Py_None;
    }
    return py::reinterpret_steal<py::object>(v);
}

void define_common(kit::Class &C, bool classifier) {
    C.def("__init__", "(self, name: str = None, estimator=None)",
          [](py::handle self, py::handle name, py::handle estimator) {
              kit::set_attr(self, "name", name);
              kit::set_attr(self, "estimator", estimator);
          });
    if (classifier) {
        C.def("fit", "(self, X, y, sample_weight=None)", &classifier_fit,
              "Fit the wrapped estimator on X and the labels y (with sample weights when given) and return the wrapper.");
        C.def("predict", "(self, X)", [](py::handle self, py::handle X) -> py::object {
            py::object pred = estimator_method(self, "predict")(X);
            if (!own_entry(self, LABELS)) return pred;
            py::object np = kit::np();
            py::object codes = np.attr("asarray")(np.attr("ravel")(pred)).attr("astype")(np.attr("intp"));
            return np.attr("asarray")(classifier_classes(self)).attr("take")(codes);
        }, "The labels the wrapped estimator predicts for the rows of X.");
    } else {
        C.def("fit", "(self, X, y, sample_weight=None)", &fit_body,
              "Fit the wrapped estimator on X and y (with sample weights when given) and return the wrapper.");
        C.def("predict", "(self, X)", [](py::handle self, py::handle X) { return estimator_method(self, "predict")(X); },
              "Predictions of the wrapped estimator for the rows of X.");
    }
    C.def("__sklearn_is_fitted__", "(self)", [](py::handle self) { return estimator_fitted(estimator_of(self)); });
    // BaseEstimator reads parameters from the __init__ signature and refuses *args. A library wrapper
    // (`__init__(self, name, *args, **kwargs)`) builds its estimator from those arguments, so its parameters
    // are its named ones plus the estimator's own: then clone() rebuilds it as it was built. A generic wrapper
    // holds its estimator as a parameter, nested as estimator__<name> with deep=True.
    C.def("get_params", "(self, deep=True)", [](py::handle self, py::handle deep) {
        InitParams ip = init_params(self);
        const bool is_deep = kit::truth(deep);
        py::dict out;
        if (forwards_to_estimator(ip)) {
            for (auto &nm : ip.names) out[py::str(nm)] = attr_or_none(self, nm);
            py::object est = attr_or_none(self, "estimator");
            if (kit::has_attr(est, "get_params") && !py::isinstance<py::type>(est)) {
                py::dict own = est.attr("get_params")(py::arg("deep") = is_deep);
                for (auto item : own)
                    if (!out.contains(item.first)) out[item.first] = item.second;
            }
            return out;
        }
        if (std::find(ip.names.begin(), ip.names.end(), "estimator") == ip.names.end()) ip.names.push_back("estimator");
        std::sort(ip.names.begin(), ip.names.end());
        for (auto &nm : ip.names) {
            py::object value = attr_or_none(self, nm);
            if (is_deep && kit::has_attr(value, "get_params") && !py::isinstance<py::type>(value)) {
                py::dict sub = value.attr("get_params")(py::arg("deep") = true);
                for (auto item : sub) out[py::str(nm + "__") + py::str(item.first)] = item.second;
            }
            out[py::str(nm)] = value;
        }
        return out;
    }, "Parameters of this wrapper: for a library wrapper its own and its estimator's, otherwise its own "
       "(and, with deep=True, the estimator's as estimator__<name>).");
    const kit::ClassRef cls = C.ref();
    C.def("set_params", "(self, **params)", [cls](py::handle self, py::dict params) -> py::object {
        InitParams ip = init_params(self);
        if (!forwards_to_estimator(ip)) return kit::super(cls, self).attr("set_params")(**params);
        py::dict rest;
        for (auto item : params) {
            std::string key = py::str(item.first);
            if (std::find(ip.names.begin(), ip.names.end(), key) != ip.names.end())
                kit::set_attr(self, key.c_str(), item.second);
            else
                rest[item.first] = item.second;
        }
        if (py::len(rest)) kit::attr(self, "estimator").attr("set_params")(**rest);
        return py::reinterpret_borrow<py::object>(self);
    }, "Set parameters of this wrapper; for a library wrapper, those it does not own go to its estimator.");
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
    define_common(R, false);
    R.finish();

    kit::Class C("VelSKLearnClassifier", kit::bases(classifier_mixin, base_estimator, model_base),
                 "Wrap a scikit-learn-style classifier under the package's model protocol.\n\n"
                 "Parameters\n----------\nname : str or None\n    The model name.\n"
                 "estimator : object\n    The classifier, with fit(X, y[, sample_weight]), predict(X) and\n"
                 "    predict_proba(X).\n");
    define_common(C, true);
    C.def("predict_proba", "(self, X)",
          [](py::handle self, py::handle X) { return estimator_method(self, "predict_proba")(X); },
          "Class probabilities of the wrapped estimator, one column per class (two for a binary task).");
    // The labels fitted on (the estimator's classes for a wrapper fitted before it kept them); a caller may also
    // set them (kept on the wrapper).
    C.property("classes_", &classifier_classes,
               [](py::handle self, py::handle value) {
                   py::dict d = kit::attr(self, "__dict__");
                   d[CLASSES] = value;
               },
               "The class labels, in the order of the columns of predict_proba.");
    C.finish();
}
