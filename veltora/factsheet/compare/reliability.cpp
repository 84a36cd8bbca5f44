// CompareReliability: the reliability test of every model of a list, side by side.
#include "../testkit.hpp"

namespace py = pybind11;

// Runs the reliability test on each model in list order with identical arguments, gathers values
// and tables by model name, then joins the tables and charts average width against average
// coverage. The loop is written out here instead of going through the shared comparison helpers.
// The chart is built from the collected tables, so it shows one pair of bars per distinct name.
KIT_MODULE(reliability, m) {
    vtest::import_names(m);
    // Bound as a module global because run looks the class up by this name with kit::g at call
    // time.
    m.attr("ReliabilityTest") = kit::import_attr("veltora.factsheet.diagnose.reliability", "ReliabilityTest");
    kit::Class C("CompareReliability", kit::bases(kit::g("TestBase")),
                 "Per-row prediction intervals of several models: coverage and width side by side.");
    vtest::def_init(C, "compare_reliability");
    C.def("run",
          "(self, train_dataset: str = 'test', test_dataset: str = 'test', test_size: float = 0.5, alpha: float = 0.1, "
          "max_depth: int = 5, precision: int = None, width_threshold: float = 0.1, random_state: int = 0)",
          [](py::handle self, py::handle train_dataset, py::handle test_dataset, py::handle test_size, py::handle alpha,
             py::handle max_depth, py::handle precision, py::handle width_threshold, py::handle random_state) {
        py::dict inputs = vtest::inputs({{"train_dataset", train_dataset}, {"test_dataset", test_dataset},
                                         {"test_size", test_size}, {"alpha", alpha}, {"max_depth", max_depth},
                                         {"precision", precision}, {"width_threshold", width_threshold},
                                         {"random_state", random_state}});
        py::object ds = kit::attr(self, "dataset");
        py::list models(kit::attr(self, "model"));
        // Stops before the concat below, which pandas refuses when it has nothing to join.
        if (py::len(models) == 0) throw py::value_error("CompareReliability needs a non-empty list of models.");
        py::dict values, tables;
        py::list model_names;
        for (auto mdl : models) {
            py::object name = vtest::model_name(mdl);
            // Repeats are kept here but not in the dicts. For models named a, b, a the list has
            // three names, while values and tables hold a and b, with a in first place carrying
            // the third model's results.
            model_names.append(name);
            py::object res = kit::g("ReliabilityTest")(py::arg("dataset") = ds, py::arg("model") = mdl).attr("run")(
                py::arg("train_dataset") = train_dataset, py::arg("test_dataset") = test_dataset,
                py::arg("test_size") = test_size, py::arg("alpha") = alpha, py::arg("max_depth") = max_depth,
                py::arg("precision") = precision, py::arg("width_threshold") = width_threshold,
                py::arg("random_state") = random_state);
            values[name] = kit::attr(res, "value");
            tables[name] = kit::attr(res, "table");
        }
        // Tables and keys are read from the same dict, so they come in the same order and each
        // table lands under its own model name.
        py::object table = kit::pd().attr("concat")(py::list(tables.attr("values")()), py::arg("axis") = 1,
                                                    py::arg("keys") = py::list(tables.attr("keys")()));

        // Average width (left axis) and coverage (right axis) of every model; for regression the coverage
        // aimed at, 1 - alpha, as a dashed line.
        py::list ticks, widths, coverages, axes;
        for (auto item : tables) {
            ticks.append(py::str(item.first));
            py::object t = py::reinterpret_borrow<py::object>(item.second);
            // Takes the first row by position, whatever its index label; the cast throws if the
            // cell is not a number.
            widths.append(vtest::num(t[py::str("Avg.Width")].attr("iloc")[py::int_(0)].cast<double>()));
            coverages.append(vtest::num(t[py::str("Avg.Coverage")].attr("iloc")[py::int_(0)].cast<double>()));
        }
        // The order of axes matters: the series below refer to them by position, 0 for width and 1
        // for coverage.
        axes.append(vchart::value_axis(py::str("Avg.Width")));
        py::dict right = vchart::value_axis(py::str("Avg.Coverage"), true);
        // Coverage is a share of rows, so its axis is fixed to the range 0 to 1 and does not
        // follow the data as the width axis may.
        right["min"] = 0;
        right["max"] = 1;
        right["scale"] = false;
        axes.append(right);
        py::dict chart = vchart::chart(py::str("Reliability Comparison"), ticks, py::str("Model"), axes);
        vchart::add(chart, vchart::series("bar", py::str("Avg.Width"), widths, 0));
        py::dict cov = vchart::series("bar", py::str("Avg.Coverage"), coverages, 1);
        // The target is attached to the coverage series, not the width series, because it is a
        // coverage level: alpha = 0.1 puts the line at 0.9. Other tasks get no line, and alpha is
        // not converted to a float for them here.
        if (kit::eq(kit::attr(ds, "task_type"), kit::g("REGRESSION")))
            vchart::threshold_line(cov, 1 - kit::float_arg(alpha, "alpha"), "Target coverage");
        vchart::add(chart, cov);
        return vtest::result(self, model_names, inputs, values, table, chart);
    }, R"DOC(Compare the reliability of the models' predictions.

Every model is run through ReliabilityTest with the same arguments (see its documentation): the same
calibration and evaluation rows, since the split depends only on ``random_state``.

Parameters
----------
train_dataset : str, default "test"
test_dataset : str, default "test"
test_size : float, default 0.5
alpha : float, default 0.1
max_depth : int, default 5
precision : int, default None
width_threshold : float, default 0.1
random_state : int, default 0

Returns
-------
ValidationResult
    value: {model name: its ReliabilityTest value}; table: the models' one-row tables ("Avg.Width",
    "Avg.Coverage") side by side; one bar chart of the average width and coverage of every model.)DOC");
    C.finish();
}
