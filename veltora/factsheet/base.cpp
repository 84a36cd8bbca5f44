// TestBase: the base of every validation test. It keeps the data set and the model (or list of models) it
// was built with, unchanged, and names the default metric of each task.
#include <kit/kit.hpp>

namespace py = pybind11;

KIT_MODULE(base, m) {
    kit::Class C("TestBase", kit::bases(), R"DOC(Base of the validation tests.

A test is built with a data set and a model (a list of models for a compare test) and keeps both,
unchanged, as ``dataset`` and ``model``. Its ``run(...)`` checks the argument types, records the
arguments as ``inputs`` (keys in alphabetical order) and returns a ``ValidationResult``.
``REGRESSION_METRIC_DEFAULT`` and ``CLASSIFICATION_METRIC_DEFAULT`` name the metric a test uses when its
``metric`` is None; they are read through the instance, so a subclass can change them.)DOC");
    C.attr("REGRESSION_METRIC_DEFAULT", py::str("MSE"));
    C.attr("CLASSIFICATION_METRIC_DEFAULT", py::str("AUC"));
    C.def("__init__", "(self, dataset, model)", [](py::handle self, py::handle dataset, py::handle model) {
        kit::set_attr(self, "dataset", dataset);
        kit::set_attr(self, "model", model);
    });
    C.finish();
}
