// ResilienceTest: the model's score on the worst 10%, 20%, ..., 100% of the rows, the rows ranked by their
// error, by the error of their cluster, or by their distance from the bulk of the data.
#include "../testkit.hpp"

#include <kernels/validation.hpp>

namespace py = pybind11;

namespace {

using kit::np;

// Returns the row numbers by falling key: 0.2, 0.9, 0.5 gives 1, 2, 0. The rankings that chain two
// calls rely on equal keys keeping the order in which they come in.
py::object order_by(py::handle key) {
    vtest::Doubles k = vtest::doubles(key);
    vtest::Ints out(k.size());
    const double *pk = k.data();
    std::int64_t *po = out.mutable_data();
    const std::size_t n = static_cast<std::size_t>(k.size());
    {
        // The GIL is released for this block only: the pointers are taken before it, and it must
        // be held again when the result is returned as a Python object.
        py::gil_scoped_release release;
        veltora::kernels::order_desc(pk, n, po);
    }
    return std::move(out);
}

// The numerical features standardised (constant columns dropped); refused when there is none.
py::object standardised(py::handle ds, py::handle X) {
    py::list types = kit::attr(ds, "feature_types");
    py::list cols;
    // Collects column positions, not names, because X is indexed as a plain matrix below.
    for (std::size_t j = 0; j < py::len(types); ++j)
        if (kit::eq(types[j], kit::g("NUMERICAL"))) cols.append(j);
    if (py::len(cols) == 0) throw py::value_error("This ranking needs at least one numerical feature.");
    // The columns are selected before the conversion to float64, so text in a categorical column
    // never reaches it.
    py::object A = np().attr("asarray")(np().attr("asarray")(X)[py::make_tuple(py::slice(py::none(), py::none(), py::none()), cols)],
                                        py::arg("dtype") = "float64");
    py::object sd = np().attr("nanstd")(A, py::arg("axis") = 0);
    // A constant column has standard deviation 0 and would divide by zero. A column with only
    // missing values has a NaN deviation, for which the comparison is false, so it is dropped too.
    py::object keep = np().attr("greater")(sd, 0.0);
    py::object all = py::slice(py::none(), py::none(), py::none());
    A = A[py::make_tuple(all, keep)];
    py::object mean = np().attr("nanmean")(A, py::arg("axis") = 0);
    // The deviations are filtered by the same mask as the columns, or the two would no longer line
    // up. A missing value ends up as 0, the column's mean, and so adds nothing to a distance: the
    // column 1, 3, NaN has mean 2 and deviation 1 and becomes -1, 1, 0.
    return np().attr("nan_to_num")(np().attr("divide")(np().attr("subtract")(A, mean), sd[keep]));
}

}  // namespace

KIT_MODULE(resilience, m) {
    vtest::import_names(m);
    kit::Class C("ResilienceTest", kit::bases(kit::g("TestBase")), "How a model's score holds up on its worst rows.");
    vtest::def_init(C, "diagnose_resilience");
    C.def("run", "(self, dataset: str = 'test', metric: str = None, method: str = 'worst-sample', n_clusters: int = 10, "
                 "random_state: int = 0)",
          [](py::handle self, py::handle dataset, py::handle metric_, py::handle method_, py::handle n_clusters,
             py::handle random_state) {
        py::dict inputs = vtest::inputs({{"dataset", dataset}, {"metric", metric_}, {"method", method_},
                                         {"n_clusters", n_clusters}, {"random_state", random_state}});
        py::object ds = kit::attr(self, "dataset"), model = kit::attr(self, "model");
        const vtest::Task task = vtest::task_for(self, ds);
        const std::string method = kit::str_arg(method_, "method");
        // An unknown name has to stop here, since the last branch of the ranking below takes
        // whatever is left to be worst-cluster.
        if (method != "worst-sample" && method != "worst-cluster" && method != "outer-sample" && method != "hard-sample")
            throw py::value_error("Unknown method '" + method +
                                  "': use 'worst-sample', 'worst-cluster', 'outer-sample' or 'hard-sample'.");
        // Checked whatever the method is, so a bad count is refused even by a ranking that forms
        // no clusters.
        if (kit::int_arg(n_clusters, "n_clusters") < 1) throw py::value_error("n_clusters must be at least 1.");
        py::object metric = vtest::settle_metric(self, metric_, task);
        vtest::Split s = vtest::read_split(ds, dataset);
        const long n = static_cast<long>(py::len(s.y));
        if (n == 0) throw py::value_error("The split '" + kit::text(dataset) + "' has no rows.");
        if (task == vtest::Task::Classification) vtest::ensure_binary(model, s.y);
        py::tuple f = kit::g("get_scorer_funcs")(model, metric);
        py::object pred = vtest::predictions(model, s.X, task);
        // Two arrays cover the whole split: pred serves to measure the row errors, scored is what
        // the metric receives. Both are made once, and the loop over the fractions only picks rows
        // from scored.
        py::object scored = vtest::scored_values(f[2], s.X, pred);
        // One error per row. It drives three of the rankings; outer-sample looks at the features
        // alone. The sample weights play no part in the order, only in the scores.
        py::object err = vtest::abs_residuals(model, s.y, pred, task);
        py::object order;
        if (method == "worst-sample") {
            order = order_by(err);
        } else if (method == "outer-sample") {
            py::object Z = standardised(ds, s.X);
            // The Euclidean length of the standardised row: a row at 3 and 4 deviations in two
            // features has distance 5.
            order = order_by(np().attr("sqrt")(np().attr("sum")(np().attr("square")(Z), py::arg("axis") = 1)));
        } else if (method == "hard-sample") {  // rows where a model of the error expects it large, worst rows first on ties
            // This ranking uses all the features, not just the numerical ones, so each column must
            // convert to a number.
            py::object Xf = np().attr("asarray")(s.X, py::arg("dtype") = "float64");
            py::object gb = kit::import_attr("sklearn.ensemble", "HistGradientBoostingRegressor")(
                py::arg("max_depth") = 3, py::arg("max_iter") = 100, py::arg("random_state") = random_state);
            py::object expected;
            {
                // The guard lives for this block only and covers both the fit and the prediction.
                vtest::FewThreads few(n);
                expected = gb.attr("fit")(Xf, err).attr("predict")(Xf);
            }
            // Two passes make the tie rule: rows are first put in order of their own error, then
            // that sequence is ordered by the expected error. With errors 1, 3, 2 and expected 5,
            // 5, 9, by_row is 1, 2, 0 and the expected values in that order are 5, 9, 5, so the
            // result is 2, 1, 0: rows 1 and 0 tie at 5 and the larger error goes first.
            py::object by_row = order_by(err);
            // The inner order_by gives positions within by_row, not row numbers; indexing by_row
            // with them turns them back into rows of the split.
            order = by_row[order_by(expected[by_row])];
        } else {  // worst clusters first (by mean error), the worst rows first within a cluster
            py::object Z = standardised(ds, s.X);
            // KMeans refuses more clusters than rows, so a small split lowers the count.
            const long k = std::min(kit::int_arg(n_clusters, "n_clusters"), n);
            py::object km = kit::import_attr("sklearn.cluster", "KMeans")(py::arg("n_clusters") = k, py::arg("random_state") = random_state,
                                                                          py::arg("n_init") = 10);
            py::object labels;
            {
                vtest::FewThreads few(n);
                labels = km.attr("fit_predict")(Z);
            }
            // minlength makes both counts k long even if the highest labels hold no row, so the
            // division below pairs the right clusters.
            py::object sums = np().attr("bincount")(labels, py::arg("weights") = err, py::arg("minlength") = k);
            py::object sizes = np().attr("bincount")(labels, py::arg("minlength") = k);
            // An empty cluster has sum 0 and size 0; raising the size to 1 gives it a mean of 0
            // instead of NaN.
            py::object cluster_err = np().attr("divide")(sums, np().attr("maximum")(sizes, 1));
            py::object by_row = order_by(err);
            // Each row carries the mean error of its cluster, listed in by_row order, so that the
            // second ordering moves whole clusters while the rows inside keep their falling
            // errors.
            py::object key = cluster_err[labels[by_row]];
            order = by_row[order_by(key)];
        }
        py::dict value;
        py::list index, scores, sizes, ticks, line;
        // Counting in whole tenths keeps the last step at exactly 1.0, which adding 0.1 repeatedly
        // would not.
        for (int i = 1; i <= 10; ++i) {
            const double frac = i / 10.0;
            // Rounds a tenth of n times i to the nearest whole number, halves upward: 25 rows at
            // 10% give (25 + 5) / 10 = 3. Three rows would give 8 / 10 = 0, hence the minimum of
            // one row. At i = 10 the result is exactly n.
            const long k = std::max<long>(1, (n * i + 5) / 10);
            // Each fraction is a prefix of one ranking, so it contains the smaller fractions and
            // the scores are not independent of each other.
            py::object rows = order[py::slice(0, k, 1)];
            // Absent weights are passed on as None, because None cannot be indexed by rows. The
            // weights, y and the predictions must be picked with the same rows.
            py::object w = s.w.is_none() ? py::none() : py::object(s.w[rows]);
            py::object score = f[1](py::arg("y") = s.y[rows], py::arg("prediction") = scored[rows], py::arg("sample_weight") = w);
            py::dict e;
            e["score"] = score;
            e["size"] = py::int_(k);
            value[py::float_(frac)] = e;
            index.append(py::float_(frac));
            scores.append(score);
            sizes.append(py::int_(k));
            ticks.append(py::str("{:g}").attr("format")(frac));
            line.append(vtest::num(score.cast<double>()));
        }
        py::dict cols;
        cols[metric] = scores;
        cols["Size"] = sizes;
        py::object table = kit::pd().attr("DataFrame")(cols, py::arg("index") = kit::pd().attr("Index")(index, py::arg("name") = "Fraction"));
        py::list axes;
        axes.append(vchart::value_axis(metric));
        py::dict chart = vchart::chart(py::str("Resilience: " + method), ticks, py::str("Fractions of Worst Samples"), axes);
        vchart::add(chart, vchart::series("line", vtest::model_name(model), line));
        return vtest::result(self, vtest::model_name(model), inputs, value, table, chart);
    }, R"DOC(Score the model on its worst rows.

The rows of the split are ranked worst first and the model is scored on the worst 10%, 20%, ..., 100%
of them; at 100% the score is the whole split's.

Parameters
----------
dataset : str, default "test"
    The data split: "main", "train" or "test".
metric : str, default None
    "MSE", "MAE", "R2" for regression and "AUC", "ACC", "F1", "LogLoss", "Brier" for classification;
    None takes MSE for regression and AUC for classification.
method : str, default "worst-sample"
    The ranking: "worst-sample" (largest absolute error first: |y - prediction|, for classification the
    distance of the positive-class probability from the observed outcome), "worst-cluster" (the rows are
    clustered by KMeans on their standardised numerical features; clusters of largest mean error first, the
    worst rows first within a cluster) or "outer-sample" (farthest from the centre of the standardised
    numerical features first) or "hard-sample" (rows in the regions where the error is large first: a
    gradient-boosted model of the absolute error, of depth 3 and seeded by ``random_state``, is fitted on the
    features, and the rows are ranked by its prediction, the worst rows first among equals).
n_clusters : int, default 10
    The number of clusters of "worst-cluster".
random_state : int, default 0
    The seed of the clustering and of the error model.

Returns
-------
ValidationResult
    value: {fraction: {"score": score on the worst fraction, "size": its number of rows}}; table: score and
    size per fraction; one line chart.)DOC");
    C.finish();
}
