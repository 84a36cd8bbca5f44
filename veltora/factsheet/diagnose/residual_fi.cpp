// ResidualFeatureImportance: which features the model's errors concentrate along. Each feature slices the
// rows (its bins, or its categories); its importance is the share of the variation of the absolute residuals
// that the slice means explain, normalised over the features.
#include "../testkit.hpp"

#include <kernels/validation.hpp>

namespace py = pybind11;

namespace {

using kit::np;
namespace kn = veltora::kernels;

// Between-slice sum of squares of v over the slices `bin` (negative: no slice).
double explained(const vtest::Ints &bin, const vtest::Doubles &v, const double *w, std::size_t nb, double mean) {
    // Adds up weight times (slice mean minus overall mean) squared over the slices. The absolute
    // residuals 1, 1, 3, 3 with unit weights have mean 2; slices {1, 1} and {3, 3} give 2 x 1 + 2
    // x 1 = 4, which is all their variation, while one slice holding the four rows gives 0.
    std::vector<double> sw(nb), s1(nb), s2(nb);
    const std::int64_t *pb = bin.data();
    const double *pv = v.data();
    const std::size_t n = static_cast<std::size_t>(v.size());
    // The raw pointers and the size are taken before this line because nothing below may touch a
    // Python object once the GIL is released. The caller's arrays stay alive through the
    // references, and the GIL comes back when the function returns.
    py::gil_scoped_release release;
    kn::bin_sums(pb, pv, w, n, nb, sw.data(), s1.data(), s2.data());
    double ss = 0;
    // A slice of zero weight is skipped: it has no mean, and dividing by its weight would turn the
    // whole sum into NaN.
    for (std::size_t k = 0; k < nb; ++k)
        if (sw[k] > 0) ss += sw[k] * (s1[k] / sw[k] - mean) * (s1[k] / sw[k] - mean);
    return ss;
}

}  // namespace

KIT_MODULE(residual_fi, m) {
    vtest::import_names(m);
    // Bound under the name by which run later asks kit::g for it.
    m.attr("get_slicing_bins") = kit::import_attr("veltora.factsheet.utils.slicing_utils", "get_slicing_bins");
    kit::Class C("ResidualFeatureImportance", kit::bases(kit::g("TestBase")), "Features along which a model's errors concentrate.");
    vtest::def_init(C, "diagnose_residual_fi");
    C.def("run", "(self, dataset: str = 'test', method: str = 'uniform', bins: Union[int, Dict] = 10, n_estimators: int = 1000)",
          [](py::handle self, py::handle dataset, py::handle method, py::handle bins, py::handle n_estimators) {
        py::dict inputs = vtest::inputs({{"dataset", dataset}, {"method", method}, {"bins", bins}, {"n_estimators", n_estimators}});
        py::object ds = kit::attr(self, "dataset"), model = kit::attr(self, "model");
        const vtest::Task task = vtest::task_for(self, ds);
        vtest::Split s = vtest::read_split(ds, dataset);
        // Refused here because the weighted mean further down divides by the sum of the weights,
        // which is 0 for a split without rows.
        if (py::len(s.y) == 0) throw py::value_error("The split '" + kit::text(dataset) + "' has no rows.");
        if (task == vtest::Task::Classification) vtest::ensure_binary(model, s.y);
        py::object pred = vtest::predictions(model, s.X, task);
        // For classification the observed outcome becomes an indicator of the positive class, so
        // that subtracting the predicted probability gives a residual on the same scale as the
        // target. Regression takes y as float64.
        py::object target = task == vtest::Task::Classification ? vtest::positive_indicator(model, s.y)
                                                                : np().attr("asarray")(s.y, py::arg("dtype") = "float64");
        // The residuals keep their sign here because get_slicing_bins receives them signed; the
        // shares are measured on their absolute values, taken only after the bins are known.
        py::object resid = np().attr("subtract")(target, pred);
        py::list names = kit::attr(ds, "feature_names"), types = kit::attr(ds, "feature_types");
        py::tuple b = kit::g("get_slicing_bins")(py::arg("X") = s.X, py::arg("residuals") = resid, py::arg("sample_weight") = s.w,
                                                py::arg("feature_names") = names, py::arg("feature_types") = types,
                                                py::arg("method") = method, py::arg("bins") = bins,
                                                py::arg("n_estimators") = n_estimators);
        py::dict edges = b[0];
        vtest::Doubles v = vtest::doubles(np().attr("abs")(resid));
        // Missing weights become ones, so the weighted formulas below serve both cases and reduce
        // to the plain mean and sum of squares.
        vtest::Doubles w = s.w.is_none() ? vtest::Doubles(np().attr("ones")(v.size())) : vtest::doubles(s.w);
        const double wsum = np().attr("sum")(w).cast<double>();
        // The overall mean and the total variation use the same weights as the slice sums in
        // explained; the ratio of the two is a share only while all three agree. For 1, 1, 3, 3
        // with unit weights the mean is 8 / 4 = 2 and the total is 4.
        const double mean = np().attr("sum")(np().attr("multiply")(w, v)).cast<double>() / wsum;
        const double total = np().attr("sum")(np().attr("multiply")(w, np().attr("square")(np().attr("subtract")(v, mean)))).cast<double>();
        py::object X = np().attr("asarray")(s.X);
        py::object all = py::slice(py::none(), py::none(), py::none());
        // Starts at zero so that a feature skipped in the loop still has an entry and shows up in
        // the value, the table and the chart with importance 0.
        std::vector<double> share(py::len(names), 0.0);
        double sum_share = 0;
        for (std::size_t j = 0; j < py::len(names); ++j) {
            py::object col = X[py::make_tuple(all, j)];
            vtest::Ints bin(v.size());
            std::size_t nb = 0;
            // Both branches must leave one slice number per row in bin and the number of slices in
            // nb, since explained sizes its sums by nb.
            if (kit::eq(types[j], kit::g("NUMERICAL"))) {
                if (!edges.contains(names[j])) continue;  // no edges (no finite value): explains nothing
                vtest::Doubles e(edges[names[j]]), x(np().attr("asarray")(col, py::arg("dtype") = "float64"));
                kn::assign_bins({x.data(), static_cast<std::size_t>(x.size()), 1}, e.data(), static_cast<std::size_t>(e.size()),
                                bin.mutable_data());
                // A list of m edges bounds m - 1 slices, so 11 edges make 10; a single edge still
                // counts as one slice, which keeps the sums from being empty.
                nb = e.size() >= 2 ? static_cast<std::size_t>(e.size()) - 1 : 1;
            } else {
                // factorize numbers the categories from 0 in order of appearance and marks a
                // missing value with -1, which explained reads as no slice. A column b, a, b, None
                // gives the codes 0, 1, 0, -1 and two slices.
                py::tuple codes = kit::pd().attr("factorize")(col);
                bin = vtest::Ints(codes[0]);
                // A column with nothing but missing values has no distinct category, so the count
                // is raised to 1.
                nb = std::max<std::size_t>(1, py::len(codes[1]));
            }
            // The total is 0 when the absolute residuals are all equal; there is then nothing to
            // explain, and the test avoids 0 / 0.
            share[j] = total > 0 ? explained(bin, v, w.data(), nb, mean) / total : 0.0;
            sum_share += share[j];
        }
        std::vector<std::size_t> order(share.size());
        for (std::size_t j = 0; j < order.size(); ++j) order[j] = j;
        // Sorts positions rather than the shares themselves, so names and share can still be read
        // by the same index. The sort is stable: features of equal share keep their order in the
        // data set.
        std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t c) { return share[a] > share[c]; });
        py::dict value;
        py::list feats, imps, explained_col, ticks, bars;
        for (std::size_t j : order) {
            // Each feature is measured on its own, so related features can explain the same
            // variation and the shares need not add up to 1. Dividing by their sum makes the
            // importances do so: shares 0.3 and 0.1 become 0.75 and 0.25. When no feature explains
            // anything, they all get 0.
            const double imp = sum_share > 0 ? share[j] / sum_share : 0.0;
            value[names[j]] = py::float_(imp);
            feats.append(names[j]);
            imps.append(py::float_(imp));
            // The table keeps the share before normalisation as well, because the importance alone
            // cannot tell whether the features explain much of the error or very little.
            explained_col.append(py::float_(share[j]));
            ticks.append(py::str(names[j]));
            bars.append(py::float_(imp));
        }
        py::dict tcols;
        tcols["Feature"] = feats;
        tcols["Importance"] = imps;
        tcols["Explained"] = explained_col;
        py::object table = kit::pd().attr("DataFrame")(tcols);
        py::list axes;
        axes.append(vchart::value_axis(py::str("Importance")));
        py::dict chart = vchart::chart(py::str("Residual Feature Importance"), ticks, py::str("Feature"), axes, 30);
        vchart::add(chart, vchart::series("bar", py::str("Importance"), bars));
        return vtest::result(self, vtest::model_name(model), inputs, value, table, chart);
    }, R"DOC(Rank the features by how much of the model's error they account for.

Each feature slices the rows of the split: a numerical feature by its bins (get_slicing_bins with
``method``, ``bins`` and ``n_estimators``, fitted on the residuals), a categorical one by its categories.
A feature's explained share is the part of the variation of the absolute residuals (|y - prediction|; for
classification the positive-class probability against the observed outcome) that the slices' means
explain; its importance is that share over the sum of all features' shares.

Parameters
----------
dataset : str, default "test"
    The data split: "main", "train" or "test".
method : str, default "uniform"
    The binning: "uniform", "quantile", "auto-xgb1" or "precompute".
bins : int or dict, default 10
    The number of bins, or for "precompute" a dict of feature name to bin edges.
n_estimators : int, default 1000
    The number of stumps of "auto-xgb1".

Returns
-------
ValidationResult
    value: {feature: importance}, largest first; table: feature, importance and explained share, sorted;
    one bar chart.)DOC");
    C.finish();
}
