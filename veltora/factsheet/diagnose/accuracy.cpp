// AccuracyTable: a model's scores on two splits of the data set, one row per metric.
#include "../testkit.hpp"

namespace py = pybind11;

namespace {

const char *const kRegression[] = {"MSE", "MAE", "R2"};
const char *const kClassification[] = {"AUC", "ACC", "F1", "LogLoss", "Brier"};

template <std::size_t N> bool known(const char *const (&names)[N], const std::string &m) {
    for (const char *n : names)
        if (m == n) return true;
    return false;
}

// The metric names to report: the task's default set for None, else the one name or the list given.
std::vector<std::string> metric_names(py::handle metric, vtest::Task task) {
    std::vector<std::string> out;
    const bool reg = task == vtest::Task::Regression;
    if (metric.is_none()) {
        if (reg) out.assign(std::begin(kRegression), std::end(kRegression));
        else out.assign(std::begin(kClassification), std::end(kClassification));
        return out;
    }
    py::list given;
    if (PyUnicode_Check(metric.ptr())) given.append(metric);
    else if (PyList_Check(metric.ptr()) || PyTuple_Check(metric.ptr())) given = py::list(py::reinterpret_borrow<py::object>(metric));
    else throw py::value_error("metric must be a metric name, a list or tuple of names, or None.");
    if (py::len(given) == 0) throw py::value_error("metric is empty: name at least one metric, or pass None.");
    for (auto g : given) {
        if (!PyUnicode_Check(g.ptr())) throw py::value_error("Every metric must be a name (str), not " + vtest::type_name(g) + ".");
        const std::string m = kit::str_arg(g, "metric");
        if (reg ? !known(kRegression, m) : !known(kClassification, m))
            throw py::value_error("Unknown " + std::string(reg ? "regression" : "classification") + " metric '" + m +
                                  "': use " + (reg ? "'MSE', 'MAE' or 'R2'." : "'AUC', 'ACC', 'F1', 'LogLoss' or 'Brier'."));
        out.push_back(m);
    }
    return out;
}

// A library classifier imported by the user, found without importing its library.
bool exactly(py::handle obj, const char *module, const char *cls) {
    py::dict modules = kit::import("sys").attr("modules");
    if (!modules.contains(module)) return false;
    py::object c = kit::attr_or(modules[module], cls, py::none());
    return !c.is_none() && reinterpret_cast<PyObject *>(Py_TYPE(obj.ptr())) == c.ptr();
}

// The library classifier whose predict is its positive-class probabilities cut at 0.5 (binary XGBoost: 1
// above 0.5, else 0; LightGBM: the class of the larger of 1 - p and p, which is p > 0.5 exactly), as the model
// or inside the package's wrapper; None for any other model, which is asked for its labels.
py::object thresholding_classifier(py::handle model) {
    py::object est = py::reinterpret_borrow<py::object>(model);
    py::object wrapper = kit::import_attr("veltora.models.wrappers.sklearn", "VelSKLearnClassifier");
    if (py::isinstance(model, wrapper)) {  // unless a subclass answers otherwise
        py::object cls = py::type::of(model);
        for (const char *name : {"predict", "predict_proba"})
            if (!kit::attr(cls, name).is(kit::attr(wrapper, name))) return py::none();
        est = kit::attr(model, "estimator");
    }
    const bool two = kit::eq(kit::attr_or(est, "n_classes_", py::none()), py::int_(2));
    if (exactly(est, "xgboost", "XGBClassifier"))
        return two && kit::eq(kit::attr_or(est, "objective", py::none()), py::str("binary:logistic")) ? est : py::none();
    if (exactly(est, "lightgbm", "LGBMClassifier"))
        return two && !PyCallable_Check(kit::attr_or(est, "_objective", py::none()).ptr()) ? est : py::none();
    return py::none();
}

// Its labels from the positive-class probabilities it gave: the wrapper's classes_ (the labels it was fitted on,
// while its estimator holds their codes), else the estimator's own.
py::object labels_at_half(py::handle model, py::handle est, py::handle positive) {
    py::object index = kit::np().attr("greater")(positive, 0.5).attr("astype")("int64");
    if (!model.is(est)) return kit::np().attr("asarray")(kit::attr(model, "classes_")).attr("take")(index);
    if (exactly(est, "xgboost", "XGBClassifier")) return index;
    return kit::np().attr("asarray")(kit::attr(est, "classes_")).attr("take")(index);
}

}  // namespace

KIT_MODULE(accuracy, m) {
    vtest::import_names(m);
    kit::Class C("AccuracyTable", kit::bases(kit::g("TestBase")), "A model's scores on the training and test splits.");
    vtest::def_init(C, "diagnose_accuracy_table");
    C.def("run", "(self, train_dataset: str = 'train', test_dataset: str = 'test', metric: Union[str, List, Tuple] = None)",
          [](py::handle self, py::handle train_dataset, py::handle test_dataset, py::handle metric) {
        py::dict inputs = vtest::inputs({{"train_dataset", train_dataset}, {"test_dataset", test_dataset}, {"metric", metric}});
        py::object ds = kit::attr(self, "dataset"), model = kit::attr(self, "model");
        const vtest::Task task = vtest::task_for(self, ds);
        const std::vector<std::string> names = metric_names(metric, task);
        py::list splits;
        splits.append(train_dataset);
        if (!kit::eq(test_dataset, train_dataset)) splits.append(test_dataset);
        py::dict value;
        for (auto &n : names) value[py::str(n)] = py::dict();
        for (auto split : splits) {
            vtest::Split s = vtest::read_split(ds, split);
            if (task == vtest::Task::Classification) vtest::ensure_binary(model, s.y);
            py::dict cache;  // one prediction per kind of response and split
            for (auto &n : names) {
                py::tuple f = kit::g("get_scorer_funcs")(model, py::str(n));
                py::object pf = f[2];
                py::object kind = pf.attr("func").attr("__name__");
                if (!cache.contains(kind) && task == vtest::Task::Classification && kit::eq(kind, py::str("_predict_labels"))) {
                    // One model call per split: the labels from the probabilities when they say the same.
                    py::object est = thresholding_classifier(model);
                    if (!est.is_none()) {
                        if (!cache.contains("_predict_positive")) cache["_predict_positive"] = vtest::positive_scores(model, s.X);
                        cache[kind] = labels_at_half(model, est, cache["_predict_positive"]);
                    }
                }
                if (!cache.contains(kind)) cache[kind] = pf(s.X);
                py::object score = f[1](py::arg("y") = s.y, py::arg("prediction") = cache[kind], py::arg("sample_weight") = s.w);
                py::dict entry = value[py::str(n)];
                entry[split] = score;
            }
        }
        for (auto &n : names) {  // the training entry first, also when both splits are the same
            py::dict e = value[py::str(n)];
            py::dict ordered;
            ordered[train_dataset] = e[train_dataset];
            ordered[test_dataset] = e[test_dataset];
            value[py::str(n)] = ordered;
        }
        py::object table = kit::pd().attr("DataFrame").attr("from_dict")(value, py::arg("orient") = "index");
        // One grouped bar chart: the metrics on the x axis, one bar series per split.
        py::list ticks, axes;
        for (auto &n : names) ticks.append(py::str(n));
        axes.append(vchart::value_axis(py::str("Score")));
        py::dict chart = vchart::chart(py::str("Accuracy Table"), ticks, py::str("Metric"), axes);
        for (auto split : py::list(splits)) {
            py::list ys;
            for (auto &n : names) {
                py::dict entry = value[py::str(n)];
                ys.append(vtest::num(entry[split].cast<double>()));
            }
            vchart::add(chart, vchart::series("bar", split, ys));
        }
        return vtest::result(self, vtest::model_name(model), inputs, value, table, chart);
    }, R"DOC(Score the model on a training and a test split.

Parameters
----------
train_dataset : str, default "train"
    The split of the training score: "main", "train" or "test".
test_dataset : str, default "test"
    The split of the test score.
metric : str, list or tuple of str, default None
    "MSE", "MAE", "R2" for regression and "AUC", "ACC", "F1", "LogLoss", "Brier" for classification; None
    reports all of the task's metrics.

Returns
-------
ValidationResult
    value: {metric: {split: score}}; table: metrics by splits; one bar chart.)DOC");
    C.finish();
}
