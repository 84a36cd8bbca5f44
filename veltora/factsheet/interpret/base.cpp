// The Interpreter dispatcher of the fact sheet: one method per interpret method of Quillbook (see ../facade.hpp).
#include "../facade.hpp"

namespace py = pybind11;

KIT_MODULE(base, m) {
    facade::define_dispatcher(m, "Interpreter", facade::Family::Interpret,
                              "Runs the interpretation methods of an interpretable model: built (dataset, model); each\n"
                              "call reads model.interpret(dataset).");
}
