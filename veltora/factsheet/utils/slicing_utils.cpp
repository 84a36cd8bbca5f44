// Bin edges for slicing a data set by feature: equal width, quantiles, the splits of boosted stumps fitted on
// the residuals, or edges given by the caller.
#include <kit/counts.hpp>
#include <kit/kit.hpp>
#include <kernels/validation.hpp>

#include <pybind11/numpy.h>

#include <algorithm>
#include <string>
#include <vector>

namespace py = pybind11;

namespace {

using kit::np;
using kit::text;
using Doubles = py::array_t<double, py::array::c_style | py::array::forcecast>;
namespace kn = veltora::kernels;

// Copies the edges into a new numpy array, so the vector may be freed afterwards. It creates a
// Python object and so must run with the interpreter lock held.
py::object to_array(const std::vector<double> &v) {
    py::array_t<double> a(static_cast<py::ssize_t>(v.size()));
    std::copy(v.begin(), v.end(), a.mutable_data());
    return std::move(a);
}

// The Python slice ":" as an object; paired with a column index or a list of them in a tuple, it
// selects those columns over all rows.
py::object all_rows() { return py::slice(py::none(), py::none(), py::none()); }

// The split thresholds of the fitted stumps, per column, from the booster's tree table.
std::vector<std::vector<double>> stump_thresholds(py::object booster, std::size_t ncols) {
    // There is one list per column, empty for a column no stump splits on, so the caller can index
    // the result by column. The thresholds come in table order and may repeat; sorting and merging
    // them is left to the caller.
    std::vector<std::vector<double>> out(ncols);
    py::object df = booster.attr("trees_to_dataframe")();
    py::list features(df["Feature"].attr("tolist")()), splits(df["Split"].attr("tolist")());
    for (std::size_t i = 0; i < py::len(features); ++i) {
        const std::string f = text(features[i]);
        // Leaf rows carry no split. The length test keeps a bare "f" from reaching stoul, which
        // throws on an empty string.
        if (f == "Leaf" || f.size() < 2 || f[0] != 'f') continue;
        // The model is fitted on a plain array, so XGBoost names the features by position: "f12"
        // is column 12 of the fitted matrix, which holds the numerical columns only and need not
        // be column 12 of X.
        const std::size_t j = std::stoul(f.substr(1));
        if (j < ncols) out[j].push_back(splits[i].cast<double>());
    }
    return out;
}

}  // namespace

KIT_MODULE(slicing_utils, m) {
    m.attr("NUMERICAL") = kit::import_attr("veltora.utils.constants", "NUMERICAL");
    m.attr("CATEGORICAL") = kit::import_attr("veltora.utils.constants", "CATEGORICAL");
    // The work runs in stages: check the arguments, split the columns into numerical and
    // categorical, then find edges. Precomputed edges return early; the other methods fill plain
    // C++ vectors, mostly with the interpreter lock released, and turn them into numpy arrays at
    // the end.
    kit::def("get_slicing_bins",
             "(X, residuals=None, sample_weight=None, feature_names=None, feature_types=None, method: str = 'uniform', "
             "bins=10, n_estimators: int = 1000)",
             [](py::handle X_, py::handle residuals, py::handle sample_weight, py::handle feature_names,
                py::handle feature_types, py::handle method_, py::handle bins, py::handle n_estimators) {
        const std::string method = kit::str_arg(method_, "method");
        // Checked before the data is touched. The last branch of the method choice below relies on
        // this: whatever gets there can only be "uniform".
        if (method != "uniform" && method != "quantile" && method != "auto-xgb1" && method != "precompute")
            throw py::value_error("Unknown binning method '" + method + "': use 'uniform', 'quantile', 'auto-xgb1' or 'precompute'.");
        py::object X = np().attr("asarray")(X_);
        if (X.attr("ndim").cast<int>() != 2) throw py::value_error("X must be a two-dimensional array.");
        const std::size_t n = X.attr("shape")[py::int_(0)].cast<std::size_t>(), p = X.attr("shape")[py::int_(1)].cast<std::size_t>();
        py::list names, types;
        if (feature_names.is_none()) {
            for (std::size_t j = 0; j < p; ++j) names.append(py::str("X" + std::to_string(j)));
        } else {
            names = kit::items(feature_names, "feature_names");
        }
        if (feature_types.is_none()) {
            for (std::size_t j = 0; j < p; ++j) types.append(kit::g("NUMERICAL"));
        } else {
            types = kit::items(feature_types, "feature_types");
        }
        // Both lists are indexed by column number in the loop below, so each must have exactly one
        // entry per column.
        if (py::len(names) != p || py::len(types) != p)
            throw py::value_error("feature_names and feature_types must name the " + std::to_string(p) + " columns of X.");
        std::vector<std::size_t> numeric;
        py::dict categories;
        for (std::size_t j = 0; j < p; ++j) {
            // Any type that is not equal to NUMERICAL counts as categorical. The list keeps
            // positions in X, so with the types numerical, categorical, numerical it holds 0 and
            // 2.
            if (kit::eq(types[j], kit::g("NUMERICAL"))) {
                numeric.push_back(j);
            } else {
                py::object col = X[py::make_tuple(all_rows(), j)];
                // Missing values are dropped first, so they form no category. pandas' unique keeps
                // the order of first appearance and does not sort.
                categories[names[j]] = kit::pd().attr("unique")(kit::pd().attr("Series")(col).attr("dropna")());
            }
        }
        py::dict edges;
        if (method == "precompute") {
            if (!PyDict_Check(bins.ptr()))
                throw py::value_error("With method 'precompute', bins must be a dict of feature name to bin edges, not " +
                                      std::string(Py_TYPE(bins.ptr())->tp_name) + ".");
            for (auto item : py::reinterpret_borrow<py::dict>(bins)) {
                py::object e;
                try {
                    e = np().attr("asarray")(item.second, py::arg("dtype") = "float64");
                } catch (py::error_already_set &err) {
                    kit::rethrow_if_fatal(err);
                    // Only the errors that numpy raises for values it cannot turn into floats are
                    // reworded to name the feature; others go on unchanged.
                    if (!err.matches(PyExc_ValueError) && !err.matches(PyExc_TypeError)) throw;
                    throw py::value_error("bins[" + text(py::repr(item.first)) + "]: the bin edges of '" + text(item.first) +
                                          "' must be finite, increasing numbers (" + text(err.value()) + ").");
                }
                // Edges are used as given: a list of fewer than two edges makes no bin, and the caller decides what
                // that means (the binning sweep leaves such a feature as it is).
                if (e.attr("ndim").cast<int>() != 1 ||
                    !np().attr("all")(np().attr("greater_equal")(np().attr("diff")(e), 0.0)).cast<bool>() ||
                    !np().attr("all")(np().attr("isfinite")(e)).cast<bool>())
                    throw py::value_error("bins[" + text(py::repr(item.first)) + "]: the bin edges of '" + text(item.first) +
                                          "' must be finite, increasing numbers.");
                // What gets here is one-dimensional, finite and never decreasing. [1, 1, 2]
                // passes, its differences being 0 and 1; [0, inf] passes the difference test too
                // and is stopped only by the finite test. The dimension is tested first because
                // diff raises on a scalar.
                edges[item.first] = e;
            }
            return py::make_tuple(edges, categories);
        }
        // The exact type check turns away True, which Python counts as an int, and a dict meant
        // for "precompute". It also runs before int_arg reads the value.
        if (!PyLong_CheckExact(bins.ptr()) || kit::int_arg(bins, "bins") < 1)
            throw py::value_error("bins must be a positive int (the number of bins) with method '" + method + "'.");
        // The quantiles and the boosted stumps' histogram bins are capped by the values themselves (the kernel,
        // max_bin), with the same edges as any larger count; equal-width bins past that are refused below.
        const std::size_t nbins = static_cast<std::size_t>(kit::int_arg(bins, "bins", 0, INT64_MAX));
        // The numerical columns as one float matrix (a view when X already is one).
        py::list cols;
        for (std::size_t j : numeric) cols.append(j);
        py::object Xn = np().attr("ascontiguousarray")(numeric.size() == p ? X : X[py::make_tuple(all_rows(), cols)],
                                                      py::arg("dtype") = "float64");
        // This array object owns or references the buffer behind the data pointer, so it must
        // outlive the loops that read the pointer without the interpreter lock.
        Doubles xs(Xn);
        const std::size_t q = numeric.size();
        // The matrix is stored row by row, so column k starts at data + k and its next value is q
        // further on. With q = 3, column 1 is at offsets 1, 4, 7 and so on; the triple {data + k,
        // n, q} passed to the kernels says this.
        const double *data = xs.data();
        // One entry per numerical column, in the order of numeric. An entry left empty means that
        // the feature gets no edges in the result.
        std::vector<std::vector<double>> found(q);
        if (method == "auto-xgb1") {
            if (residuals.is_none()) throw py::value_error("The method 'auto-xgb1' needs the residuals.");
            // Flattening lets a residual column of shape (n, 1) through; the length is then
            // compared with the number of rows.
            py::object r = np().attr("ravel")(np().attr("asarray")(residuals, py::arg("dtype") = "float64"));
            if (py::len(r) != n) throw py::value_error("residuals must hold one value per row of X.");
            std::vector<std::vector<double>> splits;
            // Without rows or numerical columns nothing is fitted and splits stays empty. The loop
            // below must therefore not touch splits[k] before it has skipped columns with an empty
            // range.
            if (q && n) {
                // The histogram bins are capped by the row count but the cap is never below 2: for
                // 500 rows, bins=10 gives 10 and bins=100000 gives 500. The fixed random state
                // keeps repeated calls on the same seed.
                py::object model = kit::import_attr("xgboost", "XGBRegressor")(
                    py::arg("n_estimators") = n_estimators, py::arg("max_depth") = 1, py::arg("max_bin") = std::min(nbins, std::max<std::size_t>(n, 2)),
                    py::arg("tree_method") = "hist", py::arg("random_state") = 0, py::arg("verbosity") = 0,
                    // threads only pay off on large data; on small data they mostly contend
                    py::arg("n_jobs") = n * q < 1000000 ? py::object(py::int_(1)) : py::object(py::none()));
                py::object w = sample_weight.is_none() ? py::none() : np().attr("ravel")(np().attr("asarray")(sample_weight));
                model.attr("fit")(Xn, r, py::arg("sample_weight") = w);
                splits = stump_thresholds(model.attr("get_booster")(), q);
            }
            // Released only now, because the fit and the reading of the tree table above are
            // Python calls. The loop works on C++ data alone.
            py::gil_scoped_release release;
            for (std::size_t k = 0; k < q; ++k) {
                // A single equal-width bin gives just the smallest and largest value, which serve
                // as the outer edges.
                std::vector<double> range = kn::uniform_edges({data + k, n, q}, 1);
                if (range.empty()) continue;
                std::vector<double> &t = splits[k];
                // unique merges only neighbours, so the sort must come first: 3, 1, 3 becomes 1,
                // 3, 3 and then 1, 3.
                std::sort(t.begin(), t.end());
                t.erase(std::unique(t.begin(), t.end()), t.end());
                found[k].push_back(range.front());
                // The strict comparisons keep a split that equals an outer edge from repeating it.
                // For a range of 0 to 10, the splits 0, 4 and 12 leave the edges 0, 4, 10.
                for (double v : t)
                    if (v > range.front() && v < range.back()) found[k].push_back(v);
                found[k].push_back(range.back());
            }
        } else if (method == "quantile") {
            py::gil_scoped_release release;
            found = kn::quantile_edges(data, n, q, nbins, static_cast<std::size_t>(kit::kCountFloor));
        } else {
            // A count that cannot be met is refused before any edge is made (ten to the eighteenth would otherwise
            // fill the memory first).
            std::size_t coarse = q;
            double lo = 0, hi = 0;
            {
                py::gil_scoped_release release;
                // Stops at the first column that cannot hold so many bins, so lo and hi are not
                // overwritten by a later column before the message uses them. The message is built
                // after this block, as repr and text need the interpreter lock back.
                for (std::size_t k = 0; k < q && coarse == q; ++k)
                    if (!kn::uniform_edges_fit({data + k, n, q}, nbins, &lo, &hi)) coarse = k;
            }
            if (coarse < q)
                throw py::value_error("bins=" + std::to_string(nbins) + " is more equal-width bins than the range of '" +
                                      text(names[numeric[coarse]]) + "' [" + text(py::repr(py::float_(lo))) + ", " +
                                      text(py::repr(py::float_(hi))) + "] holds: their edges would not be distinct numbers.");
            kit::count_arg(bins, "bins", 1, static_cast<int64_t>(n));  // more than the rows can fill
            py::gil_scoped_release release;
            for (std::size_t k = 0; k < q; ++k) found[k] = kn::uniform_edges({data + k, n, q}, nbins);
        }
        // The lock is held again here, each release having ended with its branch. k counts
        // numerical columns and numeric[k] leads back to the column of X: with the types
        // categorical, numerical, k = 0 takes the name of column 1.
        for (std::size_t k = 0; k < q; ++k)
            if (!found[k].empty()) edges[names[numeric[k]]] = to_array(found[k]);
        return py::make_tuple(edges, categories);
    }, R"DOC(Bin edges of every numerical feature, for slicing the rows by feature.

Parameters
----------
X : 2-D array
    The rows, columns in ``feature_names`` order.
residuals : 1-D array, default None
    One residual per row (observed minus predicted); the method "auto-xgb1" fits on them.
sample_weight : 1-D array, default None
    Weights of the rows for "auto-xgb1".
feature_names, feature_types : list
    The columns' names and types ("numerical" or "categorical"); categorical features are sliced by category.
method : str, default "uniform"
    "uniform": ``bins`` equal-width bins from the smallest to the largest value; "quantile": at most ``bins``
    bins at the quantiles, equal edges merged; "auto-xgb1": the distinct split points of an XGBoost model of
    ``n_estimators`` stumps (depth 1, at most ``bins`` histogram bins) fitted on the residuals;
    "precompute": ``bins`` is a dict of feature name to increasing edges, used as given.
bins : int or dict, default 10
n_estimators : int, default 1000
    Number of stumps for "auto-xgb1".

Returns
-------
(edges, categories)
    ``edges`` maps each numerical feature to its increasing bin edges, both outer edges included (a constant
    feature gets its value twice, a feature without finite values no entry); ``categories`` maps each
    categorical feature to its categories.)DOC");
}
