// Type and tag constants shared by the whole package. Compared by equality only.
#include <kit/kit.hpp>

KIT_MODULE(constants, m) {
    m.attr("NUMERICAL") = "numerical";
    m.attr("CATEGORICAL") = "categorical";
    m.attr("REGRESSION") = "regression";
    m.attr("CLASSIFICATION") = "classification";
    m.attr("VELTORA_TEST_TAG") = "veltora_test";
    m.attr("VELTORA_DATASET_TAG") = "veltora_dataset";
    m.attr("VELTORA_MODEL_TAG") = "veltora_model";
}
