// CompareAccuracyTable: the accuracy table of every model of a list, side by side.
#include "comparekit.hpp"

namespace py = pybind11;

// Runs AccuracyTable for every model of the list with the same three arguments, then regroups the
// scores from per model to per metric, because one chart compares the models on one metric.
// vcompare::run_each does the runs, run turns their values into score arrays and hands these to
// _visualize_metrics metric by metric, and vtest::result packs the names, inputs, values, joined
// table and charts.
KIT_MODULE(accuracy, m) {
    vcompare::import_names(m, "veltora.factsheet.diagnose.accuracy", "AccuracyTable");
    kit::Class C("CompareAccuracyTable", kit::bases(kit::g("TestBase")),
                 "Accuracy of several models on a training and a test split.");
    vtest::def_init(C, "compare_accuracy_table");

    C.staticmethod("_visualize_metrics", "(scores, ticks, labels, metric)",
                   [](py::handle scores, py::handle ticks, py::handle labels, py::handle metric) {
        py::object fig = vcompare::grouped_bars(scores, ticks, labels);
        fig.attr("set_yaxis")(py::arg("axis_name") = metric);
        fig.attr("set_xaxis")(py::arg("axisLabel_rotate") = 45);
        fig.attr("set_title")("Accuracy Comparison");
        fig.attr("set_legend")();
        fig.attr("set_tooltip")(py::arg("precision") = 4);
        // The lookup below goes through get, which gives None for an option without a title, so
        // the subtitle is added only where there is a title dict to take it.
        py::dict option = fig.attr("render")();
        // One chart per metric under one title: the subtitle tells them apart.
        if (PyDict_Check(option.attr("get")("title").ptr())) option["title"][py::str("subtext")] = py::str(metric);
        return option;
    }, "One metric's chart: the models on the x axis, one bar series per split; the metric is the subtitle.");

    C.def("run", "(self, train_dataset: str = 'train', test_dataset: str = 'test', metric: Union[str, List, Tuple] = None)",
          [](py::handle self, py::handle train_dataset, py::handle test_dataset, py::handle metric) {
        py::dict inputs = vtest::inputs({{"train_dataset", train_dataset}, {"test_dataset", test_dataset}, {"metric", metric}});
        py::dict kw;
        kw["train_dataset"] = train_dataset;
        kw["test_dataset"] = test_dataset;
        kw["metric"] = metric;
        vcompare::Runs runs = vcompare::run_each(self, "AccuracyTable", kw);

        py::object np = kit::np();
        py::list ticks(runs.values.attr("keys")());
        py::dict options;
        // Each of these metrics is then looked up in every model's values, so an earlier model
        // that lacks one makes the run fail there.
        for (auto name : py::list(runs.each.back().value.attr("keys")())) {  // the last model's metrics
            py::list train, test;
            // Both lists are filled in the order of runs.values, which is also the order of ticks,
            // so position i of each array belongs to the i-th model on the x axis.
            for (auto item : runs.values) {
                py::object per_split = item.second[name];
                train.append(per_split[train_dataset]);
                test.append(per_split[test_dataset]);
            }
            py::dict scores, labels;  // one entry when both splits are the same
            scores[train_dataset] = np.attr("asarray")(train, py::arg("dtype") = "float64");
            // With both splits given as "test", this replaces the entry just written under the
            // same key with equal numbers, and the chart gets one bar series instead of two.
            scores[test_dataset] = np.attr("asarray")(test, py::arg("dtype") = "float64");
            labels[train_dataset] = vcompare::repeated(train_dataset, py::len(train));
            labels[test_dataset] = vcompare::repeated(test_dataset, py::len(test));
            // The call goes through self, so a subclass that redefines _visualize_metrics changes
            // the charts of this run as well.
            options[name] = kit::attr(self, "_visualize_metrics")(py::arg("scores") = scores, py::arg("ticks") = ticks,
                                                                  py::arg("labels") = labels, py::arg("metric") = name);
        }
        return vtest::result(self, runs.names, inputs, runs.values, vcompare::side_by_side(runs), options);
    }, R"DOC(Compare the models' scores on a training and a test split.

Every model is run through AccuracyTable with the same arguments (see its documentation).

Parameters
----------
train_dataset : str, default "train"
    The split of the training score: "main", "train" or "test".
test_dataset : str, default "test"
    The split of the test score.
metric : str, list or tuple of str, default None
    "MSE", "MAE", "R2" for regression and "AUC", "ACC", "F1", "LogLoss", "Brier" for classification; None
    reports all of the task's metrics.

Returns
-------
ValidationResult
    value: {model name: its AccuracyTable value}; table: the models' tables side by side, under the model
    names; options: one bar chart per metric (the metrics of the last model), the models on the x axis and
    one bar series per split.)DOC");
    C.finish();
}
