// Evencutoff: a binary classifier's fairness per protected group and its performance over a sweep of
// probability cut-offs, so that a validator can pick a fairer cut-off.
#include "../testkit.hpp"

#include <kernels/labelling.hpp>
#include <kit/counts.hpp>

#include <algorithm>
#include <climits>

namespace py = pybind11;

namespace {

struct Sweep {
    py::object x;            // what the charts take as x: the array built from an int or a tuple, else the object
    py::list keys;           // the cut-offs as the sweep yields them (the value's keys and the table's rows)
    std::vector<double> at;  // the same as doubles
    long long even = 0;      // for a number of cut-offs: that number, the sweep made by `limit_sweep`
};

// The cut-offs asked for, checked before any data is read: None is the default 20; an int n (a bool counts)
// stands for n cut-offs evenly spaced strictly between 0 and 1, made by `limit_sweep` once their number is
// checked against the rows; a tuple, a list or a 1-D array gives them.
Sweep sweep_of(py::handle proba_cutoff) {
    py::object np = kit::np();
    Sweep s;
    if (proba_cutoff.is_none() || PyLong_Check(proba_cutoff.ptr())) {
        s.even = 20;
        if (!proba_cutoff.is_none()) {
            int overflow = 0;
            s.even = PyLong_AsLongLongAndOverflow(proba_cutoff.ptr(), &overflow);
            if (overflow > 0 || s.even > INT_MAX) throw py::value_error("proba_cutoff asks for too many cut-offs.");
            if (overflow < 0 || s.even < 1)
                throw py::value_error("proba_cutoff asks for no cut-off: give a number of cut-offs of at least 1, or "
                                      "the cut-offs themselves.");
        }
        return s;
    } else if (PyTuple_Check(proba_cutoff.ptr())) {
        s.x = np.attr("array")(proba_cutoff);
    } else if (PyList_Check(proba_cutoff.ptr()) || py::isinstance(proba_cutoff, np.attr("ndarray"))) {
        s.x = py::reinterpret_borrow<py::object>(proba_cutoff);
    } else {
        kit::raise_arg_type("proba_cutoff", "int, tuple, list or 1-D array", proba_cutoff);
    }
    py::object a = np.attr("asarray")(s.x);
    if (a.attr("ndim").cast<int>() != 1)
        throw py::value_error("proba_cutoff must be a flat sequence of cut-offs, not an array of shape " +
                              kit::text(a.attr("shape")) + ".");
    const std::string kind = a.attr("dtype").attr("kind").cast<std::string>();
    if (kind != "b" && kind != "i" && kind != "u" && kind != "f")
        throw py::type_error("proba_cutoff must hold numbers (the cut-offs), not " + kit::text(a.attr("dtype")) + " values.");
    if (py::len(a) == 0)
        throw py::value_error("proba_cutoff holds no cut-off: give at least one.");
    for (auto c : py::iter(s.x)) s.keys.append(c);
    vtest::Doubles d(np.attr("asarray")(a, py::arg("dtype") = "float64"));
    s.at.assign(d.data(), d.data() + d.size());
    if (std::any_of(s.at.begin(), s.at.end(), [](double c) { return std::isnan(c); }))
        throw py::value_error("proba_cutoff holds NaN, which is no cut-off.");
    // A probability is compared with the cut-off: one outside [0, 1] labels every row alike.
    const auto out = std::find_if(s.at.begin(), s.at.end(), [](double c) { return c < 0 || c > 1; });
    if (out != s.at.end())
        throw py::value_error("proba_cutoff holds the cut-off " + kit::text(py::repr(py::float_(*out))) +
                              ", outside [0, 1]: cut-offs are probabilities.");
    std::vector<double> sorted = s.at;
    std::sort(sorted.begin(), sorted.end());
    const auto dup = std::adjacent_find(sorted.begin(), sorted.end());
    if (dup != sorted.end())
        throw py::value_error("proba_cutoff repeats the cut-off " + kit::text(py::repr(py::float_(*dup))) +
                              ": give each cut-off once.");
    return s;
}

// The number of cut-offs against the `rows` they label: past the larger of `rows` and the kit's floor for counts,
// the cut-offs only repeat labellings, so more are refused before any is made or scored (10**7 cut-offs took
// minutes and gigabytes). A number of cut-offs is then made: the inner points of numpy's linspace(0, 1, n + 2),
// k * h with h = 1 / (n + 1).
void limit_sweep(Sweep &s, std::size_t rows) {
    if (!s.even) {
        const std::size_t limit = std::max(rows, static_cast<std::size_t>(kit::kCountFloor));
        if (s.at.size() > limit)
            throw py::value_error("Argument 'proba_cutoff' has more than " + std::to_string(limit) + " items");
        return;
    }
    const long long n = kit::count_arg(py::int_(s.even), "proba_cutoff", 1, static_cast<int64_t>(rows));  // True is 1
    const double h = 1.0 / static_cast<double>(n + 1);
    py::array_t<double> grid(static_cast<py::ssize_t>(n));
    double *g = grid.mutable_data();
    for (long long k = 1; k <= n; ++k) g[k - 1] = static_cast<double>(k) * h;
    s.x = grid;
    for (auto c : grid) s.keys.append(c);
    s.at.assign(g, g + n);
}

// The positive-class scores (column 1 of predict_proba) as one contiguous column, float32 scores kept as they
// are: they convert exactly when compared with a cut-off.
py::array positive_column(py::handle model, py::handle X) {
    py::object np = kit::np();
    py::object p = np.attr("asarray")(kit::attr(model, "predict_proba")(X));
    if (p.attr("ndim").cast<int>() != 2 || p.attr("shape")[py::int_(1)].cast<long>() != 2)
        throw py::value_error("This test needs a binary classifier: predict_proba returned " + kit::text(p.attr("shape")) +
                              " instead of two columns.");
    py::object col = p[py::make_tuple(py::slice(py::none(), py::none(), py::none()), 1)];
    const bool single = kit::eq(p.attr("dtype"), np.attr("dtype")("float32"));
    return np.attr("ascontiguousarray")(col, py::arg("dtype") = single ? "float32" : "float64");
}

py::object scored(py::handle f, py::handle metric, py::handle y, py::handle labels, py::handle protected_,
                  py::handle reference, py::handle favorable_label) {
    return f(py::arg("metric") = metric, py::arg("y") = y, py::arg("prediction") = labels,
             py::arg("protected") = protected_, py::arg("reference") = reference,
             py::arg("favorable_label") = favorable_label);
}

}  // namespace

KIT_MODULE(evencutoff, m) {
    vtest::import_names(m);
    m.attr("calculate_metric") = kit::import_attr("veltora.factsheet.utils.fairness_utils", "calculate_metric");
    m.attr("parse_group_config") = kit::import_attr("veltora.factsheet.utils.fairness_utils", "parse_group_config");
    for (const char *n : {"Union", "Tuple", "List"}) m.attr(n) = kit::import_attr("typing", n);
    m.attr("plotvane") = kit::import("veltora.plotvane");

    kit::Class C("Evencutoff", kit::bases(kit::g("TestBase")),
                 "Fairness and performance of a binary classifier over a sweep of probability cut-offs.");
    vtest::def_init(C, "diagnose_evencutoff");
    C.def("run",
          "(self, group_config, favorable_label: int = 1, dataset: str = 'test', metric: str = None, "
          "performance_metric: str = None, proba_cutoff: Union[int, Tuple, List] = 20)",
          [](py::handle self, py::handle group_config, py::handle favorable_label, py::handle dataset,
             py::handle metric_, py::handle performance_metric_, py::handle proba_cutoff) {
        Sweep sweep = sweep_of(proba_cutoff);
        py::dict inputs = vtest::inputs({{"group_config", group_config}, {"favorable_label", favorable_label},
                                         {"dataset", dataset}, {"metric", metric_},
                                         {"performance_metric", performance_metric_}, {"proba_cutoff", proba_cutoff}});
        py::object metric = metric_.is_none() ? py::str("AIR") : py::reinterpret_borrow<py::object>(metric_);
        py::object perf_name = performance_metric_.is_none() ? py::str("ACC")
                                                             : py::reinterpret_borrow<py::object>(performance_metric_);
        vtest::check_group_config(group_config);

        py::object ds = kit::attr(self, "dataset"), model = kit::attr(self, "model");
        vtest::task_for(self, ds);
        vtest::Split s = vtest::read_split(ds, dataset);
        limit_sweep(sweep, static_cast<std::size_t>(py::len(s.y)));
        py::object protected_data = kit::attr(ds, "get_protected_data")(py::arg("dataset") = dataset);
        py::tuple scorers = kit::g("get_scorer_funcs")(model, perf_name);
        if (py::len(scorers) != 3) throw py::value_error("get_scorer_funcs must return (score_sign, score_func, predict_func)");
        py::object score_func = scorers[1];
        if (kit::eq(kit::attr(ds, "task_type"), kit::g("REGRESSION")))
            throw py::value_error("This test is only used for binary classification tasks.");

        py::object parsed = kit::g("parse_group_config")(py::arg("data") = protected_data,
                                                         py::arg("feature_names") = kit::attr(ds, "protected_feature_names"),
                                                         py::arg("group_config") = group_config);
        py::list names, entries;
        for (auto item : parsed.attr("items")()) {
            py::tuple kv = py::reinterpret_borrow<py::tuple>(item);
            names.append(kv[0]);
            entries.append(kv[1]);
        }
        if (names.empty()) throw py::value_error("group_config gives no group: the test needs at least one.");
        std::vector<py::object> prot, ref;
        for (auto e : entries) {
            prot.push_back(e["protected"]);
            ref.push_back(e["reference"]);
        }

        const py::array proba = positive_column(model, s.X);
        // A cut-off's label 1 stands for the model's classes_[1]. With text labels the fairness metrics, which
        // read 0/1, get the target as 1 for that class and 0 otherwise; the performance metric, whose positive
        // label is classes_[1], gets the cut-off's labels as the model's classes.
        const bool text = vtest::text_labels(s.y);
        py::object fair_y = text ? vtest::numeric_labels(model, s.y) : s.y;
        py::object classes = text ? vtest::model_classes(model, s.y) : py::object();
        const bool single = proba.itemsize() == 4;
        const std::size_t n = static_cast<std::size_t>(proba.size());
        // One label buffer serves every cut-off: the helpers see the labels of the cut-off being scored.
        py::array_t<std::int8_t> labels(static_cast<py::ssize_t>(n));
        py::object calc = kit::g("calculate_metric");
        py::dict value;
        py::list perf_scores;
        std::vector<py::list> fair_cols(names.size());
        for (std::size_t k = 0; k < sweep.at.size(); ++k) {
            kit::check_signals();  // a cut-off is scored by several library calls: Ctrl-C waits for one at most
            {
                const void *src = proba.data();
                std::int8_t *dst = labels.mutable_data();
                const double cut = sweep.at[k];
                py::gil_scoped_release release;
                if (single) veltora::kernels::threshold_labels(static_cast<const float *>(src), n, cut, dst);
                else veltora::kernels::threshold_labels(static_cast<const double *>(src), n, cut, dst);
            }
            py::dict fairness;
            for (std::size_t g = 0; g < names.size(); ++g) {
                py::object score = scored(calc, metric, fair_y, labels, prot[g], ref[g], favorable_label);
                fairness[names[g]] = score;
                fair_cols[g].append(score);
            }
            py::object perf = score_func(py::arg("y") = s.y, py::arg("prediction") = text ? classes.attr("take")(labels) : py::object(labels),
                                         py::arg("sample_weight") = s.w);
            py::dict perf_entry;
            perf_entry[perf_name] = perf;
            py::dict record;
            record["Performance_metrics"] = perf_entry;
            record["Fairness_metrics"] = fairness;
            value[sweep.keys[k]] = record;
            perf_scores.append(perf);
        }

        py::object pd = kit::pd(), np = kit::np();
        py::list rows;
        for (std::size_t k = 0; k < sweep.at.size(); ++k) {
            py::list row;
            for (std::size_t g = 0; g < names.size(); ++g) row.append(fair_cols[g][k]);
            rows.append(row);
        }
        py::object table = pd.attr("DataFrame")(rows, py::arg("index") = pd.attr("Index")(sweep.keys, py::arg("name") = "Cutoffs"),
                                                py::arg("columns") = names);

        py::object traceview = kit::attr(kit::g("plotvane"), "traceview");
        py::dict options;
        for (std::size_t g = 0; g < names.size(); ++g) {
            py::object fig = traceview(py::arg("x") = sweep.x, py::arg("y") = np.attr("asarray")(fair_cols[g], py::arg("dtype") = "float64"),
                                       py::arg("label") = metric, py::arg("symbol") = "circle");
            fig.attr("set_yaxis")(py::arg("axis_name") = metric, py::arg("axis_type") = "value");
            py::object perf_fig = traceview(py::arg("x") = sweep.x, py::arg("y") = perf_scores, py::arg("label") = perf_name,
                                            py::arg("symbol") = "circle");
            perf_fig.attr("set_yaxis")(py::arg("axis_name") = perf_name, py::arg("axis_type") = "value");
            fig.attr("add")(perf_fig, py::arg("yaxis_idx") = 1);
            fig.attr("set_legend")();
            fig.attr("set_xaxis")(py::arg("axis_name") = "Cut-off Value");
            fig.attr("set_title")(names[g]);
            fig.attr("set_tooltip")(py::arg("precision") = 4);
            options[names[g]] = fig.attr("render")();
        }
        return vtest::result(self, vtest::model_name(model), inputs, value, table, options);
    }, R"DOC(Mitigate a model's unfairness by changing cutoff points for binary classification tasks.

For every cut-off of the sweep, each row whose positive-class probability is strictly greater than the
cut-off is labelled 1, every other row 0; the labels are scored for fairness in each group and for
performance. With text labels, 1 and 0 stand for the model's ``classes_[1]`` and ``classes_[0]``.

Parameters
----------
group_config : dict
    The protected and reference groups, one entry per group name, each one of:
    - {"feature": name, "protected": category, "reference": category} for a categorical protected feature;
    - {"feature": name, "protected": interval, "reference": interval} for a numerical one, each interval a
      dict with the optional "lower", "lower_inclusive", "upper" and "upper_inclusive";
    - {"by_weights": True, "protected": column, "reference": column}, the columns holding each row's
      probability of belonging to the protected and to the reference group.
favorable_label : int, default 1
    The preferred class label.
dataset : str, default "test"
    The data set to be used: "main", "train" or "test".
metric : str, default None
    The fairness metric: "AIR" (adverse impact ratio, the default), "PR" (precision ratio) or "RR" (recall
    ratio). The larger the metric, the less unfair the model.
performance_metric : str, default None
    The performance metric: "ACC" (the default) or "F1".
proba_cutoff : int, tuple or list, default 20
    The cut-offs: an int n asks for n cut-offs evenly spaced strictly between 0 and 1 (1/(n+1), ...,
    n/(n+1)); a tuple, a list or a 1-D array gives the cut-offs themselves, in their order. None means 20.
    Each cut-off must appear once.

Returns
-------
ValidationResult
    value: {cut-off: {"Performance_metrics": {performance metric: score}, "Fairness_metrics": {group: score}}};
    table: the fairness scores, one row per cut-off (index "Cutoffs") and one column per group; one chart per
    group with its fairness line and the performance line (second y axis) against the cut-off.)DOC");
    C.finish();
}
