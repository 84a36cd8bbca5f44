// CompareFairness: the fairness test of every model of a list, side by side.
#include "comparekit.hpp"

namespace py = pybind11;

// Runs one fairness test per model through run_each, then turns the results into two grouped bar
// charts and one joined table. The bars of the first chart come from each model's table and those
// of the second from the "distance" entries of its value, both put in one shared group order.
// Scores, distances and labels are dicts keyed by model name, so models sharing a name end up as
// one bar series holding the later results.
KIT_MODULE(fairness, m) {
    vcompare::import_names(m, "veltora.factsheet.diagnose.fairness", "FairnessTest");
    kit::Class C("CompareFairness", kit::bases(kit::g("TestBase")), "Fairness of several models towards protected groups.");
    vtest::def_init(C, "compare_fairness");

    // Draws either chart from parallel inputs: labels must have an entry for every key of scores,
    // with as many names as that entry has heights, because grouped_bars joins them end to end.
    C.staticmethod("_visualize_metrics", "(scores, ticks, labels, metric, title, threshold: Union[float, int] = None)",
                   [](py::handle scores, py::handle ticks, py::handle labels, py::handle metric, py::handle title,
                      py::handle threshold) {
        py::object fig = vcompare::grouped_bars(scores, ticks, labels);
        fig.attr("set_yaxis")(py::arg("axis_name") = metric);
        fig.attr("set_title")(title);
        fig.attr("set_legend")();
        // Only None leaves the line out; a threshold of 0 is still drawn.
        if (!threshold.is_none()) fig.attr("add_hline")(threshold, py::arg("line_type") = "dashed", py::arg("color") = "red");
        fig.attr("set_tooltip")(py::arg("precision") = 4);
        return fig.attr("render")();
    }, "One chart: the groups on the x axis, one bar series per model, and a dashed line at `threshold`.");

    C.def("run", "(self, group_config, favorable_label: int = 1, dataset: str = 'test', metric: str = None, "
                 "threshold: Union[float, int] = None)",
          [](py::handle self, py::handle group_config, py::handle favorable_label, py::handle dataset, py::handle metric,
             py::handle threshold) {
        py::dict inputs = vtest::inputs({{"group_config", group_config}, {"favorable_label", favorable_label},
                                         {"dataset", dataset}, {"metric", metric}, {"threshold", threshold}});
        // The keys must match the parameter names of the per-model run, since run_each unpacks
        // this dict as keyword arguments for each model.
        py::dict kw;
        kw["group_config"] = group_config;
        kw["favorable_label"] = favorable_label;
        kw["dataset"] = dataset;
        kw["metric"] = metric;
        kw["threshold"] = threshold;
        // An empty model list throws in here, so runs.each.back() below has an element to read.
        vcompare::Runs runs = vcompare::run_each(self, "FairnessTest", kw);

        // The last model's groups are the ticks of both charts; every model's bars are put in their order, so a
        // bar always stands under its own group (a group a model lacks gets no bar).
        py::list ticks(runs.each.back().table.attr("columns"));
        py::object nan = py::float_(NAN);
        py::dict scores_all, labels_all, distance_all;
        for (const vcompare::Run &r : runs.each) {
            py::object columns = r.table.attr("columns");
            // Reindexing puts the columns in tick order, fills a group the model lacks with NaN
            // and drops one that is not among the ticks. With ticks [A, B] and a row B=0.8, A=0.9,
            // the heights become [0.9, 0.8].
            py::object in_order = kit::eq(py::list(columns), ticks) ? r.table : r.table.attr("reindex")(py::arg("columns") = ticks);
            py::object flat = in_order.attr("to_numpy")().attr("ravel")();
            scores_all[r.name] = flat;
            // One copy of the name per height, so labels and heights stay the same length when
            // they are concatenated.
            labels_all[r.name] = vcompare::repeated(r.name, py::len(flat));
            // The dict's own get returns None for a missing group, where indexing would raise.
            py::object entries = r.value.attr("get");
            py::list distances;
            for (auto group : ticks) {
                py::object e = entries(group);
                // NaN holds the place of a missing group; skipping it would shift the later
                // distances under the wrong ticks.
                distances.append(e.is_none() ? nan : py::object(e["distance"]));
            }
            distance_all[r.name] = distances;
        }
        // The metric is looked up among the row labels because the columns of these tables are the
        // groups.
        py::object axis_name = vcompare::settled_metric(metric, runs, "index");
        py::dict options;
        options["fairness"] = kit::attr(self, "_visualize_metrics")(
            py::arg("scores") = scores_all, py::arg("ticks") = ticks, py::arg("labels") = labels_all,
            py::arg("metric") = axis_name, py::arg("title") = "Fairness Comparison", py::arg("threshold") = threshold);
        // No threshold is passed, so the signature's None applies and this chart has no dashed
        // line. It reuses labels_all, which fits as long as each table has one row, giving one
        // height per group.
        options["distance"] = kit::attr(self, "_visualize_metrics")(
            py::arg("scores") = distance_all, py::arg("ticks") = ticks, py::arg("labels") = labels_all,
            py::arg("metric") = "KS", py::arg("title") = "Distance Comparison");
        return vtest::result(self, runs.names, inputs, runs.values, vcompare::side_by_side(runs), options);
    }, R"DOC(Compare the models' fairness towards protected groups.

Every model is run through FairnessTest with the same arguments (see its documentation).

Parameters
----------
group_config : dict
    Group name to one of:
    - {"feature": name, "protected": category, "reference": category} for a categorical protected feature;
    - {"feature": name, "protected": interval, "reference": interval} for a numerical one, each interval a
      dict with the optional "lower", "upper", "lower_inclusive" and "upper_inclusive";
    - {"by_weights": True, "protected": column, "reference": column} with columns of membership
      probabilities.
favorable_label : int, default 1
    The favourable outcome: for classification the preferred class label (1 or 0); for regression 1
    prefers larger predictions and 0 smaller ones.
dataset : str, default "test"
    The data split: "main", "train" or "test".
metric : str, default None
    "AIR", "PR" or "RR" for classification, "SMD" for regression; None lets FairnessTest choose ("AIR" or
    "SMD").
threshold : float or int, default None
    The fairness level drawn as a dashed line on the fairness chart; None draws none.

Returns
-------
ValidationResult
    value: {model name: its FairnessTest value}; table: the models' tables side by side, under the model
    names; options: "fairness" (each model's metric per group) and "distance" (each model's distance between
    the protected and reference predictions per group), one bar series per model.)DOC");
    C.finish();
}
