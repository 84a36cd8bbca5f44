// LocalLinearFeatureImportance: one sample's contributions per encoded column of a linear model (a mixin over a
// host that supplies `model` and `dataset`; only a linear host offers it).
#include "effectkit.hpp"

namespace py = pybind11;

// Binds run_local_linear_fi onto a mixin class and forwards its arguments to
// effectkit::local_linear, which returns the finished result. The host arrives as self, and no
// state is kept between calls.
KIT_MODULE(local_linear_fi, m) {
    effectkit::import_names(m);
    kit::Class C("LocalLinearFeatureImportance", kit::bases(),
                 "Local importance per encoded column of a linear model, for a host that supplies `model` and\n"
                 "`dataset`.");
    C.def("run_local_linear_fi", "(self, dataset: str = 'test', sample_index: int = 0, centered: bool = True)",
          [](py::handle self, py::handle dataset, py::handle sample_index, py::handle centered) {
              // The arguments go on as untouched Python handles: `centered` is not turned into a
              // bool here and no dict of inputs is built, so reading them is up to the helper,
              // unlike in run_local_fi.
              return effectkit::local_linear(self, dataset, sample_index, centered);
          }, R"DOC(Importance of each encoded input column of a linear model for one sample.

Each column's importance is its coefficient times the sample's encoded value (a numerical feature's value,
or a category's 0/1 indicator), less that column's mean over the split when `centered`. Only linear models
offer it; other models raise ValueError.

Parameters
----------
)DOC" + effectkit::kSplitRowParams + R"DOC(centered : bool, default=True
    Whether to subtract each encoded column's mean over the split from the sample's value.

Returns
-------
ValidationResult
    The table "Name", "Value", "Importance", "Coefficient", one row per encoded column named as in
    run_coef, and a bar chart of the importances.)DOC");
    C.finish();
}
