// ReliabilityTest: one interval per evaluated row (conformalised residual quantiles for regression, Venn-ABERS
// probability intervals for binary classification), its coverage and width, and the widest rows flagged.
//
// The interval methods are static methods that take plain arrays, so that other tests (the per-bin reliability
// tests) can compute the same intervals on rows of their own:
//   ReliabilityTest._run_regressor(X, y, prediction, eval_X, eval_y, eval_prediction, alpha, max_depth, random_state)
//   ReliabilityTest._run_classifier(y, prediction, eval_y, eval_prediction, precision)
// each returning (low, high, covered, width) over the evaluation rows.
#include "../testkit.hpp"

#include <kit/gcpause.hpp>

#include <kernels/reliability.hpp>
#include <kernels/validation.hpp>

namespace py = pybind11;

namespace {

using kit::np;
using vtest::Doubles;

using Bools = py::array_t<bool, py::array::c_style | py::array::forcecast>;

// numpy counts elements with a signed type; the loops and kernels here count in std::size_t, so
// the conversion is kept in one place.
std::size_t size_of(const py::array &a) { return static_cast<std::size_t>(a.size()); }

// The kernels receive bare pointers and a single length, so a shorter array would be read past its
// end. Every pair of arrays that shares one length has to pass through here first.
void same_length(std::size_t a, std::size_t b, const char *what_a, const char *what_b) {
    if (a != b)
        throw py::value_error(std::string(what_a) + " and " + what_b + " must have the same length, got " +
                              std::to_string(a) + " and " + std::to_string(b) + ".");
}

// (low, high, covered, width) of the intervals [low, high] against the true values y.
py::tuple outcomes(Doubles low, Doubles high, Doubles y) {
    const std::size_t n = size_of(low);
    // Only low is measured against y. high must already have the length of low, which both
    // interval methods ensure by allocating the two with the same m.
    same_length(n, size_of(y), "The intervals", "the true values");
    Bools covered(n);
    Doubles width(n);
    {
        // The output arrays are allocated before this block, because creating a Python object
        // needs the GIL; inside it only their buffers are touched.
        kit::nogil guard;
        veltora::kernels::interval_outcomes(low.data(), high.data(), y.data(), n, covered.mutable_data(),
                                            width.mutable_data());
    }
    // This order is the contract of both interval methods: run() reads the items by position as
    // low, high, covered and width.
    return py::make_tuple(low, high, covered, width);
}

// ---- payloads built in C++: per-row lists of the value ------------------------------------------------------

// A list of n new objects make(p[i]) (a new reference, or null with a Python error set).
template <class T, class Make> py::list list_of(const T *p, std::size_t n, Make make) {
    // The list starts with n empty slots, which must all be filled before any Python code sees it.
    py::list out(n);
    for (std::size_t i = 0; i < n; ++i) {
        PyObject *v = make(p[i]);
        // Leaving midway is fine for the list: its unfilled slots are still null, and list
        // deallocation skips null entries while releasing the values already stored.
        if (!v) throw py::error_already_set();
        // The macro takes over the reference held by v, so there is no decref here. It also does
        // not release an old item, which is right only because each slot is written once.
        PyList_SET_ITEM(out.ptr(), static_cast<Py_ssize_t>(i), v);
    }
    return out;
}

py::list float_list(const double *p, std::size_t n) { return list_of(p, n, PyFloat_FromDouble); }
py::list int_list(const std::int64_t *p, std::size_t n) {
    return list_of(p, n, [](std::int64_t v) { return PyLong_FromLongLong(v); });
}

// A one-dimensional array as a list of plain Python values (floats and booleans directly, others as numpy's
// tolist gives them).
py::list as_list(py::handle a) {
    py::object arr = vtest::flat(a);
    // The dtype kind is a one-letter code that ignores the width, so float32 and float64 both give
    // "f" and share the fast path.
    const std::string kind = kit::attr(kit::attr(arr, "dtype"), "kind").cast<std::string>();
    if (kind == "f") {
        // Narrower floats are widened to double first, so a float32 value appears in the list as
        // the nearest double of its stored value, the same as tolist would give.
        Doubles d(arr);
        return float_list(d.data(), size_of(d));
    }
    if (kind == "b") {
        Bools b(arr);
        return list_of(b.data(), size_of(b), [](bool v) { return PyBool_FromLong(v); });
    }
    // Integers, text and objects come here. They keep their own Python type instead of being
    // forced through double, which would lose large integers and fail on text.
    return kit::attr(arr, "tolist")();
}

// The rows of a feature matrix as lists of their values.
py::list rows_as_lists(py::handle X) {
    py::object arr = np().attr("asarray")(X);
    // Only a two-dimensional float matrix takes the fast path. An integer or object matrix would
    // change its values' types if read as doubles, so numpy converts it.
    if (arr.attr("ndim").cast<int>() != 2 || kit::attr(kit::attr(arr, "dtype"), "kind").cast<std::string>() != "f")
        return kit::attr(arr, "tolist")();
    Doubles d(arr);
    const std::size_t n = static_cast<std::size_t>(d.shape(0)), p = static_cast<std::size_t>(d.shape(1));
    py::list out(n);
    for (std::size_t i = 0; i < n; ++i) {
        // The matrix is contiguous in row order, so row i starts i * p values in: with p = 3, row
        // 2 covers the values 6, 7 and 8.
        py::list row = float_list(d.data() + i * p, p);
        // release() hands the row's reference to the outer list; without it the row would be freed
        // at the end of the iteration while the list still pointed to it.
        PyList_SET_ITEM(out.ptr(), static_cast<Py_ssize_t>(i), row.release().ptr());
    }
    return out;
}

// Axis 0 makes the same call work for a matrix and for a plain vector, and the result follows the
// order of idx. Rows of X, y and residuals therefore stay aligned when taken with one index.
py::object take_rows(py::handle a, py::handle idx) { return np().attr("take")(a, idx, py::arg("axis") = 0); }

// ---- the interval methods -------------------------------------------------------------------------------

py::object run_regressor(py::handle X, py::handle y, py::handle prediction, py::handle eval_X, py::handle eval_y,
                         py::handle eval_prediction, double alpha, py::handle max_depth, py::handle random_state) {
    // Plain arrays drop any data frame index, so rows are picked by position, and the regressors
    // are fitted and queried on the same kind of input.
    py::object Xa = np().attr("asarray")(X), eval_Xa = np().attr("asarray")(eval_X);
    Doubles yt = vtest::doubles(y), pred = vtest::doubles(prediction);
    const std::size_t n = static_cast<std::size_t>(py::len(Xa));
    same_length(size_of(yt), size_of(pred), "y", "prediction");
    same_length(n, size_of(yt), "X", "y");
    // The regressors learn the model's error and not the target: for a true value of 12 and a
    // prediction of 10 the residual is 2. The bounds are later placed around the prediction for
    // the same reason.
    py::object residuals = np().attr("subtract")(yt, pred);

    // Row positions are split rather than the data, so one pair of index arrays cuts both X and
    // the residuals. The held-out half is rounded up: 5 rows give 2 for fitting and 3 for the
    // correction. A single row is refused by train_test_split, so val_size is at least 1 in the
    // division further down.
    py::tuple parts = kit::import_attr("sklearn.model_selection", "train_test_split")(
        np().attr("arange")(n), py::arg("test_size") = 0.5, py::arg("random_state") = random_state);
    py::object tr_idx = parts[0], val_idx = parts[1];
    py::object tr_X = take_rows(Xa, tr_idx), val_X = take_rows(Xa, val_idx);
    py::object tr_res = take_rows(residuals, tr_idx);
    // These residuals must stay out of the fit. A correction measured on rows the regressors had
    // already seen would come out too small, and the intervals would cover less than promised.
    Doubles val_res(take_rows(residuals, val_idx));
    const std::size_t val_size = size_of(val_res);

    // Two quantile regressors of the residual, fitted on one half; their band is widened on the other half.
    py::object HGB = kit::import_attr("sklearn.ensemble", "HistGradientBoostingRegressor");
    // The miscoverage is shared equally between the two tails: alpha = 0.1 gives the levels 0.05
    // and 0.95. Index 0 is the lower quantile and index 1 the upper one in every array below.
    const double levels[2] = {alpha * 0.5, 1 - alpha * 0.5};
    Doubles val_q[2], eval_q[2];
    {
        // The guard is sized by the number of fitted rows and lives to the end of this block, so
        // it spans both fits and all four predictions.
        vtest::FewThreads threads(static_cast<long>(py::len(tr_X)));
        for (int i = 0; i < 2; ++i) {
            // The two regressors are fitted independently of each other, with the same depth and
            // seed, so a repeated call with an integer seed gives the same band.
            py::object reg = HGB(py::arg("loss") = "quantile", py::arg("quantile") = levels[i],
                                 py::arg("max_depth") = max_depth, py::arg("random_state") = random_state);
            reg.attr("fit")(tr_X, tr_res);
            // Each regressor predicts twice: on the held-out rows, to measure how well the band
            // fits, and on the evaluated rows, to build the intervals that are returned.
            val_q[i] = Doubles(reg.attr("predict")(val_X));
            eval_q[i] = Doubles(reg.attr("predict")(eval_Xa));
        }
    }
    Doubles scores(val_size);
    {
        kit::nogil guard;
        // Each held-out row gets one score from its residual and its two predicted quantiles. A
        // single quantile of these scores then corrects the band for all evaluated rows.
        veltora::kernels::conformal_scores(val_res.data(), val_q[0].data(), val_q[1].data(), val_size,
                                           scores.mutable_data());
    }
    // The factor (n + 1) / n allows for the finite number of held-out rows. With alpha = 0.1 and
    // 50 rows the level is 0.9 * 51 / 50 = 0.918, slightly above the nominal 0.9.
    double ratio = (1 - alpha) * (static_cast<double>(val_size) + 1) / static_cast<double>(val_size);
    // With few held-out rows the level passes 1, which np.quantile refuses: alpha = 0.1 and 5 rows
    // give 0.9 * 6 / 5 = 1.08. Capped at 1, the correction becomes the largest score.
    ratio = ratio < 1 ? ratio : 1.0;
    // The lower limit matters for an alpha above 1, which makes the level negative; run() refuses
    // such a value beforehand, but the static method can be called directly.
    ratio = ratio > 0 ? ratio : 0.0;
    // By default np.quantile interpolates between neighbouring scores, so qval need not be one of
    // them. It is one number for all rows: the width varies from row to row only through the
    // predicted quantiles.
    const double qval = np().attr("quantile")(scores, ratio).cast<double>();

    Doubles eval_pred = vtest::doubles(eval_prediction), eval_yt = vtest::doubles(eval_y);
    const std::size_t m = size_of(eval_pred);
    // eval_q has one value per row of eval_X, so this ties the predictions to the features. The
    // length of eval_y is checked later, in outcomes().
    same_length(m, size_of(eval_q[0]), "eval_prediction", "eval_X");
    Doubles low(m), high(m);
    {
        kit::nogil guard;
        // The two quantiles are on the scale of the residual, so the kernel also needs the model's
        // predictions to bring the bounds to the scale of the target.
        veltora::kernels::conformal_bounds(eval_pred.data(), eval_q[0].data(), eval_q[1].data(), qval, m,
                                           low.mutable_data(), high.mutable_data());
    }
    return outcomes(low, high, eval_yt);
}

py::object run_classifier(py::handle y, py::handle prediction, py::handle eval_y, py::handle eval_prediction,
                          py::handle precision) {
    py::object scores = vtest::flat(prediction);
    // Rounding merges close scores into ties before the calibration: with precision 2, both 0.118
    // and 0.123 become 0.12. The evaluation scores are looked up unrounded.
    if (!precision.is_none()) scores = np().attr("round")(scores, precision);
    Doubles s(scores);
    // Only a label equal to 1 is positive (1.0 and True included), whatever else the labels hold.
    py::object labels = vtest::flat(y);
    // The comparison runs elementwise on the label array and returns a new reference, which
    // reinterpret_steal takes over. A null result means that a Python error is already set.
    py::object is_one = py::reinterpret_steal<py::object>(PyObject_RichCompare(labels.ptr(), py::int_(1).ptr(), Py_EQ));
    if (!is_one) throw py::error_already_set();
    const std::size_t n = size_of(s);
    // This has to come before the broadcast below, which would stretch a single label to n rows
    // without complaint.
    same_length(n, static_cast<std::size_t>(py::len(labels)), "prediction", "y");
    // A comparison may yield one scalar instead of an array, for instance with text labels under
    // some numpy releases; the broadcast turns it into n equal entries. Going through bool first
    // leaves only 0 and 1, and the typed array gives the kernel contiguous bytes.
    py::array_t<std::uint8_t, py::array::c_style | py::array::forcecast> positive(
        np().attr("broadcast_to")(np().attr("asarray")(is_one, py::arg("dtype") = "bool"), py::make_tuple(n)));
    Doubles es = vtest::doubles(eval_prediction), ey = vtest::doubles(eval_y);
    const std::size_t m = size_of(es);
    same_length(m, size_of(ey), "eval_prediction", "eval_y");
    // The scan runs after the rounding, on the exact values the kernel will sort. Each comparison
    // with NaN is false, so a NaN score would have no place in the order.
    for (std::size_t i = 0; i < n; ++i)
        if (std::isnan(s.data()[i]))
            throw py::value_error("The calibration scores (prediction) hold NaN: Venn-ABERS needs ordered scores.");
    Doubles low(m), high(m);
    {
        kit::nogil guard;
        // The calibration is built once from the n calibration rows and then queried for all m
        // evaluated rows, so its cost does not grow with the number of evaluated rows.
        const veltora::kernels::VennAbers va = veltora::kernels::venn_abers(s.data(), positive.data(), n);
        veltora::kernels::venn_abers_lookup(va, es.data(), m, low.mutable_data(), high.mutable_data());
    }
    return outcomes(low, high, ey);
}

// ---- the charts -------------------------------------------------------------------------------------------

py::object plot(const char *name) { return kit::attr(kit::g("plotvane"), name); }

// Adds one line per (label, values) to the figure, every line over the same sorted x.
void add_lines(py::handle fig, py::handle x, py::handle idx, std::initializer_list<std::pair<const char *, py::handle>> lines) {
    // idx must be the argsort of x. Each series is reordered by the same idx, so the points of one
    // row stay at the same x position on every line.
    py::object xs = vtest::flat(x)[idx];
    for (const auto &l : lines)
        fig.attr("add")(plot("traceview")(py::arg("x") = xs, py::arg("y") = vtest::flat(l.second)[idx],
                                          py::arg("label") = l.first));
}

py::object prediction_interval_chart(py::handle y, py::handle pred, py::handle low, py::handle high) {
    // Sorting by the true value makes the x axis ascend; in row order the lines would run back and
    // forth across the chart.
    py::object idx = np().attr("argsort")(vtest::flat(y));
    py::object fig = plot("Figure")();
    add_lines(fig, y, idx, {{"Pred", pred}, {"Low", low}, {"High", high}});
    fig.attr("set_xaxis")(py::arg("axis_name") = "Actual Response");
    fig.attr("set_yaxis")(py::arg("axis_name") = "Prediction");
    fig.attr("set_tooltip")(py::arg("show") = false);
    fig.attr("set_legend")();
    fig.attr("set_title")("Prediction Interval");
    return fig.attr("render")();
}

py::object calibration_chart(py::handle y, py::handle pred, py::handle low, py::handle high, py::handle n_bins) {
    // Here the order comes from the predicted probability, since the bounds are drawn over it and
    // not over the label, which takes only two values.
    py::object idx = np().attr("argsort")(vtest::flat(pred));
    // The function returns the fraction of positives first and the mean predicted probability
    // second, hence curve[1] on x and curve[0] on y below. Empty bins are dropped, so fewer than
    // n_bins points can appear.
    py::tuple curve = kit::import_attr("sklearn.calibration", "calibration_curve")(y, pred, py::arg("n_bins") = n_bins);
    py::object fig = plot("Figure")();
    add_lines(fig, pred, idx, {{"Low", low}, {"High", high}});
    fig.attr("add")(plot("dotfield")(py::arg("x") = curve[1], py::arg("y") = curve[0], py::arg("label") = "Calibration"));
    fig.attr("set_xaxis")(py::arg("axis_name") = "Mean Predicted Probability");
    fig.attr("set_yaxis")(py::arg("axis_name") = "Fraction of Positives");
    fig.attr("set_tooltip")(py::arg("precision") = 4);
    fig.attr("set_legend")();
    fig.attr("set_title")("Calibration Curve");
    return fig.attr("render")();
}

// ---- the driver -------------------------------------------------------------------------------------------

void check_range(double v, const char *name, bool closed) {
    // NaN fails both forms, because each comparison with it is false, so it is refused like any
    // value out of range.
    const bool ok = closed ? (v >= 0 && v <= 1) : (v > 0 && v < 1);
    if (!ok)
        throw py::value_error(std::string(name) + " must be " + (closed ? "between 0 and 1" : "strictly between 0 and 1") +
                              ", got " + kit::text(py::repr(py::float_(v))) + ".");
}

// A miscoverage is a share: the regression quantiles alpha / 2 and 1 - alpha / 2 must lie in [0, 1] and not cross
// (alpha = 1 is the pair at 0.5). Checked for every task, so that a value is refused the same way everywhere.
void check_alpha(double alpha) {
    // The condition is written as a negated range so that NaN is refused too; testing alpha <= 0
    // || alpha > 1 would let it through.
    if (!(alpha > 0 && alpha <= 1))
        throw py::value_error("alpha must be in (0, 1] (the miscoverage of the intervals), got " +
                              kit::text(py::repr(py::float_(alpha))) + ".");
}

// Calibration rows (train_*) and evaluated rows (test_*) of one run. Entry i of test_idx is the
// position of evaluated row i in the split that test_dataset names, so flagged rows can be traced
// back to that split.
struct Rows {
    py::object train_X, train_y, test_X, test_y, test_idx;
};

// Equal selectors divide one split into two disjoint parts; different ones use both splits whole,
// and then test_size and random_state have no effect on the rows.
Rows calibration_and_evaluation(py::handle ds, py::handle train_dataset, py::handle test_dataset, double test_size,
                                py::handle random_state) {
    Rows r;
    if (kit::eq(train_dataset, test_dataset)) {
        vtest::Split s = vtest::read_split(ds, train_dataset);
        py::object X = np().attr("asarray")(s.X);
        py::tuple parts = kit::import_attr("sklearn.model_selection", "train_test_split")(
            np().attr("arange")(py::len(X)), py::arg("test_size") = test_size, py::arg("random_state") = random_state);
        r.train_X = take_rows(X, parts[0]);
        r.train_y = take_rows(s.y, parts[0]);
        r.test_X = take_rows(X, parts[1]);
        r.test_y = take_rows(s.y, parts[1]);
        // The division shuffles, so the original positions must be kept: if parts[1] is [5, 2, 1],
        // evaluated row 0 is row 5 of the split.
        r.test_idx = np().attr("asarray")(parts[1], py::arg("dtype") = "int64");
    } else {
        vtest::Split a = vtest::read_split(ds, train_dataset), b = vtest::read_split(ds, test_dataset);
        r.train_X = np().attr("asarray")(a.X);
        r.train_y = a.y;
        r.test_X = np().attr("asarray")(b.X);
        r.test_y = b.y;
        // The split is evaluated whole and in its own order, so position and row number agree.
        r.test_idx = np().attr("arange")(py::len(r.test_X), py::arg("dtype") = "int64");
    }
    return r;
}

// The interval methods are looked up on self and a subclass may replace them, so the shape of the
// result is checked before its items are read by position. Any iterable of four items is accepted.
py::tuple four(py::object out, const char *method) {
    py::tuple t = py::tuple(out);
    if (py::len(t) != 4)
        throw py::value_error(std::string(method) + " must return (low, high, covered, width), got " +
                              std::to_string(py::len(t)) + " items.");
    return t;
}

py::object run(py::handle self, py::handle train_dataset, py::handle test_dataset, py::handle test_size,
               py::handle alpha, py::handle max_depth, py::handle precision, py::handle width_threshold,
               py::handle random_state) {
    // The arguments are recorded as they were passed and go into the result unchanged, next to the
    // values computed from them.
    py::dict inputs = vtest::inputs({{"train_dataset", train_dataset}, {"test_dataset", test_dataset},
                                     {"test_size", test_size}, {"alpha", alpha}, {"max_depth", max_depth},
                                     {"precision", precision}, {"width_threshold", width_threshold},
                                     {"random_state", random_state}});
    py::object ds = kit::attr(self, "dataset"), model = kit::attr(self, "model");
    const vtest::Task task = vtest::task_for(self, ds);
    // The kit has converted and type-tested every argument; the ranges checked are those a step relies on:
    // test_size only splits when the two selectors are equal.
    if (kit::eq(train_dataset, test_dataset)) check_range(kit::float_arg(test_size, "test_size"), "test_size", false);
    check_alpha(kit::float_arg(alpha, "alpha"));
    Rows r = calibration_and_evaluation(ds, train_dataset, test_dataset, kit::float_arg(test_size, "test_size"), random_state);

    py::object train_pred, test_pred, chart_y, intervals;
    if (task == vtest::Task::Regression) {
        // the intervals come from regressors fitted on the features themselves
        for (py::handle X : {r.train_X, r.test_X}) vtest::require_numeric(X, kit::attr(ds, "feature_names"), "ReliabilityTest");
        vtest::require_observed(r.train_X, kit::attr(ds, "feature_names"), "ReliabilityTest");
        train_pred = vtest::predictions(model, r.train_X, task);
        test_pred = vtest::predictions(model, r.test_X, task);
        // The lookup through self lets an override take effect. The arguments go by keyword, so an
        // override has to keep these parameter names.
        intervals = kit::attr(self, "_run_regressor")(
            py::arg("X") = r.train_X, py::arg("y") = r.train_y, py::arg("prediction") = train_pred,
            py::arg("eval_X") = r.test_X, py::arg("eval_y") = r.test_y, py::arg("eval_prediction") = test_pred,
            py::arg("alpha") = alpha, py::arg("max_depth") = max_depth, py::arg("random_state") = random_state);
        chart_y = r.test_y;
    } else {
        // Intervals and coverage are about the positive class, classes_[1], whatever the labels are.
        vtest::ensure_binary(model, r.train_y);
        // Both parts are checked, calibration and evaluation, before the model is asked for any
        // prediction.
        vtest::ensure_binary(model, r.test_y);
        train_pred = vtest::predictions(model, r.train_X, task);
        test_pred = vtest::predictions(model, r.test_X, task);
        // The labels become 1 for the positive class and 0 otherwise. _run_classifier counts only
        // labels equal to 1 as positive, so text labels, or classes such as 1 and 2, would be
        // misread without this step.
        chart_y = vtest::positive_indicator(model, r.test_y);
        intervals = kit::attr(self, "_run_classifier")(
            py::arg("y") = vtest::positive_indicator(model, r.train_y), py::arg("prediction") = train_pred,
            py::arg("eval_y") = chart_y, py::arg("eval_prediction") = test_pred, py::arg("precision") = precision);
    }
    py::tuple t = four(intervals, task == vtest::Task::Regression ? "_run_regressor" : "_run_classifier");
    py::object test_low = vtest::flat(t[0]), test_high = vtest::flat(t[1]);
    // As booleans, the mean of the column is the covered share: 3 covered rows of 4 give 0.75.
    py::object test_cov = np().attr("asarray")(vtest::flat(t[2]), py::arg("dtype") = "bool");
    Doubles test_width = vtest::doubles(t[3]);

    // The widest intervals first; the first width_threshold * n (truncated) rows are flagged.
    const std::size_t n = size_of(test_width);
    // order[j] is the evaluated row with the j-th widest interval. It is a position among the
    // evaluated rows, not yet one in the split.
    vtest::Ints order(n);
    {
        kit::nogil guard;
        veltora::kernels::order_desc(test_width.data(), n, order.mutable_data());
    }
    const std::size_t k = vtest::flagged_count(kit::float_arg(width_threshold, "width_threshold"), n, "width_threshold");
    vtest::Ints idx(np().attr("asarray")(r.test_idx, py::arg("dtype") = "int64"));
    // The loop below indexes idx with values taken from order, which run up to n - 1, so a shorter
    // idx would be read out of bounds.
    same_length(n, size_of(idx), "The interval widths", "the evaluation rows");
    std::vector<std::int64_t> split_pos(n);
    // This chains two mappings, from width rank to evaluated row to split position. With order =
    // [2, 0, 1] and idx = [5, 2, 1] the result is [1, 5, 2]: the widest interval belongs to row 1
    // of the split.
    for (std::size_t i = 0; i < n; ++i) split_pos[i] = idx.data()[order.data()[i]];

    // Only fresh acyclic containers from here on: tens of thousands of rows would trigger collections over and over.
    kit::GcPause paused;
    py::dict interval;
    // The lists under "interval" keep the order of the evaluated rows, so entry i of each
    // describes the same row. Only the index lists in data_info are sorted by width.
    interval["X"] = rows_as_lists(r.test_X);
    interval["y"] = as_list(r.test_y);
    interval["Prediction"] = as_list(test_pred);
    interval["Low"] = as_list(test_low);
    interval["High"] = as_list(test_high);
    interval["Coverage"] = as_list(test_cov);
    interval["Width"] = as_list(test_width);
    py::dict info;
    // Both groups come from the same split, so the two names are equal and only the index lists
    // tell the groups apart.
    info["dataset1"] = test_dataset;
    info["dataset2"] = test_dataset;
    info["sample_idx1"] = int_list(split_pos.data(), k);
    // The remaining rows begin where the flagged ones end, so each evaluated row is in exactly one
    // list. This needs k <= n, since n - k is unsigned and would wrap around; k = n gives an empty
    // list.
    info["sample_idx2"] = int_list(split_pos.data() + k, n - k);
    info["name1"] = "UnReliable";
    info["name2"] = "Remaining";
    py::dict value;
    value["interval"] = interval;
    value["data_info"] = info;

    // The two means form one row of two columns, width first, and must stay in the order of the
    // column names below.
    py::object means = np().attr("reshape")(
        np().attr("hstack")(py::make_tuple(np().attr("mean")(test_width), np().attr("mean")(test_cov))), py::make_tuple(1, -1));
    py::list columns;
    columns.append("Avg.Width");
    columns.append("Avg.Coverage");
    py::object table = kit::pd().attr("DataFrame")(np().attr("asarray")(means, py::arg("dtype") = "float64"),
                                                   py::arg("columns") = columns);

    py::object options;
    if (task == vtest::Task::Regression)
        options = kit::attr(self, "_visualize_prediction_interval")(py::arg("y") = chart_y, py::arg("pred") = test_pred,
                                                                    py::arg("low") = test_low, py::arg("high") = test_high);
    else
        options = kit::attr(self, "_visualize_calibration_curve")(py::arg("y") = chart_y, py::arg("pred") = test_pred,
                                                                  py::arg("low") = test_low, py::arg("high") = test_high,
                                                                  py::arg("n_bins") = 10);
    return vtest::result(self, vtest::model_name(model), inputs, value, table, options);
}

const char *const kRunDoc = R"DOC(How far each prediction can be trusted: one interval per evaluated row.

The rows of ``test_dataset`` are evaluated and those of ``train_dataset`` calibrate the intervals; when both
name the same split, it is divided at random (``test_size`` of it evaluated, seed ``random_state``).

- Regression: conformalised quantile intervals. Two gradient-boosting quantile regressors learn the
  ``alpha / 2`` and ``1 - alpha / 2`` quantiles of the residual (true value minus prediction) on half of the
  calibration rows; the other half sets one correction that widens (or narrows) every band so that about
  ``1 - alpha`` of new rows fall inside. The intervals sit around the model's own predictions.
- Binary classification: Venn-ABERS intervals [p0, p1] for the probability of the positive class
  (``model.classes_[1]``), from isotonic calibration of the positive-class scores on the calibration rows;
  a row is covered when its interval reaches its label (p1 = 1 for a positive row, p0 = 0 otherwise).

The ``width_threshold`` share of the evaluated rows with the widest intervals is flagged as unreliable.

Parameters
----------
train_dataset : str, default "test"
    The split of the calibration rows: "main", "train" or "test".
test_dataset : str, default "test"
    The split of the evaluated rows.
test_size : float, default 0.5
    The share of the split evaluated when both splits are the same, strictly between 0 and 1.
alpha : float, default 0.1
    The target miscoverage of the regression intervals, strictly between 0 and 1.
max_depth : int, default 5
    The depth of the quantile regressors (regression).
precision : int, default None
    Decimals to which the calibration scores are rounded before the Venn-ABERS calibration
    (classification); None keeps them as they are.
width_threshold : float, default 0.1
    The share of the evaluated rows flagged as unreliable, between 0 and 1.
random_state : int, default 0
    The seed of the split and of the quantile regressors.

Returns
-------
ValidationResult
    value: "interval" (per evaluated row: "X", "y", "Prediction", "Low", "High", "Coverage", "Width") and
    "data_info" (the unreliable rows, widest first, and the remaining rows as positions in
    ``test_dataset``: keyword arguments of the data set's ``data_drift_test``); table: "Avg.Width" and
    "Avg.Coverage"; one chart: "Prediction Interval" (regression) or "Calibration Curve" (classification).)DOC";

}  // namespace

KIT_MODULE(reliability, m) {
    vtest::import_names(m);
    // plot() fetches the chart module by this name at call time, so the attribute has to be set on
    // the module.
    m.attr("plotvane") = kit::import("veltora.plotvane");
    kit::Class C("ReliabilityTest", kit::bases(kit::g("TestBase")),
                 "Per-row prediction intervals of one model: coverage, width and the least reliable rows.");
    vtest::def_init(C, "diagnose_reliability");
    // The chart builders are registered as static methods because run() reaches them through self,
    // the same way as the interval methods.
    C.staticmethod("_visualize_prediction_interval", "(y, pred, low, high)",
                   [](py::handle y, py::handle pred, py::handle low, py::handle high) {
                       return prediction_interval_chart(y, pred, low, high);
                   },
                   "The \"Prediction Interval\" chart: the predictions and both bounds against the sorted true values.");
    C.staticmethod("_visualize_calibration_curve", "(y, pred, low, high, n_bins: int = 10)",
                   [](py::handle y, py::handle pred, py::handle low, py::handle high, py::handle n_bins) {
                       return calibration_chart(y, pred, low, high, n_bins);
                   },
                   "The \"Calibration Curve\" chart: both ends against the sorted probabilities, and the binned\n"
                   "calibration points (y: 1 for the positive class, 0 otherwise).");
    C.staticmethod("_run_regressor",
                   "(X, y, prediction, eval_X, eval_y, eval_prediction, alpha: float = 0.1, max_depth: int = 5, "
                   "random_state: int = 0)",
                   [](py::handle X, py::handle y, py::handle prediction, py::handle eval_X, py::handle eval_y,
                      py::handle eval_prediction, py::handle alpha, py::handle max_depth, py::handle random_state) {
                       // Only alpha is needed as a number for arithmetic here. max_depth and
                       // random_state stay Python objects and are handed to scikit-learn, so None
                       // remains possible for either.
                       return run_regressor(X, y, prediction, eval_X, eval_y, eval_prediction, kit::float_arg(alpha, "alpha"),
                                            max_depth, random_state);
                   },
                   R"DOC(Conformalised quantile intervals of a regression model's evaluation rows.

Quantile regressors of the residual (levels alpha / 2 and 1 - alpha / 2) are fitted on a seeded half of the
calibration rows (X, y, prediction); the other half sets the conformal correction. Returns the arrays
(low, high, covered, width) over the evaluation rows (eval_X, eval_y, eval_prediction).)DOC");
    // precision has no default in this signature, unlike in run(), so a direct caller has to pass
    // None to keep the scores unrounded.
    C.staticmethod("_run_classifier", "(y, prediction, eval_y, eval_prediction, precision)",
                   [](py::handle y, py::handle prediction, py::handle eval_y, py::handle eval_prediction,
                      py::handle precision) { return run_classifier(y, prediction, eval_y, eval_prediction, precision); },
                   R"DOC(Venn-ABERS probability intervals of a binary classifier's evaluation rows.

y and prediction: the calibration rows' labels (a label equal to 1 is positive) and positive-class scores,
rounded to ``precision`` decimals unless it is None. eval_y and eval_prediction: the same of the evaluation
rows. Returns the arrays (p0, p1, covered, width): covered where the label lies in [p0, p1].)DOC");
    // Both selectors default to "test", so a default run divides that split: 200 rows give 100
    // evaluated and 100 for calibration. For regression the 100 are halved again, which leaves 50
    // to fit the quantiles and 50 for the correction.
    C.def("run",
          "(self, train_dataset: str = 'test', test_dataset: str = 'test', test_size: float = 0.5, alpha: float = 0.1, "
          "max_depth: int = 5, precision: int = None, width_threshold: float = 0.1, random_state: int = 0)",
          [](py::handle self, py::handle train_dataset, py::handle test_dataset, py::handle test_size, py::handle alpha,
             py::handle max_depth, py::handle precision, py::handle width_threshold, py::handle random_state) {
              return run(self, train_dataset, test_dataset, test_size, alpha, max_depth, precision, width_threshold,
                         random_state);
          },
          kRunDoc);
    C.finish();
}
