// The root of the package's models: a name and the prediction protocol.
#include <kit/kit.hpp>

namespace py = pybind11;

// Both prediction methods exist on every subclass, so hasattr(model, "predict_proba") says nothing
// about support: a model that does not override the method raises NotImplementedError when it is
// called.
KIT_MODULE(base, m) {
    kit::Class B("ModelBase", kit::bases(),
                 "Base of the package's models.\n\n"
                 "A model has a `name` and answers `predict(X)`; a classifier also answers `predict_proba(X)`\n"
                 "with one column per class.\n");
    B.def("__init__", "(self, name: str = None)", [](py::handle self, py::handle name) {
        // Stored unchecked, None included; LocalModelZoo.add_model is stricter and refuses a model
        // without a non-empty str name.
        kit::set_attr(self, "name", name);
    });
    B.def("predict", "(self, X)", [](py::handle self, py::handle X) -> py::object {
        // The type is taken from self, so the message names the subclass that lacks the method.
        kit::raise(PyExc_NotImplementedError, std::string(Py_TYPE(self.ptr())->tp_name) + " does not implement predict");
    }, "Predict the target for the rows of X.");
    B.def("predict_proba", "(self, X)", [](py::handle self, py::handle X) -> py::object {
        kit::raise(PyExc_NotImplementedError, std::string(Py_TYPE(self.ptr())->tp_name) + " does not implement predict_proba");
    }, "Class probabilities for the rows of X, one column per class.");
    B.finish();
}
