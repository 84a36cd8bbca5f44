// The Comparer dispatcher of the fact sheet: one method per compare method of Quillbook (see ../facade.hpp).
#include "../facade.hpp"

namespace py = pybind11;

KIT_MODULE(base, m) {
    facade::define_dispatcher(m, "Comparer", facade::Family::Compare,
                              "Runs the compare tests of a list of models on a data set: built (dataset, models).");
}
