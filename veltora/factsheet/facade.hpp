// The fact sheet's forty-eight test methods, as one table shared by the fact sheet (which builds each method
// from its row) and the four dispatchers (which run the test the row names).
//
// A row reads: the method name; its family (which dispatcher serves it, and which check runs first); the
// parameters after `self`, as Python text with the declared types and defaults; the parameters passed through
// hash_list_dict, in call order; the test (module, class); the method whose documentation the fact-sheet method
// carries; and the method the dispatcher runs on the test (for interpret methods, on what model.interpret
// returns). `drop_none` names a parameter that the dispatcher leaves out when it is None, so the test's own
// default applies.
#pragma once

#include <kit/kit.hpp>

#include <cstring>
#include <string>
#include <vector>

namespace facade {
namespace py = pybind11;

// The family decides two things in define_dispatcher: which dispatcher class gets the row's
// method, and how that method finds what to run. Diagnose, Compare and Explain rows import a test
// class and build it with the dataset and the model or models. Interpret rows ask the model
// itself, through model.interpret(dataset), and run a method of what comes back.
enum class Family { Diagnose, Compare, Explain, Interpret };

// An aggregate filled by position, so a row's values must follow the order of these fields;
// reordering two of the text fields would still compile and silently swap their meaning. The
// pointers are not owned: they point at string literals, which live as long as the program.
struct Method {
    // Also the key under which the row's defaults are kept in _FACADE_DEFAULTS, so it must be
    // unique within a family.
    const char *name;
    Family family;
    // Pasted into a Python signature by signature_of, so it must be valid parameter text without
    // `self` or a leading comma. Its defaults also decide which keywords `accepted` may leave out.
    const char *params;
    // Each name here should also appear in `params`; the dispatcher skips a name that the call did
    // not pass.
    const char *hashed;  // space-separated, in call order
    // The dispatcher imports this for the diagnose, compare and explain families. For interpret
    // rows it does not read it, because there the object comes from the model.
    const char *module;
    // Instantiated for the families that import a module. For interpret rows the dispatcher uses
    // it only in error text and to choose the wording of offered_by.
    const char *cls;
    // Kept apart from `call` because the two can differ: interpret_coef carries the documentation
    // of run_ei but runs run_coef. The dispatcher does not read this field.
    const char *doc;   // the documented method of `cls`
    const char *call;  // the method the dispatcher runs
    // Last and defaulted to null, so that rows without such a parameter can simply end after
    // `call`.
    const char *drop_none = nullptr;
};

// Being constexpr at namespace scope, these have internal linkage, so several sources can include
// the header without clashing definitions.
constexpr Family D = Family::Diagnose, C = Family::Compare, E = Family::Explain, I = Family::Interpret;

// clang-format off
inline const std::vector<Method> &methods() {
    // Built once, on the first call, and never changed afterwards. The dispatcher methods rely on
    // this: each keeps only its row's index and looks the row up again when called. The order of
    // the rows is also the order in which a dispatcher defines its methods.
    static const std::vector<Method> table = {
    // ---- diagnose: whole data ------------------------------------------------------------------------------
    {"diagnose_accuracy_table", D,
     "train_dataset: str = 'train', test_dataset: str = 'test', metric: Union[str, List, Tuple] = None",
     "", "veltora.factsheet.diagnose.accuracy", "AccuracyTable", "run", "run"},
    {"diagnose_residual_analysis", D,
     "features: str, dataset: str = 'train', sample_size: int = 2000, random_state: int = 0",
     "", "veltora.factsheet.diagnose.residual", "ResidualAnalysis", "run", "run"},
    {"diagnose_residual_fi", D,
     "dataset: str = 'test', method: str = 'uniform', bins: Union[int, Dict] = 10, n_estimators: int = 1000",
     "bins", "veltora.factsheet.diagnose.residual_fi", "ResidualFeatureImportance", "run", "run"},
    {"diagnose_robustness", D,
     "dataset: str = 'test', threshold: float = 0.1, metric: str = None, n_repeats: int = 10, "
     "perturb_features: Union[str, Tuple, List] = None, perturb_method: str = 'normal', "
     "noise_levels: Union[float, int, Tuple, List] = 0.1, random_state: int = 0",
     "perturb_features noise_levels", "veltora.factsheet.diagnose.robustness", "RobustnessTest", "run", "run"},
    {"diagnose_reliability", D,
     "train_dataset: str = 'test', test_dataset: str = 'test', test_size: float = 0.5, alpha: float = 0.1, "
     "max_depth: int = 5, precision: int = None, width_threshold: float = 0.1, random_state: int = 0",
     "", "veltora.factsheet.diagnose.reliability", "ReliabilityTest", "run", "run"},
    {"diagnose_resilience", D,
     "dataset: str = 'test', method: str = 'worst-sample', metric: str = None, n_clusters: int = 10",
     "metric", "veltora.factsheet.diagnose.resilience", "ResilienceTest", "run", "run"},
    {"diagnose_fairness", D,
     "group_config, favorable_label: int = 1, dataset: str = 'test', metric: str = None, "
     "threshold: Union[float, int] = None",
     "group_config", "veltora.factsheet.diagnose.fairness", "FairnessTest", "run", "run"},
    // ---- diagnose: slicing and mitigation ------------------------------------------------------------------
    {"diagnose_cohortscore", D,
     "features: Union[str, Tuple, List], dataset: str = 'test', metric: str = None, method: str = 'uniform', "
     "bins: Union[int, Dict] = 10, n_estimators: int = 1000, threshold: Union[float, int] = None",
     "features bins", "veltora.factsheet.diagnose.cohortscore", "Cohortscore", "run", "run"},
    {"diagnose_cohortgap", D,
     "features: Union[str, Tuple, List], train_dataset: str = 'train', test_dataset: str = 'test', "
     "metric: str = None, method: str = 'uniform', bins: Union[int, Dict] = 10, n_estimators: int = 1000, "
     "threshold: Union[float, int] = None",
     "features bins", "veltora.factsheet.diagnose.cohortgap", "Cohortgap", "run", "run"},
    {"diagnose_cohorttrust", D,
     "features: Union[str, Tuple, List], train_dataset: str = 'test', test_dataset: str = 'test', "
     "test_size: float = 0.5, method: str = 'uniform', bins: Union[int, Dict] = 10, n_estimators: int = 1000, "
     "threshold: Union[float, int] = None, metric: str = 'width', alpha: float = 0.1, max_depth: int = 5, "
     "precision: int = None, width_threshold: float = 0.1, random_state: int = 0",
     "features bins", "veltora.factsheet.diagnose.cohorttrust", "Cohorttrust", "run", "run"},
    {"diagnose_cohortsturdy", D,
     "features: Union[str, Tuple, List], dataset: str = 'test', method: str = 'uniform', "
     "bins: Union[int, Dict] = 10, metric: str = None, n_estimators: int = 1000, "
     "threshold: Union[float, int] = None, n_repeats: int = 10, perturb_features: Union[str, Tuple, List] = None, "
     "perturb_method: str = 'normal', noise_levels: Union[float, int] = 0.1, random_state: int = 0",
     "features bins perturb_features noise_levels", "veltora.factsheet.diagnose.cohortsturdy", "Cohortsturdy",
     "run", "run"},
    {"diagnose_cohortequity", D,
     "group_config, features: Union[str, Tuple, List], favorable_label: int = 1, dataset: str = 'test', "
     "metric: str = None, method: str = 'uniform', bins: Union[int, Dict] = 10, n_estimators: int = 1000, "
     "threshold: Union[float, int] = None",
     "features group_config", "veltora.factsheet.diagnose.cohortequity", "Cohortequity", "run", "run"},
    {"diagnose_evencutoff", D,
     "group_config, favorable_label: int = 1, dataset: str = 'test', metric: str = None, "
     "performance_metric: str = None, proba_cutoff: Union[int, Tuple, List] = None",
     "group_config proba_cutoff", "veltora.factsheet.diagnose.evencutoff", "Evencutoff", "run", "run",
     "proba_cutoff"},
    {"diagnose_evenbucket", D,
     "group_config, favorable_label: int = 1, dataset: str = 'test', metric: str = None, "
     "performance_metric: str = None, binning_features: Union[str, Tuple, List] = None, "
     "binning_method: str = 'uniform', bins: Union[int, Dict] = 10",
     "group_config bins", "veltora.factsheet.diagnose.evenbucket", "Evenbucket", "run", "run"},
    // ---- compare -------------------------------------------------------------------------------------------
    {"compare_accuracy_table", C,
     "train_dataset: str = 'train', test_dataset: str = 'test', metric: Union[str, List, Tuple] = None",
     "metric", "veltora.factsheet.compare.accuracy", "CompareAccuracyTable", "run", "run"},
    {"compare_cohortscore", C,
     "features: str, dataset: str = 'test', metric: str = None, method: str = 'uniform', "
     "bins: Union[int, Dict] = 10, n_estimators: int = 1000, threshold: Union[float, int] = None",
     "bins", "veltora.factsheet.compare.cohortscore", "CompareCohortscore", "run", "run"},
    {"compare_cohortgap", C,
     "features: str, train_dataset: str = 'train', test_dataset: str = 'test', metric: str = None, "
     "method: str = 'uniform', bins: Union[int, Dict] = 10, n_estimators: int = 1000, "
     "threshold: Union[float, int] = None",
     "bins", "veltora.factsheet.compare.cohortgap", "CompareCohortgap", "run", "run"},
    {"compare_cohorttrust", C,
     "features: str, train_dataset: str = 'test', test_dataset: str = 'test', test_size: float = 0.5, "
     "method: str = 'uniform', bins: Union[int, Dict] = 10, n_estimators: int = 1000, "
     "threshold: Union[float, int] = None, metric: str = 'width', alpha: float = 0.1, max_depth: int = 5, "
     "precision: int = None, width_threshold: Union[float, int] = None, random_state: int = 0",
     "bins", "veltora.factsheet.compare.cohorttrust", "CompareCohorttrust", "run", "run"},
    {"compare_cohortsturdy", C,
     "features: str, dataset: str = 'test', metric: str = None, method: str = 'uniform', "
     "bins: Union[int, Dict] = 10, n_estimators: int = 1000, threshold: Union[float, int] = None, "
     "n_repeats: int = 10, perturb_features: Union[str, Tuple, List] = None, perturb_method: str = 'normal', "
     "noise_levels: Union[float, int] = 0.1, random_state: int = 0",
     "bins perturb_features noise_levels", "veltora.factsheet.compare.cohortsturdy", "CompareCohortsturdy",
     "run", "run"},
    {"compare_cohortequity", C,
     "group_config, features: str, favorable_label: int = 1, dataset: str = 'test', metric: str = None, "
     "method: str = 'uniform', bins: Union[int, Dict] = 10, n_estimators: int = 1000, "
     "threshold: Union[float, int] = None",
     "group_config bins", "veltora.factsheet.compare.cohortequity", "CompareCohortequity", "run", "run"},
    {"compare_robustness", C,
     "dataset: str = 'test', metric: str = None, n_repeats: int = 10, "
     "perturb_features: Union[str, Tuple, List] = None, perturb_method: str = 'normal', "
     "noise_levels: Union[float, int, Tuple, List] = 0.1, random_state: int = 0",
     "perturb_features noise_levels", "veltora.factsheet.compare.robustness", "CompareRobustness", "run", "run"},
    {"compare_reliability", C,
     "train_dataset: str = 'test', test_dataset: str = 'test', test_size: float = 0.5, alpha: float = 0.1, "
     "max_depth: int = 5, precision: int = None, width_threshold: float = 0.1, random_state: int = 0",
     "", "veltora.factsheet.compare.reliability", "CompareReliability", "run", "run"},
    {"compare_resilience", C,
     "dataset: str = 'test', method: str = 'worst-sample', metric: str = None, n_clusters: int = 10",
     "metric", "veltora.factsheet.compare.resilience", "CompareResilience", "run", "run"},
    {"compare_fairness", C,
     "group_config, favorable_label: int = 1, dataset: str = 'test', metric: str = None, "
     "threshold: Union[float, int] = None",
     "group_config", "veltora.factsheet.compare.fairness", "CompareFairness", "run", "run"},
    // ---- explain -------------------------------------------------------------------------------------------
    {"explain_pfi", E,
     "dataset: str = 'test', sample_size: int = 5000, n_repeats: int = 10, random_state: int = 0",
     "", "veltora.factsheet.explain.pfi", "PFIExplainer", "run", "run"},
    {"explain_hstatistic", E,
     "dataset: str = 'test', sample_size: int = 5000, percentiles: Tuple = (0, 1), grid_resolution: int = 10, "
     "response_method: str = 'auto', random_state: int = 0",
     "", "veltora.factsheet.explain.hstatistic", "HStatistics", "run", "run"},
    {"explain_pdp", E,
     "features: Union[str, Tuple[str]], dataset: str = 'test', sample_size: int = 5000, "
     "percentiles: Tuple = (0, 1), grid_resolution: int = 20, response_method: str = 'auto', "
     "random_state: int = 0",
     "", "veltora.factsheet.explain.pdp", "PDPExplainer", "run", "run"},
    {"explain_ale", E,
     "features: Union[str, Tuple[str]], dataset: str = 'test', sample_size: int = 5000, "
     "grid_resolution: int = 20, response_method: str = 'auto', random_state: int = 0",
     "", "veltora.factsheet.explain.ale", "ALEExplainer", "run", "run"},
    {"explain_lime", E,
     "dataset: str = 'test', sample_index: int = 0, centered: bool = True, random_state: int = 0",
     "", "veltora.factsheet.explain.lime", "LIMEExplainer", "run", "run"},
    {"explain_shap", E,
     "dataset: str = 'test', sample_index: int = 0, baseline_dataset: str = 'train', "
     "baseline_sample_index: int = None, baseline_sample_size: int = 500, random_state: int = 0",
     "", "veltora.factsheet.explain.shap", "SHAPExplainer", "run", "run"},
    // ---- interpret -----------------------------------------------------------------------------------------
    {"get_main_effects", I, "", "",
     "veltora.factsheet.interpret.fanova.base", "InterpretFANOVA", "get_main_effects", "get_main_effects"},
    {"get_interactions", I, "", "",
     "veltora.factsheet.interpret.fanova.base", "InterpretFANOVA", "get_interactions", "get_interactions"},
    {"interpret_effects", I, "features: Union[str, Tuple, List], dataset: str = 'test', grid_size: int = 100",
     "features", "veltora.factsheet.interpret.fanova.base", "InterpretFANOVA", "run_effects", "run_effects"},
    {"interpret_ei", I, "dataset: str = 'test'", "",
     "veltora.factsheet.interpret.fanova.base", "InterpretFANOVA", "run_ei", "run_ei"},
    {"interpret_local_ei", I, "dataset: str = 'test', sample_index: int = 0", "",
     "veltora.factsheet.interpret.fanova.base", "InterpretFANOVA", "run_local_ei", "run_local_ei"},
    {"interpret_coef", I, "features: Union[str, Tuple, List] = None", "features",
     "veltora.factsheet.interpret.linear_model.base", "InterpretLinearModel", "run_ei", "run_coef"},
    {"interpret_fi", I, "dataset: str = 'test'", "",
     "veltora.factsheet.interpret.fanova.global_fi", "GlobalFeatureImportance", "run_fi", "run_fi"},
    {"interpret_local_fi", I, "dataset: str = 'test', sample_index: int = 0, centered: bool = True", "",
     "veltora.factsheet.interpret.fanova.local_fi", "LocalFeatureImportance", "run_local_fi", "run_local_fi"},
    {"interpret_local_linear_fi", I, "dataset: str = 'test', sample_index: int = 0, centered: bool = True", "",
     "veltora.factsheet.interpret.fanova.local_linear_fi", "LocalLinearFeatureImportance", "run_local_linear_fi",
     "run_local_linear_fi"},
    {"interpret_llm_summary", I, "dataset: str = 'test'", "",
     "veltora.factsheet.interpret.sundrel.base", "InterpretReLUDNN", "run_llm_summary", "run_llm_summary"},
    {"interpret_llm_pc", I, "dataset: str = 'test'", "",
     "veltora.factsheet.interpret.sundrel.base", "InterpretReLUDNN", "run_llm_pc", "run_llm_pc"},
    {"interpret_llm_profile", I, "feature: str = None, dataset: str = 'test'", "",
     "veltora.factsheet.interpret.sundrel.base", "InterpretReLUDNN", "run_llm_profile", "run_llm_profile"},
    {"interpret_llm_violin", I, "feature: str = None, dataset: str = 'test'", "",
     "veltora.factsheet.interpret.sundrel.base", "InterpretReLUDNN", "run_llm_violin", "run_llm_violin"},
    {"interpret_global_tree", I, "", "",
     "veltora.factsheet.interpret.decision_tree", "InterpretDecisionTree", "run_global_tree", "run_global_tree"},
    {"interpret_local_tree", I, "dataset: str = 'test', sample_index: int = 0", "",
     "veltora.factsheet.interpret.decision_tree", "InterpretDecisionTree", "run_local_tree", "run_local_tree"},
    {"interpret_local_moe_weights", I, "dataset: str = 'test', sample_index: int = 0", "",
     "veltora.factsheet.interpret.moe", "InterpretMoeFANOVA", "run_local_moe_weights", "run_local_moe_weights"},
    {"interpret_effects_moe_average", I,
     "features: Union[str, Tuple, List], dataset: str = 'test', grid_size: int = 100, sample_size: int = 5000, "
     "random_state: int = 0",
     "", "veltora.factsheet.interpret.moe", "InterpretMoeFANOVA", "run_effects_moe_average",
     "run_effects_moe_average"},
    {"interpret_moe_cluster_analysis", I, "dataset: str = 'test'", "",
     "veltora.factsheet.interpret.moe", "InterpretMoeFANOVA", "run_cluster_analysis", "run_cluster_analysis"},
    };
    return table;
}
// clang-format on

// The names in a space-separated list.
inline std::vector<std::string> words(const char *text) {
    // "features bins" gives {"features", "bins"} and "" gives an empty list. Only the space
    // character separates, so a tab or a comma would become part of a name.
    std::vector<std::string> out;
    std::string cur;
    for (const char *p = text; *p; ++p) {
        if (*p == ' ') {
            // The check for an empty word keeps leading or doubled spaces from adding empty names.
            if (!cur.empty()) out.push_back(cur);
            cur.clear();
        } else {
            cur += *p;
        }
    }
    // The last word has no space after it, so the loop has not stored it yet.
    if (!cur.empty()) out.push_back(cur);
    return out;
}

// The parameter text of the fact-sheet method: "(self, ...)".
inline std::string signature_of(const Method &m) {
    // The comma is added only when there are parameters: an empty text gives "(self)", while
    // "dataset: str = 'test'" gives "(self, dataset: str = 'test')".
    return std::string("(self") + (*m.params ? ", " : "") + m.params + ")";
}


// ---- the dispatchers -------------------------------------------------------------------------------------
namespace detail {

// hash_list_dict's forms back to plain ones: tuples to lists, mappings to dicts, at every depth.
inline py::object unhash(py::handle v) {
    // Subclasses count as well, so a named tuple becomes a plain list and an ordered dict a plain
    // dict. For example, {'a': (1, (2, 3))} comes back as {'a': [1, [2, 3]]}.
    const bool seq = PyTuple_Check(v.ptr()) || PyList_Check(v.ptr());
    const bool map = PyDict_Check(v.ptr());
    // Anything else, such as a string, a number, None or an array, is handed back as the same
    // object, not as a copy.
    if (!seq && !map) return py::reinterpret_borrow<py::object>(v);
    // Counts this level against Python's recursion limit, so a very deep or self-containing value
    // ends in a RecursionError instead of overflowing the C stack.
    if (Py_EnterRecursiveCall(" while reading a nested argument")) throw py::error_already_set();
    // Pairs each successful enter with one leave on every way out, including an exception from a
    // nested call. It is declared after the check above because a failed enter must not be matched
    // by a leave.
    struct Leave {
        ~Leave() { Py_LeaveRecursiveCall(); }
    } leave;
    if (map) {
        py::dict out;
        // Only the values are converted. Keys stay as they are, since a tuple key turned into a
        // list could no longer be hashed.
        for (auto item : py::reinterpret_borrow<py::dict>(v)) out[item.first] = unhash(item.second);
        return std::move(out);
    }
    // Always a new list, even when the value already was one, so a test that changes its argument
    // does not change the container the caller passed.
    py::list out;
    for (py::handle x : v) out.append(unhash(x));
    return std::move(out);
}

// Equality as Python sees it: an object equals itself without being compared, and 10 equals 10.0.
// A comparison that raises, as one giving an array of several truth values does, counts as
// different, so `accepted` passes the value on instead of dropping it.
inline bool same(py::handle a, py::handle b) {
    int r = PyObject_RichCompareBool(a.ptr(), b.ptr(), Py_EQ);
    if (r < 0) kit::clear_unless_fatal();
    return r == 1;
}

// Keywords the test's method does not take are left out when they hold the fact sheet's default (the method
// has its own); any other value is passed on, so the method refuses it by name.
inline py::dict accepted(py::handle fn, py::dict kw, py::handle defaults) {
    // For a bound method inspect.signature already leaves out `self`, so the names here are just
    // the keywords the method takes.
    py::object params = kit::import_attr("inspect", "signature")(fn).attr("parameters");
    py::object var_keyword = kit::import_attr("inspect", "Parameter").attr("VAR_KEYWORD");
    // A method with a **kwargs parameter can take every name, so nothing is filtered and the
    // keywords go through unchanged.
    for (py::handle p : params.attr("values")())
        if (kit::eq(p.attr("kind"), var_keyword)) return kw;
    py::dict out;
    for (auto item : kw) {
        // A keyword is dropped only if the method does not know it, the table has a default for
        // it, and the value equals that default. The order matters, since the default is looked up
        // only once it is known to exist. Suppose a method has no random_state and the table's
        // default is 0: random_state=0 is dropped, while random_state=7 is passed on and raises
        // Python's TypeError. A default value that the method does accept is still passed.
        if (!kit::contains(params, item.first) && PyDict_Contains(defaults.ptr(), item.first.ptr()) == 1 &&
            same(item.second, py::reinterpret_borrow<py::dict>(defaults)[item.first]))
            continue;
        out[item.first] = item.second;
    }
    return out;
}

// A class written in Python gives its bare name here; a static type of a C extension may give a
// dotted one with its module.
inline std::string type_name(py::handle o) { return Py_TYPE(o.ptr())->tp_name; }

// The models whose interpret(dataset) offers the methods of an interpretation class.
inline std::string offered_by(const char *cls) {
    // Copied into a std::string so that == below compares the text and not the pointers.
    const std::string c = cls;
    const std::string linear = "the linear-model wrappers (VelElasticNet, VelLogisticRegression)";
    if (c == "InterpretFANOVA" || c == "GlobalFeatureImportance" || c == "LocalFeatureImportance")
        return "the tree-ensemble wrappers (VelRandomForest*, VelGradientBoosting*, VelXGB*, VelLGBM*, VelCatBoost*) "
               "and " + linear;
    if (c == "InterpretLinearModel" || c == "LocalLinearFeatureImportance") return linear;
    if (c == "InterpretDecisionTree") return "the decision-tree wrappers (VelDecisionTreeRegressor, VelDecisionTreeClassifier)";
    // Reached by every class not named above, which in the table means InterpretReLUDNN and
    // InterpretMoeFANOVA. A new interpretation class needs its own branch before this line, or its
    // error message will say that no model offers it.
    return "no model of this package (it has no ReLU-network or mixture-of-experts models)";
}
}  // namespace detail

// A dispatcher class of the module being initialised: built (dataset, model), or (dataset, models) for
// `Comparer`, with one method per table row of its family.
inline void define_dispatcher(py::object &m, const char *name, Family family, const char *doc) {
    // Affects only the constructor. The methods choose between "models" and "model" again from
    // their row's family, and the two choices must agree.
    const bool compare = family == Family::Compare;
    kit::Class K(name, kit::bases(), doc);
    if (compare)
        K.def("__init__", "(self, dataset, models)", [](py::handle self, py::handle dataset, py::handle models) {
            // The methods read these attributes back by name on each call, so assigning a new
            // dataset or new models to the object takes effect from the next call.
            kit::set_attr(self, "dataset", dataset);
            kit::set_attr(self, "models", models);
        });
    else
        K.def("__init__", "(self, dataset, model)", [](py::handle self, py::handle dataset, py::handle model) {
            kit::set_attr(self, "dataset", dataset);
            kit::set_attr(self, "model", model);
        });

    // The fact sheet's defaults per method, read from the table's parameter text.
    py::dict defaults;
    py::object signature = kit::import_attr("inspect", "signature");
    const auto &rows = methods();
    // The index is kept, rather than a copy of the row, because each method's closure captures it
    // to find its row again at call time.
    for (size_t i = 0; i < rows.size(); ++i) {
        const Method &r = rows[i];
        if (r.family != family) continue;
        // A function with an empty body that is never called. It exists so that inspect.signature
        // can report the defaults as real Python objects, which spares this code from parsing the
        // parameter text itself.
        py::object shadow = kit::function(r.name, signature_of(r).c_str(), [](kit::Args) {});
        py::dict d;
        // Parameters without a default, `self` among them, are left out, so `accepted` never drops
        // a required argument. For diagnose_fairness this gives favorable_label 1, dataset 'test',
        // metric None and threshold None, but no entry for group_config.
        for (py::handle p : signature(shadow).attr("parameters").attr("values")())
            if (!p.attr("default").is(kit::import_attr("inspect", "Parameter").attr("empty")))
                d[p.attr("name")] = p.attr("default");
        // Stored even when empty, as for get_main_effects, because the call looks its row's entry
        // up without checking that it is there.
        defaults[py::str(r.name)] = d;

        std::string what = std::string(r.cls) + "." + r.call;
        // Takes keywords only, so callers must name every argument. The names are not checked
        // here; an unknown one is kept by `accepted` and refused by the test's own method, unless
        // that method takes **kwargs.
        K.def(r.name, "(self, **kwargs)", [i](py::handle self, py::dict kwargs) -> py::object {
            const Method &r = methods()[i];
            py::dict kw;
            // Copied so that the changes below are made to this dict and not to the one received.
            for (auto item : kwargs) kw[item.first] = item.second;
            // This runs before the defaults are compared in `accepted`, where a list never equals
            // a tuple. It works because no hashed parameter in the table has a tuple as its
            // default; one that had would be turned into a list and no longer be recognised as the
            // default.
            for (const std::string &h : words(r.hashed))
                if (kw.contains(h)) kw[py::str(h)] = detail::unhash(kw[py::str(h)]);
            // `accepted` cannot do this, because it keeps every keyword that the method takes,
            // whatever its value. Here an explicit None is removed, so the test's own default
            // applies.
            if (r.drop_none && kw.contains(r.drop_none) && kw[py::str(r.drop_none)].is_none())
                PyDict_DelItemString(kw.ptr(), r.drop_none);

            py::object fn;
            if (r.family == Family::Interpret) {
                py::object model = kit::attr(self, "model");
                // Asked before the call, so that a model without interpret() gets a message naming
                // the method and the model's type instead of a plain AttributeError.
                if (!kit::has_attr(model, "interpret"))
                    kit::raise(PyExc_NotImplementedError, std::string(r.name) + " needs a model with interpret(); " +
                                                              detail::type_name(model) + " has none");
                // Run again on every call and not kept, so the result reflects the model and
                // dataset the object holds at that moment.
                py::object found = kit::attr(model, "interpret")(kit::attr(self, "dataset"));
                // A model can have interpret() and still return an interpretation without this
                // method, for example a linear model asked for a tree. The message then names the
                // type that came back and the models that do offer the method.
                if (!kit::has_attr(found, r.call))
                    kit::raise(PyExc_NotImplementedError,
                               std::string(r.name) + " runs " + r.cls + "." + r.call + ", which the interpretation of " +
                                   "this model (" + detail::type_name(found) + ") does not have; it is offered for " +
                                   detail::offered_by(r.cls));
                fn = kit::attr(found, r.call);
            } else {
                py::object module;
                try {
                    // Imported when the method is called, not when the dispatcher is defined, so a
                    // module that cannot be found affects only the methods that need it.
                    module = kit::import(r.module);
                } catch (py::error_already_set &e) {
                    // Other failures during the import, such as a syntax error or an exception
                    // raised by the module's own code, keep their original type and traceback.
                    if (!e.matches(PyExc_ModuleNotFoundError)) throw;
                    kit::raise(PyExc_NotImplementedError, std::string(r.cls) + " (" + r.module +
                                                              ") is not available in this version of veltora");
                }
                // A new test object for each call, built with two positional arguments: the
                // dataset first, then the model, or the models for the compare family.
                py::object test = kit::attr(module, r.cls)(
                    kit::attr(self, "dataset"), kit::attr(self, r.family == Family::Compare ? "models" : "model"));
                fn = kit::attr(test, r.call);
            }
            // Must come after the method is resolved, since the filtering depends on the signature
            // of the very method about to run.
            py::dict call_kw = detail::accepted(fn, kw, kit::g("_FACADE_DEFAULTS")[py::str(r.name)]);
            return fn(**call_kw);
        }, "Run " + what + " with the keywords of Quillbook." + r.name + " (lists and dicts restored).");
    }
    // Set once all rows are read; the methods look it up only when they are called. A second
    // dispatcher defined in the same module would replace this dict, and the first one's methods
    // would no longer find their defaults, so each module should define just one.
    m.attr("_FACADE_DEFAULTS") = defaults;
    K.finish();
}

}  // namespace facade
