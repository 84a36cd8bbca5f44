// The package's own exceptions: a fact sheet without its data set, model or comparison models.
#include <kit/kit.hpp>

namespace py = pybind11;

KIT_MODULE(exceptions, m) {
    kit::Class("EmptyDataset", kit::bases(py::handle(PyExc_Exception)), "No data set is bound.").finish();
    kit::Class("EmptyModel", kit::bases(py::handle(PyExc_Exception)), "No model is bound.").finish();
    kit::Class("ComparisonNotEnable", kit::bases(py::handle(PyExc_Exception)),
               "Comparison needs a list of models.")
        .finish();
}
