// Evenbucket: how a model's fairness towards protected groups, and its performance, move when one feature at
// a time is coarsened to the means of its bins. Each binned feature is measured alone against the unbinned
// baseline ("No Binning").
//
// The sweep works on one float64 working matrix: per feature, one native pass puts the previous feature's
// column back and swaps this feature's column for its bin means, and the model predicts all rows once. A row's
// prediction depends on its own row only, so this equals re-predicting bin by bin.
#include "../testkit.hpp"

#include <kernels/validation.hpp>

#include <string>
#include <vector>

namespace py = pybind11;

namespace {

using kit::np;
namespace kn = veltora::kernels;

// The features to bin, in order, each once: None is every feature, a str one feature, a list or tuple its names.
py::list binning_list(py::handle given, py::handle feature_names) {
    py::list names;
    if (given.is_none()) names = kit::list_copy(feature_names);
    else if (PyUnicode_Check(given.ptr())) names.append(given);
    else if (PyList_Check(given.ptr()) || PyTuple_Check(given.ptr())) names = kit::list_copy(given);
    else
        throw py::value_error("binning_features must be a feature name, a list or tuple of names, or None, not " +
                              vtest::type_name(given) + ".");
    if (py::len(names) == 0) throw py::value_error("binning_features is empty: name at least one feature, or pass None.");
    py::list out;
    for (auto f : names)
        if (!kit::contains(out, f)) out.append(f);
    return out;
}

// A metric name taken from the class (read through the instance, so a subclass may change it).
py::object class_default(py::handle self, const char *attr) {
    py::object d = kit::attr(self, attr);
    if (!d.is_none() && !PyUnicode_CheckExact(d.ptr())) throw py::type_error("Expected unicode, got " + vtest::type_name(d));
    return d;
}

struct Scorer {
    py::object metric, performance_metric, y, fair_y, w, favorable_label, score_func;
    py::dict groups;

    // {"Performance_metrics": {name: score}, "Fairness_metrics": {group: score, ...}}; the performance once.
    py::dict entry(py::handle fair_pred, py::handle perf_pred) const {
        py::dict perf, fair, e;
        perf[performance_metric] = score_func(py::arg("y") = y, py::arg("prediction") = perf_pred, py::arg("sample_weight") = w);
        for (auto g : groups)
            fair[g.first] = kit::g("calculate_metric")(py::arg("metric") = metric, py::arg("y") = fair_y, py::arg("prediction") = fair_pred,
                                                      py::arg("protected") = g.second["protected"],
                                                      py::arg("reference") = g.second["reference"],
                                                      py::arg("favorable_label") = favorable_label);
        e["Performance_metrics"] = perf;
        e["Fairness_metrics"] = fair;
        return e;
    }
};

py::dict copy_entry(py::dict e) {
    py::dict out;
    for (auto kv : e) out[kv.first] = kit::dict_copy(kv.second);
    return out;
}

// The float64 working matrix of the sweep. X itself when nothing else can see it (C-contiguous float64 that owns
// its data and is referenced only here, as a data set's freshly built X is), else a copy: bin means are never
// truncated into an integer column, and the data set's arrays are never written.
py::object working_matrix(py::object &X) {
    if (py::isinstance(X, np().attr("ndarray")) && Py_REFCNT(X.ptr()) == 1) {
        py::object flags = X.attr("flags");
        if (kit::eq(X.attr("dtype"), np().attr("dtype")("float64")) && kit::truth(flags.attr("c_contiguous")) &&
            kit::truth(flags.attr("owndata")) && kit::truth(flags.attr("writeable")))
            return X;
    }
    try {
        return np().attr("array")(X, py::arg("dtype") = "float64", py::arg("order") = "C");
    } catch (py::error_already_set &e) {
        if (!e.matches(PyExc_ValueError) && !e.matches(PyExc_TypeError)) throw;
        throw py::value_error("Evenbucket replaces feature values by bin means, so every feature must be numeric; "
                              "this data set's features are not all numbers (" + std::string(e.what()) + ").");
    }
}

// One panel: a horizontal bar per binned feature and the baseline as a dashed red line. The value axis spans
// the baseline too, so the line is always in view.
py::object panel(py::list ticks, py::object values, py::handle axis_name, py::handle baseline) {
    py::object fig = kit::g("plotvane").attr("columnview")(ticks, values, py::arg("orient") = "horizontal");
    py::list span = kit::list_copy(values.attr("tolist")());
    const double b = py::cast<double>(py::float_(py::reinterpret_borrow<py::object>(baseline)));
    if (std::isfinite(b)) span.append(baseline);
    // From 0, so the bar lengths compare; the baseline line is among the values, so it is in view.
    fig.attr("set_xaxis")(py::arg("axis_name") = axis_name, py::arg("lim") = kit::g("auto_lim")(span, py::arg("from_zero") = true));
    fig.attr("xAxis")[py::int_(0)].attr("splitNumber") = 3;
    if (std::isfinite(b)) fig.attr("add_vline")(baseline, py::arg("line_type") = "dashed", py::arg("color") = "red");
    return fig;
}

py::list ints(std::initializer_list<int> v) {
    py::list out;
    for (int x : v) out.append(x);
    return out;
}

// The performance panel on rows 1-5 and the fairness panel on rows 6-10 of a 10 x 10 grid, full width.
py::list layout() {
    py::list out, perf, fair;
    perf.append(ints({1, 5}));
    perf.append(ints({0, 9}));
    fair.append(ints({6, 10}));
    fair.append(ints({0, 9}));
    out.append(perf);
    out.append(fair);
    return out;
}

}  // namespace

KIT_MODULE(evenbucket, m) {
    vtest::import_names(m);
    m.attr("get_slicing_bins") = kit::import_attr("veltora.factsheet.utils.slicing_utils", "get_slicing_bins");
    m.attr("calculate_metric") = kit::import_attr("veltora.factsheet.utils.fairness_utils", "calculate_metric");
    m.attr("parse_group_config") = kit::import_attr("veltora.factsheet.utils.fairness_utils", "parse_group_config");
    m.attr("plotvane") = kit::import("veltora.plotvane");
    m.attr("auto_lim") = kit::import_attr("veltora.plotvane.plot.utils", "auto_lim");

    kit::Class C("Evenbucket", kit::bases(kit::g("TestBase")));
    C.attr("FAIRNESS_METRIC_REGRESSION", py::str("SMD"));
    C.attr("FAIRNESS_METRIC_CLASSIFICATION", py::str("AIR"));
    vtest::def_init(C, "diagnose_evenbucket");
    C.def("run", "(self, group_config, favorable_label: int = 1, dataset: str = 'test', metric: str = None, "
                 "performance_metric: str = None, binning_features: Union[str, Tuple, List] = None, "
                 "binning_method: str = 'uniform', bins: Union[int, Dict] = 10)",
          [](py::handle self, py::handle group_config, py::handle favorable_label, py::handle dataset, py::handle metric_,
             py::handle performance_metric_, py::handle binning_features, py::handle binning_method, py::handle bins) {
        py::dict inputs = vtest::inputs({{"group_config", group_config}, {"favorable_label", favorable_label},
                                         {"dataset", dataset}, {"metric", metric_},
                                         {"performance_metric", performance_metric_},
                                         {"binning_features", binning_features}, {"binning_method", binning_method},
                                         {"bins", bins}});
        vtest::check_group_config(group_config);
        py::object ds = kit::attr(self, "dataset"), model = kit::attr(self, "model");
        const vtest::Task task = vtest::task_for(self, ds);
        py::list names = kit::list_copy(kit::attr(ds, "feature_names"));
        py::list features = binning_list(binning_features, names);
        // A name that is no feature has no bins: KeyError, as a lookup of its bins would raise; one with edges
        // given for it cannot be placed among the columns.
        for (auto f : features) {
            if (kit::contains(names, f)) continue;
            if (PyDict_Check(bins.ptr()) && kit::contains(bins, f))
                throw py::value_error(kit::text(py::repr(f)) + " has bin edges but is not a feature of the data set.");
            py::object error = py::handle(PyExc_KeyError)(f);
            PyErr_SetObject(PyExc_KeyError, error.ptr());
            throw py::error_already_set();
        }
        const bool reg = task == vtest::Task::Regression;
        Scorer sc;
        sc.metric = metric_.is_none() ? class_default(self, reg ? "FAIRNESS_METRIC_REGRESSION" : "FAIRNESS_METRIC_CLASSIFICATION")
                                      : py::reinterpret_borrow<py::object>(metric_);
        sc.performance_metric = vtest::settle_metric(self, performance_metric_, task);
        sc.favorable_label = py::reinterpret_borrow<py::object>(favorable_label);

        vtest::Split s = vtest::read_split(ds, dataset);
        sc.y = s.y;
        sc.w = s.w;
        if (!reg) vtest::ensure_binary(model, s.y);
        // The fairness metrics read predictions as 1 for the positive class: text labels are read the same way.
        sc.fair_y = reg ? s.y : vtest::numeric_labels(model, s.y);
        py::object protected_data = kit::attr(ds, "get_protected_data")(py::arg("dataset") = dataset);
        py::tuple funcs = kit::g("get_scorer_funcs")(model, sc.performance_metric);
        if (py::len(funcs) != 3) throw py::value_error("get_scorer_funcs must return (score_sign, score_func, predict_func)");
        sc.score_func = funcs[1];
        py::object predict_func = funcs[2];
        sc.groups = kit::g("parse_group_config")(py::arg("data") = protected_data,
                                                  py::arg("feature_names") = kit::attr(ds, "protected_feature_names"),
                                                  py::arg("group_config") = group_config);

        py::object work = working_matrix(s.X);
        vtest::Doubles W(work);
        if (W.ndim() != 2) throw py::value_error("The feature matrix must be two-dimensional.");

        py::object base_pred = vtest::predictions(model, s.X, task);
        py::object truth = reg ? np().attr("asarray")(s.y, py::arg("dtype") = "float64") : vtest::positive_indicator(model, s.y);
        py::object residuals = np().attr("subtract")(truth, base_pred);
        py::dict bins_dict = kit::g("get_slicing_bins")(
            py::arg("X") = work, py::arg("residuals") = residuals, py::arg("sample_weight") = s.w,
            py::arg("feature_names") = kit::attr(ds, "feature_names"), py::arg("feature_types") = kit::attr(ds, "feature_types"),
            py::arg("method") = binning_method, py::arg("bins") = bins)[py::int_(0)];

        const py::dict base_line = sc.entry(base_pred, vtest::scored_values(predict_func, s.X, base_pred));
        s.X = py::none();  // the sweep needs only the working matrix

        py::dict value;
        kn::ColumnBinner binner(W.mutable_data(), static_cast<std::size_t>(W.shape(0)), static_cast<std::size_t>(W.shape(1)));
        for (auto f : features) {
            py::object edges_ = bins_dict.contains(f) ? py::object(bins_dict[f]) : py::object(py::none());
            if (edges_.is_none() || py::len(edges_) < 2) {  // nothing to bin (a categorical feature, say): the baseline
                value[f] = copy_entry(base_line);
                continue;
            }
            vtest::Doubles edges(np().attr("asarray")(edges_, py::arg("dtype") = "float64"));
            const std::size_t col = names.attr("index")(f).cast<std::size_t>();
            {
                py::gil_scoped_release release;
                binner.bin(col, edges.data(), static_cast<std::size_t>(edges.size()));  // the previous column goes back
            }
            py::object fair_pred = vtest::predictions(model, work, task);
            value[f] = sc.entry(fair_pred, vtest::scored_values(predict_func, work, fair_pred));
        }
        {
            py::gil_scoped_release release;
            binner.restore();
        }

        // Tables: groups by binned feature, and the performance metric by binned feature.
        py::dict fairness_cols, performance_cols;
        py::list ticks, perf_values;
        for (auto kv : value) {
            ticks.append(kv.first);
            fairness_cols[kv.first] = kv.second["Fairness_metrics"];
            py::object score = kv.second["Performance_metrics"][sc.performance_metric];
            performance_cols[kv.first] = score;
            perf_values.append(score);
        }
        py::list index;
        index.append(sc.performance_metric);
        py::dict table;
        table["Fairness"] = kit::pd().attr("DataFrame")(fairness_cols);
        table["Performance"] = kit::pd().attr("DataFrame")(performance_cols, py::arg("index") = index);

        // One chart per group: the performance panel (the same in every chart) and the group's fairness panel.
        py::dict options;
        py::object perf_array = np().attr("asarray")(perf_values, py::arg("dtype") = "float64");
        py::object base_perf = base_line["Performance_metrics"][sc.performance_metric];
        for (auto g : sc.groups) {
            py::list scores;
            for (auto kv : value) scores.append(kv.second["Fairness_metrics"][g.first]);
            py::object perf_fig = panel(ticks, perf_array, sc.performance_metric, base_perf);
            py::object fair_fig = panel(ticks, np().attr("asarray")(scores, py::arg("dtype") = "float64"), sc.metric,
                                        base_line["Fairness_metrics"][g.first]);
            py::list figs;
            figs.append(perf_fig);
            figs.append(fair_fig);
            py::object chart = kit::g("plotvane").attr("SubPlots")(
                figs, py::arg("subplots_grid") = ints({10, 10}), py::arg("sharey") = "row",
                py::arg("subplots_position") = layout());
            chart.attr("set_title")(g.first);
            chart.attr("set_yaxis")(py::arg("axis_name") = "Binning Features", py::arg("nameLocation") = "end",
                                    py::arg("nameGap") = 5);
            chart.attr("set_tooltip")(py::arg("precision") = 4);
            options[g.first] = chart.attr("render")();
        }
        return vtest::result(self, vtest::model_name(model), inputs, value, table, options);
    }, R"DOC(Mitigate a model's unfairness by feature value binning.

Each binning feature in turn has its values replaced by the mean of the bin they fall in (all other features
left as they are); the model predicts again, and the fairness of every group and the model's performance are
measured and set against the same measurements without binning ("No Binning"). The larger the fairness
metric, the less unfair the model.

Parameters
----------
group_config : dict
    Group name to one of:
    - {"feature": name, "protected": category, "reference": category} for a categorical protected feature;
    - {"feature": name, "protected": interval, "reference": interval} for a numerical one, each interval a
      dict with the optional "lower", "upper", "lower_inclusive" (default True), "upper_inclusive" (default
      False);
    - {"by_weights": True, "protected": column, "reference": column} with the names of two protected
      columns holding every row's probability of belonging to the protected and to the reference part.
favorable_label : int, default 1
    The favourable outcome: for classification the preferred class label (1 or 0); for regression 1
    prefers larger predictions and 0 smaller ones.
dataset : str, default "test"
    The data split: "main", "train" or "test".
metric : str, default None
    The fairness metric: "AIR" (adverse impact ratio, the default for classification), "PR" (precision
    ratio), "RR" (recall ratio), or "SMD" (standardised mean difference, the default for regression).
performance_metric : str, default None
    "MSE" (the default for regression), "MAE", "R2", or "AUC" (the default for classification), "ACC",
    "F1", "LogLoss", "Brier".
binning_features : str, tuple or list, default None
    The features to bin, one at a time: None bins every feature of the data set, in order; a str names one
    feature; a list or tuple gives the names in its own order. A feature without bins (a categorical one)
    keeps its values, and its scores equal the baseline's.
binning_method : str, default "uniform"
    How the bins are found: "uniform" (equal width), "quantile" (at most ``bins`` bins at the quantiles),
    "auto-xgb1" (the splits of an XGBoost model of stumps fitted on the residuals, at most ``bins``
    pre-bins) or "precompute" (``bins`` gives the edges).
bins : int or dict, default 10
    The number of bins, or with "precompute" a dict of feature name to increasing bin edges, both outer
    edges included. Values below the first edge join the first bin and values above the last the last bin;
    values that are not finite keep their value.

Returns
-------
ValidationResult
    value: {binned feature: {"Performance_metrics": {performance metric: score}, "Fairness_metrics":
    {group: score}}}; table: {"Fairness": groups by binned feature, "Performance": the performance metric by
    binned feature}; one chart per group, with the baseline's scores drawn as dashed red lines.)DOC");
    C.finish();
}
