// SubsampleRandom of a data set: the class and the signature of its run; the computation comes with its own module.
#include <kit/kit.hpp>

namespace py = pybind11;

KIT_MODULE(random, m) {
    kit::Class C("SubsampleRandom", kit::bases(), "Random subsample of a data split.");
    C.def("__init__", "(self, dataset)", [](py::handle self, py::handle dataset) { kit::set_attr(self, "dataset", dataset); });
    py::object run = kit::function("run", "(self, dataset: str = 'main', sample_size=0.2, shuffle=True, stratify: str = None, random_state: int = 0)", [](kit::Args a) -> py::object {
        kit::raise(PyExc_NotImplementedError, "SubsampleRandom.run is not available in this version of veltora");
    }, R"DOC(Draw a random (optionally stratified) subsample of a data split.

Parameters
----------
dataset : str, default "main"
    The data split: "main", "train" or "test".
sample_size : int or float, default 0.2
    Number of rows (int) or share of the rows (float) drawn.
shuffle : bool, default True
    Whether rows are shuffled before drawing.
stratify : str, default None
    Column whose class shares the sample keeps; None draws plainly at random.
random_state : int, default 0
    Seed of the draw.

Returns
-------
ValidationResult
    The drawn row positions in the value.)DOC", "SubsampleRandom.run");
    C.attr("run", run);
    C.finish();
}
