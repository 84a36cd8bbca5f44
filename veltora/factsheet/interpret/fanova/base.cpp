// The functional-ANOVA interpretation object that a model's interpret(dataset) returns.
#include <kit/kit.hpp>
#include <standin/standins.hpp>

namespace py = pybind11;

KIT_MODULE(base, m) {
    kit::Class C("InterpretFANOVA", kit::bases(),
                 "Interpretation of a functional-ANOVA model on a data set: holds the model, whose main effects\n"
                 "are in ``veltora_effects_``, and the data set.\n");
    C.def("__init__", "(self, model, dataset)", [](py::handle self, py::handle model, py::handle dataset) {
        kit::set_attr(self, "model", model);
        kit::set_attr(self, "dataset", dataset);
    });
    standin::add_methods(C, "veltora.factsheet.interpret.fanova.base");  // the methods not built yet
    C.finish();
}
