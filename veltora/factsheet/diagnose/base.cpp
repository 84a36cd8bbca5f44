// The Diagnoser dispatcher of the fact sheet: one method per diagnose method of Quillbook (see ../facade.hpp).
#include "../facade.hpp"

namespace py = pybind11;

KIT_MODULE(base, m) {
    facade::define_dispatcher(m, "Diagnoser", facade::Family::Diagnose,
                              "Runs the diagnose tests of one model on a data set: built (dataset, model).");
}
