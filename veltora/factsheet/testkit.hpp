// The skeleton shared by the validation tests written in C++ (diagnose, compare, explain):
//
//   KIT_MODULE(accuracy, m) {
//       vtest::import_names(m);                         // ValidationResult, TestBase, constants, helpers
//       kit::Class C("AccuracyTable", kit::bases(kit::g("TestBase")));
//       vtest::def_init(C, "diagnose_accuracy_table");     // super().__init__(dataset, model); key
//       C.def("run", "(self, dataset: str = 'test', metric: str = None)", [](py::handle self, ...) {
//           py::dict inputs = vtest::inputs({{"dataset", dataset}, {"metric", metric}});  // keys sorted
//           const vtest::Task task = vtest::task_for(self, ds);      // ValueError for an unknown task type
//           vtest::Split s = vtest::read_split(ds, dataset);  // X, flat y, weights
//           ...
//           return vtest::result(self, inputs, value, table, options);
//       }, "doc");
//       C.finish();
//   }
//
// Declared argument types are checked by the kit before the body runs; inputs are recorded right after,
// before a default replaces any argument. Charts are ECharts option dicts carrying "chart_id" (vchart below).
#pragma once

#include "../plotvane/plot/chartcore.hpp"
#include <kernels/axislabels.hpp>
#include <kit/kit.hpp>

#include <pybind11/numpy.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace vtest {
namespace py = pybind11;

using Doubles = py::array_t<double, py::array::c_style | py::array::forcecast>;
using Ints = py::array_t<std::int64_t, py::array::c_style | py::array::forcecast>;

enum class Task { Regression, Classification };

// Names every test module reads through its globals (so tests and users can replace them).
inline void import_names(py::object &m) {
    m.attr("ValidationResult") = kit::import_attr("veltora.utils.results", "ValidationResult");
    m.attr("TestBase") = kit::import_attr("veltora.factsheet.base", "TestBase");
    for (const char *n : {"NUMERICAL", "CATEGORICAL", "REGRESSION", "CLASSIFICATION"})
        m.attr(n) = kit::import_attr("veltora.utils.constants", n);
    m.attr("get_scorer_funcs") = kit::import_attr("veltora.factsheet.utils.metric_utils", "get_scorer_funcs");
}

// The constructor of a test class: the base keeps (dataset, model), passed by position, then `key` is set.
inline void def_init(kit::Class &C, const char *key) {
    const kit::ClassRef cls = C.ref();
    const std::string k = key;
    C.def("__init__", "(self, dataset, model)", [cls, k](py::handle self, py::handle dataset, py::handle model) {
        kit::super(cls, self).attr("__init__")(dataset, model);
        kit::set_attr(self, "key", py::str(k));
    });
}

// The run's arguments as a dict with the keys in alphabetical order.
inline py::dict inputs(std::vector<std::pair<std::string, py::handle>> kv) {
    std::stable_sort(kv.begin(), kv.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    py::dict d;
    for (auto &p : kv) d[py::str(p.first)] = p.second;
    return d;
}

inline Task task_of(py::handle dataset) {
    py::object t = kit::attr(dataset, "task_type");
    if (kit::eq(t, kit::g("REGRESSION"))) return Task::Regression;
    if (kit::eq(t, kit::g("CLASSIFICATION"))) return Task::Classification;
    throw py::value_error("Unknown task type " + kit::text(py::repr(t)) +
                          ": these tests handle 'regression' and 'classification' data sets.");
}

inline std::string type_name(py::handle o);
inline py::object model_name(py::handle model);

// ---- the model's features against the data set's: a model is given the data set's columns by position -----

namespace detail {
// An attribute, or None where reading it fails (not set, not fitted, a property that raises).
inline py::object attr_or_none(py::handle o, const char *name) {
    if (o.is_none()) return py::none();
    PyObject *v = PyObject_GetAttrString(o.ptr(), name);
    if (!v) {
        kit::clear_unless_fatal();
        return py::none();
    }
    return py::reinterpret_steal<py::object>(v);
}

inline py::object names_list(py::handle v) {
    if (v.is_none()) return py::none();
    py::list out;
    for (py::handle x : v) out.append(py::str(x));
    return std::move(out);
}

// The feature names a model was built with, or None: the wrapper's own `feature_names` where it has that
// parameter (its estimator then sees encoded columns), else its estimator's `feature_names_in_` (fitted on a
// data frame); CatBoost's `feature_names_` count only when they are not the positions it makes up for an
// unnamed matrix.
inline py::object model_feature_names(py::handle model, py::handle est) {
    if (kit::has_attr(model, "feature_names")) {
        py::object own = attr_or_none(model, "feature_names");
        if (own.is_none() || PyUnicode_Check(own.ptr()) || PyCallable_Check(own.ptr())) return py::none();
        return names_list(own);
    }
    for (py::handle o : {model, est}) {
        py::object in = attr_or_none(o, "feature_names_in_");
        if (!in.is_none()) return names_list(in);
    }
    py::object cat = attr_or_none(est, "feature_names_");
    if (!cat.is_none() && kit::text(attr_or_none(py::type::of(est), "__module__")).rfind("catboost", 0) == 0) {
        py::list names = names_list(cat);
        for (size_t j = 0; j < py::len(names); ++j)
            if (kit::text(names[j]) != std::to_string(j)) return std::move(names);
    }
    return py::none();
}

inline int64_t model_feature_count(py::handle model, py::handle est) {
    for (py::handle o : {model, est}) {
        py::object k = attr_or_none(o, "n_features_in_");
        if (!k.is_none() && PyIndex_Check(k.ptr()) && !PyBool_Check(k.ptr())) return py::cast<int64_t>(k);
    }
    return -1;
}
}  // namespace detail

// An attribute of the data set a caller handed in as `arg`, read as asked: an object without it fails with the
// AttributeError of the missing attribute, its message naming the argument and what it must be.
inline py::object dataset_attr(py::handle dataset, const char *name, const char *arg = "dataset") {
    PyObject *v = PyObject_GetAttrString(dataset.ptr(), name);
    if (v) return py::reinterpret_steal<py::object>(v);
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw py::error_already_set();
    py::error_already_set e;
    kit::raise(PyExc_AttributeError, std::string(arg) + ": " + kit::text(e.value()) + "; " + arg +
                                         " must be a data set (Tablehold)");
}

// The object a mixin's method runs on must supply the `model` and `dataset` it reads (an interpretation built
// over both): a bare mixin is refused, naming what it lacks.
inline void check_host(py::handle self, const char *method) {
    for (const char *a : {"model", "dataset"})
        if (!kit::has_attr(self, a))
            throw py::type_error(std::string(method) + " runs on an object that supplies `model` and `dataset`; this " +
                                 type_name(self) + " has no `" + a + "`");
}

// The model takes as many features as the data set has, under the same names when it was built with names
// (columns are handed over by position, so other names would be matched silently to the wrong columns).
inline void check_features(py::handle model, py::handle dataset) {
    if (model.is_none()) return;
    py::object est = detail::attr_or_none(model, "estimator");
    const int64_t k = detail::model_feature_count(model, est);
    py::object built = detail::model_feature_names(model, est);
    if (k < 0 && built.is_none()) return;  // the model says nothing about its inputs
    py::object names_attr = detail::attr_or_none(dataset, "feature_names");
    if (names_attr.is_none()) return;
    py::list ds_names = detail::names_list(names_attr);
    const int64_t m = static_cast<int64_t>(py::len(ds_names));
    const std::string who = "model '" + kit::text(model_name(model)) + "' (" + type_name(model) + ")";
    const std::string ds = "data set '" + kit::text(py::str(kit::attr_or(dataset, "name", py::str("?")))) + "'";
    if (k >= 0 && k != m)
        throw py::value_error(who + " expects " + std::to_string(k) + " features; " + ds + " gives " +
                              std::to_string(m) + ": " + kit::text(py::repr(ds_names)) + ".");
    if (!built.is_none() && !built.equal(ds_names))
        throw py::value_error(who + " was built with the features " + kit::text(py::repr(built)) + "; " + ds +
                              " has " + kit::text(py::repr(ds_names)) +
                              ". Columns are given by position, so the names must be the same, in the same order.");
}

// A model is usable before any data is read: a fitted estimator, and a classifier for a classification data set.
// Objects that are no scikit-learn estimator (no `fit`) only need the prediction protocol and pass.
inline void check_model(py::handle model, py::handle dataset, Task task) {
    if (model.is_none() || !kit::has_attr(model, "fit")) return;
    const std::string name = kit::text(model_name(model));
    bool regressor = false;
    if (task == Task::Classification) {
        PyObject *r = PyObject_CallOneArg(kit::import_attr("sklearn.base", "is_regressor").ptr(), model.ptr());
        if (r) regressor = PyObject_IsTrue(r) == 1;
        Py_XDECREF(r);
        kit::clear_unless_fatal();  // an object scikit-learn cannot classify is no regressor it knows of
    }
    if (regressor)
        throw py::value_error("model '" + name + "' is a regressor; data set '" +
                              kit::text(kit::attr_or(dataset, "name", py::str("?"))) + "' is a classification task");
    try {
        kit::import_attr("sklearn.utils.validation", "check_is_fitted")(model);
    } catch (py::error_already_set &e) {
        if (!e.matches(kit::import_attr("sklearn.exceptions", "NotFittedError"))) throw;
        throw py::value_error("model '" + name + "' is not fitted");
    }
    check_features(model, dataset);
}

// The task of the data set, with the test's model checked against it (see check_model): the first step of a run.
inline Task task_for(py::handle self, py::handle dataset) {
    const Task task = task_of(dataset);
    check_model(kit::attr_or(self, "model", py::none()), dataset, task);
    return task;
}

// A feature the data set lacks: the error names the argument, the feature and the features there are.
inline py::value_error unknown_feature(py::handle feature, py::handle names, const char *arg) {
    return py::value_error("Unknown feature " + kit::text(py::repr(feature)) + " in " + arg +
                           ": use one of the data set's features " + kit::text(py::repr(names)) + ".");
}

// The position of `feature` in a list of feature names (the first equal entry), or unknown_feature.
inline std::size_t position_in(py::handle names, py::handle feature, const char *arg) {
    std::size_t i = 0;
    for (py::handle x : py::reinterpret_borrow<py::iterable>(names)) {
        if (kit::eq(x, feature)) return i;
        ++i;
    }
    throw unknown_feature(feature, names, arg);
}

// The position of a named feature among the data set's features, or a ValueError naming it and them.
inline std::size_t feature_index(py::handle dataset, py::handle feature, const char *arg = "features") {
    return position_in(kit::attr(dataset, "feature_names"), feature, arg);
}

// A row of a split of n rows given by the caller as `arg` (or another position, `unit` naming what is
// counted): an int from 0 to n - 1, or with `from_end` also -n to -1, counted from the end as the array library
// does. Outside them, an IndexError naming `arg` and the range. Returns the position from the start.
inline std::int64_t row_index(py::handle v, std::int64_t n, const char *arg = "sample_index", bool from_end = false,
                              const char *unit = "rows") {
    const std::int64_t i = kit::int_arg(v, arg);
    const std::int64_t lo = from_end ? -n : 0;
    if (i < lo || i >= n) {
        const std::string range = n == 0 ? std::string("there are no ") + unit
                                         : "there are " + std::to_string(n) + " " + unit + ", so " + arg +
                                               " runs from " + std::to_string(lo) + " to " + std::to_string(n - 1);
        throw py::index_error(std::string(arg) + " " + std::to_string(i) + " is out of range: " + range + ".");
    }
    return i < 0 ? i + n : i;
}

// A group configuration: a dict of group name to group definition, with at least one group. A key no one reads (a
// misspelt bound, "uper", would read as no bound) is refused in a group and in its interval dicts, naming where.
inline void check_group_config(py::handle group_config) {
    if (!PyDict_Check(group_config.ptr()))
        throw py::value_error("group_config must be a dict of group name to group definition, not " +
                              std::string(Py_TYPE(group_config.ptr())->tp_name) + ".");
    if (PyDict_GET_SIZE(group_config.ptr()) == 0)
        throw py::value_error("group_config is empty: give at least one group (a dict of group name to definition).");
    static const std::vector<const char *> group_keys{"feature", "protected", "reference", "by_weights"},
        interval_keys{"lower", "upper", "lower_inclusive", "upper_inclusive"};
    auto known_only = [](py::handle d, const std::vector<const char *> &known, const std::string &where) {
        for (auto kv : py::reinterpret_borrow<py::dict>(d)) {
            const bool ok = PyUnicode_Check(kv.first.ptr()) &&
                            std::any_of(known.begin(), known.end(), [&](const char *k) { return kit::eq(kv.first, py::str(k)); });
            if (ok) continue;
            std::string list;
            for (const char *k : known) list += std::string(list.empty() ? "" : ", ") + k;
            throw py::value_error(where + " has an unknown key " + kit::text(py::repr(kv.first)) + " (known: " + list + ")");
        }
    };
    for (auto item : py::reinterpret_borrow<py::dict>(group_config)) {
        if (!PyDict_Check(item.second.ptr())) continue;  // refused by the reader, which says what a group holds
        const std::string where = "group_config[" + kit::text(py::repr(item.first)) + "]";
        known_only(item.second, group_keys, where);
        for (const char *side : {"protected", "reference"}) {
            PyObject *v = PyDict_GetItemString(item.second.ptr(), side);
            if (v && PyDict_Check(v)) known_only(v, interval_keys, where + "['" + side + "']");
        }
    }
}

// How many of n rows a share flags: share * n truncated toward zero, then used as a slice bound (a bound above n
// flags every row; a negative one stops that many rows before the end). NaN and infinities have no count.
inline std::size_t flagged_count(double share, std::size_t n, const char *arg) {
    if (std::isnan(share)) throw py::value_error(std::string(arg) + " is NaN: cannot count the rows it flags.");
    if (std::isinf(share)) kit::raise(PyExc_OverflowError, std::string(arg) + " is infinite: cannot count the rows it flags.");
    const double k = std::trunc(share * static_cast<double>(n));
    if (k >= static_cast<double>(n)) return n;
    if (k >= 0) return static_cast<std::size_t>(k);
    const double from_end = static_cast<double>(n) + k;
    return from_end <= 0 ? 0 : static_cast<std::size_t>(from_end);
}

inline py::object flat(py::handle y) { return kit::np().attr("ravel")(kit::np().attr("asarray")(y)); }
inline Doubles doubles(py::handle a) { return Doubles(flat(a)); }

struct Split {
    py::object X, y, w;
};

// A split without a row gives a test nothing to score: named here, before a library fails on zero samples.
inline void require_rows(py::handle X, py::handle split) {
    if (py::len(X) > 0) return;
    const std::string name = kit::text(split);
    const bool own = name == "main" || name == "train" || name == "test";
    throw py::value_error((own ? "The " + name + " split" : "The extra data set '" + name + "'") +
                          " has no active rows (it is empty, or every row of it is set inactive): nothing to test on; "
                          "choose another split or make some of its rows active.");
}

// One split of the data set: the feature matrix, the target flattened and the sample weights (or None).
inline Split read_split(py::handle dataset, py::handle split) {
    py::tuple t = kit::attr(dataset, "get_X_y_data")(py::arg("dataset") = split);
    if (py::len(t) != 3) throw py::value_error("get_X_y_data must return (X, y, sample_weight)");
    require_rows(t[0], split);
    Split s{t[0], flat(t[1]), t[2]};
    if (!s.w.is_none()) s.w = flat(s.w);
    return s;
}

inline std::string type_name(py::handle o) { return Py_TYPE(o.ptr())->tp_name; }

// The features of a split's matrix whose values cannot be read as numbers (text, say), by name in column order;
// empty for a numeric matrix.
inline py::list text_features(py::handle X, py::handle names) {
    py::object np = kit::np();
    py::object arr = np.attr("asarray")(X);
    py::list out;
    const std::string kind = kit::text(arr.attr("dtype").attr("kind"));
    if (kind == "f" || kind == "i" || kind == "u" || kind == "b" || arr.attr("ndim").cast<int>() != 2) return out;
    py::list nm = kit::list_copy(names);
    const py::ssize_t p = py::tuple(arr.attr("shape"))[1].cast<py::ssize_t>();
    const auto all = py::slice(py::none(), py::none(), py::none());
    for (py::ssize_t j = 0; j < p; ++j) {
        try {
            np.attr("asarray")(arr[py::make_tuple(all, j)], py::arg("dtype") = "float64");
        } catch (py::error_already_set &e) {
            kit::rethrow_if_fatal(e);
            if (!e.matches(PyExc_ValueError) && !e.matches(PyExc_TypeError)) throw;
            out.append(j < static_cast<py::ssize_t>(py::len(nm)) ? py::object(nm[j]) : py::object(py::int_(j)));
        }
    }
    return out;
}

// Tests that compute on numbers refuse text features at their entry, naming them and the way to numbers.
inline void require_numeric(py::handle X, py::handle names, const std::string &who) {
    py::list text = text_features(X, names);
    if (py::len(text) == 0) return;
    throw py::value_error(who + " needs numeric features; the data set's features " + kit::text(py::repr(text)) +
                          " are text: turn them into numbers with the data set's encode_categorical() then preprocess().");
}

// Tests that fit models of their own on the features (the interval regressors of the reliability tests) need a value
// of every feature: a feature missing in every row is named, with the way to values, before the library's binning
// fails on it ("window shape cannot be larger than input array shape"). X is numeric (require_numeric first).
inline void require_observed(py::handle X, py::handle names, const std::string &who) {
    py::object np = kit::np();
    py::object arr = np.attr("asarray")(X, py::arg("dtype") = "float64");
    if (arr.attr("ndim").cast<int>() != 2 || py::len(arr) == 0) return;
    py::object none = np.attr("flatnonzero")(np.attr("all")(np.attr("isnan")(arr), py::arg("axis") = 0));
    if (py::len(none) == 0) return;
    py::list nm = kit::list_copy(names), missing;
    for (auto j : none) {
        const py::ssize_t k = j.cast<py::ssize_t>();
        missing.append(k < static_cast<py::ssize_t>(py::len(nm)) ? py::object(nm[k]) : py::object(py::int_(k)));
    }
    throw py::value_error(who + " fits models on the features and needs a value of each; the data set's features " +
                          kit::text(py::repr(missing)) + " hold no value in any of the " + std::to_string(py::len(arr)) +
                          " calibration rows: fill them with the data set's impute_missing() or make them inactive.");
}

// A binary classifier: classes_ is set from the target when missing; more than two classes is refused.
inline void ensure_binary(py::handle model, py::handle y) {
    py::object np = kit::np();
    const long n_target = py::len(np.attr("unique")(y));
    if (n_target > 2)
        throw py::value_error("These tests need binary classification: the target has " + std::to_string(n_target) +
                              " classes.");
    if (!kit::has_attr(model, "classes_")) kit::set_attr(model, "classes_", np.attr("unique")(y));
    const long n_model = py::len(np.attr("asarray")(kit::attr(model, "classes_")));
    if (n_model > 2)
        throw py::value_error("These tests need binary classification: the model has " + std::to_string(n_model) +
                              " classes.");
}

// The positive-class probability (column 1 of predict_proba), refusing anything but two columns.
inline py::object positive_scores(py::handle model, py::handle X) {
    py::object p = kit::np().attr("asarray")(kit::attr(model, "predict_proba")(X), py::arg("dtype") = "float64");
    if (p.attr("ndim").cast<int>() != 2 || p.attr("shape")[py::int_(1)].cast<long>() != 2)
        throw py::value_error("These tests need binary classification: predict_proba returned " +
                              kit::text(p.attr("shape")) + " instead of two columns.");
    return kit::np().attr("ascontiguousarray")(p[py::make_tuple(py::slice(py::none(), py::none(), py::none()), 1)]);
}

// What the tests score: the prediction (regression) or the positive-class probability (classification).
inline py::object predictions(py::handle model, py::handle X, Task task) {
    if (task == Task::Classification) return positive_scores(model, X);
    return kit::np().attr("asarray")(flat(kit::attr(model, "predict")(X)), py::arg("dtype") = "float64");
}

// The target as 1.0 for the positive class (classes_[1]) and 0.0 otherwise.
inline py::object positive_indicator(py::handle model, py::handle y) {
    py::object classes = kit::np().attr("asarray")(kit::attr(model, "classes_"));
    py::object pos = classes[py::int_(py::len(classes) - 1)];
    return kit::np().attr("equal")(y, pos).attr("astype")("float64");
}

// Labels that are not numbers (nor booleans): text, say.
inline bool text_labels(py::handle y) {
    const std::string kind = kit::text(kit::np().attr("asarray")(y).attr("dtype").attr("kind"));
    return kind != "b" && kind != "i" && kind != "u" && kind != "f";
}

// The classes of a model's predict_proba columns: its classes_, else the target's sorted values.
inline py::object model_classes(py::handle model, py::handle y) {
    py::object np = kit::np();
    py::object classes = kit::has_attr(model, "classes_") ? np.attr("asarray")(kit::attr(model, "classes_"))
                                                          : np.attr("unique")(y);
    if (py::len(classes) == 0) throw py::value_error("The model has no classes: its labels cannot be read.");
    return classes;
}

// Class labels for the tests that compute with them: numbers (and booleans) as they are; text labels as 1.0 for
// the class of column 1 of predict_proba (the positive class of positive_indicator) and 0.0 otherwise.
inline py::object numeric_labels(py::handle model, py::handle y) {
    py::object np = kit::np();
    if (!text_labels(y)) return np.attr("asarray")(y);
    py::object classes = model_classes(model, y);
    return np.attr("equal")(y, classes[py::int_(py::len(classes) > 1 ? 1 : 0)]).attr("astype")("float64");
}

// The metric in force: the given name, or the class default for the task read through the instance.
inline py::object settle_metric(py::handle self, py::handle metric, Task task) {
    if (!metric.is_none()) return py::reinterpret_borrow<py::object>(metric);
    py::object d = kit::attr(self, task == Task::Regression ? "REGRESSION_METRIC_DEFAULT" : "CLASSIFICATION_METRIC_DEFAULT");
    if (!d.is_none() && !PyUnicode_CheckExact(d.ptr()))
        throw py::type_error("Expected unicode, got " + type_name(d));
    return d;
}

inline py::object model_name(py::handle model) {
    return kit::attr_or(model, "name", py::str(type_name(model)));
}

// What a scorer's predict_func gives, computed from predictions already at hand when it is the same response
// (the prediction or the positive-class probability), so a model is not asked twice.
inline py::object scored_values(py::handle predict_func, py::handle X, py::handle known) {
    const std::string f = kit::text(kit::attr_or(kit::attr_or(predict_func, "func", py::none()), "__name__", py::str("")));
    if (!known.is_none() && (f == "_predict_values" || f == "_predict_positive")) return py::reinterpret_borrow<py::object>(known);
    return predict_func(X);
}

// The error of each row: |y - prediction| (for classification, |1{y is the positive class} - probability|).
inline py::object abs_residuals(py::handle model, py::handle y, py::handle pred, Task task) {
    py::object t = task == Task::Classification ? positive_indicator(model, y)
                                                : kit::np().attr("asarray")(y, py::arg("dtype") = "float64");
    return kit::np().attr("abs")(kit::np().attr("subtract")(t, pred));
}

inline py::object result(py::handle self, py::object model_names, py::dict inputs, py::object value, py::object table,
                         py::object options) {
    py::object ds = kit::attr(self, "dataset");
    return kit::g("ValidationResult")(kit::attr(self, "key"), py::arg("data") = kit::attr(ds, "name"),
                                      py::arg("model") = model_names, py::arg("inputs") = inputs,
                                      py::arg("value") = value, py::arg("table") = table, py::arg("options") = options);
}

// While alive, a library model fitted on few rows runs its thread pools (OpenMP, BLAS) on one thread: on small
// data they cost more in start-up and contention than they save, badly so on a busy machine.
class FewThreads {
  public:
    explicit FewThreads(long rows) {
        if (rows < 50000) limits_ = kit::import_attr("threadpoolctl", "threadpool_limits")(py::arg("limits") = 1);
    }
    ~FewThreads() {
        if (!limits_) return;
        try {
            limits_.attr("restore_original_limits")();
        } catch (py::error_already_set &) {
        }
    }
    FewThreads(const FewThreads &) = delete;
    FewThreads &operator=(const FewThreads &) = delete;

  private:
    py::object limits_;
};

// A plain float, or None for NaN and the infinities: charts are strict JSON and draw a gap there (the value
// and the table keep the number).
inline py::object num(double v) { return std::isfinite(v) ? py::object(py::float_(v)) : py::none(); }

}  // namespace vtest

// Chart option dicts in the ECharts vocabulary: a category x axis, value y axes, bar and line series and a
// dashed threshold line. Every chart carries a fresh "chart_id".
namespace vchart {
namespace py = pybind11;

inline std::string new_id() {
    static std::mt19937_64 gen{std::random_device{}()};
    static const char hex[] = "0123456789abcdef";
    std::string s = "chart_";
    std::uint64_t v = gen();
    for (int i = 0; i < 16; ++i, v >>= 4) s += hex[v & 15];
    return s;
}

// Tick labels as text: numbers with at most four significant digits, anything else through str().
inline py::list labels(py::handle ticks) {
    py::list out;
    for (auto t : py::iter(ticks)) {
        if (PyFloat_Check(t.ptr()) || py::isinstance(t, kit::np().attr("floating")))
            out.append(py::str("{:.4g}").attr("format")(t));
        else
            out.append(py::str(t));
    }
    return out;
}

inline py::list numbers(py::handle values) {
    py::list out;
    for (auto v : py::iter(values)) out.append(vtest::num(py::cast<double>(py::float_(py::reinterpret_borrow<py::object>(v)))));
    return out;
}

inline py::dict value_axis(py::handle name, bool right = false) {
    py::dict a;
    a["type"] = "value";
    a["name"] = name.is_none() ? py::str("") : py::str(name);
    a["scale"] = true;
    if (right) {
        py::dict split;
        split["show"] = false;
        a["splitLine"] = split;
        a["position"] = "right";
    }
    return a;
}

// One chart: title, tooltip, legend, grid, a category x axis with the ticks and the given y axes.
inline py::dict chart(py::handle title, py::list ticks, py::handle x_name, py::list y_axes, int rotate = 0) {
    py::dict c;
    c["chart_id"] = new_id();
    py::dict t;
    t["text"] = title.is_none() ? py::str("") : py::str(title);
    t["left"] = "center";
    c["title"] = t;
    py::dict tooltip;
    tooltip["trigger"] = "axis";
    c["tooltip"] = tooltip;
    py::dict legend;
    legend["top"] = 28;
    c["legend"] = legend;
    py::dict grid;
    grid["top"] = 70;
    grid["left"] = 60;
    grid["right"] = 60;
    grid["bottom"] = 60;
    grid["containLabel"] = true;
    c["grid"] = grid;
    py::dict x;
    x["type"] = "category";
    x["data"] = ticks;
    x["name"] = x_name.is_none() ? py::str("") : py::str(x_name);
    x["nameLocation"] = "middle";
    // The name clears the tick labels, turned ones by their longest text (7 px a character, 12 px high).
    size_t longest = 0;
    for (auto t : ticks) longest = std::max(longest, static_cast<size_t>(py::len(py::str(t))));
    const double turn = rotate * 3.14159265358979 / 180;
    x["nameGap"] = std::max(35, static_cast<int>(std::ceil(7.0 * longest * std::sin(turn) + 12 * std::cos(turn) + 14)));
    // Crowded labels are thinned by the engine from its guess of their height (the width of a CJK glyph, narrow in
    // a browser without CJK fonts, so that all of them show and overprint); it also hides every label that would
    // overprint one it keeps, judged by the boxes it draws, whose height is set here rather than guessed. The axis
    // tooltip still names each bar's whole slice.
    py::dict label;
    if (rotate) label["rotate"] = rotate;
    label["lineHeight"] = 15;
    label["hideOverlap"] = true;
    x["axisLabel"] = label;
    py::list xs;
    xs.append(x);
    c["xAxis"] = xs;
    c["yAxis"] = y_axes;
    c["series"] = py::list();
    return c;
}

inline py::dict series(const char *type, py::handle name, py::list data, int y_axis = 0) {
    py::dict s;
    s["type"] = type;
    s["name"] = py::str(name);
    s["data"] = data;
    s["yAxisIndex"] = y_axis;
    if (std::string(type) == "line") {
        s["symbol"] = "circle";
        s["symbolSize"] = 6;
    }
    return s;
}

// Bars are read by their length: the value axis of a bar series takes in 0, also where the test set its ends.
inline void add(py::dict chart, py::dict s) {
    py::list(chart["series"]).append(s);
    if (!kit::eq(s["type"], py::str("bar"))) return;
    py::list axes = chart["yAxis"];
    const Py_ssize_t k = s.contains("yAxisIndex") ? s["yAxisIndex"].cast<Py_ssize_t>() : 0;
    if (k < 0 || k >= static_cast<Py_ssize_t>(axes.size()) || !PyDict_Check(axes[k].ptr())) return;
    py::dict axis = axes[k];
    axis["scale"] = false;
    auto end = [&](const char *key) { return axis.contains(key) ? py::cast<double>(py::float_(axis[key])) : NAN; };
    const double lo = end("min"), hi = end("max");
    if (lo > 0 && !(hi < lo)) axis["min"] = 0.0;
    if (hi < 0 && !(lo > hi)) axis["max"] = 0.0;
}

// A value axis over the finite numbers of `values` and `also` (a reference line, NaN for none), from 0 when
// `from_zero` (bars are read by their length), with ends a little beyond the data that are labels of the grid:
// a reference line the engine would not stretch the axis for is then always in view. The ends do not pass a
// bound the data keep to (kernels::data_bounds): scores of 0.01 give no axis from -0.2, AUCs up to 1 none to 1.1.
inline void fit_axis(py::dict axis, py::handle values, double also, bool from_zero) {
    namespace K = ::veltora::kernels;
    double lo = INFINITY, hi = -INFINITY;
    auto take = [&](double v) {
        if (std::isfinite(v)) lo = std::min(lo, v), hi = std::max(hi, v);
    };
    for (auto v : py::iter(values)) {
        if (v.is_none()) continue;
        take(py::cast<double>(py::float_(py::reinterpret_borrow<py::object>(v))));
    }
    take(also);
    if (from_zero) take(0.0);
    if (!(lo <= hi)) return;
    if (lo == hi) {  // one value: bars of 0 get [0, 1], a single level a band around it
        const double d = from_zero ? 1.0 : std::max(std::fabs(lo) * 0.1, 0.5);
        if (from_zero) hi = d;
        else lo -= d, hi += d;
    }
    double floor_at, ceil_at;
    K::data_bounds(lo, hi, &floor_at, &ceil_at);
    const double pad = (hi - lo) * 0.05;
    const double top = hi + (from_zero && hi == 0 ? 0 : pad), bottom = lo - (from_zero && lo == 0 ? 0 : pad);
    // The engine labels the multiples of its step and writes an end between them as one more label, which
    // crowds its neighbour (0.725 beside 0.72): the ends are multiples of the step, and the step is set with them
    // so that the widened span keeps it. Written short, as a reader writes them.
    const K::AxisGrid g = K::grid_ends(bottom, top, false, false, floor_at, ceil_at);
    if (!(g.step > 0)) return;
    axis["min"] = g.lo + 0.0;  // no -0
    axis["max"] = g.hi + 0.0;
    axis["interval"] = g.step;
    axis["scale"] = !from_zero;
}

// A dashed red horizontal line at y, drawn on the given series' axis.
inline void threshold_line(py::dict s, double y, const std::string &label = "Threshold") {
    py::dict ml, style, point;
    ml["silent"] = true;
    ml["symbol"] = "none";
    style["type"] = "dashed";
    style["color"] = "red";
    ml["lineStyle"] = style;
    point["yAxis"] = vtest::num(y);
    point["name"] = label;
    py::list points;
    points.append(point);
    ml["data"] = points;
    py::dict text;
    chart::reference_line_label(text);
    ml["label"] = text;
    s["markLine"] = ml;
}

}  // namespace vchart
