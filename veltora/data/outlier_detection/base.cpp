// The data set's outlier-detection helper: each operation builds its detector with the data set and runs it.
#include <kit/kit.hpp>

namespace py = pybind11;

namespace {
// kit::g finds the detector class by name on each call, so cls must be one of the names bound in
// the module block below. Every call builds a new detector, and args and kwargs reach its run
// untouched, which leaves defaults and argument checks to the detector.
py::object build_and_run(py::handle self, const char *cls, py::tuple args, py::dict kwargs) {
    py::object obj = kit::g(cls)(kit::attr(self, "dataset"));
    return kit::attr(obj, "run")(*args, **kwargs);
}
}  // namespace

// The attribute names must match the strings the methods below hand to build_and_run. If one is
// renamed on its own, the module still loads and the lookup fails only when that method is called.
KIT_MODULE(base, m) {
    m.attr("ODCBLOF") = kit::import_attr("veltora.data.outlier_detection.cblof", "ODCBLOF");
    m.attr("ODPCA") = kit::import_attr("veltora.data.outlier_detection.pca", "ODPCA");
    m.attr("ODIsolationForest") = kit::import_attr("veltora.data.outlier_detection.isolation_forest", "ODIsolationForest");

    kit::Class D("OutlierDetection", kit::bases(), "Outlier-detection helper of a data set: builds each detector with the data set and runs it.");
    D.def("__init__", "(self, dataset)", [](py::handle self, py::handle dataset) { kit::set_attr(self, "dataset", dataset); });
    D.def("detect_outlier_pca", "(self, *args, **kwargs)",
          [](py::handle self, py::tuple a, py::dict k) { return build_and_run(self, "ODPCA", a, k); }, "Run ``ODPCA(dataset).run(...)``.");
    D.def("detect_outlier_isolation_forest", "(self, *args, **kwargs)",
          [](py::handle self, py::tuple a, py::dict k) { return build_and_run(self, "ODIsolationForest", a, k); },
          "Run ``ODIsolationForest(dataset).run(...)``.");
    D.def("detect_outlier_cblof", "(self, *args, **kwargs)",
          [](py::handle self, py::tuple a, py::dict k) { return build_and_run(self, "ODCBLOF", a, k); }, "Run ``ODCBLOF(dataset).run(...)``.");
    D.finish();
}
