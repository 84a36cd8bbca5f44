// Shared by the five tree-ensemble wrapper modules: each module holds a regressor and a classifier that
// differ only in their generic base and their library estimator class.
#pragma once

#include <kit/kit.hpp>

#include <string>

namespace ensemble {
namespace py = pybind11;

struct Wrapper {
    const char *name;           // VelXGBRegressor
    const char *estimator;      // XGBRegressor (a name in the module's globals)
    const char *base;           // VelSKLearnRegressor
    const char *doc;            // own documentation, or nullptr
};

// Module load: library classes, the interpretation mixin, the generic bases and add_docs, in this order;
// then the regressor and the classifier.
inline void define_module(py::object &m, const char *library, const Wrapper &reg, const Wrapper &clf) {
    py::object lib = kit::import(library);
    m.attr(reg.estimator) = lib.attr(reg.estimator);
    m.attr(clf.estimator) = lib.attr(clf.estimator);
    m.attr("FANOVATreeInterpretBase") =
        kit::import_attr("veltora.models.wrappers.builtin.effectlayer", "FANOVATreeInterpretBase");
    m.attr("VelSKLearnRegressor") = kit::import_attr("veltora.models.wrappers.sklearn", "VelSKLearnRegressor");
    m.attr("VelSKLearnClassifier") = kit::import_attr("veltora.models.wrappers.sklearn", "VelSKLearnClassifier");
    m.attr("add_docs") = kit::import_attr("veltora.utils.helper", "add_docs");

    for (const Wrapper *w : {&reg, &clf}) {
        kit::Class C(w->name, kit::bases(m.attr(w->base), m.attr("FANOVATreeInterpretBase")),
                     w->doc ? std::string(w->doc) : std::string());
        const kit::ClassRef ref = C.ref();
        const std::string est_name(w->estimator);
        // `name` is the wrapper's; every other argument goes to the library's estimator unchanged.
        C.def("__init__", "(self, name: str = None, *args, **kwargs)",
              [ref, est_name](py::handle self, py::handle name, py::tuple args, py::dict kwargs) {
                  py::object base_init = kit::super(ref, self).attr("__init__");
                  py::object estimator = kit::g(est_name.c_str())(*args, **py::dict(kwargs));
                  base_init(py::arg("name") = name, py::arg("estimator") = estimator);
              });
        py::object cls = C.finish();
        py::object est_doc = kit::attr(m.attr(w->estimator), "__doc__");
        m.attr(w->name) = m.attr("add_docs")(est_doc)(cls);
    }
}

}  // namespace ensemble
