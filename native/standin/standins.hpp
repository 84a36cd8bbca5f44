// Stand-ins for the test and interpretation classes that the fact sheet documents itself from but that this
// build does not provide yet. Each has the method signatures and documentation of the real class; calling a
// method raises NotImplementedError naming the class.
//
// A module that is only a stand-in is one line `veltora_standin(<module>)` in cmake/modules.cmake (built from
// native/standin/module.cpp); a real class at an existing module adds its missing methods with one call of
// `standin::add_methods`. When the real module lands, that line (and its rows here) go.
#pragma once

#include <kit/kit.hpp>

#include <cstring>
#include <string>
#include <vector>

namespace standin {
namespace py = pybind11;

// Test: built (dataset, model) on the test base. Interpretation: built (model, dataset). Mixin: no constructor.
enum class Kind { Test, Interpretation, Mixin };

struct Row {
    const char *module;
    const char *cls;
    Kind kind;
    const char *method;
    const char *params;  // after self
    const char *doc;
};

constexpr Kind T = Kind::Test, N = Kind::Interpretation, X = Kind::Mixin;

// clang-format off
inline const std::vector<Row> &rows() {
    static const std::vector<Row> table = {
    // ---- diagnose ------------------------------------------------------------------------------------------
    {"veltora.factsheet.diagnose.residual", "ResidualAnalysis", T, "run",
     "features: str, dataset: str = 'test', sample_size: int = 2000, random_state: int = 0",
     "Residuals of the model against one feature.\n\n"
     "`features` names the feature; at most `sample_size` rows of `dataset` are drawn (seed `random_state`)."},
    {"veltora.factsheet.diagnose.reliability", "ReliabilityTest", T, "run",
     "train_dataset: str = 'test', test_dataset: str = 'test', test_size: float = 0.5, alpha: float = 0.1, "
     "max_depth: int = 5, precision: int = None, width_threshold: float = 0.1, random_state: int = 0",
     "Reliability of the predictions: conformal prediction intervals for regression, calibrated probability\n"
     "intervals for classification, with their coverage and width per sample."},
    {"veltora.factsheet.diagnose.cohortscore", "Cohortscore", T, "run",
     "features: Union[str, Tuple, List], dataset: str = 'test', metric: str = None, method: str = 'uniform', "
     "bins: Union[int, Dict] = 10, n_estimators: int = 1000, threshold: Union[float, int] = None",
     "Accuracy of the model in each bin of the slicing features."},
    {"veltora.factsheet.diagnose.cohortgap", "Cohortgap", T, "run",
     "features: Union[str, Tuple, List], train_dataset: str = 'train', test_dataset: str = 'test', "
     "metric: str = None, method: str = 'uniform', bins: Union[int, Dict] = 10, n_estimators: int = 1000, "
     "threshold: Union[float, int] = None",
     "Gap between train and test performance (overfit) in each bin of the slicing features."},
    {"veltora.factsheet.diagnose.cohorttrust", "Cohorttrust", T, "run",
     "features: Union[str, Tuple, List], train_dataset: str = 'test', test_dataset: str = 'test', "
     "test_size: float = 0.5, method: str = 'uniform', bins: Union[int, Dict] = 10, n_estimators: int = 1000, "
     "threshold: Union[float, int] = None, metric: str = 'width', alpha: float = 0.1, max_depth: int = 5, "
     "precision: int = None, width_threshold: float = 0.1, random_state: int = 0",
     "Reliability of the predictions in each bin of the slicing features."},
    {"veltora.factsheet.diagnose.cohortsturdy", "Cohortsturdy", T, "run",
     "features: Union[str, Tuple, List], dataset: str = 'test', method: str = 'uniform', "
     "bins: Union[int, Dict] = 10, metric: str = None, n_estimators: int = 1000, "
     "threshold: Union[float, int] = None, n_repeats: int = 10, perturb_features: Union[str, Tuple, List] = None, "
     "perturb_method: str = 'normal', noise_levels: Union[float, int] = 0.1, random_state: int = 0",
     "Robustness of the model to perturbed inputs in each bin of the slicing features."},
    {"veltora.factsheet.diagnose.cohortequity", "Cohortequity", T, "run",
     "group_config, features: Union[str, Tuple, List], favorable_label: int = 1, dataset: str = 'test', "
     "metric: str = None, method: str = 'uniform', bins: Union[int, Dict] = 10, n_estimators: int = 1000, "
     "threshold: Union[float, int] = None",
     "Fairness of the model in each bin of the slicing features."},
    {"veltora.factsheet.diagnose.evencutoff", "Evencutoff", T, "run",
     "group_config, favorable_label: int = 1, dataset: str = 'test', metric: str = None, "
     "performance_metric: str = None, proba_cutoff: Union[int, Tuple, List] = 20",
     "Fairness and performance of a binary classifier over a sweep of probability cut-offs.\n\n"
     "`proba_cutoff`: an int n stands for n cut-offs evenly spaced strictly between 0 and 1 (default 20); a\n"
     "tuple or list gives the cut-offs themselves."},
    {"veltora.factsheet.diagnose.evenbucket", "Evenbucket", T, "run",
     "group_config, favorable_label: int = 1, dataset: str = 'test', metric: str = None, "
     "performance_metric: str = None, binning_features: Union[str, Tuple, List] = None, "
     "binning_method: str = 'uniform', bins: Union[int, Dict] = 10",
     "Fairness and performance when the values of each binned feature are replaced by their bin means."},
    // ---- compare -------------------------------------------------------------------------------------------
    {"veltora.factsheet.compare.accuracy", "CompareAccuracyTable", T, "run",
     "train_dataset: str = 'train', test_dataset: str = 'test', metric: Union[str, List, Tuple] = None",
     "Accuracy of each model on the train and test splits, side by side."},
    {"veltora.factsheet.compare.fairness", "CompareFairness", T, "run",
     "group_config, favorable_label: int = 1, dataset: str = 'test', metric: str = None, "
     "threshold: Union[float, int] = None",
     "Fairness of each model between the groups of `group_config`, side by side."},
    {"veltora.factsheet.compare.resilience", "CompareResilience", T, "run",
     "dataset: str = 'test', metric: str = None, method: str = 'worst-sample', n_clusters: int = 10, "
     "random_state: int = 0",
     "Resilience of each model on its worst-predicted fractions of the data, side by side."},
    {"veltora.factsheet.compare.cohortscore", "CompareCohortscore", T, "run",
     "features: str, dataset: str = 'test', method: str = 'uniform', bins: Union[int, Dict] = 10, "
     "metric: str = None, n_estimators: int = 1000, threshold: Union[float, int] = None",
     "Accuracy of each model in each bin of one slicing feature (bins from the first model)."},
    {"veltora.factsheet.compare.cohortgap", "CompareCohortgap", T, "run",
     "features: str, train_dataset: str = 'train', test_dataset: str = 'test', metric: str = None, "
     "method: str = 'uniform', bins: Union[int, Dict] = 10, n_estimators: int = 1000, "
     "threshold: Union[float, int] = None",
     "Train-test performance gap of each model in each bin of one slicing feature."},
    {"veltora.factsheet.compare.cohorttrust", "CompareCohorttrust", T, "run",
     "features: str, train_dataset: str = 'test', test_dataset: str = 'test', test_size: float = 0.5, "
     "method: str = 'uniform', bins: Union[int, Dict] = 10, n_estimators: int = 1000, "
     "threshold: Union[float, int] = None, metric: str = 'width', alpha: float = 0.1, max_depth: int = 5, "
     "precision: int = None, width_threshold: Union[float, int] = None, random_state: int = 0",
     "Reliability of each model in each bin of one slicing feature."},
    {"veltora.factsheet.compare.cohortsturdy", "CompareCohortsturdy", T, "run",
     "features: str, dataset: str = 'test', method: str = 'uniform', bins: Union[int, Dict] = 10, "
     "metric: str = None, threshold: Union[float, int] = None, n_estimators: int = 1000, n_repeats: int = 10, "
     "perturb_features: Union[str, Tuple, List] = None, perturb_method: str = 'normal', "
     "noise_levels: Union[float, int] = 0.1, random_state: int = 0",
     "Robustness of each model in each bin of one slicing feature."},
    {"veltora.factsheet.compare.cohortequity", "CompareCohortequity", T, "run",
     "group_config, features: str, favorable_label: int = 1, dataset: str = 'test', metric: str = None, "
     "method: str = 'uniform', bins: Union[int, Dict] = 10, n_estimators: int = 1000, "
     "threshold: Union[float, int] = None",
     "Fairness of each model in each bin of one slicing feature."},
    {"veltora.factsheet.compare.reliability", "CompareReliability", T, "run",
     "train_dataset: str = 'test', test_dataset: str = 'test', test_size: float = 0.5, alpha: float = 0.1, "
     "max_depth: int = 5, precision: int = None, width_threshold: float = 0.1, random_state: int = 0",
     "Reliability of each model's predictions, side by side."},
    // ---- explain -------------------------------------------------------------------------------------------
    {"veltora.factsheet.explain.pfi", "PFIExplainer", T, "run",
     "dataset: str = 'test', sample_size: int = 5000, n_repeats=10, random_state=0",
     "Permutation feature importance of the model."},
    {"veltora.factsheet.explain.hstatistic", "HStatistics", T, "run",
     "dataset: str = 'test', sample_size: int = 5000, percentiles: Tuple = (0, 1), grid_resolution: int = 10, "
     "response_method: str = 'auto', random_state: int = 0",
     "Friedman's H statistic of every pair of features."},
    {"veltora.factsheet.explain.pdp", "PDPExplainer", T, "run",
     "features: Union[str, Tuple[str]], dataset: str = 'test', sample_size: int = 5000, "
     "percentiles: Tuple = (0, 1), grid_resolution: int = 20, response_method: str = 'decision_function', "
     "random_state: int = 0",
     "Partial dependence of the model on one or two features.\n\n"
     "`response_method`: \"auto\", \"decision_function\" or \"predict_proba\"."},
    {"veltora.factsheet.explain.ale", "ALEExplainer", T, "run",
     "features: Union[str, Tuple[str]], dataset: str = 'test', sample_size: int = 5000, "
     "grid_resolution: int = 20, response_method: str = 'auto', random_state: int = 0",
     "Accumulated local effects of the model on one numerical feature."},
    {"veltora.factsheet.explain.lime", "LIMEExplainer", T, "run",
     "dataset: str = 'test', sample_index: int = 0, centered: bool = True, random_state: int = 0",
     "LIME explanation of one sample's prediction."},
    {"veltora.factsheet.explain.shap", "SHAPExplainer", T, "run",
     "dataset: str = 'test', sample_index: int = 0, baseline_dataset: str = 'train', "
     "baseline_sample_index: int = None, baseline_sample_size: int = 500, random_state: int = 0",
     "SHAP contributions of the features to one sample's prediction."},
    // ---- interpret -----------------------------------------------------------------------------------------
    {"veltora.factsheet.interpret.fanova.base", "InterpretFANOVA", N, "get_main_effects", "",
     "The main effects of the model."},
    {"veltora.factsheet.interpret.fanova.base", "InterpretFANOVA", N, "get_interactions", "",
     "The pairwise interaction effects of the model."},
    {"veltora.factsheet.interpret.fanova.base", "InterpretFANOVA", N, "run_effects",
     "features: Union[str, Tuple, List], dataset: str = 'test', grid_size: int = 100",
     "Plot of the effect of one feature or one pair of features."},
    {"veltora.factsheet.interpret.fanova.base", "InterpretFANOVA", N, "run_ei", "dataset: str = 'test'",
     "Importance of every effect of the model."},
    {"veltora.factsheet.interpret.fanova.base", "InterpretFANOVA", N, "run_local_ei",
     "dataset: str = 'test', sample_index: int = 0",
     "Importance of every effect for one sample's prediction."},
    {"veltora.factsheet.interpret.linear_model.base", "InterpretLinearModel", N, "run_ei", "dataset: str = 'test'",
     "Importance of every effect of the linear model."},
    {"veltora.factsheet.interpret.fanova.global_fi", "GlobalFeatureImportance", X, "run_fi", "dataset: str = 'test'",
     "Global importance of every feature."},
    {"veltora.factsheet.interpret.fanova.local_fi", "LocalFeatureImportance", X, "run_local_fi",
     "dataset: str = 'test', sample_index: int = 0, centered: bool = True",
     "Importance of every feature for one sample's prediction."},
    {"veltora.factsheet.interpret.fanova.local_linear_fi", "LocalLinearFeatureImportance", X, "run_local_linear_fi",
     "dataset: str = 'test', sample_index: int = 0, centered: bool = True",
     "Local linear feature importance of one sample."},
    {"veltora.factsheet.interpret.sundrel.base", "InterpretReLUDNN", N, "run_llm_summary", "dataset: str = 'test'",
     "Summary of the local linear models of a ReLU network (a model type this package does not provide)."},
    {"veltora.factsheet.interpret.sundrel.base", "InterpretReLUDNN", N, "run_llm_pc", "dataset: str = 'test'",
     "Parallel coordinates of the local linear models of a ReLU network."},
    {"veltora.factsheet.interpret.sundrel.base", "InterpretReLUDNN", N, "run_llm_profile",
     "feature: str = None, dataset: str = 'test'",
     "Profile of the local linear models of a ReLU network along one feature."},
    {"veltora.factsheet.interpret.sundrel.base", "InterpretReLUDNN", N, "run_llm_violin",
     "feature: str = None, dataset: str = 'test'",
     "Violin plot of the local linear models' coefficients of a ReLU network."},
    {"veltora.factsheet.interpret.decision_tree", "InterpretDecisionTree", N, "run_global_tree", "",
     "The fitted tree, drawn as a tree chart."},
    {"veltora.factsheet.interpret.decision_tree", "InterpretDecisionTree", N, "run_local_tree",
     "dataset: str = 'test', sample_index: int = 0",
     "The decision path of one sample through the tree."},
    {"veltora.factsheet.interpret.moe", "InterpretMoeFANOVA", N, "run_local_moe_weights",
     "dataset: str = 'test', sample_index: int = 0",
     "Expert weights of one sample in a mixture-of-experts functional-ANOVA model (a model type this package\n"
     "does not provide)."},
    {"veltora.factsheet.interpret.moe", "InterpretMoeFANOVA", N, "run_effects_moe_average",
     "features: Union[str, Tuple, List], dataset: str = 'test', grid_size: int = 100, sample_size: int = 5000, "
     "random_state: int = 0",
     "Effects averaged over the experts of a mixture-of-experts functional-ANOVA model."},
    {"veltora.factsheet.interpret.moe", "InterpretMoeFANOVA", N, "run_cluster_analysis", "dataset: str = 'test'",
     "Cluster analysis of the experts of a mixture-of-experts functional-ANOVA model."},
    };
    return table;
}
// clang-format on

// Define the stand-in methods of `module`'s class `cls` on C (before C.finish()).
inline void add_methods(kit::Class &C, const char *module) {
    for (const Row &r : rows()) {
        if (std::strcmp(r.module, module) != 0 || C.name() != r.cls) continue;
        const std::string what = std::string(r.cls) + "." + r.method;
        std::string sig = std::string("(self") + (*r.params ? ", " : "") + r.params + ")";
        std::string doc = r.doc;
        if (std::strncmp(r.method, "run", 3) == 0) doc += "\n\nReturns\n-------\nValidationResult";
        C.def(r.method, sig.c_str(), [what](kit::Args) -> py::object {
            kit::raise(PyExc_NotImplementedError, what + " is not implemented in this version of veltora");
        }, doc);
    }
}

// The whole module of a stand-in: its class(es), with their constructor and methods.
inline void define_module(const char *module) {
    std::vector<std::string> done;
    for (const Row &r : rows()) {
        if (std::strcmp(r.module, module) != 0) continue;
        bool seen = false;
        for (const auto &d : done) seen = seen || d == r.cls;
        if (seen) continue;
        done.emplace_back(r.cls);
        py::tuple bases;
        if (r.kind == Kind::Test) {
            // On the package's test base when it is there; a stand-in keeps (dataset, model) either way.
            try {
                bases = kit::bases(kit::import_attr("veltora.factsheet.base", "TestBase"));
            } catch (py::error_already_set &e) {
                if (!e.matches(PyExc_ImportError)) throw;
            }
        }
        kit::Class C(r.cls, bases, std::string(r.cls) + " (not implemented in this version of veltora).");
        if (r.kind == Kind::Test && bases.empty())
            C.def("__init__", "(self, dataset, model)", [](py::handle self, py::handle dataset, py::handle model) {
                kit::set_attr(self, "dataset", dataset);
                kit::set_attr(self, "model", model);
            });
        if (r.kind == Kind::Interpretation)
            C.def("__init__", "(self, model, dataset)", [](py::handle self, py::handle model, py::handle dataset) {
                kit::set_attr(self, "model", model);
                kit::set_attr(self, "dataset", dataset);
            });
        add_methods(C, module);
        C.finish();
    }
    if (done.empty()) throw std::logic_error(std::string("no stand-in rows for ") + module);
}

}  // namespace standin
