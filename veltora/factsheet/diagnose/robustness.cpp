// RobustnessTest: the model's score when its inputs are perturbed, at several noise levels, averaged over
// seeded repeats. Numerical features get noise (Gaussian scaled by the feature's spread, or a shift of its
// quantile); categorical features are only resampled from their own values.
#include "../perturbation.hpp"

#include <kernels/spread.hpp>

namespace py = pybind11;

namespace {

using kit::np;
namespace kn = veltora::kernels;

// Reads one number or a list or tuple of numbers into a vector that holds at least one finite
// level of 0 or more. Both forms go through take, so a single number meets the same checks as a
// list element.
std::vector<double> noise_levels(py::handle v) {
    std::vector<double> out;
    auto take = [&](py::handle x) {
        // A Python bool is also an int, so True would pass as level 1 unless it were turned away
        // first. The last test admits numpy scalars that are neither a Python float nor an int.
        if (PyBool_Check(x.ptr()) || !(PyFloat_Check(x.ptr()) || PyLong_Check(x.ptr()) ||
                                       py::isinstance(x, np().attr("number"))))
            throw py::value_error("noise_levels must be a number or a list or tuple of numbers.");
        const double d = py::cast<double>(py::float_(py::reinterpret_borrow<py::object>(x)));
        // Written as a negation so that NaN, for which each comparison is false, is refused
        // together with the negative numbers.
        if (!(d >= 0) || std::isinf(d)) throw py::value_error("Every noise level must be a finite number >= 0.");
        out.push_back(d);
    };
    if (PyList_Check(v.ptr()) || PyTuple_Check(v.ptr())) {
        for (auto x : py::reinterpret_borrow<py::object>(v)) take(x);
    } else {
        take(v);
    }
    // Only an empty list or tuple gets here. Without a level the loop in run would score nothing
    // and return an empty table.
    if (out.empty()) throw py::value_error("noise_levels is empty: give at least one level.");
    return out;
}

}  // namespace

KIT_MODULE(robustness, m) {
    vtest::import_names(m);
    kit::Class C("RobustnessTest", kit::bases(kit::g("TestBase")), "How a model's score holds up under perturbed inputs.");
    vtest::def_init(C, "diagnose_robustness");
    C.def("run", "(self, dataset: str = 'test', threshold: float = 0.1, metric: str = None, n_repeats: int = 10, "
                 "perturb_features: Union[str, Tuple, List] = None, perturb_method: str = 'normal', "
                 "noise_levels: Union[float, int, Tuple, List] = (0.1, 0.2, 0.3, 0.4, 0.5), random_state: int = 0)",
          [](py::handle self, py::handle dataset, py::handle threshold, py::handle metric_, py::handle n_repeats,
             py::handle perturb_features, py::handle perturb_method, py::handle noise_levels_, py::handle random_state) {
        py::dict inputs = vtest::inputs({{"dataset", dataset}, {"threshold", threshold}, {"metric", metric_},
                                         {"n_repeats", n_repeats}, {"perturb_features", perturb_features},
                                         {"perturb_method", perturb_method}, {"noise_levels", noise_levels_},
                                         {"random_state", random_state}});
        py::object ds = kit::attr(self, "dataset"), model = kit::attr(self, "model");
        const vtest::Task task = vtest::task_for(self, ds);
        // The method, the repeats, the levels and the feature names are settled before the split
        // is read, so a wrong argument costs no model call.
        vperturb::check_method(perturb_method);
        const std::string how = kit::str_arg(perturb_method, "perturb_method");
        const long repeats = kit::int_arg(n_repeats, "n_repeats");
        if (repeats < 1) throw py::value_error("n_repeats must be at least 1.");
        const std::vector<double> levels = noise_levels(noise_levels_);
        py::list names = kit::attr(ds, "feature_names"), types = kit::attr(ds, "feature_types");
        const std::vector<std::size_t> cols = vperturb::feature_positions(perturb_features, names);
        py::object metric = vtest::settle_metric(self, metric_, task);
        vtest::Split s = vtest::read_split(ds, dataset);
        if (task == vtest::Task::Classification) vtest::ensure_binary(model, s.y);
        py::tuple f = kit::g("get_scorer_funcs")(model, metric);
        // The scorer comes as three parts: the direction of the metric, the score function and the
        // function that makes the predictions it takes. Clean and perturbed data go through the
        // same pair.
        py::object score_func = f[1], predict_func = f[2];
        const int sign = f[0].cast<int>();
        // Built once from the clean split and const from then on, so each copy starts from the
        // clean values and noise does not pile up from one repeat to the next.
        const vperturb::Perturber perturber(s.X, names, types, cols, how, "RobustnessTest");
        // The baseline uses the same y, weights and functions as the repeats, so a difference in
        // score comes from the perturbed inputs alone.
        const double clean = score_func(py::arg("y") = s.y, py::arg("prediction") = predict_func(s.X), py::arg("sample_weight") = s.w).cast<double>();
        // One buffer serves all levels and repeats. apply writes the perturbed copy into it and
        // the model reads it before the next apply, so nothing may hold on to its contents beyond
        // an iteration.
        vtest::Doubles buffer = perturber.buffer();
        py::dict value;
        py::list index, means, stds, drops, ticks, bars;
        for (std::size_t li = 0; li < levels.size(); ++li) {
            py::list scores;
            std::vector<double> kept;
            for (long r = 0; r < repeats; ++r) {
                // The seed depends on random_state, the position of the level and the repeat, not
                // on the value of the level. Appending a level leaves the arguments for the
                // earlier ones as they were, while inserting one in front changes them.
                perturber.apply(buffer, levels[li], vperturb::seed_of(kit::int_arg(random_state, "random_state"), li, r));
                const double sc = score_func(py::arg("y") = s.y, py::arg("prediction") = predict_func(buffer),
                                             py::arg("sample_weight") = s.w).cast<double>();
                scores.append(py::float_(sc));
                // The scores are kept twice: as Python floats for the result and as doubles for
                // the kernel that computes mean and deviation.
                kept.push_back(sc);
            }
            const kn::Spread spread = kn::spread(kept.data(), kept.size());
            const double mean = spread.mean;
            // One repeat gives no deviation to estimate, so 0 is reported instead of asking the
            // kernel for it.
            const double sd = repeats > 1 ? spread.sd(1) : 0.0;
            // The sign makes a loss positive for either kind of metric. An AUC of 0.8 falling to
            // 0.72 with sign 1 gives 0.08 / 0.8 = 0.1; an MSE of 2 rising to 2.5 with sign -1
            // gives 0.5 / 2 = 0.25. The absolute value matters for a negative clean score: R2
            // going from -0.5 to -0.6 is a drop of 0.2, not -0.2.
            const double drop = sign * (clean - mean) / std::fabs(clean);
            py::dict e;
            e["score"] = py::float_(mean);
            e["scores"] = scores;
            e["std"] = py::float_(sd);
            // Keyed by the level, so a level given twice keeps only its later entry here, while
            // the table and the chart get one row and one bar for each.
            value[py::float_(levels[li])] = e;
            index.append(py::float_(levels[li]));
            means.append(py::float_(mean));
            stds.append(py::float_(sd));
            drops.append(py::float_(drop));
            ticks.append(py::str("{:g}").attr("format")(levels[li]));
            bars.append(vtest::num(mean));
        }
        py::dict tcols;
        // The column of means bears the name of the metric in use, so its heading changes with the
        // metric, unlike the two next to it.
        tcols[metric] = means;
        tcols["Std"] = stds;
        tcols["Drop"] = drops;
        py::object table = kit::pd().attr("DataFrame")(tcols, py::arg("index") = kit::pd().attr("Index")(index, py::arg("name") = "Noise level"));
        py::list axes;
        axes.append(vchart::value_axis(metric));
        py::dict chart = vchart::chart(py::str("Robustness"), ticks, py::str("Noise level"), axes);
        py::dict series = vchart::series("bar", vtest::model_name(model), bars);
        // The drop formula solved for the score: a level whose drop equals the threshold ends
        // exactly on the line. With threshold 0.1, an AUC of 0.8 gives 0.8 - 0.08 = 0.72 and an
        // MSE of 2 gives 2 + 0.2 = 2.2. The line is set on the series before the series joins the
        // chart, and it only marks the score: no level is failed or left out because of it.
        vchart::threshold_line(series, clean - sign * kit::float_arg(threshold, "threshold") * std::fabs(clean), "Tolerated score");
        vchart::add(chart, series);
        return vtest::result(self, vtest::model_name(model), inputs, value, table, chart);
    }, R"DOC(Score the model on perturbed copies of a split.

Parameters
----------
dataset : str, default "test"
    The data split: "main", "train" or "test".
threshold : float, default 0.1
    The tolerated relative loss of performance: the chart marks the score that is worse than the clean
    score by this share of it.
metric : str, default None
    "MSE", "MAE", "R2" for regression and "AUC", "ACC", "F1", "LogLoss", "Brier" for classification;
    None takes MSE for regression and AUC for classification.
n_repeats : int, default 10
    The number of perturbed copies per noise level.
perturb_features : str, tuple or list, default None
    The features to perturb; None perturbs all.
perturb_method : str, default "normal"
    The perturbation of numerical features: "normal" adds Gaussian noise of standard deviation level x the
    feature's standard deviation; "quantile" moves each value's quantile within the feature by a uniform
    draw from [-level, level] (clipped to [0, 1]) and maps it back through the feature's values.
    Categorical features are never given noise: each value is replaced, with probability level, by the value
    of a row drawn at random.
noise_levels : float, int, tuple or list, default (0.1, 0.2, 0.3, 0.4, 0.5)
    The perturbation level or levels.
    This default (five levels) applies to the test run directly; the fact sheet's ``diagnose_robustness``
    passes 0.1 (one level) unless given.
random_state : int, default 0
    The seed of the perturbations: a run is reproducible.

Returns
-------
ValidationResult
    value: {noise level: {"score": mean score over the repeats, "scores": the repeats' scores, "std": their
    standard deviation}}; table: mean, standard deviation and relative drop from the clean score per
    level; one bar chart with the tolerated score as a dashed line.)DOC");
    C.finish();
}
