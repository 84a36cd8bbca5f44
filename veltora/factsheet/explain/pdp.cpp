// PDPExplainer: partial dependence of the model on one or two features (line, bar or heat-map chart).
#include "explainkit.hpp"

namespace py = pybind11;

namespace {

// Averages the model's response over sampled rows while one or two features are moved along a
// grid, then charts the result. run resolves the feature names to column positions, samples the
// split, calls scikit-learn's partial_dependence and branches on the number of names: one gives
// bars or a line, two give a heat map. The order of the names is kept throughout, so the first
// feature is axis 0 of the effect and the index of the pair's table.
const char *RUN_DOC = R"DOC(Get result of PDP for specific model and features.

Parameters
----------
features : str or tuple of str
    The feature, or the pair of features, to explain.
dataset : str, default="test"
    The data set to explain: "main", "train" or "test".
sample_size : int, default=5000
    Number of random samples for speeding up the calculation; None uses every row.
percentiles : tuple, default=(0, 1)
    The lower and upper percentile of the feature's values that give the grid's extreme values.
grid_resolution : int, default=20
    The number of equally spaced grid points for each feature.
response_method : str, default="decision_function"
    The model response averaged for a classifier: "auto", "decision_function" or "predict_proba". A regressor,
    and a classifier without a decision function, is explained by its prediction ("auto").
random_state : int, default=0
    The random seed of the row sample.

Returns
-------
ValidationResult
    The PDP result: the grid ("Value") and the averaged effects ("Effect"), a table and one chart.)DOC";

// The method the library can use: a regressor only has "auto", and "decision_function" falls back to "auto"
// for a classifier that has none.
py::object usable_method(py::handle model, vtest::Task task, py::handle asked) {
    const std::string how = kit::text(asked);
    if (task == vtest::Task::Regression) return py::str("auto");
    if (how == "decision_function" && !kit::has_attr(model, "decision_function")) return py::str("auto");
    // Other names pass through unchanged, so an unknown one is left for the library to refuse.
    return py::reinterpret_borrow<py::object>(asked);
}

}  // namespace

KIT_MODULE(pdp, m) {
    explain::import_names(m);
    kit::Class C("PDPExplainer", kit::bases(kit::g("TestBase")), "Partial dependence of a model on one or two features.");
    const kit::ClassRef cls = C.ref();
    C.def("__init__", "(self, dataset, model)", [cls](py::handle self, py::handle dataset, py::handle model) {
        kit::super(cls, self).attr("__init__")(dataset, model);
        kit::set_attr(self, "key", py::str("explain_pdp"));
    });
    C.def("run",
          "(self, features: Union[str, Tuple[str]], dataset: str = 'test', sample_size: Optional[int] = 5000, "
          "percentiles: Tuple = (0, 1), grid_resolution: int = 20, response_method: str = 'decision_function', "
          "random_state: int = 0)",
          [](py::handle self, py::handle features, py::handle dataset, py::handle sample_size, py::handle percentiles,
             py::handle grid_resolution, py::handle response_method, py::handle random_state) {
        py::dict inputs = vtest::inputs({{"features", features}, {"dataset", dataset}, {"sample_size", sample_size},
                                         {"percentiles", percentiles}, {"grid_resolution", grid_resolution},
                                         {"response_method", response_method}, {"random_state", random_state}});
        py::object ds = kit::attr(self, "dataset"), model = kit::attr(self, "model");
        const vtest::Task task = vtest::task_for(self, ds);
        py::list named = explain::named_features(features, ds);
        // None entries are already dropped, so ("age", None) counts as one name and takes the
        // single-feature branch. Both an empty selection and three names stop here, before any
        // split is read.
        if (py::len(named) < 1 || py::len(named) > 2)
            throw py::value_error("features must name one feature or a pair of features; got " +
                                  std::to_string(py::len(named)) + " names");
        // Positions follow the order the names were given in, not column order; grids[0] and
        // named[0] therefore describe the same feature further down.
        py::list positions;
        for (py::handle f : named) positions.append(py::int_(vtest::feature_index(ds, f)));
        vtest::Split s = vtest::read_split(ds, dataset);
        py::object np = kit::np();
        py::object rows = explain::row_cap(s.X, sample_size, random_state);
        // Uses the labels of the whole split, so the classes do not depend on which rows were
        // drawn.
        if (task == vtest::Task::Classification) explain::ensure_classes(model, s.y);
        py::object X = explain::as_float_if_integer(np.attr("asarray")(s.X)[rows]);
        // No `method` is passed, so the library picks one: some tree ensembles may use its
        // recursion instead of predicting on altered copies of the rows. HStatistics forces
        // "brute" because it needs results that match its own mean response.
        py::object r = kit::import_attr("sklearn.inspection", "partial_dependence")(
            model, py::arg("features") = positions, py::arg("X") = X, py::arg("percentiles") = percentiles,
            py::arg("grid_resolution") = grid_resolution, py::arg("response_method") = usable_method(model, task, response_method),
            py::arg("categorical_features") = explain::categorical_positions(ds), py::arg("kind") = "average");
        // scikit-learn releases differ in the key that holds the grids, so the code asks which one
        // is present.
        py::object grids = r.attr("__contains__")("grid_values").cast<bool>() ? r["grid_values"] : r["values"];
        // Drops the output axis. The effect then has one value per grid point for a single
        // feature, or a len(g0) by len(g1) matrix for a pair.
        py::object effect = r["average"][py::int_(0)];
        py::object fig;
        py::dict value;
        py::object table;
        if (py::len(named) == 1) {
            py::object grid = grids[py::int_(0)];
            const bool categorical = kit::eq(py::list(kit::attr(ds, "feature_types"))[positions[0]], kit::g("CATEGORICAL"));
            if (categorical) {
                py::list labels;
                // Text labels make the axis a set of names rather than a number line. Integer
                // codes were turned into float64 above, so a category 2 is labelled "2.0".
                for (py::handle v : grid.attr("tolist")()) labels.append(py::str(v));
                fig = explain::plot("columnview")(py::arg("x") = np.attr("array")(labels), py::arg("y") = effect);
            } else {
                fig = explain::plot("traceview")(py::arg("x") = grid, py::arg("y") = effect);
            }
            kit::attr(fig, "set_xaxis")(py::arg("axis_name") = named[0]);
            explain::hide_y_axis_line(fig);
            value["Value"] = grid;
            value["Effect"] = effect;
            table = kit::pd().attr("DataFrame")(value);
        } else {
            py::object g0 = grids[py::int_(0)], g1 = grids[py::int_(1)];
            py::list types = kit::attr(ds, "feature_types");
            py::object cat = kit::g("CATEGORICAL");
            // One categorical feature is enough to label both axes by grid points; the extent form
            // below needs two numerical grids.
            if (kit::eq(types[positions[0]], cat) || kit::eq(types[positions[1]], cat)) {
                // a category grid has no evenly spaced span: each cell is labelled by its own grid points
                fig = explain::plot("heatmap")(py::arg("data") = effect,
                                               py::arg("row_names") = vchart::labels(g0.attr("tolist")()),
                                               py::arg("col_names") = vchart::labels(g1.attr("tolist")()));
            } else {
                // The order is [min of g0, max of g0, min of g1, max of g1]: grids over 0 to 10
                // and 1 to 5 give [0, 10, 1, 5]. item() turns numpy scalars into plain Python
                // numbers.
                py::list box;
                for (py::object g : {g0, g1}) {
                    box.append(np.attr("min")(g).attr("item")());
                    box.append(np.attr("max")(g).attr("item")());
                }
                fig = explain::plot("heatmap")(py::arg("data") = effect, py::arg("extent") = box);
            }
            kit::attr(fig, "set_xaxis")(py::arg("axis_name") = named[0]);
            kit::attr(fig, "set_yaxis")(py::arg("axis_name") = named[1]);
            // A list, not an array, since the two grids can differ in length, for example 20
            // numerical points against 3 categories.
            py::list both;
            both.append(g0);
            both.append(g1);
            value["Value"] = both;
            value["Effect"] = effect;
            // Rows take g0 and columns g1, matching the axes of effect; swapping them would fail
            // on unequal grids and mislabel equal ones. The two rename_axis calls put the feature
            // names on the index and on the columns.
            table = kit::pd().attr("DataFrame")(effect, py::arg("index") = g0, py::arg("columns") = g1)
                        .attr("rename_axis")(named[0])
                        .attr("rename_axis")(named[1], py::arg("axis") = "columns");
        }
        py::object options = explain::finish(fig, "Partial Dependence Plot");
        return vtest::result(self, vtest::model_name(model), inputs, value, table, options);
    }, RUN_DOC);
    C.finish();
}
