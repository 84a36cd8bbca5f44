// CompareResilience: the resilience test of every model of a list, side by side.
#include "comparekit.hpp"

namespace py = pybind11;

// Runs the resilience test on each model through run_each and flattens the results into one line
// chart of score against fraction. Points are collected from the per-model runs, while the
// returned value and the joined table are keyed by name. The chart and those two therefore differ
// when names repeat: the chart keeps the points of both models under one label, the value and
// table only the later model's.
KIT_MODULE(resilience, m) {
    vcompare::import_names(m, "veltora.factsheet.diagnose.resilience", "ResilienceTest");
    kit::Class C("CompareResilience", kit::bases(kit::g("TestBase")),
                 "Performance of several models on their worst-predicted fractions of the data.");
    vtest::def_init(C, "compare_resilience");
    C.def("run", "(self, dataset: str = 'test', metric: str = None, method: str = 'worst-sample', n_clusters: int = 10, "
                 "random_state: int = 0)",
          [](py::handle self, py::handle dataset, py::handle metric, py::handle method, py::handle n_clusters,
             py::handle random_state) {
        py::dict inputs = vtest::inputs({{"dataset", dataset}, {"metric", metric}, {"method", method},
                                         {"n_clusters", n_clusters}, {"random_state", random_state}});
        // These keys are unpacked as keyword arguments of the per-model run, so they must match
        // its parameter names.
        py::dict kw;
        kw["dataset"] = dataset;
        kw["metric"] = metric;
        kw["method"] = method;
        kw["n_clusters"] = n_clusters;
        kw["random_state"] = random_state;
        // Throws for an empty list or a single model before any test is run, so the plotting code
        // below has at least one run.
        vcompare::Runs runs = vcompare::run_each(self, "ResilienceTest", kw);

        // Every model's own fractions, as they come: the line plot sorts each model's points by fraction.
        py::list ticks, scores, label_name;
        for (const vcompare::Run &r : runs.each) {
            for (auto item : py::iter(r.value.attr("items")())) {
                py::tuple kv = py::reinterpret_borrow<py::tuple>(item);
                // The three lists grow together, one item per point. Two models A and B with
                // fractions 0.1 and 0.2 give ticks [0.1, 0.2, 0.1, 0.2] and labels [A, A, B, B].
                // Models may therefore have different fractions without needing a common tick
                // list.
                ticks.append(kv[0]);
                scores.append(kv[1]["score"]);
                label_name.append(r.name);
            }
        }
        py::object fig = kit::g("plotvane").attr("traceview")(py::arg("x") = ticks, py::arg("y") = scores,
                                                              py::arg("label") = label_name);
        fig.attr("set_tooltip")(py::arg("precision") = 4);
        fig.attr("set_legend")();
        fig.attr("set_title")("Resilience Performance");
        fig.attr("set_xaxis")(py::arg("axis_name") = "Fractions of Worst Samples");
        // A metric of None is replaced by the first column label of the first usable table, so the
        // axis names the metric the tests settled on. If no table offers one, the name stays None.
        fig.attr("set_yaxis")(py::arg("axis_name") = vcompare::settled_metric(metric, runs, "columns"));
        // The rendered figure is handed over as a single chart, not as a dict of named charts.
        py::object options = fig.attr("render")();
        return vtest::result(self, runs.names, inputs, runs.values, vcompare::side_by_side(runs), options);
    }, R"DOC(Compare the models' performance on their worst-predicted fractions of the data.

Every model is run through ResilienceTest with the same arguments (see its documentation).

Parameters
----------
dataset : str, default "test"
    The data split: "main", "train" or "test".
metric : str, default None
    "MSE", "MAE" or "R2" for regression and "AUC", "ACC", "F1", "LogLoss" or "Brier" for classification;
    None stands for "MSE" in regression and "AUC" in classification.
method : str, default "worst-sample"
    How the worst samples are ranked: "worst-sample", "worst-cluster", "outer-sample" or "hard-sample".
n_clusters : int, default 10
    The number of clusters of "worst-cluster".
random_state : int, default 0
    The seed of every model's test.

Returns
-------
ValidationResult
    value: {model name: its ResilienceTest value, {fraction: {"score": ...}}}; table: the models' tables side
    by side, under the model names; options: one line chart of the score against the fraction of worst
    samples, one line per model.)DOC");
    C.finish();
}
