// InterpretFANOVA: the effect views of a tree ensemble decomposed into main effects (what the tree-ensemble
// wrappers' interpret(dataset) returns). The body is shared with the linear-model interpretation.
#include "effectkit.hpp"

namespace py = pybind11;

KIT_MODULE(base, m) {
    effectkit::import_names(m);
    effectkit::import_mixins(m);
    kit::Class C("InterpretFANOVA",
                 kit::bases(kit::g("GlobalFeatureImportance"), kit::g("LocalFeatureImportance"),
                            kit::g("LocalLinearFeatureImportance")),
                 "Interpretation of a functional-ANOVA model on a data set.\n\n"
                 "Built with `model=` (a fitted model whose main effects are in ``veltora_effects_``, evaluated\n"
                 "by ``predict_effect(fidx, X)``, with intercept ``veltora_intercept_``) and `dataset=`.\n\n"
                 "Every view names the scale its effects are on in ``value[\"scale\"]``: \"prediction\", \"log of\n"
                 "the prediction\" (Poisson, gamma and Tweedie objectives), \"log-odds\" (logistic objectives and\n"
                 "boosted classifiers) or \"probability\" (forest classifiers).\n");
    effectkit::define_host(C, false);
    C.finish();
}
