// The run shared by the outlier detectors: read the split, preprocess, fit (the detector's own step), score
// the raw rows, cut at a quantile, draw the score histogram and split the rows into two tables.
#pragma once

#include <kit/kit.hpp>
#include <kernels/outlier.hpp>

#include "../utils/encodable.hpp"

#include <pybind11/numpy.h>

#include <functional>
#include <string>
#include <vector>

namespace outlier {

namespace py = pybind11;

using Doubles = py::array_t<double, py::array::c_style | py::array::forcecast>;

// The module globals every detector reads at call time (so tests can replace them).
inline void import_frame(py::object &m) {
    m.attr("np") = kit::import("numpy");
    m.attr("pd") = kit::import("pandas");
    m.attr("preprocess_data") = kit::import_attr("veltora.data.utils.preprocess", "preprocess_data");
    m.attr("plotvane") = kit::import("veltora.plotvane");
    m.attr("ValidationResult") = kit::import_attr("veltora.utils.results", "ValidationResult");
}

// A choice argument outside its list is refused before any data is read.
inline void check_choice(py::handle value, const char *arg, std::initializer_list<const char *> choices) {
    const std::string v = kit::text(value);
    std::string listed;
    for (const char *c : choices) {
        if (v == c) return;
        listed += std::string(listed.empty() ? "" : ", ") + "'" + c + "'";
    }
    throw py::value_error(std::string(arg) + " must be one of " + listed + "; got " + kit::text(py::repr(value)));
}

// A non-finite score would make the cut meaningless and report "no outliers": refuse it instead.
inline void require_finite(py::handle scores) {
    if (!kit::truth(kit::g("np").attr("isfinite")(scores).attr("all")()))
        throw py::value_error("The outlier scores are not all finite, so no quantile cut can be made: check the data "
                              "for missing or infinite values and degenerate (constant) directions");
}

// A detector whose library takes no missing value refuses a numerical feature that has one, by name, as the
// exploration views do (a missing category is a category of its own in the one-hot encoding).
inline void refuse_gaps(py::handle ds, py::handle X, const char *detector) {
    py::list names = kit::attr(ds, "feature_names"), types = kit::attr(ds, "feature_types"), columns;
    const py::object N = kit::import_attr("veltora.utils.constants", "NUMERICAL");
    std::vector<std::size_t> numerical;
    for (std::size_t j = 0; j < py::len(types) && j < py::len(names); ++j)
        if (kit::eq(types[j], N)) {
            numerical.push_back(j);
            columns.append(py::int_(j));
        }
    if (numerical.empty()) return;
    py::object block = py::reinterpret_borrow<py::object>(X)[py::make_tuple(py::slice(py::none(), py::none(), py::none()), columns)];
    py::object gaps = kit::import("pandas").attr("isna")(block).attr("any")(py::arg("axis") = 0);
    for (std::size_t c = 0; c < numerical.size(); ++c)
        if (kit::truth(gaps[py::int_(c)]))
            throw py::value_error("Numerical feature " + kit::text(py::repr(names[numerical[c]])) +
                                  " has missing values, which the " + detector +
                                  " does not take: impute them or leave the feature out.");
}

// A categorical feature the one-hot encoding cannot take (text beside numbers, dates beside numbers, tuples) is
// named before the encoding fails on it.
inline void refuse_mixed(py::handle ds, py::handle X) {
    py::list names = kit::attr(ds, "feature_names"), types = kit::attr(ds, "feature_types");
    const py::object C = kit::import_attr("veltora.utils.constants", "CATEGORICAL");
    std::vector<std::pair<py::object, py::object>> columns;
    for (std::size_t j = 0; j < py::len(types) && j < py::len(names); ++j)
        if (kit::eq(types[j], C))
            columns.emplace_back(names[j], py::reinterpret_borrow<py::object>(X)[py::make_tuple(
                                               py::slice(py::none(), py::none(), py::none()), py::int_(j))]);
    encodable::refuse_mixed(columns);
}

// fit(X, scaled_X, transform) returns the scoring function.
using Fit = std::function<py::object(py::handle X, py::handle scaled_X, py::handle transform)>;

// `no_gaps` names the detector when its library takes no missing value (see refuse_gaps).
inline py::object run_frame(py::handle self, py::handle dataset, double threshold, py::dict inputs, const Fit &fit,
                            const char *no_gaps = nullptr) {
    py::object ds = kit::attr(self, "dataset");
    py::tuple xyw = py::tuple(kit::attr(ds, "get_X_y_data")(py::arg("dataset") = dataset));
    if (py::len(xyw) != 3) throw py::value_error("get_X_y_data must return (X, y, sample_weight)");
    py::object X = xyw[0];
    if (no_gaps) refuse_gaps(ds, X, no_gaps);
    refuse_mixed(ds, X);
    py::tuple prep = py::tuple(kit::g("preprocess_data")(X, py::arg("feature_types") = kit::attr(ds, "feature_types")));
    if (py::len(prep) != 2) throw py::value_error("preprocess_data must return (scaled_X, transform)");
    py::object decision_func = fit(X, prep[0], prep[1]);

    py::object np = kit::g("np");
    py::object scores = decision_func(X);
    require_finite(scores);
    const double cut = np.attr("quantile")(scores, py::arg("q") = threshold).cast<double>();
    py::object is_outlier = np.attr("greater")(scores, cut);

    py::object fig = kit::attr(kit::g("plotvane"), "histplot")(scores);
    fig.attr("set_xaxis")(py::arg("axis_name") = "Outlier Scores");
    fig.attr("set_yaxis")(py::arg("axis_name") = "Counts");
    fig.attr("add_vline")(cut, py::arg("line_type") = "dashed", py::arg("color") = "red");
    fig.attr("set_title")("Score Distribution");
    fig.attr("set_tooltip")(py::arg("precision") = 4);
    py::dict hidden;
    hidden["show"] = false;
    py::list(fig.attr("yAxis"))[0].attr("axisLine") = hidden;
    py::object options = fig.attr("render")();

    py::object pd = kit::g("pd");
    py::dict table;
    py::object keep = np.attr("logical_not")(is_outlier);
    for (auto part : {std::make_pair("outliers", is_outlier), std::make_pair("non-outliers", keep)}) {
        py::object rows = X[part.second];
        table[part.first] = pd.attr("DataFrame")(rows, py::arg("columns") = kit::attr(ds, "feature_names"),
                                                 py::arg("index") = np.attr("where")(part.second)[py::int_(0)],
                                                 py::arg("copy") = false);  // the selection is already a fresh copy
    }
    return kit::g("ValidationResult")(py::arg("key") = kit::attr(self, "key"), py::arg("data") = kit::attr(ds, "name"),
                                      py::arg("inputs") = inputs, py::arg("table") = table,
                                      py::arg("func") = decision_func, py::arg("options") = options);
}

// Row sums of squared columns times weights, natively; NaN/inf scores are refused rather than hiding outliers.
inline py::object weighted_rowsums(py::handle Z, const std::vector<double> &w, std::size_t k) {
    Doubles z(py::reinterpret_borrow<py::object>(Z));
    if (z.ndim() != 2) throw py::value_error("expected a two-dimensional matrix of component scores");
    const std::size_t n = z.shape(0), d = z.shape(1);
    if (w.size() < std::min(k, d)) throw py::value_error("fewer component variances than components");
    Doubles out(static_cast<py::ssize_t>(n));
    {
        kit::nogil guard;
        veltora::kernels::weighted_square_rowsums(z.data(), n, d, w.data(), k, out.mutable_data());
    }
    return std::move(out);
}

inline std::string params_doc(const std::string &head, const std::string &params, const std::string &returns) {
    return head + "\n\nParameters\n----------\n" + params + "\nReturns\n-------\n" + returns;
}

}  // namespace outlier
