// Cohortequity: a model's fairness towards each protected group in each bin of one slicing feature.
#include "cohort.hpp"

namespace py = pybind11;

namespace {

namespace kn = veltora::kernels;

kn::Fairness fairness_kind(const std::string &name, vtest::Task task) {
    if (task == vtest::Task::Regression) {
        if (name == "SMD") return kn::Fairness::SMD;
        throw py::value_error("Unknown fairness metric '" + name + "' for regression: use 'SMD'.");
    }
    if (name == "AIR") return kn::Fairness::AIR;
    if (name == "PR") return kn::Fairness::PR;
    if (name == "RR") return kn::Fairness::RR;
    throw py::value_error("Unknown fairness metric '" + name + "' for classification: use 'AIR', 'PR' or 'RR'.");
}

}  // namespace

KIT_MODULE(cohortequity, m) {
    cohort::import_names(m);
    m.attr("parse_group_config") = kit::import_attr("veltora.factsheet.utils.fairness_utils", "parse_group_config");
    kit::Class C("Cohortequity", kit::bases(kit::g("SlicingTestBase")), "A model's fairness in each bin of one feature.");
    vtest::def_init(C, "diagnose_cohortequity");
    C.def("run", "(self, group_config, features: Union[str, Tuple, List], favorable_label: int = 1, dataset: str = 'test', "
                 "metric: str = None, method: str = 'uniform', bins: Union[int, Dict] = 10, n_estimators: int = 1000, "
                 "threshold: Union[float, int] = None)",
          [](py::handle self, py::handle group_config, py::handle features, py::handle favorable_label, py::handle dataset,
             py::handle metric_, py::handle method, py::handle bins, py::handle n_estimators, py::handle threshold) {
        py::dict inputs = vtest::inputs({{"group_config", group_config}, {"features", features},
                                         {"favorable_label", favorable_label}, {"dataset", dataset}, {"metric", metric_},
                                         {"method", method}, {"bins", bins}, {"n_estimators", n_estimators},
                                         {"threshold", threshold}});
        py::object ds = kit::attr(self, "dataset"), model = kit::attr(self, "model");
        const vtest::Task task = vtest::task_for(self, ds);
        const cohort::Slice c = cohort::check_slice(ds, features, method, bins, threshold);
        vtest::check_group_config(group_config);
        const long fav = kit::int_arg(favorable_label, "favorable_label");
        if (fav != 0 && fav != 1) throw py::value_error("favorable_label must be 1 or 0, not " + std::to_string(fav) + ".");
        py::object metric = metric_.is_none() ? py::str(task == vtest::Task::Regression ? "SMD" : "AIR")
                                              : py::reinterpret_borrow<py::object>(metric_);
        const kn::Fairness kind = fairness_kind(kit::str_arg(metric, "metric"), task);
        vtest::Split s = vtest::read_split(ds, dataset);
        if (task == vtest::Task::Classification) vtest::ensure_binary(model, s.y);
        py::dict groups = kit::g("parse_group_config")(
            py::arg("data") = kit::attr(ds, "get_protected_data")(py::arg("dataset") = dataset),
            py::arg("feature_names") = kit::attr(ds, "protected_feature_names"), py::arg("group_config") = group_config);
        const vtest::Doubles pred = vtest::doubles(vtest::predictions(model, s.X, task));
        py::object pred_obj = py::reinterpret_borrow<py::object>(pred);
        std::function<py::object()> residuals = [&]() -> py::object {
            py::object t = task == vtest::Task::Classification ? vtest::positive_indicator(model, s.y)
                                                                : kit::np().attr("asarray")(s.y, py::arg("dtype") = "float64");
            return kit::np().attr("subtract")(t, pred_obj);
        };
        const cohort::Bins b = cohort::find_bins(c, s.X, s.w, residuals, bins, n_estimators, {cohort::column(s.X, c.fidx)});
        const vtest::Ints codes = cohort::bin_codes(c, b, s.X);
        const std::vector<double> size = cohort::sizes(cohort::group_codes(codes, b.nb));
        // Text labels read as 1 for the positive class, as the predictions are.
        py::object observed = task == vtest::Task::Classification ? vtest::numeric_labels(model, s.y) : s.y;
        const vtest::Doubles truth(kit::np().attr("equal")(observed, favorable_label).attr("astype")("float64"));
        const std::size_t n = static_cast<std::size_t>(pred.size());
        if (static_cast<std::size_t>(truth.size()) != n || static_cast<std::size_t>(codes.size()) != n)
            throw py::value_error("The model gave " + std::to_string(n) + " predictions for " + std::to_string(truth.size()) + " rows.");
        py::dict value;
        py::list rows;
        for (auto item : groups) {
            const vtest::Doubles gp = vtest::doubles(item.second["protected"].attr("astype")("float64"));
            const vtest::Doubles gr = vtest::doubles(item.second["reference"].attr("astype")("float64"));
            std::vector<double> sp(6 * b.nb), sr(6 * b.nb), score(b.nb);
            {
                const double *x = pred.data(), *t = truth.data(), *a = gp.data(), *r = gr.data();
                const std::int64_t *k = codes.data();
                py::gil_scoped_release release;
                kn::group_sums_by_bin(x, t, a, k, n, b.nb, static_cast<double>(fav), sp.data());
                kn::group_sums_by_bin(x, t, r, k, n, b.nb, static_cast<double>(fav), sr.data());
                for (std::size_t j = 0; j < b.nb; ++j) score[j] = kn::fairness_from_sums(kind, &sp[6 * j], &sr[6 * j], fav == 1);
            }
            py::list recs = cohort::records(b, {{py::str("Size"), size, true}, {metric, score}}, c.threshold, 1, false);
            value[item.first] = recs;
            for (auto r : recs) {
                py::dict row;
                row["Group"] = item.first;
                for (auto kv : py::reinterpret_borrow<py::dict>(r)) row[kv.first] = kv.second;
                rows.append(row);
            }
        }
        py::object options = cohort::chart(self, c, value, metric, py::str("Size"),
                                           py::str("Fairness of ") + py::str(vtest::model_name(model)), metric);
        return vtest::result(self, vtest::model_name(model), inputs, value, cohort::table(rows), options);
    }, R"DOC(Measure the model's fairness towards protected groups in each bin of one slicing feature.

Parameters
----------
group_config : dict
    Group name to one of {"feature": name, "protected": category, "reference": category}, the same with
    intervals {"lower", "upper", "lower_inclusive", "upper_inclusive"} for a numerical protected feature, or
    {"by_weights": True, "protected": column, "reference": column} with membership probabilities.
features : str, or a one-item tuple or list of it
    The slicing feature. A numerical feature is cut into bins; a categorical one is sliced by category.
favorable_label : int, default 1
    The favourable outcome: 1 or 0.
dataset : str, default "test"
    The data split: "main", "train" or "test".
metric : str, default None
    "AIR", "PR" or "RR" for classification and "SMD" for regression; None takes AIR for classification and
    SMD for regression. The larger the metric, the less unfair the model.
method : str, default "uniform"
    "uniform", "quantile", "auto-xgb1" or "precompute" (``bins`` a dict of feature name to increasing
    edges); see Cohortscore.
bins : int or dict, default 10
n_estimators : int, default 1000
    The number of stumps of "auto-xgb1".
threshold : float or int, default None
    The fairness of weak bins: with a threshold every bin whose metric is below it is flagged in "Weak".

Returns
-------
ValidationResult
    value: {group: one record per bin that holds rows, in bin order: {"Segment", "Size", metric: the
    group's fairness in the bin (NaN where a part of the group has no row), "Weak" with a threshold}};
    table: the records of every group with a "Group" column; one chart with a line per group.)DOC");
    C.finish();
}
