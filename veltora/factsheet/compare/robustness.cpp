// CompareRobustness: the robustness test of every model of a list, side by side.
#include "../testkit.hpp"

namespace py = pybind11;

KIT_MODULE(robustness, m) {
    vtest::import_names(m);
    m.attr("RobustnessTest") = kit::import_attr("veltora.factsheet.diagnose.robustness", "RobustnessTest");
    kit::Class C("CompareRobustness", kit::bases(kit::g("TestBase")), "Robustness of several models under perturbed inputs.");
    const kit::ClassRef cls = C.ref();
    C.def("__init__", "(self, dataset, model)", [cls](py::handle self, py::handle dataset, py::handle model) {
        kit::super(cls, self).attr("__init__")(dataset, model);
        kit::set_attr(self, "key", py::str("compare_robustness"));
    });
    C.def("run", "(self, dataset: str = 'test', threshold: float = 0.1, metric: str = None, n_repeats: int = 10, "
                 "perturb_features: Union[str, Tuple, List] = None, perturb_method: str = 'normal', "
                 "noise_levels: Union[float, int, Tuple, List] = (0.1, 0.2, 0.3, 0.4, 0.5), random_state: int = 0)",
          [](py::handle self, py::handle dataset, py::handle threshold, py::handle metric, py::handle n_repeats,
             py::handle perturb_features, py::handle perturb_method, py::handle noise_levels, py::handle random_state) {
        py::dict inputs = vtest::inputs({{"dataset", dataset}, {"threshold", threshold}, {"metric", metric},
                                         {"n_repeats", n_repeats}, {"perturb_features", perturb_features},
                                         {"perturb_method", perturb_method}, {"noise_levels", noise_levels},
                                         {"random_state", random_state}});
        py::object ds = kit::attr(self, "dataset");
        py::list models(kit::attr(self, "model"));
        if (py::len(models) == 0) throw py::value_error("CompareRobustness needs a non-empty list of models.");
        vtest::task_of(ds);
        py::dict values, tables;
        py::list model_names;
        for (auto mdl : models) {
            py::object name = vtest::model_name(mdl);
            model_names.append(name);
            py::object res = kit::g("RobustnessTest")(py::arg("dataset") = ds, py::arg("model") = mdl).attr("run")(
                py::arg("dataset") = dataset, py::arg("threshold") = threshold, py::arg("metric") = metric,
                py::arg("n_repeats") = n_repeats, py::arg("perturb_features") = perturb_features,
                py::arg("perturb_method") = perturb_method, py::arg("noise_levels") = noise_levels,
                py::arg("random_state") = random_state);
            values[name] = kit::attr(res, "value");
            tables[name] = kit::attr(res, "table");
        }
        py::object table = kit::pd().attr("concat")(py::list(tables.attr("values")()), py::arg("axis") = 1,
                                                    py::arg("keys") = py::list(tables.attr("keys")()));
        py::list ticks, axes;
        py::object first = py::list(values.attr("values")())[0];
        for (auto lv : py::reinterpret_borrow<py::dict>(first)) ticks.append(py::str("{:g}").attr("format")(lv.first));
        py::object metric_name = py::list(py::reinterpret_borrow<py::object>(table.attr("columns").attr("get_level_values")(1)))[0];
        axes.append(vchart::value_axis(metric_name));
        py::dict chart = vchart::chart(py::str("Robustness Comparison"), ticks, py::str("Noise level"), axes);
        for (auto item : values) {
            py::list ys;
            for (auto lv : py::reinterpret_borrow<py::dict>(item.second)) ys.append(vtest::num(lv.second["score"].cast<double>()));
            vchart::add(chart, vchart::series("line", item.first, ys));
        }
        return vtest::result(self, model_names, inputs, values, table, chart);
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
random_state : int, default 0

Returns
-------
ValidationResult
    value: {model name: its RobustnessTest value}; table: the models' tables side by side; one line chart
    of the mean score per noise level, one line per model.)DOC");
    C.finish();
}
