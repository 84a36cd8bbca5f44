// LightGBM models under the package's model protocol, with functional-ANOVA main effects.
#include "ensemble.hpp"

KIT_MODULE(lightgbm, m) {
    ensemble::define_module(
        m, "lightgbm",
        {"VelLGBMRegressor", "LGBMRegressor", "VelSKLearnRegressor",
         "For wrapping LGBM Regressor\n\t"},
        {"VelLGBMClassifier", "LGBMClassifier", "VelSKLearnClassifier",
         "For wrapping LGBM Classifier\n\t"});
}
