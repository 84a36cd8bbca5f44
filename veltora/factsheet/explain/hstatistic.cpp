// HStatistics: Friedman's H statistic (squared) of every pair of features, from brute-force partial dependence.
#include "explainkit.hpp"

namespace py = pybind11;

namespace {

using vtest::Doubles;

// Scores how strongly two features interact in the model by comparing their joint partial
// dependence with the sum of their separate curves. run samples rows, takes the mean response,
// computes a centred curve per feature, then a joint surface per pair, and hands these to
// h_statistic, whose results fill a symmetric table. Curves and surfaces must share the same rows,
// grids, response and mean, because h_statistic subtracts them point by point. The cost grows with
// the square of the feature count: 10 features take 10 + 45 = 55 partial dependence calls.
const char *RUN_DOC = R"DOC(Get the H-statistic of every pair of features of the model.

The share of a pair's centred joint partial dependence that the sum of the two one-feature partial
dependences leaves unexplained; each one-feature curve is computed once and reused for every pair.

Parameters
----------
dataset : str, default="test"
    The data set to explain: "main", "train" or "test".
sample_size : int, default=5000
    Number of random samples for speeding up the calculation; None uses every row.
percentiles : tuple, default=(0, 1)
    The lower and upper percentile of each feature's values that bound its grid.
grid_resolution : int, default=10
    The number of equally spaced grid points per feature.
response_method : str, default="auto"
    The response of a classifier that is explained: "auto", "decision_function" or "predict_proba".
random_state : int, default=0
    The random seed of the row sample.

Returns
-------
ValidationResult
    The H-statistic table (features by features, NaN on the diagonal) and its heat map.)DOC";

// H = sum(R^2) / sum(J^2) with R = J - curve_i (down the rows) - curve_j (across the columns). A pair with no
// joint effect at all explains nothing and interacts with nothing: 0, not 0/0.
double h_statistic(py::handle joint, py::handle ci, py::handle cj) {
    // Row-major float64 storage is what makes the flat index r * gj + c below land on cell (r, c).
    Doubles J(kit::np().attr("ascontiguousarray")(joint, py::arg("dtype") = "float64"));
    Doubles a(py::reinterpret_borrow<py::object>(ci)), b(py::reinterpret_borrow<py::object>(cj));
    // gj is 0 when the array is not two-dimensional, so shape(1) is not asked of a missing axis
    // before the check below throws.
    const py::ssize_t gi = J.shape(0), gj = J.ndim() == 2 ? J.shape(1) : 0;
    if (J.ndim() != 2 || a.size() != gi || b.size() != gj)
        throw py::value_error("partial dependence of a pair does not lie on the grids of its two features");
    const double *pj = J.data(), *pa = a.data(), *pb = b.data();
    double num = 0, den = 0;
    for (py::ssize_t r = 0; r < gi; ++r)
        for (py::ssize_t c = 0; c < gj; ++c) {
            // Example: J = [[3, 1], [1, -1]] with a = [2, 0] and b = [1, -1] leaves residuals of
            // 0, so H = 0 (purely additive). J = [[1, -1], [-1, 1]] with both curves 0 leaves all
            // of J, so H = 4 / 4 = 1.
            const double v = pj[r * gj + c], res = v - pa[r] - pb[c];
            num += res * res;
            den += v * v;
        }
    return den == 0 ? 0.0 : num / den;
}

}  // namespace

KIT_MODULE(hstatistic, m) {
    // Binds the module globals that kit::g reads, so it has to come before the class looks up its
    // TestBase.
    explain::import_names(m);
    kit::Class C("HStatistics", kit::bases(kit::g("TestBase")), "Pairwise interaction strength by Friedman's H statistic.");
    const kit::ClassRef cls = C.ref();
    C.def("__init__", "(self, dataset, model)", [cls](py::handle self, py::handle dataset, py::handle model) {
        kit::super(cls, self).attr("__init__")(dataset, model);
        kit::set_attr(self, "key", py::str("explain_hstatistic"));
    });
    C.staticmethod("_visualize", "(feature_names, feature_importance)", [](py::handle names, py::handle importance) {
        py::object fig = explain::plot("columnview")(py::arg("x") = names, py::arg("y") = importance,
                                                     py::arg("orient") = "horizontal");
        return explain::finish(fig, "H-statistic");
    }, "Horizontal bars of one value per feature name, titled \"H-statistic\"; the rendered chart option.");
    C.def("run",
          "(self, dataset: str = 'test', sample_size: Optional[int] = 5000, percentiles: Tuple = (0, 1), "
          "grid_resolution: int = 10, response_method: str = 'auto', random_state: int = 0)",
          [](py::handle self, py::handle dataset, py::handle sample_size, py::handle percentiles,
             py::handle grid_resolution, py::handle response_method, py::handle random_state) {
        py::dict inputs = vtest::inputs({{"dataset", dataset}, {"sample_size", sample_size}, {"percentiles", percentiles},
                                         {"grid_resolution", grid_resolution}, {"response_method", response_method},
                                         {"random_state", random_state}});
        py::object ds = kit::attr(self, "dataset"), model = kit::attr(self, "model");
        const vtest::Task task = vtest::task_for(self, ds);
        vtest::Split s = vtest::read_split(ds, dataset);
        py::object np = kit::np();
        // Rows are picked first and converted after, so the copy to float64 covers no more than
        // the sample. This one X serves the mean, the curves and the joint surfaces.
        py::object X = explain::as_float_if_integer(np.attr("asarray")(s.X)[explain::row_cap(s.X, sample_size, random_state)]);
        // Labels come from the whole split, not the sample, so a rare class missed by the draw is
        // still listed. It precedes the first use of the model's response.
        if (task == vtest::Task::Classification) explain::ensure_classes(model, s.y);
        // One mean centres everything. For an additive model g1 + g2 each curve carries the other
        // feature's mean, and subtracting mu from both curves and from the surface makes them
        // cancel exactly; a different response or row set here would show up as false interaction.
        const double mu = np.attr("mean")(explain::response(model, task, response_method)(X)).cast<double>();
        py::object pdp = kit::import_attr("sklearn.inspection", "partial_dependence");
        py::object categorical = explain::categorical_positions(ds);  // one grid per feature, alone or in a pair
        auto average = [&](py::list features) {
            py::object r = pdp(model, py::arg("X") = X, py::arg("features") = features, py::arg("grid_resolution") = grid_resolution,
                               py::arg("response_method") = response_method, py::arg("percentiles") = percentiles,
                               py::arg("categorical_features") = categorical, py::arg("method") = "brute",
                               py::arg("kind") = "average");
            // The first axis of "average" is the model output; entry 0 is the sole one for a
            // regressor or a two-class model. What remains is indexed by the grids in the order of
            // `features`.
            return py::object(r["average"][py::int_(0)]);
        };
        py::list names = kit::attr(ds, "feature_names");
        const py::ssize_t n = py::tuple(kit::attr(X, "shape"))[1].cast<py::ssize_t>();
        std::vector<py::object> curves;  // each one-feature curve once, reused by every pair
        for (py::ssize_t i = 0; i < n; ++i) {
            py::list f;
            f.append(i);
            curves.push_back(np.attr("asarray")(average(f), py::arg("dtype") = "float64").attr("__sub__")(mu));
        }
        // The pair loop below skips i == j, so the diagonal keeps this NaN.
        py::object table = np.attr("full")(py::make_tuple(n, n), np.attr("nan"));
        // H does not depend on the order of the pair, so the upper triangle is computed and
        // mirrored. Three features give (0,1), (0,2) and (1,2).
        for (py::ssize_t i = 0; i < n; ++i)
            for (py::ssize_t j = i + 1; j < n; ++j) {
                py::list f;
                f.append(i);
                f.append(j);
                // Feature i was appended first, so it runs down the rows of the surface, as
                // h_statistic expects of its first curve.
                py::object joint = np.attr("asarray")(average(f), py::arg("dtype") = "float64").attr("__sub__")(mu);
                const double h = h_statistic(joint, curves[i], curves[j]);
                table[py::make_tuple(i, j)] = h;
                table[py::make_tuple(j, i)] = h;
            }
        py::object fig = explain::plot("heatmap")(py::arg("data") = table);
        kit::attr(fig, "set_xaxis")(py::arg("data") = names);
        kit::attr(fig, "set_yaxis")(py::arg("data") = names);
        py::object options = explain::finish(fig, "H-statistic");
        py::object frame = kit::pd().attr("DataFrame")(table, py::arg("index") = names, py::arg("columns") = names);
        return vtest::result(self, vtest::model_name(model), inputs, frame.attr("to_dict")(), frame, options);
    }, RUN_DOC);
    C.finish();
}
