// GlobalFeatureImportance: each feature's share of the summed main-effect variances over a split (a mixin over
// a host that supplies `model` and `dataset`).
#include "effectkit.hpp"

namespace py = pybind11;

KIT_MODULE(global_fi, m) {
    effectkit::import_names(m);
    kit::Class C("GlobalFeatureImportance", kit::bases(),
                 "Global feature importance of an additive model, for a host that supplies `model` and `dataset`.");
    C.def("run_fi", "(self, dataset: str = 'test')", [](py::handle self, py::handle dataset) {
        return effectkit::importance(self, "interpret_fi", dataset, false);
    }, R"DOC(Importance of each feature over a data split.

Each feature's main-effect variance over the split's rows, as a share of the summed variances. The models
interpreted here hold main effects only, so a feature's importance is its effect's importance.

Parameters
----------
)DOC" + effectkit::kSplitParam + R"DOC(
Returns
-------
ValidationResult
    The table "Name", "Importance" (shares summing to 1, or all 0 when no effect varies) and a bar chart.)DOC");
    C.finish();
}
