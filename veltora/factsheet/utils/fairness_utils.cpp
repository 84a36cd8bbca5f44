// Fairness helpers: the groups of a group configuration as protected/reference memberships, and the fairness
// metrics that compare a model's predictions between the two parts of a group.
#include <kit/kit.hpp>
#include <kernels/validation.hpp>

#include "labelview.hpp"
#include "../testkit.hpp"

#include <pybind11/numpy.h>

#include <cmath>
#include <string>

namespace py = pybind11;

namespace {

using kit::np;
using kit::text;
using Doubles = py::array_t<double, py::array::c_style | py::array::forcecast>;

// Lists, Series and column vectors of shape (n, 1) all come out 1-D. Neither numpy call copies
// unless it has to, so the result may share the caller's memory and must only be read.
py::object flat(py::handle a) { return np().attr("ravel")(np().attr("asarray")(a)); }

// A membership (0/1 mask or probabilities) as float weights of length n.
Doubles membership(py::handle g, long n, const char *arg) {
    // The float64 conversion turns a boolean mask into weights of 1.0 and 0.0, so masks and
    // probabilities share one code path. The Doubles type adds the contiguity that sums() needs to
    // walk the data by raw pointer.
    Doubles w(np().attr("asarray")(flat(g), py::arg("dtype") = "float64"));
    // The kernel gets bare pointers and one shared length, so a shorter membership would be read
    // past its end. A different length has to stop here.
    if (w.size() != n)
        throw py::value_error(std::string(arg) + " has " + std::to_string(w.size()) + " entries for " + std::to_string(n) +
                              " predictions.");
    return w;
}

// The accumulators of one part, wrapped in a struct so that the array can be returned by value.
// The code here carries them from group_sums to fairness_from_sums without reading a slot.
struct Sums {
    double s[6];
};

// Accumulates one part, with g as the row weights. y may be null, as in the SMD call. g must have
// as many entries as x, which membership() has checked by then.
Sums sums(const Doubles &x, const double *y, const Doubles &g, double favorable) {
    // The empty braces zero all the slots, so none holds an indeterminate value when the kernel
    // starts.
    Sums r{};
    // The pointers are fetched while the GIL is still held. The caller's x and g keep the buffers
    // alive during the kernel call, which then works on plain memory only.
    const double *px = x.data(), *pg = g.data();
    const std::size_t n = static_cast<std::size_t>(x.size());
    py::gil_scoped_release release;
    veltora::kernels::group_sums(px, y, pg, n, favorable, r.s);
    return r;
}

// The column of one protected feature, from a DataFrame or a 2-D array in feature_names order.
py::object column(py::handle data, py::list names, py::handle name) {
    // A DataFrame is read by column label, so the order of names does not matter for it.
    if (kit::has_attr(data, "columns")) return np().attr("asarray")(data[name]);
    py::object a = np().attr("asarray")(data);
    // Takes a[:, i], with i the position of the name in names: for names ['sex', 'age'], 'age'
    // reads column 1. list.index raises a bare ValueError for an absent name, so callers check
    // membership in names first.
    return a[py::make_tuple(py::slice(py::none(), py::none(), py::none()), names.attr("index")(name))];
}

// Builds the list quoted in error messages: names sex and age give 'sex', 'age' with the quotes,
// and an empty list gives the word none.
std::string names_text(py::handle names) {
    std::string out;
    for (auto n : py::iter(names)) out += (out.empty() ? "'" : ", '") + text(n) + "'";
    return out.empty() ? "none" : out;
}

// A classification metric read straight from the arrays: labels or probabilities, target and both memberships
// as 1-D numpy arrays of one length. False (nothing computed) for other inputs or an invalid prediction, which
// the general route then reports.
bool direct_metric(const std::string &name, py::handle y, py::handle prediction, py::handle protected_,
                   py::handle reference, long fav, double *out) {
    using veltora::kernels::Typed;
    // The length is -1 when the prediction is a list or is not 1-D. view() refuses any n below 1,
    // so such inputs leave through the return below without a separate test.
    const py::ssize_t n = labelview::length(prediction);
    Typed x{}, t{}, gp{}, gr{};
    if (!labelview::view(prediction, n, &x) || !labelview::view(y, n, &t) || !labelview::view(protected_, n, &gp) ||
        !labelview::view(reference, n, &gr))
        return false;
    // By now view() has checked y's length even for AIR, so a y of another length still falls to
    // the general route and is refused there.
    if (name == "AIR") t.data = nullptr;  // the target plays no part
    double p[4], r[4];
    bool ok;
    {
        // The inner braces end the release before anything else runs. The kernel sees only the
        // views and local arrays, and the caller's handles keep the viewed arrays alive.
        py::gil_scoped_release release;
        ok = veltora::kernels::group_pair_sums(x, t, static_cast<double>(fav), gp, gr, static_cast<std::size_t>(n),
                                               fav == 1, p, r);
    }
    // On failure *out stays unset, so the caller may read it only after a true result.
    if (!ok) return false;
    // Each part's rate is a quotient of its own sums, and the metric divides the two rates. For
    // AIR with p[0] = 10, p[1] = 4, r[0] = 20 and r[1] = 10 the result is 0.4 / 0.5 = 0.8. An
    // empty part gives 0 / 0, which is NaN in floating point and carries through the second
    // division, so no branch is needed. The last case is RR: the caller has refused unknown names
    // and never sends SMD here.
    if (name == "AIR") *out = (p[1] / p[0]) / (r[1] / r[0]);
    else if (name == "PR") *out = (p[2] / p[1]) / (r[2] / r[1]);
    else *out = (p[2] / p[3]) / (r[2] / r[3]);
    return true;
}

// An option set to None counts as switched off, the same as leaving it out.
bool is_true(py::handle v) { return !v.is_none() && kit::truth(v); }

// A feature's column as float64 for an interval; a column of text has no intervals.
py::object numeric_column(py::handle col, const std::string &group, py::handle feature) {
    try {
        // Both bounds are compared with this float64 array, so integer and boolean columns follow
        // the same comparison rules as float ones.
        return np().attr("asarray")(col, py::arg("dtype") = "float64");
    } catch (py::error_already_set &e) {
        kit::rethrow_if_fatal(e);
        // Only the two exception types that a failed conversion raises are reworded below. Others,
        // such as an error from a custom array type, propagate unchanged.
        if (!e.matches(PyExc_ValueError) && !e.matches(PyExc_TypeError)) throw;
        throw py::value_error("Group '" + group + "': '" + text(feature) + "' holds values that are not numbers (" +
                              text(e.value()) + "), so it has no intervals: give a category for each part instead.");
    }
}

// A bound of an interval: None (or missing) for no bound, else a real number; text and the like are refused naming
// the entry (numpy would fail comparing them with a UFuncTypeError that names nothing).
py::object bound(py::dict spec, const char *key, const std::string &where) {
    // A missing key and an explicit None mean the same thing, so interval_mask has just two cases
    // to handle: None or a float.
    if (!spec.contains(key) || spec[key].is_none()) return py::none();
    py::object v = spec[key];
    // Extends the path of the interval with the key, giving for example
    // group_config['age']['protected']['lower'], so the message points at the exact entry.
    const std::string arg = where + "['" + key + "']";
    PyObject *p = v.ptr();
    // Text, bytes and bool are ruled out first because the later tests would let some of them in:
    // bool is a subclass of int and passes PyIndex_Check. What remains is accepted if it is a
    // float or offers __index__ or __float__, which covers numpy scalars and Decimal.
    if (PyUnicode_Check(p) || PyBytes_Check(p) || PyBool_Check(p) ||
        !(PyFloat_Check(p) || PyIndex_Check(p) || (Py_TYPE(p)->tp_as_number && Py_TYPE(p)->tp_as_number->nb_float)))
        throw py::type_error(arg + " must be a number (or None for no bound), not " + Py_TYPE(p)->tp_name + " " +
                             text(py::repr(v)) + ".");
    return py::float_(kit::float_arg(v, arg.c_str()));
}

// Interval membership of x: lower/upper (None or missing: unbounded), lower inclusive and upper exclusive
// unless told otherwise. `where` names the interval in the configuration.
py::object interval_mask(py::object x, py::dict spec, const std::string &where) {
    // Both bounds are validated before any comparison, so a bad upper bound is reported even when
    // the lower one is fine.
    py::object lower = bound(spec, "lower", where);
    py::object upper = bound(spec, "upper", where);
    // The defaults make intervals half-open, so neighbours can share a bound without sharing a
    // row: with upper 30 in one part and lower 30 in the other, a value of 30 belongs only to the
    // second.
    const bool li = spec.contains("lower_inclusive") ? kit::truth(spec["lower_inclusive"]) : true;
    const bool ui = spec.contains("upper_inclusive") ? kit::truth(spec["upper_inclusive"]) : false;
    // Starts with every row in and lets each bound that is present narrow the mask. An interval
    // without bounds therefore keeps all rows, NaN included, while a single bound drops the NaN
    // rows, since comparisons with NaN are false.
    py::object mask = np().attr("ones")(py::len(x), py::arg("dtype") = "bool");
    if (!lower.is_none()) mask = mask.attr("__and__")(li ? x.attr("__ge__")(lower) : x.attr("__gt__")(lower));
    if (!upper.is_none()) mask = mask.attr("__and__")(ui ? x.attr("__le__")(upper) : x.attr("__lt__")(upper));
    return mask;
}

}  // namespace

// The two functions are meant to be chained: parse_group_config returns one pair of memberships
// per group, and calculate_metric takes such a pair. Its boolean masks are contiguous one-byte
// arrays, a form that labelview::view accepts without conversion.
KIT_MODULE(fairness_utils, m) {
    kit::def("calculate_metric", "(metric: str, y, prediction, protected, reference, favorable_label: int = 1)",
             [](py::handle metric, py::handle y, py::handle prediction, py::handle protected_, py::handle reference,
                py::handle favorable_label) -> double {
        const std::string name = kit::str_arg(metric, "metric");
        const bool smd = name == "SMD";
        // Refusing unknown names before the data is touched is what lets later code treat RR as
        // the remaining case, both here and in direct_metric.
        if (!smd && name != "AIR" && name != "PR" && name != "RR")
            throw py::value_error("Unknown fairness metric '" + name + "': use 'AIR', 'PR', 'RR' (classification) or 'SMD' (regression).");
        const long fav = kit::int_arg(favorable_label, "favorable_label");
        if (fav != 0 && fav != 1) throw py::value_error("favorable_label must be 1 or 0, not " + std::to_string(fav) + ".");
        double direct;
        // The quick route either yields the final value or declines without raising. A declined
        // call repeats the work below with conversions and full checks, so that is where bad input
        // gets its message.
        if (!smd && direct_metric(name, y, prediction, protected_, reference, fav, &direct)) return direct;
        Doubles x(np().attr("asarray")(flat(prediction), py::arg("dtype") = "float64"));
        // The prediction sets the row count, and the memberships and the target are each held to
        // it.
        const long n = static_cast<long>(x.size());
        Doubles gp = membership(protected_, n, "protected"), gr = membership(reference, n, "reference");
        namespace kn = veltora::kernels;
        // SMD never reads y, so the target is passed as null and its length is not checked. The
        // favourable label does not enter the sums; it is applied once, in fairness_from_sums.
        if (smd) {  // positive: the protected group gets the more favourable predictions
            const Sums p = sums(x, nullptr, gp, 1.0), r = sums(x, nullptr, gr, 1.0);
            return kn::fairness_from_sums(kn::Fairness::SMD, p.s, r.s, fav == 1);
        }
        // The check covers every prediction, also rows with weight 0 in both parts, so a single
        // NaN or 1.2 anywhere refuses the call.
        py::object finite = np().attr("isfinite")(x);
        if (!np().attr("all")(finite.attr("__and__")(np().attr("greater_equal")(x, 0.0)).attr("__and__")(np().attr("less_equal")(x, 1.0))).cast<bool>())
            throw py::value_error("The fairness metric '" + name + "' takes 0/1 labels or probabilities in [0, 1] as the prediction.");
        // Recodes the target as 1.0 where it equals the favourable label and 0.0 elsewhere: y =
        // [0, 1, 1] with label 0 becomes [1, 0, 0]. Any other value in y counts as unfavourable.
        Doubles truth(np().attr("equal")(flat(y), favorable_label).attr("astype")("float64"));
        if (truth.size() != n)
            throw py::value_error("y has " + std::to_string(truth.size()) + " entries for " + std::to_string(n) + " predictions.");
        // Both parts use the same predictions and target and differ only in their weights, so a
        // row with weight in both parts contributes to both.
        const Sums p = sums(x, truth.data(), gp, static_cast<double>(fav)), r = sums(x, truth.data(), gr, static_cast<double>(fav));
        const kn::Fairness f = name == "AIR" ? kn::Fairness::AIR : name == "PR" ? kn::Fairness::PR : kn::Fairness::RR;
        return kn::fairness_from_sums(f, p.s, r.s, fav == 1);
    }, R"DOC(A fairness metric of one group: the protected part against the reference part.

Parameters
----------
metric : str
    "AIR" (adverse impact ratio: the protected part's rate of favourable predictions over the reference
    part's), "PR" (precision ratio) or "RR" (recall ratio) for binary classification, where the prediction
    is 0/1 labels or probabilities (a probability above 0.5 predicts 1); "SMD" for regression: the
    standardised mean difference of the predictions, protected minus reference, over their pooled standard
    deviation.
y : array
    The observed target (used by "PR" and "RR").
prediction : array
    The model's labels, probabilities or predictions.
protected, reference : array
    Memberships of the rows: boolean masks, or probabilities of membership (weights).
favorable_label : int, default 1
    The favourable outcome: 1 or 0. For "SMD", 1 means larger predictions are favourable (a positive value
    favours the protected part) and 0 smaller ones.

Returns
-------
float
    The protected part's figure over the reference part's (for "SMD", the difference); NaN when a part is
    empty or a rate is undefined. The closer a ratio is to 1, the fairer the model.)DOC");

    kit::def("parse_group_config", "(data, feature_names, group_config)",
             [](py::handle data, py::handle feature_names, py::handle group_config) {
        // The cast on the next line does not check the type, so this validation has to stay ahead
        // of it.
        vtest::check_group_config(group_config);
        py::dict config = py::reinterpret_borrow<py::dict>(group_config);
        // Without feature names the list is empty, so every column lookup ends in the error that
        // lists the protected features as none.
        py::list names = feature_names.is_none() ? py::list() : kit::items(feature_names, "feature_names");
        py::dict out;
        for (auto item : config) {
            py::object group = py::reinterpret_borrow<py::object>(item.first);
            const std::string g = text(group);
            // The entry is cast to a dict without a check a few lines further down, so anything
            // else has to be turned away here.
            if (!PyDict_Check(item.second.ptr()))
                throw py::value_error("Group '" + g + "' must be a dict with 'feature', 'protected' and 'reference', or "
                                      "'by_weights', 'protected' and 'reference'.");
            py::dict spec = py::reinterpret_borrow<py::dict>(item.second);
            if (!spec.contains("protected") || !spec.contains("reference"))
                throw py::value_error("Group '" + g + "' needs both 'protected' and 'reference'.");
            py::dict parts;
            // In this form 'protected' and 'reference' name columns of weights, while in the other
            // form they are categories or intervals of one 'feature' column.
            if (spec.contains("by_weights") && is_true(spec["by_weights"])) {
                for (const char *role : {"protected", "reference"}) {
                    py::object col = spec[role];
                    if (!kit::contains(names, col))
                        throw py::value_error("Group '" + g + "': '" + text(col) + "' is not a protected feature (protected: " +
                                              names_text(names) + ").");
                    // asarray leaves a float64 column as it is, so the returned weights may share
                    // memory with the caller's data.
                    py::object w = np().attr("asarray")(column(data, names, col), py::arg("dtype") = "float64");
                    py::object ok = np().attr("isfinite")(w).attr("__and__")(np().attr("greater_equal")(w, 0.0)).attr("__and__")(np().attr("less_equal")(w, 1.0));
                    if (!np().attr("all")(ok).cast<bool>())
                        throw py::value_error("Group '" + g + "': the weights in '" + text(col) + "' must be probabilities in [0, 1].");
                    parts[role] = w;
                }
            } else {
                if (!spec.contains("feature")) throw py::value_error("Group '" + g + "' needs a 'feature'.");
                py::object feature = spec["feature"];
                if (!kit::contains(names, feature))
                    throw py::value_error("Group '" + g + "': '" + text(feature) + "' is not a protected feature (protected: " +
                                          names_text(names) + ").");
                // Fetched once and used for both roles, so the two masks refer to the same rows in
                // the same order.
                py::object col = column(data, names, feature);
                for (const char *role : {"protected", "reference"}) {
                    py::object v = spec[role];
                    py::object mask;
                    // The path of the entry for error messages. repr keeps the quotes of a text
                    // key, as in group_config['age']['protected'].
                    const std::string where = "group_config[" + text(py::repr(group)) + "]['" + role + "']";
                    if (PyDict_Check(v.ptr())) {
                        mask = interval_mask(numeric_column(col, g, feature), py::reinterpret_borrow<py::dict>(v), where);
                        // An interval that holds no row is refused here, where the feature can be
                        // named, as it would otherwise surface later as a NaN metric.
                        if (!np().attr("any")(mask).cast<bool>())
                            throw py::value_error("Group '" + g + "': no row of '" + text(feature) + "' lies in the " + role + " interval.");
                    } else {
                        // One category per part: a list would be compared element-wise with the column (numpy's
                        // broadcast error), or silently match by position.
                        if (PyList_Check(v.ptr()) || PyTuple_Check(v.ptr()) || PyAnySet_Check(v.ptr()) ||
                            (py::isinstance(v, np().attr("ndarray")) && kit::attr(v, "ndim").cast<int>() > 0))
                            throw py::value_error("Group '" + g + "': " + where + " must be one category of '" + text(feature) +
                                                  "' (or an interval dict with 'lower' and 'upper' for a numerical feature), not " +
                                                  Py_TYPE(v.ptr())->tp_name + " " + text(py::repr(v)) + ".");
                        // numpy refuses to compare some kinds (text against integers): no row matches then.
                        PyObject *eq = PyObject_CallFunctionObjArgs(np().attr("equal").ptr(), col.ptr(), v.ptr(), nullptr);
                        // The call returned a new reference, so it is stolen rather than borrowed
                        // and is released with the temporary. asarray also wraps a bare scalar
                        // answer as a 0-d array, which the shape test below relies on.
                        if (eq) mask = np().attr("asarray")(py::reinterpret_steal<py::object>(eq), py::arg("dtype") = "bool");
                        else if (PyErr_ExceptionMatches(PyExc_TypeError)) {
                            // The pending Python error must be cleared before the next call into
                            // numpy, which may not run with an exception set.
                            PyErr_Clear();
                            mask = np().attr("zeros")(py::len(col), py::arg("dtype") = "bool");
                        } else throw py::error_already_set();
                        // A comparison may give one answer for the whole column instead of one per
                        // row. Its shape is then () rather than (n,), and it is treated as no
                        // match.
                        if (mask.attr("shape").equal(col.attr("shape")) == false) mask = np().attr("zeros")(py::len(col), py::arg("dtype") = "bool");
                        // Text is compared only when the direct comparison found nothing, so an
                        // exact match has priority. Column [1, 2, 3] with category '2' becomes
                        // ['1', '2', '3'] and matches the second row, whereas a float column holds
                        // '2.0' and does not match '2'.
                        if (!np().attr("any")(mask).cast<bool>())  // a category typed as text for a numeric column, say
                            mask = np().attr("equal")(col.attr("astype")("str"), py::str(v));
                        if (!np().attr("any")(mask).cast<bool>())
                            throw py::value_error("Group '" + g + "': the " + role + " category " + text(py::repr(v)) +
                                                  " does not occur in '" + text(feature) + "'.");
                    }
                    parts[role] = mask;
                }
            }
            // The same rows on both sides compare a group with itself: a ratio of 1 (or NaN) that says nothing.
            if (np().attr("array_equal")(parts["protected"], parts["reference"]).cast<bool>())
                throw py::value_error("Group '" + g + "': the protected and the reference part are the same rows (protected " +
                                      text(py::repr(spec["protected"])) + ", reference " + text(py::repr(spec["reference"])) +
                                      "): give two different parts.");
            // Stored only once both parts have passed, and any error abandons the whole call, so
            // no partial result is returned. Parts that merely overlap are accepted: masks [1, 1,
            // 0] and [0, 1, 1] pass, as only identical ones are refused.
            out[group] = parts;
        }
        return out;
    }, R"DOC(The groups of a group configuration as memberships of the rows.

Parameters
----------
data : pandas.DataFrame or 2-D array
    The protected attributes of the rows (columns named by, or in the order of, ``feature_names``).
feature_names : list
    The protected attributes' names.
group_config : dict
    Group name to one of:
    - a categorical feature: {"feature": name, "protected": category, "reference": category};
    - a numerical feature: {"feature": name, "protected": interval, "reference": interval}, each interval a
      dict with the optional "lower", "upper" (None: unbounded), "lower_inclusive" (default True) and
      "upper_inclusive" (default False);
    - membership probabilities: {"by_weights": True, "protected": column, "reference": column}, each column
      holding every row's probability (0 to 1) of belonging to that part.

Returns
-------
dict
    Group name to {"protected": membership, "reference": membership}, in the configuration's order: boolean
    masks, or the probability columns as float weights.)DOC");
}
