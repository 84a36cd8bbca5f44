// What the effect views of an additive model share: the functional-ANOVA interpretation (tree ensembles),
// the linear-model interpretation (one body, see define_host) and the three importance mixins, which read only
// `self.model` and `self.dataset`.
//
// A host's model offers `predict_effect(fidx, X)` (one feature's main effect per row) and an intercept. Tree
// ensembles' effects already have mean zero on the training rows and their intercept is `veltora_intercept_`.
// A linear model's are not centred: each is shifted by its training mean (`main_effect_mean_`) and the
// intercept takes the shifts, so intercept + effects is still the model's raw score. Whether the host is linear
// is a property of the host class (`_linear_effects`), not of whatever the model happens to carry.
#pragma once

#include "../../testkit.hpp"
#include <kit/counts.hpp>
#include "rawscore.hpp"

#include <kernels/effect_stats.hpp>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace effectkit {
namespace py = pybind11;
namespace es = kernels::effect_stats;
using darr = rawscore::darr;

inline void import_names(py::object &m) {
    m.attr("ValidationResult") = kit::import_attr("veltora.utils.results", "ValidationResult");
    m.attr("plotvane") = kit::import("veltora.plotvane");
    for (const char *n : {"NUMERICAL", "CATEGORICAL"}) m.attr(n) = kit::import_attr("veltora.utils.constants", n);
}

// The three importance mixins, as globals of a host's module.
inline void import_mixins(py::object &m) {
    m.attr("GlobalFeatureImportance") =
        kit::import_attr("veltora.factsheet.interpret.fanova.global_fi", "GlobalFeatureImportance");
    m.attr("LocalFeatureImportance") =
        kit::import_attr("veltora.factsheet.interpret.fanova.local_fi", "LocalFeatureImportance");
    m.attr("LocalLinearFeatureImportance") =
        kit::import_attr("veltora.factsheet.interpret.fanova.local_linear_fi", "LocalLinearFeatureImportance");
}

inline py::object plot(const char *name) { return kit::attr(kit::g("plotvane"), name); }

inline bool linear_host(py::handle self) {
    py::object cls = py::reinterpret_borrow<py::object>((PyObject *)Py_TYPE(self.ptr()));
    return kit::truth(kit::attr_or(cls, "_linear_effects", py::bool_(false)));
}

inline py::list feature_names(py::handle self) { return py::list(kit::attr(kit::attr(self, "dataset"), "feature_names")); }

// A split's feature matrix. The views only read it: a data set of ours hands over its cached matrix uncopied.
inline py::object split_X(py::handle self, py::handle split) {
    py::object ds = kit::attr(self, "dataset");
    if (kit::has_attr(ds, "_split_matrix")) return kit::attr(ds, "_split_matrix")(py::arg("dataset") = split);
    py::tuple t = kit::attr(ds, "get_X_y_data")(py::arg("dataset") = split);
    return t[0];
}

inline int64_t rows_of(py::handle X) { return py::cast<int64_t>(py::tuple(kit::attr(X, "shape"))[0]); }

inline darr as_doubles(py::handle values, int64_t n, const char *what) {
    py::object np = kit::np();
    darr a = darr::ensure(np.attr("ravel")(np.attr("asarray")(values, py::arg("dtype") = "float64")));
    if (!a) throw py::error_already_set();
    if (a.shape(0) != n)
        throw py::value_error(std::string(what) + " gave " + std::to_string(a.shape(0)) + " values for " +
                              std::to_string(n) + " rows.");
    return a;
}

// The training means of a linear model's raw effects, one per feature.
inline darr linear_means(py::handle model, int64_t p) {
    if (!kit::has_attr(model, "main_effect_mean_"))
        throw py::value_error("The linear model has no main_effect_mean_: its interpretation is built by "
                              "model.interpret(dataset), which computes the main effects first.");
    return as_doubles(kit::attr(model, "main_effect_mean_"), p, "main_effect_mean_");
}

// A feature whose effect is not a number on some rows: a missing (or infinite) value the model cannot take.
// Refused by name, so that no share or sum is taken over it.
inline void check_finite(py::handle self, int64_t j, const darr &a, py::handle split) {
    const double *v = a.data();
    const int64_t n = a.shape(0);
    int64_t bad = 0;
    {
        py::gil_scoped_release nogil;
        for (int64_t i = 0; i < n; ++i) bad += !std::isfinite(v[i]);
    }
    if (bad == 0) return;
    py::object model = kit::attr(self, "model");
    const std::string where = split.is_none() ? "the rows evaluated" : "split " + kit::text(py::repr(split));
    throw py::value_error("Feature " + kit::text(py::repr(feature_names(self)[py::int_(j)])) + " has no effect at " +
                          std::to_string(bad) + " of " + std::to_string(n) + " rows of " + where +
                          " (missing or infinite values): model '" + kit::text(vtest::model_name(model)) + "' (" +
                          vtest::type_name(model) + ") cannot take them.");
}

// Feature j's effect on the rows of X (centred for a linear host).
inline darr effect(py::handle self, bool linear, int64_t j, py::handle X, int64_t n, const darr *means,
                   py::handle split = py::none()) {
    py::object out = kit::attr(kit::attr(self, "model"), "predict_effect")(py::int_(j), X);
    darr a = as_doubles(out, n, "predict_effect");
    check_finite(self, j, a, split);
    if (!linear) return a;
    darr c(n);
    const double m = means->at(j);
    const double *src = a.data();
    double *dst = c.mutable_data();
    for (int64_t i = 0; i < n; ++i) dst[i] = src[i] - m;
    return c;
}

// Every feature's effect on the rows of X, one array each.
struct Effects {
    py::list names;
    std::vector<darr> cols;
    std::vector<double> at_row;  // each column's value at the picked row
    int64_t n = 0;
    double intercept = 0.0;
    std::vector<const double *> ptrs() const {
        std::vector<const double *> p;
        for (const auto &c : cols) p.push_back(c.data());
        return p;
    }
};

inline double intercept(py::handle self, bool linear, const darr *means) {
    py::object model = kit::attr(self, "model");
    if (!linear) {
        if (!kit::has_attr(model, "veltora_intercept_"))
            throw py::value_error("The model has no veltora_intercept_: its interpretation is built by "
                                  "model.interpret(dataset), which computes the main effects first.");
        return py::cast<double>(py::float_(kit::attr(model, "veltora_intercept_")));
    }
    darr icpt = darr::ensure(kit::np().attr("ravel")(kit::attr(model, "intercept_")));
    if (!icpt || icpt.shape(0) < 1) throw py::value_error("The linear model has no intercept.");
    double s = icpt.at(0);
    for (int64_t j = 0; j < means->shape(0); ++j) s += means->at(j);
    return s;
}

struct Moments {
    std::vector<double> mean, var;
};

// Every feature's effect on the rows of X, one array each. With `m`, each column's mean and variance too, taken
// as soon as the model hands the column back (while it is still in cache); then, unless `keep`, the column is let
// go at once, keeping only its value at row `pick` (when pick >= 0): the allocator hands the same memory to the
// next column instead of returning it to the system and faulting it in again.
inline Effects effects(py::handle self, py::handle X, py::handle split, Moments *m = nullptr, bool keep = true,
                       int64_t pick = -1) {
    const bool linear = linear_host(self);
    Effects e;
    e.names = feature_names(self);
    e.n = rows_of(X);
    const int64_t p = static_cast<int64_t>(py::len(e.names));
    darr means;
    if (linear) means = linear_means(kit::attr(self, "model"), p);
    if (m) m->mean.assign(static_cast<size_t>(p), 0.0), m->var.assign(static_cast<size_t>(p), 0.0);
    for (int64_t j = 0; j < p; ++j) {
        darr col = effect(self, linear, j, X, e.n, linear ? &means : nullptr, split);
        if (pick >= 0) e.at_row.push_back(col.at(pick));
        if (m) {
            const double *c = col.data();
            py::gil_scoped_release nogil;
            es::column_moments(&c, 1, e.n, &m->mean[j], &m->var[j]);
        }
        if (keep || !m) e.cols.push_back(std::move(col));
    }
    e.intercept = intercept(self, linear, linear ? &means : nullptr);
    return e;
}

// Shares of a sum; all zero when the sum is zero (no effect varies). A variance that is not a finite number
// has no share, and the others' shares would be wrong without it: refused by the features' names.
inline std::vector<double> shares(const std::vector<double> &v, py::handle names) {
    double total = 0.0;
    std::string bad;
    for (size_t i = 0; i < v.size(); ++i) {
        total += v[i];
        if (!std::isfinite(v[i])) bad += (bad.empty() ? "" : ", ") + kit::text(py::repr(names[py::int_(i)]));
    }
    if (!bad.empty() || !std::isfinite(total))
        throw py::value_error("The effect variance of " + (bad.empty() ? std::string("the features together") : bad) +
                              " is not a finite number (values too large): no shares can be taken.");
    std::vector<double> out(v.size(), 0.0);
    if (total > 0.0)
        for (size_t i = 0; i < v.size(); ++i) out[i] = v[i] / total;
    return out;
}

inline py::array_t<double> array(const std::vector<double> &v) {
    py::array_t<double> a(static_cast<py::ssize_t>(v.size()));
    std::copy(v.begin(), v.end(), a.mutable_data());
    return a;
}

// The model's raw score on the rows of X and the scale it is on.
struct Raw {
    darr values;
    std::string scale;
};

inline std::string scale(py::handle self) {
    py::object model = kit::attr(self, "model");
    const bool clf = rawscore::is_classifier(model);
    if (linear_host(self)) return clf ? "log-odds" : "prediction";
    py::object est = rawscore::resolve_estimator(model);
    return rawscore::link_of(model, est, rawscore::library_of(est), clf || rawscore::is_classifier(est)).scale;
}

inline Raw raw(py::handle self, py::handle X) {
    py::object model = kit::attr(self, "model");
    const int64_t n = rows_of(X);
    if (linear_host(self)) {
        const bool clf = rawscore::is_classifier(model);
        py::object out = kit::attr(model, clf ? "decision_function" : "predict")(X);
        return {as_doubles(out, n, clf ? "decision_function" : "predict"), clf ? "log-odds" : "prediction"};
    }
    py::object est = rawscore::resolve_estimator(model);
    const std::string lib = rawscore::library_of(est);
    darr values = rawscore::raw_score(est, lib, X);
    if (values.shape(0) != n) throw py::value_error(rawscore::kSingleOutput);
    return {values, scale(self)};
}

// ---- arguments ---------------------------------------------------------------------------------------------

inline std::string listing(py::handle names) {
    std::string s;
    for (py::handle n : names) s += (s.empty() ? "" : ", ") + kit::text(py::repr(n));
    return "[" + s + "]";
}

// The named features as (name, column position), in the order given, each once.
inline std::vector<std::pair<py::object, int64_t>> named_features(py::handle self, py::handle features) {
    py::list names = feature_names(self);
    py::list given;
    if (PyUnicode_Check(features.ptr())) given.append(features);
    else if (PyList_Check(features.ptr()) || PyTuple_Check(features.ptr())) given = kit::list_copy(features);
    else
        throw py::value_error("features must be a feature name or a tuple or list of them, got " +
                              vtest::type_name(features) + "; the data set's features are " + listing(names) + ".");
    if (py::len(given) == 0)
        throw py::value_error("features is empty: name at least one of the data set's features " + listing(names) + ".");
    std::vector<std::pair<py::object, int64_t>> out;
    for (py::handle f : given) {
        int64_t at = -1;
        if (PyUnicode_Check(f.ptr()))
            for (size_t j = 0; j < py::len(names) && at < 0; ++j)
                if (kit::eq(names[j], f)) at = static_cast<int64_t>(j);
        if (at < 0) throw vtest::unknown_feature(f, names, "features");
        bool seen = false;
        for (auto &o : out) seen = seen || o.second == at;
        if (!seen) out.emplace_back(py::reinterpret_borrow<py::object>(f), at);
    }
    return out;
}

// ---- results and charts ------------------------------------------------------------------------------------

inline py::object result(py::handle self, const char *key, py::dict inputs, py::object value, py::object table,
                         py::object options) {
    py::object ds = kit::attr(self, "dataset");
    return kit::g("ValidationResult")(py::arg("key") = key, py::arg("data") = kit::attr(ds, "name"),
                                      py::arg("model") = vtest::model_name(kit::attr(self, "model")),
                                      py::arg("inputs") = inputs, py::arg("value") = value, py::arg("table") = table,
                                      py::arg("options") = options);
}

inline py::object frame(py::dict columns) { return kit::pd().attr("DataFrame")(columns); }

inline py::object finish(py::handle fig, const std::string &title) {
    kit::attr(fig, "set_title")(title);
    kit::attr(fig, "set_tooltip")(py::arg("precision") = 4);
    return kit::attr(fig, "render")();
}

// Horizontal bars, the largest at the top.
inline py::object bars(py::handle names, const std::vector<double> &values, const std::string &title,
                       const char *axis_name) {
    py::object np = kit::np();
    py::object v = array(values);
    py::object order = np.attr("argsort")(v, py::arg("kind") = "stable");
    py::object x = np.attr("asarray")(names, py::arg("dtype") = "object")[order];
    py::object fig = plot("columnview")(py::arg("x") = x, py::arg("y") = v[order], py::arg("orient") = "horizontal");
    kit::attr(fig, "set_xaxis")(py::arg("axis_type") = "value", py::arg("axis_name") = axis_name);
    return finish(fig, title);
}

// Signed bars of a row's contributions, the largest in size at the top, the row's values on the right.
inline py::object local_bars(py::handle names, py::handle contributions, py::handle values, const std::string &title) {
    py::object np = kit::np();
    py::object c = np.attr("asarray")(contributions, py::arg("dtype") = "float64");
    py::object order = np.attr("argsort")(np.attr("abs")(c), py::arg("kind") = "stable");
    py::object fig = plot("lollipane")(py::arg("x") = np.attr("asarray")(names, py::arg("dtype") = "object")[order],
                                       py::arg("y") = c[order],
                                       py::arg("value") = np.attr("asarray")(values)[order]);
    return finish(fig, title);
}

inline std::string fixed(double v, int digits = 4) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*g", digits, v);
    return buf;
}

// ---- the views -----------------------------------------------------------------------------------------

// Each effect's share of the summed effect variances over a split ("Importance"), or over the training rows
// with the variances themselves (get_main_effects).
inline py::object importance(py::handle self, const char *key, py::handle split, bool main_effects) {
    py::object X = split_X(self, split);
    Moments m;
    Effects e = effects(self, X, split, &m, false);
    std::vector<double> share = shares(m.var, e.names);
    const std::string sc = scale(self);
    py::dict value, columns;
    columns["Name"] = e.names;
    if (main_effects) columns["Variance"] = array(m.var);
    columns[main_effects ? "Share" : "Importance"] = array(share);
    for (auto item : columns) value[item.first] = item.second;
    value["scale"] = py::str(sc);
    py::dict inputs;
    if (!main_effects) inputs["dataset"] = split;
    py::object options = bars(e.names, share,
                              main_effects ? "Main effects: share of the effect variance (" + sc + ")"
                                           : std::string(key) == "interpret_fi"
                                                 ? "Feature importance (" + sc + ")"
                                                 : "Effect importance (" + sc + ")",
                              "Share");
    return result(self, key, inputs, value, frame(columns), options);
}

// A row's effects, an "Intercept" row and a "Sum" row. With `centered`, each effect less its mean over the
// split, the means moved into the intercept (the sum does not change).
inline py::object local(py::handle self, const char *key, const char *column, py::handle split, py::handle sample_index,
                        bool centered, py::dict inputs) {
    vtest::check_host(self, key);
    py::object X = split_X(self, split);
    const int64_t n = rows_of(X);
    const int64_t i = vtest::row_index(sample_index, n);
    std::vector<double> row_effect;
    double icpt;
    py::list names = feature_names(self);
    if (centered) {
        Moments m;
        Effects e = effects(self, X, split, &m, false, i);
        icpt = e.intercept;
        for (size_t j = 0; j < e.at_row.size(); ++j) {
            row_effect.push_back(e.at_row[j] - m.mean[j]);
            icpt += m.mean[j];
        }
    } else {
        py::object row = X[py::slice(i, i + 1, 1)];
        Effects e = effects(self, row, split);
        icpt = e.intercept;
        for (auto &c : e.cols) row_effect.push_back(c.at(0));
    }
    double sum = icpt;
    for (double v : row_effect) sum += v;

    py::object np = kit::np();
    py::object row_values = np.attr("asarray")(X[py::int_(i)]);
    py::list all_names = kit::list_copy(names), values, contrib;
    all_names.append("Intercept");
    all_names.append("Sum");
    for (py::handle v : row_values) values.append(v);
    values.append(py::float_(NAN));
    values.append(py::float_(NAN));
    for (double v : row_effect) contrib.append(py::float_(v));
    contrib.append(py::float_(icpt));
    contrib.append(py::float_(sum));
    const std::string sc = scale(self);
    py::dict columns, value;
    columns["Name"] = np.attr("asarray")(all_names, py::arg("dtype") = "object");
    const bool numeric = kit::text(row_values.attr("dtype").attr("kind")) != "O";
    columns["Value"] = np.attr("asarray")(values, py::arg("dtype") = numeric ? "float64" : "object");
    columns[column] = np.attr("asarray")(contrib, py::arg("dtype") = "float64");
    for (auto item : columns) value[item.first] = item.second;
    value["scale"] = py::str(sc);
    py::object options = local_bars(names, array(row_effect), row_values,
                                    "Sample " + std::to_string(i) + ": intercept " + fixed(icpt) + " + effects = " +
                                        fixed(sum) + " (" + sc + ")");
    return result(self, key, inputs, value, frame(columns), options);
}


// How much of the raw score on the training rows the main effects leave to interactions.
inline py::object interactions(py::handle self) {
    py::str train("train");
    py::object X = split_X(self, train);
    Effects e = effects(self, X, train);
    Raw r = raw(self, X);
    std::vector<const double *> cols = e.ptrs();
    double var_left = 0.0, var_raw = 0.0;
    {
        py::gil_scoped_release nogil;
        es::residual_variance(r.values.data(), cols.data(), static_cast<int64_t>(cols.size()), e.n, &var_left,
                              &var_raw);
    }
    // A constant raw score has nothing to explain: neither part takes a share.
    double inter = 0.0, main = 0.0;
    if (var_raw > 0.0 && std::isfinite(var_raw)) {
        inter = var_left / var_raw;
        main = 1.0 - inter;
    }
    py::list names;
    names.append("Main effects");
    names.append("Interactions");
    std::vector<double> share{main, inter};
    py::dict columns, value;
    columns["Effect"] = names;
    columns["Share"] = array(share);
    for (auto item : columns) value[item.first] = item.second;
    value["scale"] = py::str(r.scale);
    py::object options = bars(names, share, "Share of the raw score's variance (" + r.scale + ", training rows)", "Share");
    return result(self, "get_interactions", py::dict(), value, frame(columns), options);
}

// Each named feature's effect on a grid over the split: `grid_size` even steps over its range, or its
// categories.
inline py::object effect_curves(py::handle self, py::handle features, py::handle split, py::handle grid_size) {
    py::dict inputs = vtest::inputs({{"dataset", split}, {"features", features}, {"grid_size", grid_size}});
    const int64_t G = kit::int_arg(grid_size, "grid_size");
    py::list all = feature_names(self);
    if (G < 2)
        throw py::value_error("grid_size must be at least 2, got " + std::to_string(G) + " (features " + listing(all) + ").");
    auto chosen = named_features(self, features);
    py::object X = split_X(self, split);
    const int64_t n = rows_of(X);
    if (n == 0) throw py::value_error("The split has no rows to take the features' ranges from.");
    kit::count_arg(grid_size, "grid_size", 2, n);  // before a grid, its rows and its predictions are made
    py::object np = kit::np();
    const bool linear = linear_host(self);
    darr means;
    if (linear) means = linear_means(kit::attr(self, "model"), static_cast<int64_t>(py::len(all)));
    py::list types = py::list(kit::attr(kit::attr(self, "dataset"), "feature_types"));
    const std::string sc = scale(self);
    py::object first_row = X[py::slice(0, 1, 1)];
    py::list feat_col, value_col, effect_col;
    py::dict charts;
    for (auto &[name, j] : chosen) {
        py::object col = np.attr("asarray")(X[py::make_tuple(py::slice(py::none(), py::none(), py::none()), j)]);
        const bool categorical = j < static_cast<int64_t>(py::len(types)) && kit::eq(types[j], kit::g("CATEGORICAL"));
        py::object grid;
        if (categorical) {
            grid = kit::import_attr("pandas", "unique")(col);
            grid = np.attr("asarray")(grid)[kit::import_attr("pandas", "notna")(grid)];
            try {
                grid = np.attr("sort")(grid);
            } catch (py::error_already_set &e) {  // kinds that do not order: first appearance
                kit::rethrow_if_fatal(e);
            }
        } else {
            py::object v = np.attr("asarray")(col, py::arg("dtype") = "float64");
            py::object finite = v[np.attr("isfinite")(v)];
            if (py::len(finite) == 0)
                throw py::value_error("Feature " + kit::text(py::repr(name)) + " has no finite value in the split.");
            grid = np.attr("linspace")(np.attr("min")(finite), np.attr("max")(finite), G);
        }
        const int64_t k = static_cast<int64_t>(py::len(grid));
        // Rows that differ only in this feature: the effect reads no other column.
        py::object rows = np.attr("repeat")(first_row, k, py::arg("axis") = 0);
        rows[py::make_tuple(py::slice(py::none(), py::none(), py::none()), j)] = grid;
        darr eff = effect(self, linear, j, rows, k, linear ? &means : nullptr, split);
        for (int64_t q = 0; q < k; ++q) {
            feat_col.append(name);
            value_col.append(grid[py::int_(q)]);
            effect_col.append(py::float_(eff.at(q)));
        }
        py::object fig;
        if (categorical) {
            py::list labels;
            for (py::handle c : grid) labels.append(py::str(c));
            fig = plot("columnview")(py::arg("x") = labels, py::arg("y") = eff);
            kit::attr(fig, "set_xaxis")(py::arg("axis_name") = name);
        } else {
            fig = plot("traceview")(py::arg("x") = grid, py::arg("y") = eff);
            kit::attr(fig, "set_xaxis")(py::arg("axis_type") = "value", py::arg("axis_name") = name);
        }
        kit::attr(fig, "set_yaxis")(py::arg("axis_name") = "Effect (" + sc + ")");
        charts[name] = finish(fig, "Effect of " + kit::text(name));
    }
    py::dict columns, value;
    columns["Feature"] = np.attr("asarray")(feat_col, py::arg("dtype") = "object");
    columns["Value"] = np.attr("asarray")(value_col);
    columns["Effect"] = np.attr("asarray")(effect_col, py::arg("dtype") = "float64");
    for (auto item : columns) value[item.first] = item.second;
    value["scale"] = py::str(sc);
    py::object options = PyUnicode_Check(features.ptr()) ? py::object(charts[chosen[0].first]) : py::object(charts);
    return result(self, "interpret_effects", inputs, value, frame(columns), options);
}

// A linear model's row, one encoded column at a time: coefficient x (encoded value, less its split mean when
// centred).
inline py::object local_linear(py::handle self, py::handle split, py::handle sample_index, py::handle centered) {
    py::dict inputs = vtest::inputs({{"centered", centered}, {"dataset", split}, {"sample_index", sample_index}});
    vtest::check_host(self, "run_local_linear_fi");
    py::object model = kit::attr(self, "model");
    if (!linear_host(self))
        throw py::value_error("run_local_linear_fi needs a linear model: the effects of " + vtest::type_name(model) +
                              " (interpreted by " + vtest::type_name(self) + ") are not linear in its inputs.");
    py::object X = split_X(self, split);
    const int64_t n = rows_of(X);
    const int64_t i = vtest::row_index(sample_index, n);
    py::object np = kit::np();
    py::list names, coefs, owners;  // owners: the feature of each encoded column
    for (auto item : py::dict(kit::attr(model, "veltora_effects_")["main_effect"])) {
        for (py::handle nm : item.second["feature_names_out"]) {
            names.append(nm);
            owners.append(item.first);
        }
        for (py::handle c : np.attr("ravel")(item.second["coefs"])) coefs.append(c);
    }
    // The model's own encoding of the split.
    py::object encode = kit::import_attr("veltora.models.wrappers.builtin.linear_model", "wrapper_func")(
        kit::attr(model, "encoders_"));
    py::object enc = np.attr("asarray")(encode(X), py::arg("dtype") = "float64");
    const int64_t width = py::cast<int64_t>(py::tuple(enc.attr("shape"))[1]);
    if (width != static_cast<int64_t>(py::len(names)))
        throw py::value_error("The model encodes " + std::to_string(width) + " columns but its effects name " +
                              std::to_string(py::len(names)) + ".");
    // What the model cannot take encodes to NaN (a missing number); a missing category encodes as no category,
    // which it takes. Only the rows the view reads count: the requested one, and the whole split when it is
    // centred on the split's mean. Refused by feature, as the effects are.
    const bool whole = kit::truth(centered);
    py::object used = whole ? enc : py::object(enc[py::slice(i, i + 1, 1)]);
    py::object bad_per_column = np.attr("logical_not")(np.attr("isfinite")(used)).attr("sum")(py::arg("axis") = 0);
    for (size_t c = 0; c < py::len(names); ++c) {
        const int64_t bad = py::cast<int64_t>(bad_per_column[py::int_(c)]);
        if (bad == 0) continue;
        const std::string feature = kit::text(py::repr(owners[c])), who = "model '" + kit::text(vtest::model_name(model)) +
                                                                         "' (" + vtest::type_name(model) + ") cannot take ";
        if (!whole)
            throw py::value_error("Feature " + feature + " is missing or infinite at sample_index " + std::to_string(i) +
                                  " of split " + kit::text(py::repr(split)) + ": " + who + "it.");
        throw py::value_error("Feature " + feature + " has " + std::to_string(bad) + " missing or infinite values in split " +
                              kit::text(py::repr(split)) + ", whose mean centres the view: " + who +
                              "them (centered=False reads the requested row only).");
    }
    py::object row = enc[py::int_(i)];
    py::object coef = np.attr("asarray")(coefs, py::arg("dtype") = "float64");
    py::object shifted = kit::truth(centered) ? row.attr("__sub__")(np.attr("mean")(enc, py::arg("axis") = 0)) : row;
    py::object importance = coef.attr("__mul__")(shifted);
    py::dict columns, value;
    columns["Name"] = np.attr("asarray")(names, py::arg("dtype") = "object");
    columns["Value"] = row;
    columns["Importance"] = importance;
    columns["Coefficient"] = coef;
    for (auto item : columns) value[item.first] = item.second;
    const std::string sc = scale(self);
    value["scale"] = py::str(sc);
    py::object options = local_bars(names, importance, row,
                                    "Sample " + std::to_string(i) + ": coefficient x " +
                                        (kit::truth(centered) ? "centred value" : "value") + " (" + sc + ")");
    return result(self, "interpret_local_linear_fi", inputs, value, frame(columns), options);
}

// ---- the host class ------------------------------------------------------------------------------------

// The parameters the views' documentation shares.
inline const std::string kSplitParam = "dataset : str, default=\"test\"\n    The data split: \"main\", \"train\" or \"test\".\n";
inline const std::string kSplitRowParams = kSplitParam + "sample_index : int, default=0\n    The row of the split (0 to n-1).\n";

inline const char *const kEffectsDoc = R"DOC(Plot the main effect of one feature or of several features.

Parameters
----------
features : str or tuple or list of str
    The feature to draw, or several features, each drawn on its own chart.
dataset : str, default="test"
    The data split whose range (or categories) the grid covers: "main", "train" or "test".
grid_size : int, default=100
    The number of evenly spaced grid points over a numerical feature's range (at least 2); a categorical
    feature is evaluated at each of its categories.

Returns
-------
ValidationResult
    The table "Feature", "Value", "Effect" (the effect on the model's raw score, named in value["scale"]) and
    one chart per feature, keyed by feature name when several are named.)DOC";

inline const std::string kEiDoc = R"DOC(Importance of each main effect over a data split.

Each effect's variance over the split's rows, as a share of the summed effect variances.

Parameters
----------
)DOC" + kSplitParam + R"DOC(
Returns
-------
ValidationResult
    The table "Name", "Importance" (shares summing to 1, or all 0 when no effect varies) and a bar chart.)DOC";

inline const std::string kLocalEiDoc = R"DOC(The main effects of one sample.

Parameters
----------
)DOC" + kSplitRowParams + R"DOC(
Returns
-------
ValidationResult
    The table "Name", "Value", "Effect": one row per feature (its value and effect on the raw score), then an
    "Intercept" row and a "Sum" row (intercept plus effects: the raw score of a model without interactions).
    A bar chart of the effects.)DOC";

// The constructor of every interpretation: the model's features are checked against the data set's before
// any view reads a split (so a wrong column count is named here, not deep inside the model's library).
inline void def_host_init(kit::Class &C) {
    C.def("__init__", "(self, model, dataset)", [](py::handle self, py::handle model, py::handle dataset) {
        vtest::check_features(model, dataset);
        kit::set_attr(self, "model", model);
        kit::set_attr(self, "dataset", dataset);
    });
}

// InterpretFANOVA and InterpretLinearModel: the constructor, the class's kind of effects and the effect views.
inline void define_host(kit::Class &C, bool linear) {
    C.attr("_linear_effects", py::bool_(linear));
    def_host_init(C);
    C.def("get_main_effects", "(self)", [](py::handle self) {
        return importance(self, "get_main_effects", py::str("train"), true);
    }, R"DOC(The main effects of the model on the training rows.

Returns
-------
ValidationResult
    The table "Name", "Variance" (each effect's variance over the training rows), "Share" (its share of their
    sum, all 0 when no effect varies) and a bar chart of the shares.)DOC");
    C.def("get_interactions", "(self)", [](py::handle self) { return interactions(self); },
          R"DOC(How much of the model's raw score its main effects explain, on the training rows.

"Interactions" is the variance of what the main effects leave of the raw score (raw score - intercept - sum
of the effects) over the variance of the raw score; "Main effects" is 1 - that. A constant raw score gives 0
and 0.

Returns
-------
ValidationResult
    The table "Effect", "Share" and a bar chart.)DOC");
    C.def("run_effects", "(self, features: Union[str, Tuple, List], dataset: str = 'test', grid_size: int = 100)",
          [](py::handle self, py::handle features, py::handle dataset, py::handle grid_size) {
              return effect_curves(self, features, dataset, grid_size);
          }, kEffectsDoc);
    C.def("run_ei", "(self, dataset: str = 'test')", [](py::handle self, py::handle dataset) {
        return importance(self, "interpret_ei", dataset, false);
    }, kEiDoc);
    C.def("run_local_ei", "(self, dataset: str = 'test', sample_index: int = 0)",
          [](py::handle self, py::handle dataset, py::handle sample_index) {
              py::dict inputs = vtest::inputs({{"dataset", dataset}, {"sample_index", sample_index}});
              return local(self, "interpret_local_ei", "Effect", dataset, sample_index, false, inputs);
          }, kLocalEiDoc);
}

}  // namespace effectkit
