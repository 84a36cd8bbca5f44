// XGBoost models under the package's model protocol, with functional-ANOVA main effects.
#include "ensemble.hpp"

KIT_MODULE(xgboost, m) {
    ensemble::define_module(
        m, "xgboost",
        {"VelXGBRegressor", "XGBRegressor", "VelSKLearnRegressor",
         "For wrapping XGBoost Regressor\n\t"},
        {"VelXGBClassifier", "XGBClassifier", "VelSKLearnClassifier",
         "For wrapping XGBoost Classifier\n\t"});
}
