// The Explainer dispatcher of the fact sheet: one method per explain method of Quillbook (see ../facade.hpp).
#include "../facade.hpp"

namespace py = pybind11;

KIT_MODULE(base, m) {
    facade::define_dispatcher(m, "Explainer", facade::Family::Explain,
                              "Runs the explain tests of one model on a data set: built (dataset, model).");
}
