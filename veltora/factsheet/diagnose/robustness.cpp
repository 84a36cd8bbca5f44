// RobustnessTest: the model's score when its inputs are perturbed, at several noise levels, averaged over
// seeded repeats. Numerical features get noise (Gaussian scaled by the feature's spread, or a shift of its
// quantile); categorical features are only resampled from their own values.
#include "../testkit.hpp"

#include <kernels/validation.hpp>

#include <cstring>

namespace py = pybind11;

namespace {

using kit::np;
namespace kn = veltora::kernels;

std::vector<double> noise_levels(py::handle v) {
    std::vector<double> out;
    auto take = [&](py::handle x) {
        if (PyBool_Check(x.ptr()) || !(PyFloat_Check(x.ptr()) || PyLong_Check(x.ptr()) ||
                                       py::isinstance(x, np().attr("number"))))
            throw py::value_error("noise_levels must be a number or a list or tuple of numbers.");
        const double d = py::cast<double>(py::float_(py::reinterpret_borrow<py::object>(x)));
        if (!(d >= 0) || std::isinf(d)) throw py::value_error("Every noise level must be a finite number >= 0.");
        out.push_back(d);
    };
    if (PyList_Check(v.ptr()) || PyTuple_Check(v.ptr())) {
        for (auto x : py::reinterpret_borrow<py::object>(v)) take(x);
    } else {
        take(v);
    }
    if (out.empty()) throw py::value_error("noise_levels is empty: give at least one level.");
    return out;
}

std::vector<std::size_t> feature_positions(py::handle perturb_features, py::list names) {
    std::vector<std::size_t> out;
    if (perturb_features.is_none()) {
        for (std::size_t j = 0; j < py::len(names); ++j) out.push_back(j);
        return out;
    }
    py::list given;
    if (PyUnicode_Check(perturb_features.ptr())) given.append(perturb_features);
    else if (PyList_Check(perturb_features.ptr()) || PyTuple_Check(perturb_features.ptr()))
        given = py::list(py::reinterpret_borrow<py::object>(perturb_features));
    else throw py::value_error("perturb_features must be a feature name, a list or tuple of names, or None.");
    if (py::len(given) == 0) throw py::value_error("perturb_features is empty: name at least one feature, or pass None.");
    for (auto g : given) {
        if (!kit::contains(names, g)) throw py::value_error("Unknown feature " + kit::text(py::repr(g)) + " in perturb_features.");
        out.push_back(names.attr("index")(g).cast<std::size_t>());
    }
    return out;
}

}  // namespace

KIT_MODULE(robustness, m) {
    vtest::import_names(m);
    kit::Class C("RobustnessTest", kit::bases(kit::g("TestBase")), "How a model's score holds up under perturbed inputs.");
    const kit::ClassRef cls = C.ref();
    C.def("__init__", "(self, dataset, model)", [cls](py::handle self, py::handle dataset, py::handle model) {
        kit::super(cls, self).attr("__init__")(dataset, model);
        kit::set_attr(self, "key", py::str("diagnose_robustness"));
    });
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
        const vtest::Task task = vtest::task_of(ds);
        const std::string how = perturb_method.cast<std::string>();
        if (how != "normal" && how != "quantile") throw py::value_error("Unknown perturb_method '" + how + "': use 'normal' or 'quantile'.");
        const long repeats = n_repeats.cast<long>();
        if (repeats < 1) throw py::value_error("n_repeats must be at least 1.");
        const std::vector<double> levels = noise_levels(noise_levels_);
        py::list names = kit::attr(ds, "feature_names"), types = kit::attr(ds, "feature_types");
        const std::vector<std::size_t> cols = feature_positions(perturb_features, names);
        py::object metric = vtest::settle_metric(self, metric_, task);
        vtest::Split s = vtest::read_split(ds, dataset);
        if (task == vtest::Task::Classification) vtest::ensure_binary(model, s.y);
        py::tuple f = kit::g("get_scorer_funcs")(model, metric);
        py::object score_func = f[1], predict_func = f[2];
        const int sign = f[0].cast<int>();
        py::object X0obj;
        try {
            X0obj = np().attr("ascontiguousarray")(s.X, py::arg("dtype") = "float64");
        } catch (py::error_already_set &) {
            throw py::value_error("RobustnessTest perturbs numeric feature matrices; this data set's features are not all numbers.");
        }
        vtest::Doubles X0(X0obj);
        if (X0.ndim() != 2) throw py::value_error("The feature matrix must be two-dimensional.");
        const std::size_t n = static_cast<std::size_t>(X0.shape(0)), p = static_cast<std::size_t>(X0.shape(1));
        // Per perturbed column: its kind and what it needs, computed once per run.
        std::vector<kn::PerturbColumn> spec;
        std::vector<std::vector<double>> sorted(cols.size());
        std::vector<std::vector<double>> positions(cols.size());
        for (std::size_t k = 0; k < cols.size(); ++k) {
            const std::size_t j = cols[k];
            kn::Column c{X0.data() + j, n, p};
            kn::PerturbColumn pc{j, 2, 0.0, nullptr, nullptr};
            if (kit::eq(types[j], kit::g("NUMERICAL"))) {
                if (how == "normal") {
                    pc.kind = 0;
                    pc.scale = np().attr("nanstd")(X0obj[py::make_tuple(py::slice(py::none(), py::none(), py::none()), j)]).cast<double>();
                    if (std::isnan(pc.scale)) pc.scale = 0.0;
                } else {
                    pc.kind = 1;
                    sorted[k] = kn::sorted_finite(c);
                    positions[k].resize(n);
                    kn::midrank_positions(c, sorted[k], positions[k].data());
                    pc.sorted = &sorted[k];
                    pc.q = positions[k].data();
                }
            }
            spec.push_back(pc);
        }
        const double clean = score_func(py::arg("y") = s.y, py::arg("prediction") = predict_func(s.X), py::arg("sample_weight") = s.w).cast<double>();
        vtest::Doubles buffer(std::vector<py::ssize_t>{static_cast<py::ssize_t>(n), static_cast<py::ssize_t>(p)});
        const std::uint64_t seed0 = static_cast<std::uint64_t>(random_state.cast<long long>()) * 0x9E3779B97F4A7C15ULL;
        py::dict value;
        py::list index, means, stds, drops, ticks, bars;
        for (std::size_t li = 0; li < levels.size(); ++li) {
            py::list scores;
            double sum = 0, sum2 = 0;
            for (long r = 0; r < repeats; ++r) {
                double *out = buffer.mutable_data();
                const double *src = X0.data();
                const std::uint64_t seed = seed0 + (static_cast<std::uint64_t>(li) << 32) + static_cast<std::uint64_t>(r);
                {
                    py::gil_scoped_release release;
                    std::memcpy(out, src, n * p * sizeof(double));
                    kn::perturb(out, src, n, p, spec.data(), spec.size(), levels[li], seed);
                }
                const double sc = score_func(py::arg("y") = s.y, py::arg("prediction") = predict_func(buffer),
                                             py::arg("sample_weight") = s.w).cast<double>();
                scores.append(py::float_(sc));
                sum += sc;
                sum2 += sc * sc;
            }
            const double mean = sum / repeats;
            const double sd = repeats > 1 ? std::sqrt(std::max(0.0, (sum2 - sum * sum / repeats) / (repeats - 1))) : 0.0;
            const double drop = sign * (clean - mean) / std::fabs(clean);
            py::dict e;
            e["score"] = py::float_(mean);
            e["scores"] = scores;
            e["std"] = py::float_(sd);
            value[py::float_(levels[li])] = e;
            index.append(py::float_(levels[li]));
            means.append(py::float_(mean));
            stds.append(py::float_(sd));
            drops.append(py::float_(drop));
            ticks.append(py::str("{:g}").attr("format")(levels[li]));
            bars.append(vtest::num(mean));
        }
        py::dict tcols;
        tcols[metric] = means;
        tcols["Std"] = stds;
        tcols["Drop"] = drops;
        py::object table = kit::pd().attr("DataFrame")(tcols, py::arg("index") = kit::pd().attr("Index")(index, py::arg("name") = "Noise level"));
        py::list axes;
        axes.append(vchart::value_axis(metric));
        py::dict chart = vchart::chart(py::str("Robustness"), ticks, py::str("Noise level"), axes);
        py::dict series = vchart::series("bar", vtest::model_name(model), bars);
        vchart::threshold_line(series, clean - sign * threshold.cast<double>() * std::fabs(clean), "Tolerated score");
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
