// CompareRobustness: the robustness test of every model of a list, side by side.
#include "comparekit.hpp"

namespace py = pybind11;

// Runs the robustness test on each model through run_each, joins the tables, and draws one line
// per distinct model name over the noise levels. The ticks come from the first model's value only,
// and the series carry bare scores, so points meet their ticks by position. This relies on every
// model returning the same levels in the same order, which is why all of them get the same
// noise_levels.
KIT_MODULE(robustness, m) {
    vcompare::import_names(m, "veltora.factsheet.diagnose.robustness", "RobustnessTest");
    kit::Class C("CompareRobustness", kit::bases(kit::g("TestBase")), "Robustness of several models under perturbed inputs.");
    vtest::def_init(C, "compare_robustness");
    C.def("run", "(self, dataset: str = 'test', threshold: float = 0.1, metric: str = None, n_repeats: int = 10, "
                 "perturb_features: Union[str, Tuple, List] = None, perturb_method: str = 'normal', "
                 "noise_levels: Union[float, int, Tuple, List] = (0.1, 0.2, 0.3, 0.4, 0.5), random_state: int = 0)",
          [](py::handle self, py::handle dataset, py::handle threshold, py::handle metric, py::handle n_repeats,
             py::handle perturb_features, py::handle perturb_method, py::handle noise_levels, py::handle random_state) {
        py::dict inputs = vtest::inputs({{"dataset", dataset}, {"threshold", threshold}, {"metric", metric},
                                         {"n_repeats", n_repeats}, {"perturb_features", perturb_features},
                                         {"perturb_method", perturb_method}, {"noise_levels", noise_levels},
                                         {"random_state", random_state}});
        // Unpacked as keyword arguments of the per-model run, so each key must be one of its
        // parameter names.
        py::dict kw;
        kw["dataset"] = dataset;
        kw["threshold"] = threshold;
        kw["metric"] = metric;
        kw["n_repeats"] = n_repeats;
        kw["perturb_features"] = perturb_features;
        kw["perturb_method"] = perturb_method;
        kw["noise_levels"] = noise_levels;
        kw["random_state"] = random_state;
        vcompare::Runs runs = vcompare::run_each(self, "RobustnessTest", kw);
        py::dict values = runs.values;
        // Joined before the chart is built because the axis name below is read from its columns.
        py::object table = vcompare::side_by_side(runs);
        py::list ticks, axes;
        // There is a first entry to take because run_each has already refused an empty list.
        py::object first = py::list(values.attr("values")())[0];
        // The format keeps six significant digits and drops trailing zeros, so a level of
        // 0.30000000000000004 is shown as 0.3.
        for (auto lv : py::reinterpret_borrow<py::dict>(first)) ticks.append(py::str("{:g}").attr("format")(lv.first));
        // Joining under the model names puts those names on column level 0 and moves the tables'
        // own labels to level 1. Columns (A, AUC), (B, AUC) thus give AUC, which also names the
        // axis when metric is None.
        py::object metric_name = py::list(py::reinterpret_borrow<py::object>(table.attr("columns").attr("get_level_values")(1)))[0];
        axes.append(vchart::value_axis(metric_name));
        py::dict chart = vchart::chart(py::str("Robustness Comparison"), ticks, py::str("Noise level"), axes);
        // Going through the dict by name gives models that share a name a single line with the
        // later model's scores, in agreement with the returned value.
        for (auto item : values) {
            py::list ys;
            // Scores are taken in the dict's own order, without checking the level against the
            // tick it will stand on.
            for (auto lv : py::reinterpret_borrow<py::dict>(item.second)) ys.append(vtest::num(lv.second["score"].cast<double>()));
            vchart::add(chart, vchart::series("line", item.first, ys));
        }
        return vtest::result(self, runs.names, inputs, values, table, chart);
    }, R"DOC(Compare the robustness of the models under perturbed inputs.

Every model is run through RobustnessTest with the same arguments (see its documentation): the same
perturbed copies of the split, since the perturbations depend only on ``random_state``.

Parameters
----------
dataset : str, default "test"
threshold : float, default 0.1
metric : str, default None
n_repeats : int, default 10
perturb_features : str, tuple or list, default None
perturb_method : str, default "normal"
noise_levels : float, int, tuple or list, default (0.1, 0.2, 0.3, 0.4, 0.5)
    This default (five levels) applies to the test run directly; the fact sheet's ``compare_robustness``
    passes 0.1 (one level) unless given.
random_state : int, default 0

Returns
-------
ValidationResult
    value: {model name: its RobustnessTest value}; table: the models' tables side by side; one line chart
    of the mean score per noise level, one line per model.)DOC");
    C.finish();
}
