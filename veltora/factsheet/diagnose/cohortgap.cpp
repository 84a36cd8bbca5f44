// Cohortgap: the gap between a model's training and test performance in each bin of one slicing feature.
#include "cohort.hpp"

namespace py = pybind11;

KIT_MODULE(cohortgap, m) {
    cohort::import_names(m);
    kit::Class C("Cohortgap", kit::bases(kit::g("SlicingTestBase")), "A model's overfit gap in each bin of one feature.");
    vtest::def_init(C, "diagnose_cohortgap");
    C.def("run", "(self, features: Union[str, Tuple, List], train_dataset: str = 'train', test_dataset: str = 'test', "
                 "metric: str = None, method: str = 'uniform', bins: Union[int, Dict] = 10, n_estimators: int = 1000, "
                 "threshold: Union[float, int] = None)",
          [](py::handle self, py::handle features, py::handle train_dataset, py::handle test_dataset, py::handle metric_,
             py::handle method, py::handle bins, py::handle n_estimators, py::handle threshold) {
        py::dict inputs = vtest::inputs({{"features", features}, {"train_dataset", train_dataset}, {"test_dataset", test_dataset},
                                         {"metric", metric_}, {"method", method}, {"bins", bins},
                                         {"n_estimators", n_estimators}, {"threshold", threshold}});
        py::object ds = kit::attr(self, "dataset"), model = kit::attr(self, "model");
        const vtest::Task task = vtest::task_for(self, ds);
        const cohort::Slice c = cohort::check_slice(ds, features, method, bins, threshold);
        py::object metric = vtest::settle_metric(self, metric_, task);
        const cohort::Scorer sc = cohort::scorer(model, metric);
        const bool same = kit::eq(train_dataset, test_dataset);
        vtest::Split tr = vtest::read_split(ds, train_dataset);
        vtest::Split te = same ? tr : vtest::read_split(ds, test_dataset);
        if (task == vtest::Task::Classification) vtest::ensure_binary(model, tr.y);
        const cohort::Bins b = cohort::find_bins(c, tr.X, tr.w, cohort::residuals_of(model, tr.X, tr.y, task), bins, n_estimators,
                                                 {cohort::column(tr.X, c.fidx), cohort::column(te.X, c.fidx)});
        const cohort::Groups gtr = cohort::group_rows(c, b, tr.X);
        const std::vector<double> str = cohort::bin_scores(sc, cohort::truth(model, tr.y, task), cohort::response(sc, model, tr.X), tr.w, gtr);
        cohort::Groups gte = gtr;
        std::vector<double> ste = str;
        if (!same) {
            gte = cohort::group_rows(c, b, te.X);
            ste = cohort::bin_scores(sc, cohort::truth(model, te.y, task), cohort::response(sc, model, te.X), te.w, gte);
        }
        // Larger is more overfit: train minus test for scores, test minus train for errors.
        std::vector<double> gap(b.nb);
        for (std::size_t k = 0; k < b.nb; ++k) gap[k] = sc.sign * (str[k] - ste[k]);
        py::str trn(train_dataset), tst(test_dataset), dash("-");
        py::object size_key = trn + py::str("-Size");
        std::vector<cohort::Field> fields{{size_key, cohort::sizes(gtr), true}};
        if (!same) fields.push_back({tst + py::str("-Size"), cohort::sizes(gte), true});
        fields.push_back({trn + dash + py::str(metric), str});
        if (!same) fields.push_back({tst + dash + py::str(metric), ste});
        fields.push_back({py::str("gap"), gap});
        py::list recs = cohort::records(b, fields, c.threshold, fields.size() - 1, true);
        return cohort::finish(self, c, inputs, recs, py::str("gap"), size_key, "Overfit gap", py::str(metric) + py::str(" gap"));
    }, R"DOC(Measure the gap between the training and the test performance in each bin of one slicing feature.

Parameters
----------
features : str, or a one-item tuple or list of it
    The slicing feature. A numerical feature is cut into bins; a categorical one is sliced by category.
train_dataset : str, default "train"
    The split of the training performance ("main", "train" or "test"); numerical bins are found on it.
test_dataset : str, default "test"
    The split of the test performance.
metric : str, default None
    "MSE", "MAE", "R2" for regression and "AUC", "ACC", "F1", "LogLoss", "Brier" for classification;
    None takes MSE for regression and AUC for classification.
method : str, default "uniform"
    "uniform", "quantile", "auto-xgb1" or "precompute" (``bins`` a dict of feature name to increasing
    edges); see Cohortscore.
bins : int or dict, default 10
n_estimators : int, default 1000
    The number of stumps of "auto-xgb1".
threshold : float or int, default None
    The gap of weak bins: with a threshold every bin whose gap is above it is flagged in "Weak".

Returns
-------
ValidationResult
    value: one record per bin that holds rows, in bin order: {"Segment", "<train>-Size", "<test>-Size",
    "<train>-<metric>", "<test>-<metric>", "gap", "Weak" with a threshold}. The gap is the test score minus
    the training score for the error metrics (MSE, MAE, LogLoss, Brier) and the training minus the test
    score for the others, so a larger gap always means more overfit. table: the same; one chart.)DOC");
    C.finish();
}
