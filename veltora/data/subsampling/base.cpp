// The data set's subsampling helper: builds the subsampler with the data set and runs it.
#include <kit/kit.hpp>

namespace py = pybind11;

KIT_MODULE(base, m) {
    m.attr("SubsampleRandom") = kit::import_attr("veltora.data.subsampling.random", "SubsampleRandom");

    kit::Class D("SubSampling", kit::bases(), "Subsampling helper of a data set: builds the subsampler with the data set and runs it.");
    D.def("__init__", "(self, dataset)", [](py::handle self, py::handle dataset) { kit::set_attr(self, "dataset", dataset); });
    D.def("subsample_random", "(self, *args, **kwargs)", [](py::handle self, py::tuple a, py::dict k) {
        py::object obj = kit::g("SubsampleRandom")(kit::attr(self, "dataset"));
        return kit::attr(obj, "run")(*a, **k);
    }, "Run ``SubsampleRandom(dataset).run(...)``.");
    D.finish();
}
