// scikit-learn random forests under the package's model protocol, with functional-ANOVA main effects.
#include "ensemble.hpp"

KIT_MODULE(randomforest, m) {
    ensemble::define_module(
        m, "sklearn.ensemble",
        {"VelRandomForestRegressor", "RandomForestRegressor", "VelSKLearnRegressor",
         "For wrapping sklearn's RandomForestRegressor\n\t"},
        {"VelRandomForestClassifier", "RandomForestClassifier", "VelSKLearnClassifier",
         "For wrapping sklearn's RandomForestClassifier\n\t"});
}
