// Cohorttrust: the width and coverage of a model's prediction intervals (those of ReliabilityTest) in each bin
// of one slicing feature.
#include "cohort.hpp"

namespace py = pybind11;

namespace {

using kit::np;
namespace kn = veltora::kernels;

void check_range(double v, const char *name, bool closed) {
    if (closed ? (v >= 0 && v <= 1) : (v > 0 && v < 1)) return;
    throw py::value_error(std::string(name) + " must be " + (closed ? "between 0 and 1" : "strictly between 0 and 1") + ", got " +
                          kit::text(py::repr(py::float_(v))) + ".");
}

// Picks rows by position. Going through asarray makes a pandas object behave like an array, so its
// index labels play no part, and axis 0 selects whole rows for a matrix and single entries for a
// vector.
py::object take(py::handle a, py::handle idx) { return np().attr("take")(np().attr("asarray")(a), idx, py::arg("axis") = 0); }

// Per bin: the mean of v over the bin's rows.
std::vector<double> bin_means(const vtest::Ints &codes, const vtest::Doubles &v, std::size_t nb) {
    // The kernel fills three sums per bin, of which only the count-like sw and the value sum s1
    // are read here; s2 just gives it somewhere to write. No weights are passed, so the data set's
    // sample weights do not enter these means.
    std::vector<double> sw(nb), s1(nb), s2(nb), out(nb);
    const std::int64_t *pc = codes.data();
    const double *pv = v.data();
    const std::size_t n = static_cast<std::size_t>(v.size());
    {
        // The pointers and the length are fetched beforehand because Python objects must not be
        // touched while the lock is released. The block ends before the result is built.
        py::gil_scoped_release release;
        kn::bin_sums(pc, pv, nullptr, n, nb, sw.data(), s1.data(), s2.data());
    }
    // An empty bin gives NaN instead of a division by zero. Widths 0.2 and 0.4 give 0.6 / 2 = 0.3;
    // for 0/1 values the mean is a share, so 1, 1, 0, 1 gives 0.75.
    for (std::size_t k = 0; k < nb; ++k) out[k] = sw[k] > 0 ? s1[k] / sw[k] : std::nan("");
    return out;
}

}  // namespace

// Registers a class whose run method measures prediction intervals in each bin of one feature.
// Rows are first divided into a calibration and an evaluation part, either by splitting one data
// split or by taking two. ReliabilityTest builds the intervals from both parts, and only the
// evaluation rows are then assigned to bins. Width, coverage and a widest-rows flag are averaged
// per bin, so these arrays must share the evaluation rows' order.
KIT_MODULE(cohorttrust, m) {
    cohort::import_names(m);
    m.attr("ReliabilityTest") = kit::import_attr("veltora.factsheet.diagnose.reliability", "ReliabilityTest");
    kit::Class C("Cohorttrust", kit::bases(kit::g("SlicingTestBase")), "A model's prediction intervals in each bin of one feature.");
    vtest::def_init(C, "diagnose_cohorttrust");
    C.def("run", "(self, features: Union[str, Tuple, List], train_dataset: str = 'test', test_dataset: str = 'test', "
                 "test_size: float = 0.5, method: str = 'uniform', bins: Union[int, Dict] = 10, n_estimators: int = 1000, "
                 "threshold: Union[float, int] = None, metric: str = 'width', alpha: float = 0.1, max_depth: int = 5, "
                 "precision: int = None, width_threshold: float = 0.1, random_state: int = 0)",
          [](py::handle self, py::handle features, py::handle train_dataset, py::handle test_dataset, py::handle test_size,
             py::handle method, py::handle bins, py::handle n_estimators, py::handle threshold, py::handle metric,
             py::handle alpha, py::handle max_depth, py::handle precision, py::handle width_threshold, py::handle random_state) {
        py::dict inputs = vtest::inputs({{"features", features}, {"train_dataset", train_dataset}, {"test_dataset", test_dataset},
                                         {"test_size", test_size}, {"method", method}, {"bins", bins},
                                         {"n_estimators", n_estimators}, {"threshold", threshold}, {"metric", metric},
                                         {"alpha", alpha}, {"max_depth", max_depth}, {"precision", precision},
                                         {"width_threshold", width_threshold}, {"random_state", random_state}});
        const std::string mname = kit::str_arg(metric, "metric");
        // Further down, whatever is not "width" is handled as coverage, so an unknown name has to
        // be stopped here.
        if (mname != "width" && mname != "coverage") throw py::value_error("Unknown metric '" + mname + "': use 'width' or 'coverage'.");
        py::object ds = kit::attr(self, "dataset"), model = kit::attr(self, "model");
        const vtest::Task task = vtest::task_for(self, ds);
        // As the reliability test: test_size only matters when it splits one selector, alpha only for regression.
        if (kit::eq(train_dataset, test_dataset)) check_range(kit::float_arg(test_size, "test_size"), "test_size", false);
        if (task == vtest::Task::Regression) {
            const double a = kit::float_arg(alpha, "alpha");
            // The end 1 is allowed and 0 is not. Writing the test as a negated range also rejects
            // NaN.
            if (!(a > 0 && a <= 1))
                throw py::value_error("alpha must be in (0, 1] for regression intervals, got " + kit::text(py::repr(alpha)) + ".");
        }
        const cohort::Slice c = cohort::check_slice(ds, features, method, bins, threshold);

        // Calibration and evaluation rows as the reliability test takes them: one split divided at random, or two.
        vtest::Split tr = vtest::read_split(ds, train_dataset);
        py::object cal_X, cal_y, ev_X, ev_y;
        if (kit::eq(train_dataset, test_dataset)) {
            // Row positions are divided, not the data, so that X and y are taken with the same
            // indices and stay aligned. With 100 rows and test_size 0.5, the first part holds 50
            // calibration rows and the second the other 50 for evaluation.
            py::tuple parts = kit::import_attr("sklearn.model_selection", "train_test_split")(
                np().attr("arange")(py::len(np().attr("asarray")(tr.X))), py::arg("test_size") = test_size,
                py::arg("random_state") = random_state);
            cal_X = take(tr.X, parts[0]);
            cal_y = take(tr.y, parts[0]);
            ev_X = take(tr.X, parts[1]);
            ev_y = take(tr.y, parts[1]);
        } else {
            vtest::Split te = vtest::read_split(ds, test_dataset);
            // With two different splits every row of each is used, and test_size has no effect.
            cal_X = np().attr("asarray")(tr.X);
            cal_y = tr.y;
            ev_X = np().attr("asarray")(te.X);
            ev_y = te.y;
        }
        if (task == vtest::Task::Regression) {
            // the intervals come from regressors fitted on the features themselves, as in ReliabilityTest
            py::object names = kit::attr(ds, "feature_names");
            for (py::handle X : {cal_X, ev_X}) vtest::require_numeric(X, names, "Cohorttrust");
            // Only the calibration rows get this second check, since the interval regressors are
            // fitted on them.
            vtest::require_observed(cal_X, names, "Cohorttrust");
        }
        if (task == vtest::Task::Classification) {
            vtest::ensure_binary(model, cal_y);
            vtest::ensure_binary(model, ev_y);
        }
        // Bins are searched on the whole train_dataset split, not just its calibration half. The
        // columns of both parts are handed over too, because evaluation rows from another split
        // may lie beyond the values the bins were found on.
        const cohort::Bins b = cohort::find_bins(c, tr.X, tr.w, cohort::residuals_of(model, tr.X, tr.y, task), bins, n_estimators,
                                                 {cohort::column(cal_X, c.fidx), cohort::column(ev_X, c.fidx)});
        // Both parts need predictions: the calibration ones to set the intervals, the evaluation
        // ones to place them.
        py::object cal_pred = vtest::predictions(model, cal_X, task), ev_pred = vtest::predictions(model, ev_X, task);
        py::object rel = kit::g("ReliabilityTest"), intervals;
        if (task == vtest::Task::Regression) {
            intervals = rel.attr("_run_regressor")(py::arg("X") = cal_X, py::arg("y") = cal_y, py::arg("prediction") = cal_pred,
                                                   py::arg("eval_X") = ev_X, py::arg("eval_y") = ev_y,
                                                   py::arg("eval_prediction") = ev_pred, py::arg("alpha") = alpha,
                                                   py::arg("max_depth") = max_depth, py::arg("random_state") = random_state);
        } else {
            // Labels go in as indicators of the positive class, whatever their original form.
            // Neither the features nor alpha and max_depth are passed, so those two arguments do
            // not affect classification; random_state matters there only for dividing a shared
            // split.
            intervals = rel.attr("_run_classifier")(py::arg("y") = vtest::positive_indicator(model, cal_y),
                                                    py::arg("prediction") = cal_pred,
                                                    py::arg("eval_y") = vtest::positive_indicator(model, ev_y),
                                                    py::arg("eval_prediction") = ev_pred, py::arg("precision") = precision);
        }
        py::tuple t(intervals);
        // The order of the four results matters, as they are read by position: 2 is covered and 3
        // is width. The interval ends themselves are not used.
        if (py::len(t) != 4) throw py::value_error("The interval method must return (low, high, covered, width).");
        const vtest::Doubles width = vtest::doubles(t[3]);
        // Converting the covered flags to floats lets the same mean routine turn them into a
        // coverage share.
        const vtest::Doubles covered(np().attr("asarray")(vtest::flat(t[2]), py::arg("dtype") = "float64"));
        const vtest::Ints codes = cohort::bin_codes(c, b, ev_X);
        const std::size_t n = static_cast<std::size_t>(width.size());
        // bin_means walks codes and values through raw pointers for the length of the values, so a
        // shorter codes array would be read past its end.
        if (static_cast<std::size_t>(codes.size()) != n || static_cast<std::size_t>(covered.size()) != n)
            throw py::value_error("The intervals do not match the evaluation rows.");
        // Unreliable rows: the width_threshold share of the evaluation rows with the widest intervals.
        vtest::Doubles flagged(static_cast<py::ssize_t>(n));
        {
            std::vector<std::int64_t> order(n);
            // The count is settled while the Python lock is still held, since reading the argument
            // needs it. A share of 0.1 over 200 rows flags 20.
            const std::size_t k = vtest::flagged_count(kit::float_arg(width_threshold, "width_threshold"), n, "width_threshold");
            const double *pw = width.data();
            double *pf = flagged.mutable_data();
            py::gil_scoped_release release;
            kn::order_desc(pw, n, order.data());
            // The new array starts uninitialised, so it is zeroed before the first k rows in
            // descending width order are set to 1. The ranking covers all evaluation rows
            // together, so a bin's share shows how many of the overall widest fall in it, and can
            // range from 0 to 1.
            std::fill(pf, pf + n, 0.0);
            for (std::size_t i = 0; i < k; ++i) pf[order[i]] = 1.0;
        }
        const bool by_width = mname == "width";
        // Size is position 0, Width 1 and Coverage 2, and the threshold is compared with the
        // chosen one. Width is weak above the threshold and coverage below it: at 0.9, a coverage
        // of 0.85 is flagged and a width of 0.85 is not. Size counts evaluation rows only.
        py::list recs = cohort::records(b, {{py::str("Size"), cohort::sizes(cohort::group_codes(codes, b.nb)), true},
                                            {py::str("Width"), bin_means(codes, width, b.nb)},
                                            {py::str("Coverage"), bin_means(codes, covered, b.nb)},
                                            {py::str("Unreliable"), bin_means(codes, flagged, b.nb)}},
                                        c.threshold, by_width ? 1 : 2, by_width);
        // The key must be spelled as in the records, with a capital, unlike the metric argument.
        py::str key(by_width ? "Width" : "Coverage");
        return cohort::finish(self, c, inputs, recs, key, py::str("Size"), "Reliability", key);
    }, R"DOC(Measure the model's prediction intervals in each bin of one slicing feature.

The intervals are those of ReliabilityTest: conformalised quantile intervals for regression and Venn-ABERS
probability intervals for binary classification, calibrated on one set of rows and measured on another.

Parameters
----------
features : str, or a one-item tuple or list of it
    The slicing feature. A numerical feature is cut into bins; a categorical one is sliced by category.
train_dataset : str, default "test"
    The calibration split ("main", "train" or "test"); numerical bins are found on it.
test_dataset : str, default "test"
    The evaluation split. When both name the same split, it is divided at random: ``test_size`` of it is
    evaluated, the rest calibrates.
test_size : float, default 0.5
method : str, default "uniform"
    "uniform", "quantile", "auto-xgb1" or "precompute" (``bins`` a dict of feature name to increasing
    edges); see Cohortscore.
bins : int or dict, default 10
n_estimators : int, default 1000
    The number of stumps of "auto-xgb1".
threshold : float or int, default None
    With a threshold every bin is flagged in "Weak" when its mean width is above it ("width") or its
    coverage below it ("coverage").
metric : str, default "width"
    "width" or "coverage": the per-bin measure that is charted and compared with ``threshold``.
alpha : float, default 0.1
    The miscoverage level of the regression intervals (0.1: 90% intervals).
max_depth : int, default 5
    The depth of the quantile models of the regression intervals.
precision : int, default None
    Decimals to which the classification scores are rounded before calibration; None keeps them.
width_threshold : float, default 0.1
    The share of the evaluated rows with the widest intervals counted as unreliable.
random_state : int, default 0

Returns
-------
ValidationResult
    value: one record per bin that holds evaluated rows, in bin order: {"Segment", "Size", "Width": the
    mean interval width, "Coverage": the share of rows inside their interval, "Unreliable": the share of
    rows among the widest, "Weak" with a threshold}; table: the same; one chart.)DOC");
    C.finish();
}
