// ResidualAnalysis: a model's residuals (observed target minus prediction) against one feature, or against the
// target itself, on a bounded random sample of one data split.
#include "../testkit.hpp"

namespace py = pybind11;

namespace {

// The model's prediction per row: the prediction (regression) or the positive-class probability, column 1 of
// predict_proba (classification).
py::object predicted(py::handle model, py::handle X, vtest::Task task, py::ssize_t n) {
    py::object np = kit::np();
    py::object p;
    if (task == vtest::Task::Regression) {
        // Some regressors return a column of shape (n, 1); flattened, it subtracts row by row from
        // the target instead of broadcasting to an n by n matrix.
        p = vtest::flat(kit::attr(model, "predict")(X));
    } else {
        py::object proba = np.attr("asarray")(kit::attr(model, "predict_proba")(X));
        // Column 1 is read below, so a flat array or a single column is refused here with a
        // message that shows the shape.
        if (proba.attr("ndim").cast<int>() != 2 || proba.attr("shape")[py::int_(1)].cast<long>() < 2)
            throw py::value_error("predict_proba returned " + kit::text(proba.attr("shape")) +
                                  ": a classifier gives one column of probabilities per class.");
        // This is proba[:, 1] spelled out: a full slice over the rows and the second column.
        p = proba[py::make_tuple(py::slice(py::none(), py::none(), py::none()), 1)];
    }
    // The caller indexes the predictions with row positions up to n - 1, so a different count
    // would fail there or pair rows wrongly.
    if (py::len(p) != static_cast<std::size_t>(n))
        throw py::value_error("The model gave " + std::to_string(py::len(p)) + " predictions for " + std::to_string(n) +
                              " rows.");
    return p;
}

}  // namespace

KIT_MODULE(residual, m) {
    vtest::import_names(m);
    // The chart module is stored as a module attribute because run fetches it with kit::g at call
    // time.
    m.attr("plotvane") = kit::import("veltora.plotvane");

    kit::Class C("ResidualAnalysis", kit::bases(kit::g("TestBase")),
                 "Residuals of a model against one feature of interest.");
    vtest::def_init(C, "diagnose_residual");
    C.def("run", "(self, features: str, dataset: str = 'test', sample_size: int = 2000, random_state: int = 0)",
          [](py::handle self, py::handle features, py::handle dataset, py::handle sample_size, py::handle random_state) {
        py::dict inputs = vtest::inputs({{"features", features}, {"dataset", dataset}, {"sample_size", sample_size},
                                         {"random_state", random_state}});
        py::object ds = kit::attr(self, "dataset"), model = kit::attr(self, "model");
        const vtest::Task task = vtest::task_for(self, ds);  // an unknown task stops here, before any data or model call
        if (kit::int_arg(sample_size, "sample_size") < 1)
            throw py::value_error("sample_size must be at least 1, got " + kit::text(sample_size) + ".");
        // The result is dropped; the call is made for its check, so that a bad seed is refused
        // even when the split is small enough to need no sampling.
        kit::int_arg(random_state, "random_state");
        py::object np = kit::np();

        py::tuple t = kit::attr(ds, "get_X_y_data")(py::arg("dataset") = dataset);
        if (py::len(t) != 3) throw py::value_error("get_X_y_data must return (X, y, sample_weight)");
        vtest::require_rows(t[0], dataset);
        py::object X = t[0];
        // The array serves only to pick sampled values by position. The model still receives X as
        // the data set returned it, including any column names.
        py::object rows = np.attr("asarray")(X);  // rows and columns by position
        py::object y = vtest::flat(t[1]);
        const py::ssize_t n = rows.attr("shape")[py::int_(0)].cast<py::ssize_t>();
        if (py::len(y) != static_cast<std::size_t>(n))
            throw py::value_error("The target has " + std::to_string(py::len(y)) + " values for " + std::to_string(n) + " rows.");

        py::object subidx;
        // Sampling starts only above the limit: with sample_size 2000, a split of 2000 rows is
        // used whole and in its own order, and one of 2001 is sampled.
        if (py::int_(n) > py::reinterpret_borrow<py::object>(sample_size)) {
            // This seeds numpy's global generator, so the same seed draws the same rows, and later
            // users of np.random in the process continue from this state.
            np.attr("random").attr("seed")(random_state);
            subidx = np.attr("random").attr("choice")(n, sample_size, py::arg("replace") = false);
        } else {
            subidx = np.attr("arange")(n);
        }
        // Predictions cover the whole split and are sampled afterwards with the same subidx as the
        // features and the target, which keeps the three aligned.
        py::object prediction = predicted(model, X, task, n);
        py::object sub_X = rows[subidx];
        py::object sub_y = y[subidx];
        // Text labels are read as 1 for the class whose probability is predicted, 0 otherwise.
        py::object observed = task == vtest::Task::Classification ? vtest::numeric_labels(model, sub_y) : sub_y;
        // A positive residual means the model predicted too low. In classification a positive row
        // with probability 0.8 gives 0.2 and a negative row with the same probability gives -0.8.
        py::object residual = np.attr("subtract")(observed, vtest::flat(prediction[subidx]));

        py::object plot_x;
        if (kit::eq(features, kit::attr(ds, "target_feature_name"))) {
            // The target is plotted as stored, so text labels stay text on the x axis although the
            // residual uses their numeric form.
            plot_x = sub_y;
        } else {
            py::list names(kit::attr(ds, "feature_names"));
            if (!kit::contains(names, features))
                throw py::value_error("Unknown feature '" + kit::text(features) + "': use the target '" +
                                      kit::text(kit::attr(ds, "target_feature_name")) + "' or one of the features " +
                                      kit::text(py::repr(names)) + ".");
            // The position in feature_names is used as the column number, so the names must follow
            // the column order of X.
            const long fidx = names.attr("index")(features).cast<long>();
            plot_x = sub_X[py::make_tuple(py::slice(py::none(), py::none(), py::none()), fidx)];
        }
        py::dict value;
        value[features] = plot_x;
        value["Residual"] = residual;
        // The table is built from the same dictionary as the value, so both hold the same rows in
        // the order drawn.
        py::object table = kit::pd().attr("DataFrame")(value);

        py::object fig = kit::attr(kit::g("plotvane"), "dotfield")(py::arg("x") = plot_x, py::arg("y") = residual,
                                                                   py::arg("sampling") = true);
        fig.attr("set_xaxis")(py::arg("axis_name") = features);
        fig.attr("set_yaxis")(py::arg("axis_name") = "Residual");
        fig.attr("set_title")("Residual Plot");
        fig.attr("set_tooltip")(py::arg("precision") = 4);
        py::object options = fig.attr("render")();
        return vtest::result(self, vtest::model_name(model), inputs, value, table, options);
    }, R"DOC(Analyze the residuals against one feature of interest.

The residual of a row is its observed target minus the model's prediction: the prediction for regression,
the positive-class probability for classification (text labels count 1 for the model's ``classes_[1]``,
0 otherwise). The model predicts on the whole split; at most
``sample_size`` rows are drawn (without replacement, in the order drawn) for the value, the table and the
scatter chart.

Parameters
----------
features : str
    The feature used as the x-axis of the residual plot.
dataset : str, default "test"
    The data set to be used.
sample_size : int, default 2000
    The subsample size for drawing the scatter plot.
random_state : int, default 0
    The seed for controlling the randomness in subsampling.

Returns
-------
ValidationResult
    value: {features: the x values, "Residual": the residuals}, one entry per sampled row; table: the same as
    two columns; the chart "Residual Plot".)DOC");
    C.finish();
}
