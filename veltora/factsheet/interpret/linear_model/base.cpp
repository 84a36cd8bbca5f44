// Interpretation of a fitted linear wrapper: the model and the data set it is read against.
#include <kit/kit.hpp>
#include <standin/standins.hpp>

namespace py = pybind11;

KIT_MODULE(base, m) {
    kit::Class C("InterpretLinearModel", kit::bases(),
                 "Interpretation of a linear model.\n\n"
                 "Built with `model=` (a fitted linear wrapper whose `veltora_effects_` holds the main effects)\n"
                 "and `dataset=` (the data set the model is read against).\n");
    C.def("__init__", "(self, model, dataset)", [](py::handle self, py::handle model, py::handle dataset) {
        kit::set_attr(self, "model", model);
        kit::set_attr(self, "dataset", dataset);
    });
    standin::add_methods(C, "veltora.factsheet.interpret.linear_model.base");  // the methods not built yet
    C.finish();
}
