// Scorers and prediction functions of the validation tests: get_scorer_funcs(model, metric) gives the sign
// (1: larger is better, -1: smaller is better), the score function over scikit-learn's metrics and the
// prediction the metric needs; get_predict_func gives the response a model is explained by.
#include <kit/kit.hpp>

#include "labelview.hpp"

#include <kernels/metrics.hpp>

#include <pybind11/numpy.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>

namespace py = pybind11;

namespace {

using kit::np;

// Ties a metric to its two functions by name. The names must match those registered with kit::def
// below, and the predictor must return what the scorer takes: labels for a label metric,
// probabilities for a probability metric.
struct Metric {
    const char *name;
    const char *score;    // module function that scores (y, prediction, sample_weight, pos_label)
    const char *predict;  // module function that predicts (model, X)
    // Handed to the caller unchanged as the first item of the result; the scores themselves are
    // never negated.
    int sign;
    // Decides whether get_scorer_funcs looks at the model's classes_. For a regression metric they
    // are ignored even if the model has them.
    bool classification;
};

// The known metrics: regression first, then binary classification.
const Metric kMetrics[] = {
    {"MSE", "_score_mse", "_predict_values", -1, false},
    {"MAE", "_score_mae", "_predict_values", -1, false},
    {"R2", "_score_r2", "_predict_values", 1, false},
    {"AUC", "_score_auc", "_predict_positive", 1, true},
    {"ACC", "_score_acc", "_predict_labels", 1, true},
    {"F1", "_score_f1", "_predict_labels", 1, true},
    {"LogLoss", "_score_logloss", "_predict_positive", -1, true},
    {"Brier", "_score_brier", "_predict_positive", -1, true},
};

// Used only in the error message. It repeats the names in kMetrics by hand, so a metric added
// there has to be added here too.
const char *const kKnown =
    "'MSE', 'MAE', 'R2' (regression) or 'AUC', 'ACC', 'F1', 'LogLoss', 'Brier' (binary classification)";

// Called only after the native route has declined, so a score computed natively never looks up
// sklearn.metrics.
py::object sk(const char *name) { return kit::import_attr("sklearn.metrics", name); }
// The native route accepts 1-D arrays only, so flattening first lets lists and (n, 1) columns use
// it as well. The result may be a view of the caller's data.
py::object flat(py::handle a) { return np().attr("ravel")(np().attr("asarray")(a)); }
// None has to stay None, because it means unweighted both to scikit-learn and to fast::inputs.
// asarray would turn it into an object array.
py::object weights(py::handle w) { return w.is_none() ? py::none() : flat(w); }

// The positive class: the one given, else the larger of the target's values.
py::object positive(py::handle y, py::handle pos_label) {
    if (!pos_label.is_none()) return py::reinterpret_borrow<py::object>(pos_label);
    // np.unique sorts its result, so the last entry is the largest: ['no', 'yes', 'no'] gives
    // 'yes'. An empty target has no largest value and falls back to 1.
    py::object u = np().attr("unique")(y);
    return py::len(u) ? py::object(u[py::int_(py::len(u) - 1)]) : py::object(py::int_(1));
}

// Recodes the target to 1 for the positive class and 0 for the rest, so scikit-learn needs no
// pos_label: ['no', 'yes', 'yes'] becomes [0, 1, 1].
py::object indicator(py::handle y, py::handle pos_label) {
    return np().attr("equal")(y, positive(y, pos_label)).attr("astype")("int64");
}

// Goes through Python's float(), so numpy scalars and Python numbers are both accepted.
double as_double(py::handle v) { return py::cast<double>(py::float_(py::reinterpret_borrow<py::object>(v))); }

// The native route of the scores: taken when the inputs are numeric arrays that scikit-learn would accept
// without a word, so that the score is the same; anything else (text labels, NaN, mismatched lengths,
// negative or zero-sum weights, labels that are not binary) goes to scikit-learn, which reports it.
namespace fast {
namespace kn = veltora::kernels;
using Vec = py::array_t<double, py::array::c_style | py::array::forcecast>;
constexpr double kExact = 9007199254740992.0;  // 2^53: larger integers do not convert to double exactly

// A flat numeric array of n > 0 values as doubles; finite (and integral when asked) or nothing.
std::optional<Vec> numeric(py::handle a, py::ssize_t n, bool integral = false, bool allow_inf = false) {
    if (!py::isinstance<py::array>(a)) return std::nullopt;
    auto arr = py::reinterpret_borrow<py::array>(a);
    // Lengths are compared here: callers pass the length of y as n, so a prediction or weight
    // array of another length is declined. n is -1 when y was not 1-D, which the last test
    // catches.
    if (arr.ndim() != 1 || arr.shape(0) != n || n <= 0) return std::nullopt;
    const char kind = arr.dtype().kind();
    // Only bool, integer and float kinds pass. Object, text, date and complex arrays are left to
    // scikit-learn.
    if (kind != 'b' && kind != 'i' && kind != 'u' && kind != 'f') return std::nullopt;
    // A contiguous float64 array is shared, not copied, so the returned Vec may be the caller's
    // own data and must not be written to.
    Vec v(arr);
    const double *d = v.data();
    for (py::ssize_t i = 0; i < n; ++i) {
        const double x = d[i];
        // NaN is declined in every case. Infinity passes only when the caller asks for it, as the
        // log loss does for its scores.
        if (std::isnan(x) || (!allow_inf && std::isinf(x))) return std::nullopt;
        // Used for class labels: 1.0 passes and 0.5 does not. Infinity also stops here, since it
        // exceeds kExact.
        if (integral && (std::fabs(x) >= kExact || x != std::floor(x))) return std::nullopt;
    }
    // Integers are tested after the conversion, so the limit itself is excluded: 2^53 + 1 rounds
    // to 2^53, and two different labels could then compare equal. Float input has no such rounding
    // step and is not tested.
    if (kind == 'i' || kind == 'u')
        for (py::ssize_t i = 0; i < n; ++i)
            if (std::fabs(d[i]) >= kExact) return std::nullopt;
    return v;
}

// Owns the converted arrays, so the pointers given to a kernel stay valid while it runs without
// the GIL. All arrays have n entries, and n is at least 1 once inputs() has returned one.
struct Inputs {
    Vec y, p;
    std::optional<Vec> w;
    py::ssize_t n = 0;
    // Null stands for no weights, the form in which the kernels are told that a score is
    // unweighted.
    const double *weights() const { return w ? w->data() : nullptr; }
};

// y and prediction of one length, and weights that are finite, non-negative and not all zero (or None).
std::optional<Inputs> inputs(py::handle y, py::handle p, py::handle w, bool integral, bool allow_inf = false) {
    // The target sets the length that the prediction and the weights must match.
    const py::ssize_t n = labelview::length(y);
    auto a = numeric(y, n, integral);
    if (!a) return std::nullopt;
    // allow_inf is passed on for the prediction only; an infinite target or weight is still
    // declined.
    auto b = numeric(p, n, integral, allow_inf);
    if (!b) return std::nullopt;
    Inputs in{*a, *b, std::nullopt, n};
    if (!w.is_none()) {
        // Weights may be fractional even when the labels must be integral, so the integral flag is
        // not passed on here.
        auto c = numeric(w, n);
        if (!c) return std::nullopt;
        double sum = 0;
        for (py::ssize_t i = 0; i < n; ++i) {
            if (c->data()[i] < 0) return std::nullopt;
            sum += c->data()[i];
        }
        // With no negative weights left, a sum that is not positive means that all of them are
        // zero, and a weighted mean would divide by zero.
        if (!(sum > 0)) return std::nullopt;
        in.w = *c;
    }
    return in;
}

// The positive label as a number: the one given, else the largest value of y.
std::optional<double> positive_value(const Vec &y, py::handle pos_label) {
    // max_element may be dereferenced because numeric() has ensured at least one value and no NaN.
    // Targets {0, 1} and {-1, 1} both give 1, while a target of zeros only gives 0.
    if (pos_label.is_none()) return *std::max_element(y.data(), y.data() + y.shape(0));
    // A Python bool passes as an int, so True becomes 1.0. np.number covers scalars such as
    // np.int64, which is what classes_[1] is for integer classes. Text labels and np.bool_ are not
    // in that family and go to scikit-learn.
    if (!(PyLong_Check(pos_label.ptr()) || PyFloat_Check(pos_label.ptr()) ||
          py::isinstance(pos_label, np().attr("number"))))
        return std::nullopt;
    const double v = as_double(pos_label);
    // The same limit as for the labels, so that comparing the label with y in double precision
    // stays exact.
    if (!std::isfinite(v) || std::fabs(v) >= kExact) return std::nullopt;
    return v;
}

// The 1/0 indicator of the positive label.
std::vector<double> indicator(const Vec &y, double pos) {
    // Exact equality is intended: labels are codes, and every value other than pos becomes 0, also
    // when y has more than two values.
    std::vector<double> t(static_cast<std::size_t>(y.shape(0)));
    for (std::size_t i = 0; i < t.size(); ++i) t[i] = y.data()[i] == pos ? 1.0 : 0.0;
    return t;
}

// Up to three distinct values of a and b together.
std::vector<double> distinct(const Vec &a, const Vec &b) {
    // Stops at three because the caller only needs to know whether there are more than two. With a
    // = [0, 1, 0] and b = [0, 2, 1] the result is 0, 1, 2.
    std::vector<double> seen;
    for (const Vec *v : {&a, &b})
        for (py::ssize_t i = 0; i < v->shape(0) && seen.size() < 3; ++i)
            if (std::find(seen.begin(), seen.end(), v->data()[i]) == seen.end()) seen.push_back(v->data()[i]);
    return seen;
}

// Unweighted AUC: the scores of each class sorted by numpy (its vectorised sort), then merged.
double auc_unweighted(const std::vector<double> &t, const Vec &p, std::size_t npos) {
    const std::size_t n = t.size();
    // npos must be the exact number of nonzero entries in t, since the two buffers are sized from
    // it and filled without a bounds check. The caller also makes sure that neither class is
    // empty.
    Vec pos(static_cast<py::ssize_t>(npos)), neg(static_cast<py::ssize_t>(n - npos));
    double *a = pos.mutable_data(), *b = neg.mutable_data();
    // Deals each score to its class: t = [0, 1, 1, 0] with scores [0.1, 0.8, 0.3, 0.4] gives
    // positives [0.8, 0.3] and negatives [0.1, 0.4]. Of the four pairs the positive is higher in
    // three, so the AUC is 0.75.
    for (std::size_t i = 0; i < n; ++i) (t[i] != 0 ? *a++ : *b++) = p.data()[i];
    // Sorts in place, which is harmless as both arrays were created here. It is a Python call and
    // so has to come before the GIL is released.
    pos.attr("sort")();
    neg.attr("sort")();
    py::gil_scoped_release release;
    return kn::roc_auc_sorted(pos.data(), npos, neg.data(), n - npos);
}

// Runs a kernel call without the GIL and takes it back on return. f must not touch Python objects;
// the lambdas below only read pointers and numbers from C++ objects that outlive the call.
template <class F> double released(F f) {
    py::gil_scoped_release release;
    return f();
}

}  // namespace fast

}  // namespace

KIT_MODULE(metric_utils, m) {
    // One signature for all scorers, so get_scorer_funcs can bind pos_label to any classification
    // scorer. MSE, MAE, R2 and ACC accept the argument and ignore it.
    const char *score_sig = "(y, prediction, sample_weight=None, pos_label=None)";
    kit::def("_score_mse", score_sig, [](py::handle y, py::handle p, py::handle w, py::handle) {
        py::object a = flat(y), b = flat(p), c = weights(w);
        // The pattern of the scorers: flatten the inputs, try the native kernel, and call
        // scikit-learn only when fast::inputs declines. The fallback gets the same flattened
        // arrays, so both routes see the same rows.
        if (auto in = fast::inputs(a, b, c, false))
            return fast::released([&] { return fast::kn::mean_squared(in->y.data(), in->p.data(), in->weights(), in->n); });
        return as_double(sk("mean_squared_error")(a, b, py::arg("sample_weight") = c));
    }, "Mean squared error.");
    kit::def("_score_mae", score_sig, [](py::handle y, py::handle p, py::handle w, py::handle) {
        py::object a = flat(y), b = flat(p), c = weights(w);
        if (auto in = fast::inputs(a, b, c, false))
            return fast::released([&] { return fast::kn::mean_absolute(in->y.data(), in->p.data(), in->weights(), in->n); });
        return as_double(sk("mean_absolute_error")(a, b, py::arg("sample_weight") = c));
    }, "Mean absolute error.");
    kit::def("_score_r2", score_sig, [](py::handle y, py::handle p, py::handle w, py::handle) {
        py::object a = flat(y), b = flat(p), c = weights(w);
        if (auto in = fast::inputs(a, b, c, false); in && in->n >= 2)  // scikit-learn warns below two rows
            return fast::released([&] { return fast::kn::r2(in->y.data(), in->p.data(), in->weights(), in->n); });
        return as_double(sk("r2_score")(a, b, py::arg("sample_weight") = c));
    }, "Coefficient of determination.");
    kit::def("_score_auc", score_sig, [](py::handle y, py::handle p, py::handle w, py::handle pos) -> double {
        py::object a = flat(y), b = flat(p), c = weights(w);
        if (auto in = fast::inputs(a, b, c, false)) {
            // A label that cannot be read as a number skips the native block, and the indicator is
            // then built by numpy further down.
            if (auto v = fast::positive_value(in->y, pos)) {
                const std::vector<double> t = fast::indicator(in->y, *v);
                const std::size_t k = static_cast<std::size_t>(std::count(t.begin(), t.end(), 1.0));
                // A target with a single class has no pairs to rank. Both routes return NaN for
                // it, so the result does not depend on which one was taken.
                if (k == 0 || k == t.size()) return std::nan("");
                // The unweighted version sorts bare scores, which would separate them from their
                // weights; weighted input therefore uses another kernel.
                const double auc = in->w ? fast::released([&] { return fast::kn::roc_auc(t.data(), in->p.data(), in->weights(), in->n); })
                                         : fast::auc_unweighted(t, in->p, k);
                if (!std::isnan(auc)) return auc;  // a class without weight: scikit-learn says what it makes of it
            }
        }
        py::object t = indicator(a, pos);
        // Counts the positives again because this route is also reached by text labels, for which
        // the native count never ran. An empty target gives 0 and so returns NaN too.
        const long k = np().attr("count_nonzero")(t).cast<long>();
        if (k == 0 || k == static_cast<long>(py::len(t))) return std::nan("");  // one class: no ranking to judge
        return as_double(sk("roc_auc_score")(t, b, py::arg("sample_weight") = c));
    }, "Area under the ROC curve of the positive-class scores; NaN when the target holds one class only.");
    kit::def("_score_acc", score_sig, [](py::handle y, py::handle p, py::handle w, py::handle) {
        if (w.is_none()) {  // numeric labels at hand: count the matches, as scikit-learn does, without its checks
            using veltora::kernels::Typed;
            // The length is -1 for a list or a 2-D array. view() then declines, and the call goes
            // on to the flattened route below.
            const py::ssize_t n = labelview::length(p);
            Typed a{}, b{};
            std::size_t same = 0;
            if (labelview::view(y, n, &a) && labelview::view(p, n, &b)) {
                bool ok;
                {
                    py::gil_scoped_release release;
                    ok = veltora::kernels::equal_labels(a, b, static_cast<std::size_t>(n), &same);
                }
                // n is at least 1 here because view() refuses anything smaller, so the division is
                // defined: 3 matches in 4 rows give 0.75. If the kernel declines, the ordinary
                // route takes over.
                if (ok) return static_cast<double>(same) / static_cast<double>(n);
            }
        }
        py::object a = flat(y), b = flat(p), c = weights(w);
        // Labels must be integral for the native count; fractional predictions are passed to
        // scikit-learn, which decides what to make of them.
        if (auto in = fast::inputs(a, b, c, true))
            return fast::released([&] { return fast::kn::accuracy(in->y.data(), in->p.data(), in->weights(), in->n); });
        return as_double(sk("accuracy_score")(a, b, py::arg("sample_weight") = c));
    }, "Share of correct labels.");
    kit::def("_score_f1", score_sig, [](py::handle y, py::handle p, py::handle w, py::handle pos) {
        py::object yy = flat(y), b = flat(p), c = weights(w);
        if (auto in = fast::inputs(yy, b, c, true)) {
            // Looks at target and prediction together, since the prediction may bring in a label
            // that y lacks: y in {0, 1} with a predicted 2 makes three labels and is not binary.
            const std::vector<double> labels = fast::distinct(in->y, in->p);
            // Without pos_label the positive value comes from y alone, so a y of zeros makes 0 the
            // positive class even if some predictions are 1. The label that get_scorer_funcs binds
            // from the model settles this beforehand.
            auto v = fast::positive_value(in->y, pos);
            // Binary labels, the positive one among them (or the only one present): else scikit-learn refuses.
            if (v && labels.size() <= 2 &&
                (labels.size() < 2 || std::find(labels.begin(), labels.end(), *v) != labels.end()))
                return fast::released([&] { return fast::kn::f1(in->y.data(), in->p.data(), *v, in->weights(), in->n); });
        }
        // The target keeps its own labels here instead of the 0/1 indicator, because the
        // predictions are labels in the same coding. zero_division makes an undefined score 0.0
        // without a warning.
        return as_double(sk("f1_score")(yy, b, py::arg("pos_label") = positive(yy, pos),
                                        py::arg("sample_weight") = c, py::arg("zero_division") = 0.0));
    }, "F1 score of the positive class.");
    kit::def("_score_logloss", score_sig, [](py::handle y, py::handle p, py::handle w, py::handle pos) {
        py::object a = flat(y), b = flat(p), c = weights(w);
        if (auto in = fast::inputs(a, b, c, false, true))  // infinite scores are clipped like any other
            if (auto v = fast::positive_value(in->y, pos)) {
                const std::vector<double> t = fast::indicator(in->y, *v);
                // The last argument is the clipping distance and must equal the one in the
                // scikit-learn route below. It keeps the loss finite: a score of 0 for a positive
                // row costs -ln(1e-15), about 34.5.
                return fast::released([&] { return fast::kn::log_loss(t.data(), in->p.data(), in->weights(), in->n, 1e-15); });
            }
        py::object t = indicator(a, pos);
        // Clipping comes before the call so that scores of exactly 0 or 1 are treated alike on
        // both routes.
        py::object q = np().attr("clip")(np().attr("asarray")(b, py::arg("dtype") = "float64"), 1e-15, 1 - 1e-15);
        // The labels are spelled out because scikit-learn cannot infer two classes from a target
        // that holds only one, and would raise an error.
        return as_double(sk("log_loss")(t, q, py::arg("sample_weight") = c, py::arg("labels") = py::make_tuple(0, 1)));
    }, "Logarithmic loss of the positive-class probabilities.");
    kit::def("_score_brier", score_sig, [](py::handle y, py::handle p, py::handle w, py::handle pos) {
        py::object a = flat(y), b = flat(p), c = weights(w);
        if (auto in = fast::inputs(a, b, c, false)) {
            const double *q = in->p.data();
            // Scores outside [0, 1] are not probabilities. They skip the native route so that
            // scikit-learn can judge them.
            const bool probabilities = std::all_of(q, q + in->n, [](double x) { return x >= 0 && x <= 1; });
            auto v = fast::positive_value(in->y, pos);
            if (v && probabilities) {
                const std::vector<double> t = fast::indicator(in->y, *v);
                // The Brier score is the mean squared error against the 0/1 target, so the MSE
                // kernel serves: target [1, 0] with scores [0.8, 0.3] gives (0.04 + 0.09) / 2 =
                // 0.065.
                return fast::released([&] { return fast::kn::mean_squared(t.data(), q, in->weights(), in->n); });
            }
        }
        return as_double(sk("brier_score_loss")(indicator(a, pos), b, py::arg("sample_weight") = c));
    }, "Brier score of the positive-class probabilities.");

    kit::def("_predict_values", "(model, X)", [](py::handle model, py::handle X) {
        return np().attr("asarray")(flat(kit::attr(model, "predict")(X)), py::arg("dtype") = "float64");
    }, "The model's prediction, flattened.");
    // No conversion to float here, unlike _predict_values, because predicted labels may be text.
    kit::def("_predict_labels", "(model, X)", [](py::handle model, py::handle X) { return flat(kit::attr(model, "predict")(X)); },
             "The model's predicted labels, flattened.");
    kit::def("_predict_positive", "(model, X)", [](py::handle model, py::handle X) {
        py::object p = np().attr("asarray")(kit::attr(model, "predict_proba")(X), py::arg("dtype") = "float64");
        // The number of dimensions is tested first, since shape[1] does not exist for a 1-D
        // result. One column or three are refused as well, as column 1 would not be the positive
        // class of a binary model.
        if (p.attr("ndim").cast<int>() != 2 || p.attr("shape")[py::int_(1)].cast<long>() != 2)
            throw py::value_error("These tests need binary classification: predict_proba returned " +
                                  kit::text(p.attr("shape")) + " instead of two columns.");
        // In a row-ordered array the entries of one column are two doubles apart. The contiguous
        // copy lets readers such as labelview::view, which declines strided data, use the result
        // directly.
        return np().attr("ascontiguousarray")(p[py::make_tuple(py::slice(py::none(), py::none(), py::none()), 1)]);
    }, "The positive-class probability: column 1 of predict_proba.");
    kit::def("_predict_decision", "(model, X)", [](py::handle model, py::handle X) {
        return np().attr("asarray")(flat(kit::attr(model, "decision_function")(X)), py::arg("dtype") = "float64");
    }, "The model's decision function, flattened.");

    kit::def("get_scorer_funcs", "(model, metric: str)", [](py::handle model, py::handle metric) {
        const std::string name = kit::str_arg(metric, "metric");
        const Metric *found = nullptr;
        // The comparison is exact and case-sensitive, so 'auc' is an unknown metric. The names in
        // the table are distinct, so at most one row matches.
        for (const Metric &x : kMetrics)
            if (name == x.name) found = &x;
        if (!found) throw py::value_error("Unknown metric '" + name + "': use one of " + kKnown + ".");
        py::object partial = kit::import_attr("functools", "partial");
        py::object score = kit::g(found->score);
        // A model without classes_ is still accepted. Its scorer keeps pos_label unset and then
        // takes the largest value of y as the positive class.
        if (found->classification && kit::has_attr(model, "classes_")) {
            py::object classes = np().attr("asarray")(kit::attr(model, "classes_"));
            if (py::len(classes) > 2)
                throw py::value_error("The metric '" + name + "' needs binary classification: the model has " +
                                      std::to_string(py::len(classes)) + " classes.");
            // Fixes the positive class once from the model, so a sample whose target holds only
            // one class is still scored against the right label. By scikit-learn's convention
            // classes_[1] is also column 1 of predict_proba, the column _predict_positive returns.
            // A model with a single class is left unbound.
            if (py::len(classes) == 2) score = partial(score, py::arg("pos_label") = classes[py::int_(1)]);
        }
        // partial fills in the model as the first argument, which leaves a function of X alone.
        return py::make_tuple(found->sign, score, partial(kit::g(found->predict), model));
    }, R"DOC(Scoring functions of a metric.

Parameters
----------
model : a fitted model
    The model whose predictions are scored; for classification its ``classes_[1]`` is the positive class.
metric : str
    "MSE", "MAE", "R2" (regression) or "AUC", "ACC", "F1", "LogLoss", "Brier" (binary classification).

Returns
-------
(score_sign, score_func, predict_func)
    ``score_sign`` is 1 when a larger score is better and -1 when a smaller one is; ``score_func(y=,
    prediction=, sample_weight=None)`` returns the score as a float (scikit-learn's metrics);
    ``predict_func(X)`` gives what the metric scores: the prediction (regression), the positive-class
    probability ("AUC", "LogLoss", "Brier") or the predicted labels ("ACC", "F1").)DOC");

    kit::def("get_predict_func", "(model, task_type, response_method: str = 'auto')",
             [](py::handle model, py::handle task_type, py::handle response_method) {
        py::object partial = kit::import_attr("functools", "partial");
        // Regression returns before response_method is read, so for such a task any value of it is
        // accepted and has no effect.
        if (kit::eq(task_type, kit::import_attr("veltora.utils.constants", "REGRESSION")))
            return partial(kit::g("_predict_values"), model);
        if (!kit::eq(task_type, kit::import_attr("veltora.utils.constants", "CLASSIFICATION")))
            throw py::value_error("Unknown task type " + kit::text(py::repr(task_type)) +
                                  ": use 'regression' or 'classification'.");
        const std::string how = kit::str_arg(response_method, "response_method");
        // Only 'auto' asks whether the model has predict_proba. When it is requested by name, the
        // attribute is not looked up until the returned function is called.
        if (how == "predict_proba" || (how == "auto" && kit::has_attr(model, "predict_proba")))
            return partial(kit::g("_predict_positive"), model);
        // 'auto' gets here only when the model has no predict_proba, so decision_function is the
        // fallback and never overrides a probability.
        if (how == "decision_function" || how == "auto") return partial(kit::g("_predict_decision"), model);
        throw py::value_error("Unknown response_method '" + how + "': use 'auto', 'predict_proba' or 'decision_function'.");
    }, R"DOC(The model response that partial dependence averages, as a function of the feature rows.

Regression: the prediction. Binary classification: the positive-class probability (column 1 of
``predict_proba``) for "predict_proba", the decision function for "decision_function", and for "auto" the
probability when the model has ``predict_proba``, else the decision function. Each gives one number per row.)DOC");
}
