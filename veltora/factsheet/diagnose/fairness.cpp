// FairnessTest: per protected group, a fairness metric of the model's predictions and the distance between
// the protected and reference distributions of the predictions.
#include "../testkit.hpp"

#include <kernels/validation.hpp>

namespace py = pybind11;

namespace {

// Distance between the distributions of `pred` under two weightings of the same rows, `protected_`
// and `reference`. The length is taken from `pred` alone and covers all three pointers, so both
// membership columns need one value per prediction.
double ks_distance(py::handle pred, py::handle protected_, py::handle reference) {
    vtest::Doubles x = vtest::doubles(pred), a = vtest::doubles(protected_), b = vtest::doubles(reference);
    const double *px = x.data(), *pa = a.data(), *pb = b.data();
    const std::size_t n = static_cast<std::size_t>(x.size());
    // The kernel works on plain pointers and touches no Python object, so the GIL can be let go.
    // `release` is declared after the three columns and is therefore destroyed first: the GIL is
    // held again by the time they are freed.
    py::gil_scoped_release release;
    return veltora::kernels::weighted_ks(px, pa, pb, n);
}

// Builds one bar per group; `ticks` and `values` run in parallel. `threshold` is None or a number,
// and None leaves the dashed line out.
py::dict bar_chart(const char *title, py::list ticks, py::list values, py::handle y_name, py::handle series_name,
                   py::handle threshold) {
    py::list axes;
    py::dict axis = vchart::value_axis(y_name);
    // The limit is a plain double here, so NAN stands for no threshold.
    vchart::fit_axis(axis, values, threshold.is_none() ? NAN : threshold.cast<double>(), true);
    axes.append(axis);
    py::dict c = vchart::chart(py::str(title), ticks, py::str("Group"), axes);
    py::dict s = vchart::series("bar", series_name, values);
    if (!threshold.is_none()) vchart::threshold_line(s, kit::float_arg(threshold, "threshold"));
    vchart::add(c, s);
    return c;
}

}  // namespace

KIT_MODULE(fairness, m) {
    vtest::import_names(m);
    // `run` looks both helpers up by these names through `kit::g`, so a renamed attribute must be
    // renamed there too.
    m.attr("calculate_metric") = kit::import_attr("veltora.factsheet.utils.fairness_utils", "calculate_metric");
    m.attr("parse_group_config") = kit::import_attr("veltora.factsheet.utils.fairness_utils", "parse_group_config");
    kit::Class C("FairnessTest", kit::bases(kit::g("TestBase")), "Fairness of a model towards protected groups.");
    vtest::def_init(C, "diagnose_fairness");
    // Arguments are checked before the split is read and the model is asked to predict, so a bad
    // metric or label fails before that work. The predictions are then made once and shared by
    // every group.
    C.def("run", "(self, group_config, favorable_label: int = 1, dataset: str = 'test', metric: str = None, "
                 "threshold: Union[float, int] = 0.8)",
          [](py::handle self, py::handle group_config, py::handle favorable_label, py::handle dataset, py::handle metric_,
             py::handle threshold_) {
        // Keeps the arguments as the caller gave them: a `metric` of None is recorded as None, not
        // as the default picked below.
        py::dict inputs = vtest::inputs({{"group_config", group_config}, {"favorable_label", favorable_label},
                                         {"dataset", dataset}, {"metric", metric_}, {"threshold", threshold_}});
        py::object threshold = py::none();
        if (!threshold_.is_none()) {
            // A bool is an int in Python and would pass as 0.0 or 1.0. Text is refused by name
            // because the float conversion below would parse a string such as "0.8".
            if (PyBool_Check(threshold_.ptr()) || !PyNumber_Check(threshold_.ptr()) || PyUnicode_Check(threshold_.ptr()))
                kit::raise_arg_type("threshold", "float", threshold_);
            threshold = py::float_(py::reinterpret_borrow<py::object>(threshold_));
        }
        py::object ds = kit::attr(self, "dataset"), model = kit::attr(self, "model");
        const vtest::Task task = vtest::task_for(self, ds);
        vtest::check_group_config(group_config);
        const long fav = kit::int_arg(favorable_label, "favorable_label");
        if (fav != 0 && fav != 1) throw py::value_error("favorable_label must be 1 or 0, not " + std::to_string(fav) + ".");
        // The task picks the default and, below, the accepted names: "SMD" given for a classifier
        // differs from all three of its metrics and raises.
        py::object metric = metric_.is_none() ? py::str(task == vtest::Task::Regression ? "SMD" : "AIR")
                                              : py::reinterpret_borrow<py::object>(metric_);
        const std::string mname = kit::str_arg(metric, "metric");
        if (task == vtest::Task::Regression ? mname != "SMD" : (mname != "AIR" && mname != "PR" && mname != "RR"))
            throw py::value_error("Unknown fairness metric '" + mname + "' for " +
                                  (task == vtest::Task::Regression ? "regression: use 'SMD'." : "classification: use 'AIR', 'PR' or 'RR'."));
        vtest::Split s = vtest::read_split(ds, dataset);
        if (task == vtest::Task::Classification) vtest::ensure_binary(model, s.y);
        // The same `dataset` goes to `read_split` and `get_protected_data`, which keeps
        // membership, target and prediction on the same rows.
        py::object groups = kit::g("parse_group_config")(
            py::arg("data") = kit::attr(ds, "get_protected_data")(py::arg("dataset") = dataset),
            py::arg("feature_names") = kit::attr(ds, "protected_feature_names"), py::arg("group_config") = group_config);
        py::object pred = vtest::predictions(model, s.X, task);
        // Predictions are read as 1 for the positive class, so text labels are read the same way.
        py::object observed = task == vtest::Task::Classification ? vtest::numeric_labels(model, s.y) : s.y;
        py::dict value;
        py::list ticks, scores, distances, row;
        // The borrow converts nothing, so `parse_group_config` has to return a real dict. Its
        // order sets that of the ticks, both bar lists and the table row.
        for (auto item : py::reinterpret_borrow<py::dict>(groups)) {
            py::object gp = item.second["protected"], gr = item.second["reference"];
            py::object score = kit::g("calculate_metric")(py::arg("metric") = metric, py::arg("y") = observed, py::arg("prediction") = pred,
                                                         py::arg("protected") = gp, py::arg("reference") = gr,
                                                         py::arg("favorable_label") = favorable_label);
            const double d = ks_distance(pred, gp, gr);
            py::dict e;
            e[metric] = score;
            e["distance"] = py::float_(d);
            value[item.first] = e;
            // Ticks are text, while `value` and the table columns keep the key itself: a group
            // keyed 1 has the tick "1" but is found under `value[1]`.
            ticks.append(py::str(item.first));
            scores.append(vtest::num(score.cast<double>()));
            distances.append(vtest::num(d));
            row.append(score);
        }
        py::list rows;
        // The outer list makes the scores one row: for two groups [[0.9, 0.7]] gives a 1 x 2
        // table, matching the single index entry. A flat list would be read as a column of two
        // rows.
        rows.append(row);
        py::list index;
        index.append(metric);
        // The column names come from the dict that the loop walked, so each score in `row` sits
        // under its own group.
        py::object table = kit::pd().attr("DataFrame")(rows, py::arg("index") = index,
                                                       py::arg("columns") = py::list(py::reinterpret_borrow<py::dict>(groups).attr("keys")()));
        py::dict options;
        options["fairness"] = bar_chart("Fairness", ticks, scores, metric, metric, threshold);
        // The threshold is a level of the fairness metric, not of the distance, so this chart gets
        // None.
        options["distance"] = bar_chart("Distance", ticks, distances, py::str("KS"), py::str("KS"), py::none());
        return vtest::result(self, vtest::model_name(model), inputs, value, table, options);
    }, R"DOC(Measure the model's fairness towards protected groups.

Parameters
----------
group_config : dict
    Group name to one of:
    - {"feature": name, "protected": category, "reference": category} for a categorical protected feature;
    - {"feature": name, "protected": interval, "reference": interval} for a numerical one, each interval a
      dict with the optional "lower", "upper", "lower_inclusive" (default True), "upper_inclusive" (default
      False);
    - {"by_weights": True, "protected": column, "reference": column} with columns of membership
      probabilities.
favorable_label : int, default 1
    The favourable outcome: for classification the preferred class label (1 or 0); for regression 1
    prefers larger predictions and 0 smaller ones.
dataset : str, default "test"
    The data split: "main", "train" or "test".
metric : str, default None
    "AIR" (adverse impact ratio, the default for classification), "PR" (precision ratio), "RR" (recall
    ratio), or "SMD" (standardised mean difference, the default for regression). The larger the metric,
    the less unfair the model.
threshold : float or int, default 0.8
    The fairness level drawn as a dashed line; None draws none.

Returns
-------
ValidationResult
    value: {group: {metric: score, "distance": the Kolmogorov-Smirnov distance between the protected and
    reference distributions of the prediction (the positive-class probability for classification)}};
    table: one row (the metric), one column per group; charts "fairness" and "distance".)DOC");
    C.finish();
}
