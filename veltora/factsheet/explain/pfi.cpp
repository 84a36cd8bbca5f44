// PFIExplainer: permutation feature importance of the model on one split.
#include "explainkit.hpp"

namespace py = pybind11;

namespace {

// Ranks features by how much the model's score falls when a column is shuffled. run samples rows,
// lets scikit-learn's permutation_importance do the shuffling and scoring, clips the mean drops at
// 0, and passes the sorted result to _visualize. Two sources of randomness are at work: numpy's
// process-wide generator picks the rows, and random_state governs the shuffles.
const char *RUN_DOC = R"DOC(Get the permutation feature importance of the model.

How much the model's own score drops when one feature's column is shuffled, clipped at 0.

Parameters
----------
dataset : str, default="test"
    The data set to explain: "main", "train" or "test".
sample_size : int, default=5000
    Number of random samples for speeding up the calculation; None uses every row. The sample is drawn from
    numpy's process-wide generator, unseeded.
n_repeats : int, default=10
    The number of shuffles of each feature.
random_state : int, default=0
    The random seed of the shuffles.

Returns
-------
ValidationResult
    The feature names ("Name") and importances ("Importance") in the data set's order, and a bar chart sorted by
    importance.)DOC";

}  // namespace

KIT_MODULE(pfi, m) {
    explain::import_names(m);
    kit::Class C("PFIExplainer", kit::bases(kit::g("TestBase")), "Permutation feature importance of a model.");
    const kit::ClassRef cls = C.ref();
    C.def("__init__", "(self, dataset, model)", [cls](py::handle self, py::handle dataset, py::handle model) {
        kit::super(cls, self).attr("__init__")(dataset, model);
        kit::set_attr(self, "key", py::str("explain_pfi"));
    });
    C.staticmethod("_visualize", "(feature_names, feature_importance)", [](py::handle names, py::handle importance) {
        py::object fig = explain::plot("columnview")(py::arg("x") = names, py::arg("y") = importance,
                                                     py::arg("orient") = "horizontal");
        kit::attr(fig, "set_title")("Permutation Feature Importance");
        kit::attr(fig, "set_tooltip")(py::arg("precision") = 4);
        return kit::attr(fig, "render")();
    }, "Horizontal bars of the importances in the order given; the rendered chart option.");
    C.def("run", "(self, dataset: str = 'test', sample_size: Optional[int] = 5000, n_repeats=10, random_state=0)",
          [](py::handle self, py::handle dataset, py::handle sample_size, py::handle n_repeats, py::handle random_state) {
        py::dict inputs = vtest::inputs({{"dataset", dataset}, {"sample_size", sample_size}, {"n_repeats", n_repeats},
                                         {"random_state", random_state}});
        py::object ds = kit::attr(self, "dataset"), model = kit::attr(self, "model");
        vtest::task_for(self, ds);
        vtest::Split s = vtest::read_split(ds, dataset);
        py::object np = kit::np();
        // Passing None as the seed leaves the generator's state to the caller. On a split larger
        // than sample_size, two runs with the same random_state can therefore score different
        // rows; on a smaller one all rows are used in order.
        py::object rows = explain::row_cap(s.X, sample_size, py::none());
        // X and y are indexed by the same rows, which keeps each label with its sample. No scoring
        // is passed, so the estimator's own score method decides what a drop means.
        py::object res = kit::import_attr("sklearn.inspection", "permutation_importance")(
            py::arg("estimator") = model, py::arg("X") = np.attr("asarray")(s.X)[rows], py::arg("y") = s.y[rows],
            py::arg("n_repeats") = n_repeats, py::arg("random_state") = random_state);
        py::object names = np.attr("array")(kit::attr(ds, "feature_names"));
        // A shuffle can raise the score by chance and give a negative mean; [0.12, -0.01] becomes
        // [0.12, 0].
        py::object importance = np.attr("clip")(np.attr("asarray")(res.attr("importances_mean")), 0, np.attr("inf"));
        // Ascending: importances [0.3, 0, 0.1] give order [1, 2, 0], so the largest bar is passed
        // last. Names and values must go through the same order.
        py::object order = np.attr("argsort")(importance);
        // Reached through self, so a subclass that overrides _visualize changes the chart that run
        // returns.
        py::object options = kit::attr(self, "_visualize")(names[order], importance[order]);
        py::dict value;
        value["Name"] = names;
        value["Importance"] = importance;
        return vtest::result(self, vtest::model_name(model), inputs, value, kit::pd().attr("DataFrame")(value), options);
    }, RUN_DOC);
    C.finish();
}
