// LocalFeatureImportance: one sample's feature contributions, optionally centred over the split (a mixin over a
// host that supplies `model` and `dataset`).
#include "effectkit.hpp"

namespace py = pybind11;

// Binds one Python method, run_local_fi, onto a mixin class and leaves the computing to
// effectkit::local. The lambda gathers the caller's arguments into a dict, then hands them on with
// the view's name and the label of its value column. The host object travels as self, so nothing
// is stored here between calls.
KIT_MODULE(local_fi, m) {
    effectkit::import_names(m);
    kit::Class C("LocalFeatureImportance", kit::bases(),
                 "Local feature importance of an additive model, for a host that supplies `model` and `dataset`.");
    C.def("run_local_fi", "(self, dataset: str = 'test', sample_index: int = 0, centered: bool = True)",
          [](py::handle self, py::handle dataset, py::handle sample_index, py::handle centered) {
              // Holds the arguments as the caller gave them, while the helper takes `centered`
              // separately as a plain bool.
              py::dict inputs = vtest::inputs({{"centered", centered}, {"dataset", dataset}, {"sample_index", sample_index}});
              return effectkit::local(self, "interpret_local_fi", "Importance", dataset, sample_index,
                                      kit::truth(centered), inputs);
          }, R"DOC(Importance of each feature for one sample.

Parameters
----------
)DOC" + effectkit::kSplitRowParams + R"DOC(centered : bool, default=True
    Whether to take each feature's effect less its mean over the split; the means then move into the
    intercept, so the sum is the same either way.

Returns
-------
ValidationResult
    The table "Name", "Value", "Importance": one row per feature, then an "Intercept" row and a "Sum" row
    (intercept plus importances). A bar chart of the features' importances.)DOC");
    C.finish();
}
