// Cohortscore: a model's performance in each bin of one slicing feature.
#include "cohort.hpp"

namespace py = pybind11;

// Registers a class whose run method scores a model separately in each bin of one feature. The
// arguments are settled first into a task, a slice and a metric with its scorer, and only then is
// the data split read. Bins come from that split, rows are grouped by them, and the whole-split
// truth and response are scored group by group into records. Binning and scoring use the same
// rows, so the sizes describe exactly the rows scored.
KIT_MODULE(cohortscore, m) {
    cohort::import_names(m);
    kit::Class C("Cohortscore", kit::bases(kit::g("SlicingTestBase")), "A model's performance in each bin of one feature.");
    vtest::def_init(C, "diagnose_cohortscore");
    C.def("run", "(self, features: Union[str, Tuple, List], dataset: str = 'test', metric: str = None, "
                 "method: str = 'uniform', bins: Union[int, Dict] = 10, n_estimators: int = 1000, "
                 "threshold: Union[float, int] = None)",
          [](py::handle self, py::handle features, py::handle dataset, py::handle metric_, py::handle method,
             py::handle bins, py::handle n_estimators, py::handle threshold) {
        py::dict inputs = vtest::inputs({{"features", features}, {"dataset", dataset}, {"metric", metric_}, {"method", method},
                                         {"bins", bins}, {"n_estimators", n_estimators}, {"threshold", threshold}});
        py::object ds = kit::attr(self, "dataset"), model = kit::attr(self, "model");
        const vtest::Task task = vtest::task_for(self, ds);
        // The slice carries the feature's column position and the threshold to the steps below, so
        // those read c and not the raw arguments.
        const cohort::Slice c = cohort::check_slice(ds, features, method, bins, threshold);
        py::object metric = vtest::settle_metric(self, metric_, task);
        const cohort::Scorer sc = cohort::scorer(model, metric);
        vtest::Split s = vtest::read_split(ds, dataset);
        if (task == vtest::Task::Classification) vtest::ensure_binary(model, s.y);
        // The response is computed once for the whole split; bin_scores then picks each bin's rows
        // through g, so the model is not run again per bin. Both arrays must keep the row order of
        // s.X, from which the groups are built.
        const vtest::Doubles y = cohort::truth(model, s.y, task), p = cohort::response(sc, model, s.X);
        const cohort::Bins b = cohort::find_bins(c, s.X, s.w, cohort::residuals_of(model, s.X, s.y, task), bins, n_estimators,
                                                 {cohort::column(s.X, c.fidx)});
        const cohort::Groups g = cohort::group_rows(c, b, s.X);
        // The 1 is the position of the metric in this list, Size being 0, and must move with it if
        // columns are added in front. A negative sign means lower is better: at threshold 0.5 a
        // bin scoring 0.7 is weak for MSE but not for AUC.
        py::list recs = cohort::records(b, {{py::str("Size"), cohort::sizes(g), true}, {metric, cohort::bin_scores(sc, y, p, s.w, g)}},
                                        c.threshold, 1, sc.sign < 0);
        // The settled metric names the record key to chart, while inputs keeps what the caller
        // passed, which may be None.
        return cohort::finish(self, c, inputs, recs, metric, py::str("Size"), "Performance", metric);
    }, R"DOC(Score the model in each bin of one slicing feature.

Parameters
----------
features : str, or a one-item tuple or list of it
    The slicing feature. A numerical feature is cut into bins; a categorical one is sliced by category.
dataset : str, default "test"
    The data split: "main", "train" or "test".
metric : str, default None
    "MSE", "MAE", "R2" for regression and "AUC", "ACC", "F1", "LogLoss", "Brier" for classification;
    None takes MSE for regression and AUC for classification.
method : str, default "uniform"
    The binning of a numerical feature: "uniform" (``bins`` equal-width bins), "quantile" (at most ``bins``
    bins at the quantiles; equal quantiles merge), "auto-xgb1" (the split points of ``n_estimators`` XGBoost
    stumps fitted on the model's residuals, at most ``bins`` pre-bins) or "precompute" (``bins`` is a dict
    of feature name to increasing edges, the rightmost included; not used for categorical features).
bins : int or dict, default 10
n_estimators : int, default 1000
    The number of stumps of "auto-xgb1".
threshold : float or int, default None
    The score of weak bins: with a threshold every bin is flagged in "Weak" when its score is worse (above
    it for MSE, MAE, LogLoss and Brier, below it for the others); None flags nothing.

Returns
-------
ValidationResult
    value: one record per bin that holds rows, in bin order: {"Segment": the bin ("[a, b)", the last one
    "[a, b]", holding exactly the rows counted: the first and last bins, which count the rows beyond the
    edges too, end at the farthest value counted; or the category), "Size": its rows, metric: the score in
    it, "Weak" with a threshold}; table: the same; one chart of the per-bin scores over the bins' sizes.)DOC");
    C.finish();
}
