// The five slice-by-feature compares share one run: bins found once on the residuals of the first model, one
// per-model slicing test per model on those bins ("precompute"), the per-bin scores aligned by "Segment" and
// drawn by the base's chart for the feature's type. What differs between them is one row of `compares()`.
#pragma once

#include "../testkit.hpp"

#include <string>
#include <vector>

namespace cohortcmp {
namespace py = pybind11;
using kit::np;

// How the metric settles: the task's performance default (and a scorer lookup on the first model), the task's
// fairness default, or one of the interval metrics "width" and "coverage" (never None).
enum class Settle { Performance, Fairness, Interval };

// One row of the table that drives define and run. The strings have to agree with each other:
// bins_split, the placeholder in count_key and the names in passed are all looked up among the
// parameters listed in params, and a name that is not there ends the run with a logic_error.
struct Spec {
    const char *module;        // the module's leaf name, also the per-model test's module
    const char *cls;           // the compare class
    const char *test;          // the per-model test class
    const char *params;        // run's parameters after self
    const char *bins_split;    // the parameter naming the split of the reference residuals
    Settle settle;
    const char *score_key;     // the per-bin score: "" for the settled metric (Interval: "Width"/"Coverage")
    const char *count_key;     // the per-bin count; {p} stands for the value of parameter p
    const char *label_suffix;  // chart metric label: the settled metric followed by this
    const char *passed;        // the per-model run's keywords, in call order; "?": left out when None
    bool grouped;              // per-model values {group: records}: a chart per group, tables kept apart
    const char *doc;
};

// Short names that keep the rows of the table below readable.
constexpr Settle P = Settle::Performance, F = Settle::Fairness, I = Settle::Interval;

// The part of the documentation that all five compares share. define puts it in place of the "@"
// in a row's doc and drops the line break that opens this raw string.
const char *const kSlicingDoc = R"DOC(
method : str, default "uniform"
    The binning of a numerical feature: "uniform" (``bins`` equal-width bins), "quantile" (at most ``bins``
    bins at the quantiles), "auto-xgb1" (the split points of ``n_estimators`` XGBoost stumps fitted on the
    residuals, at most ``bins`` pre-bins) or "precompute" (``bins`` a dict of feature name to increasing
    edges, the rightmost included; not used for categorical features, which are sliced by category).
bins : int or dict, default 10
n_estimators : int, default 1000)DOC";

// clang-format off
inline const std::vector<Spec> &compares() {
    // A function-local static is built on the first call and lives until the program ends. The run
    // lambdas keep a reference to their row, so the table must not become a temporary or be
    // rebuilt.
    static const std::vector<Spec> table = {
    {"cohortscore", "CompareCohortscore", "Cohortscore",
     "features: str, dataset: str = 'test', method: str = 'uniform', bins: Union[int, Dict] = 10, metric: str = None, "
     "n_estimators: int = 1000, threshold: Union[float, int] = None",
     "dataset", P, "", "Size", "",
     "features dataset method bins metric threshold", false,
     "Compare low performance regions based on one slicing features.\n\n"
     "Parameters\n----------\nfeatures : str\n    The slicing feature.\ndataset : str, default \"test\"\n"
     "    The split (\"main\", \"train\" or \"test\") of the bins and of every model's scores.\n"
     "metric : str, default None\n    \"MSE\", \"MAE\", \"R2\" for regression and \"AUC\", \"ACC\", \"F1\", \"LogLoss\", "
     "\"Brier\" for\n    classification; None takes MSE for regression and AUC for classification.\n"
     "threshold : float or int, default None\n    The score of weak bins, flagged per model and drawn as a line.\n@\n"
     "Returns\n-------\nValidationResult\n    value: {model name: its Cohortscore records}; table: the models' tables "
     "side by side; one\n    chart of every model's per-bin score.\n"},
    {"cohortgap", "CompareCohortgap", "Cohortgap",
     "features: str, train_dataset: str = 'train', test_dataset: str = 'test', metric: str = None, "
     "method: str = 'uniform', bins: Union[int, Dict] = 10, n_estimators: int = 1000, threshold: Union[float, int] = None",
     "train_dataset", P, "gap", "{train_dataset}-Size", " gap",
     "features train_dataset test_dataset method bins metric threshold", false,
     "Compare overfit regions based on one slicing feature: the gap between training and test performance.\n\n"
     "Parameters\n----------\nfeatures : str\n    The slicing feature.\ntrain_dataset : str, default \"train\"\n"
     "    The training split; the bins are found on the first model's residuals on it.\n"
     "test_dataset : str, default \"test\"\n    The test split.\n"
     "metric : str, default None\n    \"MSE\", \"MAE\", \"R2\" for regression and \"AUC\", \"ACC\", \"F1\", \"LogLoss\", "
     "\"Brier\" for\n    classification; None takes MSE for regression and AUC for classification.\n@\n"
     "threshold : float or int, default None\n    The gap of weak bins, flagged per model and drawn as a line.\n\n"
     "Returns\n-------\nValidationResult\n    value: {model name: its Cohortgap records}; table: the models' tables "
     "side by side; one\n    chart of every model's per-bin gap (larger: more overfit).\n"},
    {"cohortsturdy", "CompareCohortsturdy", "Cohortsturdy",
     "features: str, dataset: str = 'test', method: str = 'uniform', bins: Union[int, Dict] = 10, metric: str = None, "
     "threshold: Union[float, int] = None, n_estimators: int = 1000, n_repeats: int = 10, "
     "perturb_features: Union[str, Tuple, List] = None, perturb_method: str = 'normal', "
     "noise_levels: Union[float, int] = 0.1, random_state: int = 0",
     "dataset", P, "", "Size", "",
     "features dataset perturb_features perturb_method method bins metric noise_levels threshold n_repeats random_state",
     false,
     "Compare low robustness regions based on one slicing feature.\n\n"
     "Parameters\n----------\nfeatures : str\n    The slicing feature.\ndataset : str, default \"test\"\n"
     "    The split (\"main\", \"train\" or \"test\") of the bins and of every model's scores.\n"
     "metric : str, default None\n    \"MSE\", \"MAE\", \"R2\" for regression and \"AUC\", \"ACC\", \"F1\", \"LogLoss\", "
     "\"Brier\" for\n    classification; None takes MSE for regression and AUC for classification.\n"
     "threshold : float or int, default None\n    The score of weak bins, flagged per model and drawn as a line.\n@\n"
     "n_repeats : int, default 10\n    The number of perturbation repetitions.\n"
     "perturb_features : str, tuple or list, default None\n    The features to perturb; None perturbs all.\n"
     "perturb_method : str, default \"normal\"\n    \"normal\" or \"quantile\", the perturbation of numerical features.\n"
     "noise_levels : float or int, default 0.1\n    The perturbation level.\n"
     "random_state : int, default 0\n    The random seed, for reproducibility.\n\n"
     "Returns\n-------\nValidationResult\n    value: {model name: its Cohortsturdy records}; table: the models' tables "
     "side by side; one\n    chart of every model's per-bin score under perturbation.\n"},
    {"cohorttrust", "CompareCohorttrust", "Cohorttrust",
     "features: str, train_dataset: str = 'test', test_dataset: str = 'test', test_size: float = 0.5, "
     "method: str = 'uniform', bins: Union[int, Dict] = 10, n_estimators: int = 1000, threshold: Union[float, int] = None, "
     "metric: str = 'width', alpha: float = 0.1, max_depth: int = 5, precision: int = None, "
     "width_threshold: Union[float, int] = None, random_state: int = 0",
     "train_dataset", I, "", "Size", "",
     "features train_dataset test_dataset method bins threshold metric random_state test_size alpha max_depth precision "
     "width_threshold?",
     false,
     "Compare low reliability regions based on one slicing feature.\n\n"
     "Parameters\n----------\nfeatures : str\n    The slicing feature.\ntrain_dataset : str, default \"test\"\n"
     "    The split of the bins (the first model's residuals) and of the intervals' calibration.\n"
     "test_dataset : str, default \"test\"\n    The split whose intervals are measured.\n"
     "test_size : float, default 0.5\n    The share of the split kept for evaluation when both splits are the same.\n@\n"
     "threshold : float or int, default None\n    The width or coverage of weak bins, flagged per model and drawn as a line.\n"
     "metric : str, default \"width\"\n    \"width\" (the mean interval width per bin) or \"coverage\" (the share of rows "
     "inside\n    their interval).\nalpha : float, default 0.1\n    The intervals' miscoverage level (0.1: 90% intervals).\n"
     "max_depth : int, default 5\n    The depth of the interval model's trees.\n"
     "precision : int, default None\n    The precision of the interval computation.\n"
     "width_threshold : float or int, default None\n    The interval width above which a row counts as unreliable.\n"
     "random_state : int, default 0\n    The random seed, for reproducibility.\n\n"
     "Returns\n-------\nValidationResult\n    value: {model name: its Cohorttrust records}; table: the models' tables "
     "side by side; one\n    chart of every model's per-bin width or coverage.\n"},
    {"cohortequity", "CompareCohortequity", "Cohortequity",
     "group_config, features: str, favorable_label: int = 1, dataset: str = 'test', metric: str = None, "
     "method: str = 'uniform', bins: Union[int, Dict] = 10, n_estimators: int = 1000, threshold: Union[float, int] = None",
     "dataset", F, "", "Size", "",
     "features dataset method bins group_config favorable_label metric threshold", true,
     "Compare low fairness regions based on one slicing feature, for every protected group.\n\n"
     "Parameters\n----------\ngroup_config : dict\n    Group name to group definition (see Cohortequity).\n"
     "features : str\n    The slicing feature.\nfavorable_label : int, default 1\n    The favourable outcome: 1 or 0.\n"
     "dataset : str, default \"test\"\n    The split (\"main\", \"train\" or \"test\") of the bins and of every model's "
     "fairness.\nmetric : str, default None\n    \"AIR\", \"PR\" or \"RR\" for classification and \"SMD\" for regression; "
     "None takes AIR for\n    classification and SMD for regression.\n@\n"
     "threshold : float or int, default None\n    The fairness of weak bins, flagged per model and drawn as a line.\n\n"
     "Returns\n-------\nValidationResult\n    value: {model name: its Cohortequity value}; table: {model name: its table}; "
     "one chart per\n    group.\n"},
    };
    return table;
}
// clang-format on

inline const Spec &spec(const char *module) {
    // The names are compared as std::string because comparing two const char pointers would
    // compare addresses, not text.
    for (const Spec &s : compares())
        if (std::string(s.module) == module) return s;
    // Only a module name without a row gets here. Since define asks for its row first, the error
    // shows up when the module is set up, not when a test is run.
    throw std::logic_error(std::string("no slicing compare ") + module);
}

// The parameter names of a parameter text, in order.
inline std::vector<std::string> param_names(const std::string &params) {
    // Splits at commas outside brackets and keeps what stands before the first ":" or "=" of each
    // piece. From "group_config, features: str, bins: Union[int, Dict] = 10" it returns
    // group_config, features and bins: the comma in Union[int, Dict] is met at depth 1 and does
    // not split. Only square and round brackets protect a comma, so a default text with a comma in
    // it would be cut in two.
    std::vector<std::string> out;
    int depth = 0;
    std::string cur;
    bool in_name = true;
    // Stores the trimmed name and gets ready for the next parameter. A piece of nothing but spaces
    // is dropped, so an empty parameter text gives an empty list.
    auto flush = [&]() {
        const auto a = cur.find_first_not_of(' '), b = cur.find_last_not_of(' ');
        if (a != std::string::npos) out.push_back(cur.substr(a, b - a + 1));
        cur.clear();
        in_name = true;
    };
    for (char ch : params) {
        if (ch == '[' || ch == '(') ++depth;
        if (ch == ']' || ch == ')') --depth;
        if (depth == 0 && ch == ',') {
            flush();
            continue;
        }
        // From here to the next separating comma the characters belong to the type or the default
        // and are skipped.
        if (ch == ':' || ch == '=') in_name = false;
        if (in_name) cur += ch;
    }
    // No comma follows the last parameter, so it has to be stored here.
    flush();
    return out;
}

// The segments of several models merged into one ordered list: each model's order is kept, and a segment
// first seen in a later model goes right after its predecessor in that model.
inline py::list merge_segments(const std::vector<py::list> &ticks) {
    py::list out;
    for (const py::list &t : ticks) {
        // The index in out of the segment handled last. Starting at -1 sends an unseen first
        // segment to the front: merging [B, C] with [A, B] gives [A, B, C].
        long at = -1;
        for (auto seg : t) {
            if (kit::contains(out, seg)) {
                // A known segment moves the insertion point to where it already stands. With [a,
                // b, d] merged first and [a, c, d] second, a sets the index to 0, c goes in at 1
                // and d is found at 3, which gives [a, c, b, d].
                at = out.attr("index")(seg).cast<long>();
            } else {
                out.attr("insert")(at + 1, seg);
                // The index now points at the segment just inserted, so a run of new segments
                // keeps its own order instead of being reversed.
                ++at;
            }
        }
    }
    return out;
}

// One chart of per-model records, aligned by "Segment" (NaN where a model has no such bin).
inline py::object chart(py::handle self, py::dict per_model, py::handle score_key, py::handle count_key, bool categorical,
                        py::handle threshold, py::handle feature, py::handle name, py::handle label) {
    // Takes one segment list per model first, because the length and order of the shared axis must
    // be known before any score can be placed on it.
    std::vector<py::list> ticks;
    for (auto item : per_model) {
        py::list t;
        for (auto r : item.second) t.append(r["Segment"]);
        ticks.push_back(t);
    }
    py::list segments = merge_segments(ticks);
    const std::size_t ns = py::len(segments);
    // Maps a segment to its slot on the shared axis, which requires segments to be hashable.
    // Scores are placed by this slot and not by their position in a model's records, so models
    // with different bins still line up.
    py::dict position;
    for (std::size_t k = 0; k < ns; ++k) position[segments[k]] = py::int_(k);
    py::list counts;
    // Marks the slots whose count is set. The count comes from the first model that has the bin,
    // and later models do not change it. Every merged segment stems from some model's records, so
    // no placeholder 0 is left at the end.
    std::vector<bool> have(ns, false);
    for (std::size_t k = 0; k < ns; ++k) counts.append(py::int_(0));
    py::dict scores, labels;
    for (auto item : per_model) {
        std::vector<double> s(ns, std::nan(""));
        for (auto r : item.second) {
            const std::size_t k = position[r["Segment"]].cast<std::size_t>();
            // The conversion through py::float_ accepts whatever Python's float() does, such as an
            // int or a NumPy scalar, and raises for a None score.
            s[k] = py::cast<double>(py::float_(py::reinterpret_borrow<py::object>(r[score_key])));
            if (!have[k]) {
                counts[k] = r[count_key];
                have[k] = true;
            }
        }
        vtest::Doubles a(static_cast<py::ssize_t>(ns));
        std::copy(s.begin(), s.end(), a.mutable_data());
        scores[item.first] = a;
        // The model's name once per slot, parallel to its scores: with three segments, "m1"
        // becomes ["m1", "m1", "m1"].
        labels[item.first] = np().attr("repeat")(np().attr("array")(py::make_tuple(item.first)), ns);
    }
    // The object type keeps the segments as the Python values they are, where NumPy would
    // otherwise look for one common type. Categories are then turned into text for the axis.
    py::object t = np().attr("array")(segments, py::arg("dtype") = "object");
    if (categorical) t = t.attr("astype")("str");
    // Only the method name depends on the feature's type. Both methods take the same arguments and
    // are looked up on self, so a subclass can replace either.
    const char *how = categorical ? "_visualize_1D_categorical_multi" : "_visualize_1D_numerical_multi";
    return kit::attr(self, how)(py::arg("scores") = scores, py::arg("ticks") = t, py::arg("counts") = np().attr("array")(counts),
                                py::arg("labels") = labels, py::arg("threshold") = threshold, py::arg("feature_name") = feature,
                                py::arg("name") = name, py::arg("metric") = label);
}

// Builds the compare class of one module from its row. The imported names are put on the module
// before the class is made, because its base class and, during a run, the per-model test, the bin
// finder and the scorer lookup are fetched by name through kit::g.
inline void define(py::object &m, const char *module) {
    const Spec &sp = spec(module);
    vtest::import_names(m);
    m.attr("SlicingTestBase") = kit::import_attr("veltora.factsheet.utils.slicing_base", "SlicingTestBase");
    m.attr("get_slicing_bins") = kit::import_attr("veltora.factsheet.utils.slicing_utils", "get_slicing_bins");
    m.attr(sp.test) = kit::import_attr((std::string("veltora.factsheet.diagnose.") + module).c_str(), sp.test);
    kit::Class C(sp.cls, kit::bases(kit::g("SlicingTestBase")));
    // The constructor needs the class itself for its super call, so the lambda keeps this
    // reference to it.
    const kit::ClassRef cls = C.ref();
    const std::string key = std::string("compare_") + module, title = std::string(sp.test) + " Comparison";
    C.def("__init__", "(self, dataset, model)", [cls, key, title](py::handle self, py::handle dataset, py::handle model) {
        // The base constructor runs first so that it cannot overwrite the key and name set after
        // it. For cohortgap these are "compare_cohortgap" and "Cohortgap Comparison", and run uses
        // the name as the chart title.
        kit::super(cls, self).attr("__init__")(dataset, model);
        kit::set_attr(self, "key", py::str(key));
        kit::set_attr(self, "name", py::str(title));
    });
    // Parsed once while the class is defined. run uses these names to find its arguments by
    // position, so their order must stay that of the signature.
    const std::vector<std::string> names = param_names(sp.params);
    std::string doc = sp.doc;
    // Every row's doc needs its "@": without one, find returns npos and replace throws
    // std::out_of_range while the module is being set up.
    doc.replace(doc.find('@'), 1, std::string(kSlicingDoc).substr(1) + "\n");
    // One body serves all five compares. It checks the arguments, settles the metric and the
    // record keys, finds the shared bins, runs the per-model tests and builds the charts and the
    // table, with the cheap checks placed ahead of the work on models.
    C.def("run", ("(self, " + std::string(sp.params) + ")").c_str(), [&sp, names](kit::Args a) -> py::object {
        py::handle self = a[0];
        // Finds an argument by name. Slot 0 of the arguments is self, so the parameter at index i
        // of names is at i + 1.
        auto arg = [&](const std::string &n) -> py::object {
            for (std::size_t i = 0; i < names.size(); ++i)
                if (names[i] == n) return py::reinterpret_borrow<py::object>(a[static_cast<Py_ssize_t>(i) + 1]);
            throw std::logic_error("no parameter " + n);
        };
        std::vector<std::pair<std::string, py::handle>> given;
        for (std::size_t i = 0; i < names.size(); ++i) given.emplace_back(names[i], a[static_cast<Py_ssize_t>(i) + 1]);
        // Recorded before the metric is settled, so a metric left at None is reported as None in
        // the inputs even though the models are run with the default.
        py::dict inputs = vtest::inputs(given);

        py::object metric = arg("metric"), features = arg("features");
        py::object score_key = metric;
        if (sp.settle == Settle::Interval) {
            const std::string m = kit::str_arg(metric, "metric");
            if (m != "width" && m != "coverage") throw py::value_error("Unknown metric '" + m + "': use 'width' or 'coverage'.");
            // The two spellings serve different readers: the per-model test is given the
            // lower-case metric, while its records are read under the capitalised key.
            score_key = py::str(m == "width" ? "Width" : "Coverage");
        }
        if (sp.grouped) {
            vtest::check_group_config(arg("group_config"));
        }
        py::object ds = kit::attr(self, "dataset");
        py::list models(kit::attr(self, "model"));
        // The first model supplies the reference residuals below, so an empty list has to stop
        // here.
        if (py::len(models) == 0) throw py::value_error(std::string(sp.cls) + " requires at least one model");
        const vtest::Task task = vtest::task_for(self, ds);
        // All the models are checked before any is run, so an unsuitable last model does not fail
        // after the others have done their work.
        for (py::handle one : models) vtest::check_model(one, ds, task);
        if (sp.settle == Settle::Performance) {
            // The metric is settled once and handed to each model, which keeps all scores on the
            // same metric.
            metric = vtest::settle_metric(self, metric, task);
            py::tuple f = kit::g("get_scorer_funcs")(models[0], metric);  // an unknown metric stops here
            if (py::len(f) != 3) throw py::value_error("get_scorer_funcs must return (sign, score function, predict function).");
            score_key = metric;
        } else if (sp.settle == Settle::Fairness) {
            // A metric given by the caller is kept, and None becomes SMD for regression and AIR
            // otherwise.
            if (metric.is_none()) metric = py::str(task == vtest::Task::Regression ? "SMD" : "AIR");
            score_key = metric;
        }
        // The label has to be built before the next line can replace score_key. For cohortgap with
        // the metric AUC the label is "AUC gap" and the key becomes "gap"; for cohorttrust with
        // "width" both are "Width".
        py::object label = sp.settle == Settle::Interval ? score_key : metric + py::str(sp.label_suffix);
        if (*sp.score_key) score_key = py::str(sp.score_key);
        std::string ck = sp.count_key;
        // Only a placeholder at the very start is filled in. In "{train_dataset}-Size" the closing
        // brace is at index 14, so the 13 characters before it name the parameter, and with the
        // value "train" the key becomes "train-Size".
        if (ck[0] == '{') {
            const auto close = ck.find('}');
            ck = kit::text(arg(ck.substr(1, close - 1))) + ck.substr(close + 1);
        }
        py::str count_key(ck);

        py::list feature_names = kit::attr(ds, "feature_names"), feature_types = kit::attr(ds, "feature_types");
        // The two lists run in parallel, so the feature's position among the names also gives its
        // type.
        py::object type = feature_types[vtest::position_in(feature_names, features, "features")];
        const bool categorical = kit::eq(type, kit::g("CATEGORICAL"));
        if (!categorical && !kit::eq(type, kit::g("NUMERICAL")))
            throw py::value_error("The feature '" + kit::text(features) + "' has the type " + kit::text(py::repr(type)) +
                                  ": slicing takes numerical or categorical features.");

        // The shared bins: from the first model's residuals on the reference split.
        vtest::Split s = vtest::read_split(ds, arg(sp.bins_split));
        py::object first = models[0];
        py::object target = s.y;
        if (task == vtest::Task::Classification) {
            // Class labels cannot be subtracted from a prediction, so they are replaced by an
            // indicator of the positive class once the task is known to be binary.
            vtest::ensure_binary(first, s.y);
            target = vtest::positive_indicator(first, s.y);
        }
        // Signed residuals, observed minus predicted: a positive row predicted at 0.8 gives 0.2,
        // and a regression target of 5 predicted at 4 gives 1. The conversion to float64 lets
        // integer or boolean targets take part.
        py::object residuals = np().attr("subtract")(np().attr("asarray")(target, py::arg("dtype") = "float64"),
                                                     vtest::predictions(first, s.X, task));
        // Here the caller's own method, bins and n_estimators take effect. Only the first element
        // of the result is used, and it is handed to every model in place of the bins argument.
        py::object bins_dict = kit::g("get_slicing_bins")(
            py::arg("X") = s.X, py::arg("residuals") = residuals, py::arg("sample_weight") = s.w,
            py::arg("feature_names") = feature_names, py::arg("feature_types") = feature_types, py::arg("method") = arg("method"),
            py::arg("bins") = arg("bins"), py::arg("n_estimators") = arg("n_estimators"))[py::int_(0)];

        py::dict values, tables;
        py::list model_names;
        std::vector<std::string> passed;
        // Cuts the keyword list at single spaces. When no space is left, find returns npos, the
        // whole remainder becomes the last name and the loop ends. Two spaces in a row would yield
        // an empty name, on which the p.back() test below is undefined.
        for (std::string p, rest = sp.passed; !rest.empty();) {
            const auto sp_ = rest.find(' ');
            p = rest.substr(0, sp_);
            rest = sp_ == std::string::npos ? "" : rest.substr(sp_ + 1);
            passed.push_back(p);
        }
        for (auto mdl : models) {
            // The name is the key in both values and tables, so models compared together need
            // distinct names.
            py::object name = kit::attr(mdl, "name");
            model_names.append(name);
            py::dict kw;
            for (const std::string &p : passed) {
                // Four keywords do not come straight from the caller: the feature is wrapped in a
                // tuple of one, the method is fixed to "precompute", the bins are the shared ones
                // and the metric is the settled one. If a model found its own bins, its segments
                // need not match those of the others. n_estimators is in no row's list, since the
                // bins are already found.
                if (p == "features") kw["features"] = py::make_tuple(features);
                else if (p == "method") kw["method"] = "precompute";
                else if (p == "bins") kw["bins"] = bins_dict;
                else if (p == "metric") kw["metric"] = metric;
                else if (p.back() == '?') {
                    // The trailing "?" is a mark and not part of the name: "width_threshold?" is
                    // looked up and passed as width_threshold.
                    py::object v = arg(p.substr(0, p.size() - 1));
                    if (!v.is_none()) kw[py::str(p.substr(0, p.size() - 1))] = v;  // None: the test's own default
                } else kw[py::str(p)] = arg(p);
            }
            // Each model gets a new test object, so no run sees the state of another.
            py::object res = kit::g(sp.test)(py::arg("dataset") = ds, py::arg("model") = mdl).attr("run")(**kw);
            values[name] = kit::attr(res, "value");
            tables[name] = kit::attr(res, "table");
        }
        // The same threshold has already gone to the per-model tests through the keyword list, so
        // the line in the chart agrees with their flags.
        py::object threshold = arg("threshold");
        py::object title = kit::attr(self, "name"), options, table;
        if (sp.grouped) {
            py::dict charts;
            for (auto group : py::iter(arg("group_config"))) {
                // Turns {model: {group: records}} into {model: records} for one group, the shape
                // that chart expects.
                py::dict per_model;
                for (auto item : values) per_model[item.first] = item.second[group];
                // format applies to the added suffix alone, so braces in the title would stay as
                // they are. A group named "g1" gives "Cohortequity Comparison (g1)".
                charts[group] = chart(self, per_model, score_key, count_key, categorical, threshold, features,
                                      title + py::str(" ({})").attr("format")(group), label);
            }
            options = charts;
            table = tables;
        } else {
            options = chart(self, values, score_key, count_key, categorical, threshold, features, title, label);
            // Places the tables next to each other with the model names as the top column level.
            // pandas matches the rows by their index, not by "Segment", unlike the chart. Values
            // and keys come from the same dict, so each table stands under its own model.
            table = kit::pd().attr("concat")(py::list(tables.attr("values")()), py::arg("axis") = 1,
                                             py::arg("keys") = py::list(tables.attr("keys")()));
        }
        return vtest::result(self, model_names, inputs, values, table, options);
    }, doc);
    C.finish();
}

}  // namespace cohortcmp
