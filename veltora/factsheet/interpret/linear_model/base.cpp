// InterpretLinearModel: the coefficients and the effect views of a fitted linear wrapper (what its
// interpret(dataset) returns). The effect views are the functional-ANOVA interpretation's own body.
#include "../fanova/effectkit.hpp"

namespace py = pybind11;

KIT_MODULE(base, m) {
    effectkit::import_names(m);
    m.attr("LinearCoefficients") =
        kit::import_attr("veltora.factsheet.interpret.linear_model.slopeweights", "LinearCoefficients");
    effectkit::import_mixins(m);
    kit::Class C("InterpretLinearModel",
                 kit::bases(kit::g("LinearCoefficients"), kit::g("GlobalFeatureImportance"),
                            kit::g("LocalFeatureImportance"), kit::g("LocalLinearFeatureImportance")),
                 "Interpretation of a linear model.\n\n"
                 "Built with `model=` (a fitted linear wrapper whose `veltora_effects_` holds the main effects)\n"
                 "and `dataset=` (the data set the model is read against). Effects are centred on the training\n"
                 "rows (by the model's `main_effect_mean_`), and the intercept takes the shifts.\n");
    effectkit::define_host(C, true);
    C.finish();
}
