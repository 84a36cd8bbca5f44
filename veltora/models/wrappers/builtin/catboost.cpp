// CatBoost models under the package's model protocol, with functional-ANOVA main effects.
#include "ensemble.hpp"

// No documentation of their own: the library's is attached.
KIT_MODULE(catboost, m) {
    ensemble::define_module(
        m, "catboost",
        {"VelCatBoostRegressor", "CatBoostRegressor", "VelSKLearnRegressor", nullptr},
        {"VelCatBoostClassifier", "CatBoostClassifier", "VelSKLearnClassifier", nullptr});
}
