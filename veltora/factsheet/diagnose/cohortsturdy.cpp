// Cohortsturdy: a model's performance on perturbed inputs in each bin of one slicing feature. Rows keep the
// bin of their unperturbed value; each repeat perturbs the whole split once.
#include "cohort.hpp"
#include "../perturbation.hpp"

#include <kernels/spread.hpp>

namespace py = pybind11;

namespace {

// Python's bool is a subclass of int, so it is turned away first; otherwise True would pass as
// level 1. NumPy numbers are accepted beside float and int, while a list of levels is refused
// because one run measures one level.
double noise_level(py::handle v) {
    if (PyBool_Check(v.ptr()) || !(PyFloat_Check(v.ptr()) || PyLong_Check(v.ptr()) || py::isinstance(v, kit::np().attr("number"))))
        throw py::value_error("noise_levels must be one number, the perturbation level, not " + vtest::type_name(v) + ".");
    const double d = py::cast<double>(py::float_(py::reinterpret_borrow<py::object>(v)));
    // The negated comparison also catches NaN, which fails every ordering test. Zero is accepted.
    if (!(d >= 0) || std::isinf(d)) throw py::value_error("noise_levels must be a finite number >= 0.");
    return d;
}

}  // namespace

// Registers a class whose run method compares a model's scores on perturbed inputs with its scores
// on the original ones, bin by bin. Bins and row groups are built once from the original split and
// then held fixed. Each repeat perturbs the inputs into a shared buffer, predicts, and adds one
// score per bin to that bin's running statistics. Mean, deviation and original score end up side
// by side in the records, all indexed by the same bin number.
KIT_MODULE(cohortsturdy, m) {
    cohort::import_names(m);
    kit::Class C("Cohortsturdy", kit::bases(kit::g("SlicingTestBase")), "A model's robustness in each bin of one feature.");
    vtest::def_init(C, "diagnose_cohortsturdy");
    C.def("run", "(self, features: Union[str, Tuple, List], dataset: str = 'test', method: str = 'uniform', "
                 "bins: Union[int, Dict] = 10, metric: str = None, n_estimators: int = 1000, "
                 "threshold: Union[float, int] = None, n_repeats: int = 10, perturb_features: Union[str, Tuple, List] = None, "
                 "perturb_method: str = 'normal', noise_levels: Union[float, int] = 0.1, random_state: int = 0)",
          [](py::handle self, py::handle features, py::handle dataset, py::handle method, py::handle bins, py::handle metric_,
             py::handle n_estimators, py::handle threshold, py::handle n_repeats, py::handle perturb_features,
             py::handle perturb_method, py::handle noise_levels, py::handle random_state) {
        py::dict inputs = vtest::inputs({{"features", features}, {"dataset", dataset}, {"method", method}, {"bins", bins},
                                         {"metric", metric_}, {"n_estimators", n_estimators}, {"threshold", threshold},
                                         {"n_repeats", n_repeats}, {"perturb_features", perturb_features},
                                         {"perturb_method", perturb_method}, {"noise_levels", noise_levels},
                                         {"random_state", random_state}});
        py::object ds = kit::attr(self, "dataset"), model = kit::attr(self, "model");
        const vtest::Task task = vtest::task_for(self, ds);
        const cohort::Slice c = cohort::check_slice(ds, features, method, bins, threshold);
        const long repeats = kit::int_arg(n_repeats, "n_repeats");
        // With no repeat there would be no perturbed score to average.
        if (repeats < 1) throw py::value_error("n_repeats must be at least 1.");
        vperturb::check_method(perturb_method);
        const double level = noise_level(noise_levels);
        py::list names = kit::attr(ds, "feature_names"), types = kit::attr(ds, "feature_types");
        // These positions decide which columns get noise and are independent of the slicing
        // feature, which may itself be among them.
        const std::vector<std::size_t> cols = vperturb::feature_positions(perturb_features, names);
        py::object metric = vtest::settle_metric(self, metric_, task);
        const cohort::Scorer sc = cohort::scorer(model, metric);
        vtest::Split s = vtest::read_split(ds, dataset);
        if (task == vtest::Task::Classification) vtest::ensure_binary(model, s.y);
        const vtest::Doubles y = cohort::truth(model, s.y, task);
        const cohort::Bins b = cohort::find_bins(c, s.X, s.w, cohort::residuals_of(model, s.X, s.y, task), bins, n_estimators,
                                                 {cohort::column(s.X, c.fidx)});
        // The groups are reused for the original score and for every repeat. A row whose slicing
        // value is perturbed across an edge still counts in its first bin, so scores change
        // through the predictions and not through rows changing bins.
        const cohort::Groups g = cohort::group_rows(c, b, s.X);
        // The same truth, weights and groups are used here as in the loop, so the gap between this
        // score and the perturbed mean comes from the inputs alone.
        const std::vector<double> clean = cohort::bin_scores(sc, y, cohort::response(sc, model, s.X), s.w, g);
        const vperturb::Perturber perturber(s.X, names, types, cols, kit::str_arg(perturb_method, "perturb_method"), "Cohortsturdy");
        // One buffer serves all repeats, so memory does not grow with n_repeats. Each repeat must
        // be scored before the next apply writes to it.
        vtest::Doubles buffer = perturber.buffer();
        std::vector<veltora::kernels::Running> spread(b.nb);
        for (long r = 0; r < repeats; ++r) {
            // The repeat number goes into the seed, so repeats differ from one another while a
            // rerun with the same random_state repeats them. Raising n_repeats from 10 to 20 keeps
            // the seeds of the first ten.
            perturber.apply(buffer, level, vperturb::seed_of(kit::int_arg(random_state, "random_state"), 0, r));
            const std::vector<double> sr = cohort::bin_scores(sc, y, cohort::response(sc, model, buffer), s.w, g);
            for (std::size_t k = 0; k < b.nb; ++k)
                if (!std::isnan(sr[k])) spread[k].add(sr[k]);
        }
        std::vector<double> mean(b.nb), sd(b.nb);
        for (std::size_t k = 0; k < b.nb; ++k) {
            // This s is the bin's statistics and hides the data split of the same name inside the
            // loop.
            const veltora::kernels::Spread s = spread[k].result();
            mean[k] = s.mean;
            // A sample deviation needs two scores. One score, as with n_repeats = 1, gives 0, and
            // a bin with no defined score gives NaN.
            sd[k] = s.n > 1 ? s.sd(1) : (s.n == 1 ? 0.0 : std::nan(""));
        }
        // Position 1 is the perturbed mean, so weakness is judged on it and not on the unperturbed
        // score. With AUC and threshold 0.7, a bin at 0.72 unperturbed and 0.68 on average is
        // flagged.
        py::list recs = cohort::records(b, {{py::str("Size"), cohort::sizes(g), true}, {metric, mean}, {py::str("Std"), sd},
                                            {py::str("Unperturbed"), clean}},
                                        c.threshold, 1, sc.sign < 0);
        return cohort::finish(self, c, inputs, recs, metric, py::str("Size"), "Robustness", metric);
    }, R"DOC(Score the model on perturbed inputs in each bin of one slicing feature.

Parameters
----------
features : str, or a one-item tuple or list of it
    The slicing feature. Rows stay in the bin of their unperturbed value.
dataset : str, default "test"
    The data split: "main", "train" or "test".
method : str, default "uniform"
    "uniform", "quantile", "auto-xgb1" or "precompute" (``bins`` a dict of feature name to increasing
    edges); see Cohortscore.
bins : int or dict, default 10
metric : str, default None
    "MSE", "MAE", "R2" for regression and "AUC", "ACC", "F1", "LogLoss", "Brier" for classification;
    None takes MSE for regression and AUC for classification.
n_estimators : int, default 1000
    The number of stumps of "auto-xgb1".
threshold : float or int, default None
    The score of weak bins: with a threshold every bin whose perturbed score is worse is flagged in "Weak".
n_repeats : int, default 10
    The number of perturbed copies of the split.
perturb_features : str, tuple or list, default None
    The features to perturb; None perturbs all.
perturb_method : str, default "normal"
    "normal" adds Gaussian noise of standard deviation level x the feature's standard deviation;
    "quantile" moves each value's quantile by a uniform draw from [-level, level]. Categorical features are
    resampled: each value is replaced, with probability level, by that of a row drawn at random.
noise_levels : float or int, default 0.1
    The perturbation level.
random_state : int, default 0
    The seed of the perturbations: a run is reproducible.

Returns
-------
ValidationResult
    value: one record per bin that holds rows, in bin order: {"Segment", "Size", metric: the mean score
    over the repeats, "Std": its standard deviation, "Unperturbed": the score on the unperturbed rows,
    "Weak" with a threshold}; table: the same; one chart.)DOC");
    C.finish();
}
