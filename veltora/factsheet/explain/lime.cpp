// LIMEExplainer: a local linear surrogate of the model around one sample (the lime library's tabular explainer).
#include "explainkit.hpp"

namespace py = pybind11;

namespace {

// Explains one prediction by fitting lime's linear surrogate around the chosen row and turning its
// weights into contributions in the data's own units. run builds the explainer on the whole split,
// asks for the explanation, divides the weights by the scaler's spread, and multiplies them by the
// sample's value, centred if asked. The chart orders features by size of contribution, while the
// table keeps the data set's order; by_sign supplies the two coefficient stems of the chart.
const char *RUN_DOC = R"DOC(Get local explanation of a specific sample using LIME.

Parameters
----------
dataset : str, default="test"
    The data set to explain: "main", "train" or "test".
sample_index : int, default=0
    The sample index (in the selected train / test dataset) to be explained.
centered : bool, default=True
    Whether to center covariates, i.e., subtracting the mean of each feature.
random_state : int, default=0
    The random seed of perturbation.

Returns
-------
ValidationResult
    LIME result.)DOC";

// coef split by sign: (min(coef, 0), max(coef, 0)) with a coefficient of exactly 0 on the negative side.
std::pair<py::object, py::object> by_sign(py::handle coef) {
    py::object np = kit::np();
    py::object neg = np.attr("zeros_like")(coef), pos = np.attr("zeros_like")(coef);
    // The two masks do not overlap, so a coefficient lands in one array and leaves 0 in the other:
    // [2, -1, 0] gives neg [0, -1, 0] and pos [2, 0, 0]. A NaN matches neither mask and stays 0 in
    // both.
    py::object at_most = np.attr("where")(np.attr("less_equal")(coef, 0))[py::int_(0)];
    py::object above = np.attr("where")(np.attr("greater")(coef, 0))[py::int_(0)];
    neg[at_most] = py::reinterpret_borrow<py::object>(coef)[at_most];
    pos[above] = py::reinterpret_borrow<py::object>(coef)[above];
    return {neg, pos};
}

}  // namespace

KIT_MODULE(lime, m) {
    explain::import_names(m);
    kit::Class C("LIMEExplainer", kit::bases(kit::g("TestBase")), "Local explanation of one sample by LIME.");
    const kit::ClassRef cls = C.ref();
    C.def("__init__", "(self, dataset, model)", [cls](py::handle self, py::handle dataset, py::handle model) {
        kit::super(cls, self).attr("__init__")(dataset, model);
        kit::set_attr(self, "key", py::str("explain_lime"));
    });
    C.def("run", "(self, dataset: str = 'test', sample_index: int = 0, centered: bool = True, random_state: int = 0)",
          [](py::handle self, py::handle dataset, py::handle sample_index, py::handle centered, py::handle random_state) {
        py::dict inputs = vtest::inputs({{"dataset", dataset}, {"sample_index", sample_index}, {"centered", centered},
                                         {"random_state", random_state}});
        py::object ds = kit::attr(self, "dataset"), model = kit::attr(self, "model");
        const vtest::Task task = vtest::task_for(self, ds);
        vtest::Split s = vtest::read_split(ds, dataset);
        // Must precede the float64 conversion below, which cannot take text that is not a number.
        vtest::require_numeric(s.X, kit::attr(ds, "feature_names"), "LIMEExplainer");
        py::object np = kit::np();
        // float64 throughout, so centred values keep their fraction whatever the matrix's element type
        py::object X = np.attr("asarray")(s.X, py::arg("dtype") = "float64");
        const bool regression = task == vtest::Task::Regression;
        // lime's classification mode needs a column of probabilities per class, not predicted
        // labels.
        py::object predict = kit::attr(model, regression ? "predict" : "predict_proba");
        py::object feature_value = X[py::int_(vtest::row_index(sample_index, py::len(X), "sample_index", true))];
        py::list names = kit::attr(ds, "feature_names"), types = kit::attr(ds, "feature_types");
        py::list categorical;
        const std::size_t p = std::min(py::len(names), py::len(types));
        for (std::size_t i = 0; i < p; ++i)
            if (kit::eq(types[i], kit::g("CATEGORICAL"))) categorical.append(names.attr("index")(names[i]));
        // Without discretizing, lime fits its surrogate on standardized numerical columns, so a
        // weight is per standard deviation rather than per bin. Categorical columns are instead
        // encoded as 1 where a perturbed row has the sample's category and 0 elsewhere, with their
        // scale set to 1.
        py::object explainer = kit::import_attr("lime.lime_tabular", "LimeTabularExplainer")(
            X, py::arg("mode") = regression ? "regression" : "classification", py::arg("feature_names") = names,
            py::arg("discretize_continuous") = false, py::arg("categorical_features") = categorical,
            py::arg("random_state") = random_state, py::arg("verbose") = false);
        py::object resdata = explainer.attr("explain_instance")(feature_value, predict);
        const std::size_t nf = py::len(names);
        // Features that lime leaves out of its answer keep a coefficient of 0.
        py::object coef = np.attr("zeros")(nf);
        py::list fidx, weights;
        // Key 1 is the positive class of a classifier; lime fills the same key for regression. The
        // pairs are (feature position, weight) ordered by weight, not by feature, hence the
        // scatter through fidx.
        for (py::handle pair : resdata.attr("local_exp")[py::int_(1)]) {
            fidx.append(pair[py::int_(0)]);
            weights.append(pair[py::int_(1)]);
        }
        py::object scaler = explainer.attr("scaler");
        // Turns "per standard deviation" into "per unit": a weight of 6 on a column with scale 3
        // becomes 2. Categorical weights are divided by 1 and do not change.
        if (py::len(fidx))
            coef[fidx] = np.attr("asarray")(weights).attr("__truediv__")(np.attr("asarray")(scaler.attr("scale_"))[fidx]);
        // np.array copies, so the writes below leave feature_value, and the row of X behind it, as
        // they were for the chart and the table.
        py::object lime_value = np.attr("array")(feature_value, py::arg("dtype") = "float64");
        py::object mean = np.attr("asarray")(scaler.attr("mean_"));
        const bool centre = kit::truth(centered);
        for (std::size_t i = 0; i < nf; ++i) {
            py::object v = feature_value[py::int_(i)];
            if (kit::eq(types[i], kit::g("NUMERICAL"))) {
                // With value 12 and mean 10 the centred value is 2, so a coefficient of 2
                // contributes 4. Uncentred, the raw 12 copied above stays and contributes 24.
                if (centre) lime_value[py::int_(i)] = v.attr("__sub__")(mean[py::int_(i)]);
            } else if (centre) {
                py::object col = X[py::make_tuple(py::slice(py::none(), py::none(), py::none()), i)];
                // The surrogate's input for a category is 1 at the sample itself; centring
                // subtracts the column's share of rows with that category. If a quarter of the
                // rows match, the value is 1 - 0.25 = 0.75.
                lime_value[py::int_(i)] = 1.0 - np.attr("mean")(np.attr("equal")(col.attr("__sub__")(v), 0)).cast<double>();
            } else {
                lime_value[py::int_(i)] = 1.0;
            }
        }
        py::object feature_names = np.attr("array")(names);
        py::object contribution = coef.attr("__mul__")(lime_value);
        // Ascending by magnitude, so the strongest feature comes last. Every array given to the
        // chart is indexed by this order to keep names, values and stems aligned.
        py::object order = np.attr("argsort")(np.attr("abs")(contribution));
        auto [neg, pos] = by_sign(coef);
        py::object fig = explain::plot("lollipane")(py::arg("x") = feature_names[order], py::arg("y") = contribution[order],
                                                    py::arg("value") = feature_value[order],
                                                    py::arg("stem_value0") = neg[order], py::arg("stem_value1") = pos[order]);
        fig.attr("set_tooltip")(py::arg("precision") = 4);
        py::object options = fig.attr("render")();
        py::dict value;
        value["Name"] = feature_names;
        value["Value"] = feature_value;
        value["Contribution"] = contribution;
        value["Coefficient"] = coef;
        return vtest::result(self, vtest::model_name(model), inputs, value, kit::pd().attr("DataFrame")(value), options);
    }, RUN_DOC);
    C.finish();
}
