// scikit-learn gradient boosting under the package's model protocol, with functional-ANOVA main effects.
#include "ensemble.hpp"

KIT_MODULE(gradientboosting, m) {
    ensemble::define_module(
        m, "sklearn.ensemble",
        {"VelGradientBoostingRegressor", "GradientBoostingRegressor", "VelSKLearnRegressor",
         "For wrapping sklearn's GradientBoostingRegressor\n\t"},
        {"VelGradientBoostingClassifier", "GradientBoostingClassifier", "VelSKLearnClassifier",
         "For wrapping sklearn's GradientBoostingClassifier\n\t"});
}
