// Interpretation of a fitted decision-tree wrapper: the model and the data set it is read against.
#include <kit/kit.hpp>
#include <standin/standins.hpp>

namespace py = pybind11;

KIT_MODULE(decision_tree, m) {
    kit::Class C("InterpretDecisionTree", kit::bases(),
                 "Interpretation of a decision tree.\n\n"
                 "Built with `model=` (a fitted decision-tree wrapper) and `dataset=` (the data set the model is\n"
                 "read against).\n");
    C.def("__init__", "(self, model, dataset)", [](py::handle self, py::handle model, py::handle dataset) {
        kit::set_attr(self, "model", model);
        kit::set_attr(self, "dataset", dataset);
    });
    standin::add_methods(C, "veltora.factsheet.interpret.decision_tree");  // the methods not built yet
    C.finish();
}
