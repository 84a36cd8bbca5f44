// The skeleton of the slice-by-feature tests. One feature is cut into bins (the edges of a numerical feature,
// given or found by get_slicing_bins; the categories of a categorical one), the rows are assigned natively
// (binary search on the edges) and each bin is scored natively in one pass (AUC after a counting sort by bin).
// The per-bin records {"Segment", sizes, scores, "Weak" when a threshold is set} make the value, the table and
// the chart.
#pragma once

#include "../testkit.hpp"

#include <kernels/binlabels.hpp>
#include <kernels/validation.hpp>

#include <algorithm>
#include <cmath>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace cohort {
namespace py = pybind11;
namespace kn = veltora::kernels;
using kit::np;

inline void import_names(py::object &m) {
    vtest::import_names(m);
    m.attr("SlicingTestBase") = kit::import_attr("veltora.factsheet.utils.slicing_base", "SlicingTestBase");
    m.attr("get_slicing_bins") = kit::import_attr("veltora.factsheet.utils.slicing_utils", "get_slicing_bins");
}

// What every slicing test checks before it reads any data.
struct Slice {
    std::string feature;
    py::object name;  // the feature name as given
    std::size_t fidx = 0;
    bool categorical = false;
    std::string method;
    py::object threshold;  // None or a float
};

inline Slice check_slice(py::handle ds, py::handle features, py::handle method, py::handle bins, py::handle threshold) {
    Slice c;
    py::object f = py::reinterpret_borrow<py::object>(features);
    if (PyTuple_Check(features.ptr()) || PyList_Check(features.ptr())) {
        if (py::len(features) != 1)
            throw py::value_error("A slicing test cuts one feature at a time: give one name, not " +
                                  std::to_string(py::len(features)) + ".");
        f = py::reinterpret_borrow<py::object>(features)[py::int_(0)];
    }
    if (!PyUnicode_Check(f.ptr()))
        throw py::type_error("features must be a feature name (str) or a one-item tuple of it, not " + vtest::type_name(features) + ".");
    c.name = f;
    c.feature = kit::str_arg(f, "features");
    py::list names = kit::attr(ds, "feature_names");
    c.fidx = vtest::position_in(names, f, "features");
    py::object type = py::list(kit::attr(ds, "feature_types"))[c.fidx];
    if (kit::eq(type, kit::g("CATEGORICAL"))) c.categorical = true;
    else if (!kit::eq(type, kit::g("NUMERICAL")))
        throw py::value_error("The feature '" + c.feature + "' has the type " + kit::text(py::repr(type)) +
                              ": slicing takes numerical or categorical features.");
    c.method = kit::str_arg(method, "method");
    if (c.method != "uniform" && c.method != "quantile" && c.method != "auto-xgb1" && c.method != "precompute")
        throw py::value_error("Unknown binning method '" + c.method + "': use 'uniform', 'quantile', 'auto-xgb1' or 'precompute'.");
    if (c.method == "precompute") {
        if (!PyDict_Check(bins.ptr()))
            throw py::value_error("With method 'precompute', bins must be a dict of feature name to bin edges, not " +
                                  vtest::type_name(bins) + ".");
        if (!c.categorical && !py::reinterpret_borrow<py::dict>(bins).contains(f))
            throw py::value_error("The precomputed bins hold no edges for '" + c.feature + "'.");
    } else if (!PyLong_CheckExact(bins.ptr()) || kit::int_arg(bins, "bins") < 1) {
        throw py::value_error("bins must be a positive int (the number of bins) with method '" + c.method + "'.");
    }
    c.threshold = py::none();
    if (!threshold.is_none()) {
        if (PyBool_Check(threshold.ptr()) || PyUnicode_Check(threshold.ptr()) || !PyNumber_Check(threshold.ptr()))
            kit::raise_arg_type("threshold", "float", threshold);
        c.threshold = py::float_(py::reinterpret_borrow<py::object>(threshold));
    }
    return c;
}

inline py::object all_rows() { return py::slice(py::none(), py::none(), py::none()); }
inline py::object column(py::handle X, std::size_t j) { return np().attr("asarray")(X)[py::make_tuple(all_rows(), j)]; }

// The bins of the slicing feature and their "Segment" labels: the categories, or intervals "[a, b)" (the last one
// closed) that hold exactly the rows counted in every split scored, rows beyond the end edges too (the end edges
// print as the farthest value counted), written when a record asks for one, since most of millions of bins hold
// no row.
struct Bins {
    std::size_t nb = 0;
    std::vector<double> edges;   // numerical
    std::vector<double> values;  // numerical: the feature's values in every split binned, ascending, no NaN
    py::object categories;       // categorical
    py::list labels;             // categorical

    py::object label(std::size_t k) const {
        if (edges.empty()) return labels[k];
        return py::str(kn::interval_label(edges.data(), edges.size(), k, values.data(), values.size()));
    }
};

// The values of the columns binned, ascending and without NaN: what the printed edges must keep on their side.
inline std::vector<double> sorted_values(const std::vector<py::object> &columns) {
    std::vector<double> out;
    for (auto &col : columns) {
        const vtest::Doubles v(np().attr("ravel")(np().attr("asarray")(col, py::arg("dtype") = "float64")));
        out.insert(out.end(), v.data(), v.data() + v.size());
    }
    kit::check_signals();
    {
        py::gil_scoped_release release;
        out.erase(std::remove_if(out.begin(), out.end(), [](double x) { return std::isnan(x); }), out.end());
        std::sort(out.begin(), out.end());
    }
    kit::check_signals();  // each step over millions of rows or bins ends in a check, so Ctrl-C never waits long
    return out;
}

// The bins of the feature: precomputed edges, edges that get_slicing_bins finds on the feature's column of
// `X` (auto-xgb1 fits on `residuals()`, computed only then), or the sorted categories found in `columns`, the
// feature's columns of every split whose rows are binned.
inline Bins find_bins(const Slice &c, py::handle X, py::handle w, const std::function<py::object()> &residuals,
                      py::handle bins, py::handle n_estimators, const std::vector<py::object> &columns) {
    Bins b;
    if (c.categorical) {
        py::list parts;
        for (auto &col : columns) parts.append(np().attr("asarray")(col, py::arg("dtype") = "object"));
        py::object all = kit::pd().attr("Series")(np().attr("concatenate")(parts)).attr("dropna")();
        py::object uniq = kit::pd().attr("unique")(all);
        try {
            uniq = np().attr("sort")(uniq);
        } catch (py::error_already_set &e) {  // mixed kinds that do not order: first appearance
            kit::rethrow_if_fatal(e);
        }
        b.categories = uniq;
        b.nb = py::len(uniq);
        for (auto v : py::list(uniq.attr("tolist")())) b.labels.append(v);
        return b;
    }
    py::list names, types;
    names.append(c.name);
    types.append(kit::g("NUMERICAL"));
    py::object Xc = np().attr("asarray")(column(X, c.fidx), py::arg("dtype") = "float64").attr("reshape")(-1, 1);
    py::object found;
    if (c.method == "precompute") {
        py::dict one;
        one[c.name] = py::reinterpret_borrow<py::dict>(bins)[c.name];
        found = kit::g("get_slicing_bins")(py::arg("X") = Xc, py::arg("residuals") = py::none(), py::arg("sample_weight") = py::none(),
                                           py::arg("feature_names") = names, py::arg("feature_types") = types,
                                           py::arg("method") = "precompute", py::arg("bins") = one);
    } else {
        found = kit::g("get_slicing_bins")(py::arg("X") = Xc,
                                           py::arg("residuals") = c.method == "auto-xgb1" ? residuals() : py::object(py::none()),
                                           py::arg("sample_weight") = w, py::arg("feature_names") = names,
                                           py::arg("feature_types") = types, py::arg("method") = c.method,
                                           py::arg("bins") = bins, py::arg("n_estimators") = n_estimators);
    }
    py::dict edges = found[py::int_(0)];
    if (!edges.contains(c.name)) throw py::value_error("The feature '" + c.feature + "' has no finite values to bin.");
    const vtest::Doubles e(np().attr("ravel")(np().attr("asarray")(edges[c.name], py::arg("dtype") = "float64")));
    b.edges.assign(e.data(), e.data() + e.size());
    if (b.edges.size() < 2)
        throw py::value_error("The bin edges of '" + c.feature + "' must be at least two numbers to make a bin.");
    b.nb = b.edges.size() - 1;
    kit::check_signals();
    b.values = sorted_values(columns);
    return b;
}

// The rows of the bins: each row's bin (-1: a missing value or an unknown category) and the rows per bin.
struct Groups {
    std::size_t nb = 0;
    vtest::Ints codes;
    std::vector<long> counts;
    long size(std::size_t k) const { return counts[k]; }
};

// The bin of every row of X: -1 for a missing value or an unknown category.
inline vtest::Ints bin_codes(const Slice &c, const Bins &b, py::handle X) {
    py::object col = column(X, c.fidx);
    if (c.categorical)
        return vtest::Ints(kit::pd().attr("Categorical")(col, py::arg("categories") = b.categories).attr("codes").attr("astype")("int64"));
    vtest::Doubles v(np().attr("asarray")(col, py::arg("dtype") = "float64"));
    vtest::Ints codes(static_cast<py::ssize_t>(v.size()));
    const double *pv = v.data();
    std::int64_t *pc = codes.mutable_data();
    const std::size_t n = static_cast<std::size_t>(v.size());
    {
        py::gil_scoped_release release;
        kn::assign_bins({pv, n, 1}, b.edges.data(), b.edges.size(), pc);
    }
    kit::check_signals();
    return codes;
}

inline Groups group_codes(const vtest::Ints &codes, std::size_t nb) {
    Groups g;
    g.nb = nb;
    g.codes = codes;
    g.counts.assign(nb, 0);
    const std::int64_t *pc = codes.data();
    for (py::ssize_t i = 0, n = codes.size(); i < n; ++i)
        if (pc[i] >= 0 && static_cast<std::size_t>(pc[i]) < nb) ++g.counts[pc[i]];
    kit::check_signals();
    return g;
}

inline Groups group_rows(const Slice &c, const Bins &b, py::handle X) { return group_codes(bin_codes(c, b, X), b.nb); }

inline std::vector<double> sizes(const Groups &g) {
    std::vector<double> out(g.nb);
    for (std::size_t k = 0; k < g.nb; ++k) out[k] = static_cast<double>(g.size(k));
    return out;
}

// A performance metric scored per bin: what the model is asked for (the metric's prediction function) and the
// target in the form the native scores take.
struct Scorer {
    kn::Score kind = kn::Score::MSE;
    int sign = 1;  // 1: larger is better
    bool labels = false;
    py::object predict_func;
};

inline Scorer scorer(py::handle model, py::handle metric) {
    py::tuple f = kit::g("get_scorer_funcs")(model, metric);
    if (py::len(f) != 3) throw py::value_error("get_scorer_funcs must return (sign, score function, predict function).");
    Scorer s;
    s.sign = f[0].cast<int>();
    s.predict_func = f[2];
    const std::string m = kit::str_arg(metric, "metric");
    static const std::pair<const char *, kn::Score> kinds[] = {
        {"MSE", kn::Score::MSE}, {"MAE", kn::Score::MAE}, {"R2", kn::Score::R2}, {"AUC", kn::Score::AUC},
        {"ACC", kn::Score::ACC}, {"F1", kn::Score::F1}, {"LogLoss", kn::Score::LogLoss}, {"Brier", kn::Score::Brier}};
    bool known = false;
    for (auto &k : kinds)
        if (m == k.first) {
            s.kind = k.second;
            known = true;
        }
    if (!known) throw py::value_error("Unknown metric '" + m + "'.");
    s.labels = s.kind == kn::Score::ACC || s.kind == kn::Score::F1;
    return s;
}

// The target as the scores take it: the values (regression) or 1/0 for the positive class.
inline vtest::Doubles truth(py::handle model, py::handle y, vtest::Task task) {
    if (task == vtest::Task::Classification) return vtest::Doubles(vtest::positive_indicator(model, y));
    return vtest::doubles(y);
}

// What the metric scores, from the model: values, positive-class probabilities or 1/0 positive labels.
inline vtest::Doubles response(const Scorer &s, py::handle model, py::handle X) {
    py::object r = s.predict_func(X);
    if (s.labels) return vtest::Doubles(vtest::positive_indicator(model, vtest::flat(r)));
    return vtest::doubles(r);
}

inline std::vector<double> bin_scores(const Scorer &s, const vtest::Doubles &y, const vtest::Doubles &p, py::handle w,
                                      const Groups &g) {
    if (y.size() != p.size()) throw py::value_error("The model gave " + std::to_string(p.size()) + " predictions for " +
                                                    std::to_string(y.size()) + " rows.");
    vtest::Doubles wv;
    const double *pw = nullptr;
    if (!w.is_none()) {
        wv = vtest::doubles(w);
        if (wv.size() != y.size()) throw py::value_error("The sample weights do not match the rows.");
        pw = wv.data();
    }
    if (g.codes.size() != y.size()) throw py::value_error("The bins do not match the rows.");
    std::vector<double> out(g.nb);
    const double *py_ = y.data(), *pp = p.data();
    const std::int64_t *pc = g.codes.data();
    const std::size_t n = static_cast<std::size_t>(y.size());
    {
        py::gil_scoped_release release;
        kn::bin_scores(s.kind, py_, pp, pw, pc, n, g.nb, out.data());
    }
    kit::check_signals();
    return out;
}

// Residuals for "auto-xgb1": observed minus predicted (for classification, 1/0 of the positive class minus the
// positive-class probability).
inline std::function<py::object()> residuals_of(py::handle model, py::handle X, py::handle y, vtest::Task task) {
    py::object m = py::reinterpret_borrow<py::object>(model), x = py::reinterpret_borrow<py::object>(X),
               t = py::reinterpret_borrow<py::object>(y);
    return [m, x, t, task]() -> py::object {
        py::object target = task == vtest::Task::Classification ? vtest::positive_indicator(m, t)
                                                                : np().attr("asarray")(t, py::arg("dtype") = "float64");
        return np().attr("subtract")(target, vtest::predictions(m, x, task));
    };
}

// One column of the records: its key and one value per bin (sizes are written as ints).
struct Field {
    py::object key;
    std::vector<double> values;
    bool size = false;
};

// The records of the bins that hold rows. With a threshold, "Weak" flags the bins whose `flag` field is worse
// than it: above it when worse_above, else below it (a NaN score is not flagged).
inline py::list records(const Bins &b, const std::vector<Field> &fields, const py::object &threshold, std::size_t flag,
                        bool worse_above) {
    py::list out;
    const double t = threshold.is_none() ? 0.0 : kit::float_arg(threshold, "threshold");
    for (std::size_t k = 0; k < b.nb; ++k) {
        if (k % 65536 == 65535) kit::check_signals();
        double rows = 0;
        for (auto &f : fields)
            if (f.size) rows += f.values[k];
        if (rows <= 0) continue;
        py::dict r;
        r["Segment"] = b.label(k);
        for (auto &f : fields)
            r[f.key] = f.size ? py::object(py::int_(static_cast<long long>(f.values[k]))) : py::object(py::float_(f.values[k]));
        if (!threshold.is_none()) {
            const double v = fields[flag].values[k];
            r["Weak"] = py::bool_(!std::isnan(v) && (worse_above ? v > t : v < t));
        }
        out.append(r);
    }
    return out;
}

inline py::object table(py::list recs) {
    return kit::pd().attr("DataFrame").attr("from_records")(recs);
}

// Values of one key over records, as an array.
inline py::object pick(py::handle recs, py::handle key) {
    py::list out;
    for (auto r : recs) out.append(r[key]);
    return np().attr("array")(out);
}

// The chart of per-bin scores (series name to records): the base's chart for the feature's type.
inline py::object chart(py::handle self, const Slice &c, py::dict series, py::handle score_key, py::handle count_key,
                        py::handle title, py::handle metric_label) {
    py::dict scores, labels;
    py::object ticks = np().attr("array")(py::list()), counts = np().attr("array")(py::list());
    for (auto item : series) {
        py::object s = np().attr("asarray")(pick(item.second, score_key), py::arg("dtype") = "float64");
        scores[item.first] = s;
        labels[item.first] = np().attr("repeat")(np().attr("array")(py::make_tuple(item.first)), py::len(s));
        ticks = pick(item.second, py::str("Segment"));
        counts = pick(item.second, count_key);
    }
    const char *how = c.categorical ? "_visualize_1D_categorical_multi" : "_visualize_1D_numerical_multi";
    return kit::attr(self, how)(py::arg("scores") = scores, py::arg("ticks") = c.categorical ? ticks.attr("astype")("str") : ticks,
                                py::arg("counts") = counts, py::arg("labels") = labels, py::arg("threshold") = c.threshold,
                                py::arg("feature_name") = c.name, py::arg("name") = title, py::arg("metric") = metric_label);
}

// The result of a one-model slicing test: its records as the value and the table, and their chart.
inline py::object finish(py::handle self, const Slice &c, py::dict inputs, py::list recs, py::handle score_key,
                         py::handle count_key, const char *title, py::handle label) {
    py::object name = vtest::model_name(kit::attr(self, "model"));
    py::dict series;
    series[name] = recs;
    py::object options = chart(self, c, series, score_key, count_key, py::str(title) + py::str(" of ") + py::str(name), label);
    return vtest::result(self, name, inputs, recs, table(recs), options);
}

}  // namespace cohort
