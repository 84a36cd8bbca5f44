// Spanprobe of a data set: the class and the signature of its run; the computation comes with its own module.
#include <kit/kit.hpp>

namespace py = pybind11;

KIT_MODULE(spanprobe, m) {
    kit::Class C("Spanprobe", kit::bases(), "Exploration of one feature of a data set.");
    C.def("__init__", "(self, dataset)", [](py::handle self, py::handle dataset) { kit::set_attr(self, "dataset", dataset); });
    py::object run = kit::function("run", "(self, feature: str, dataset: str = 'main', plot_type: str = 'density', bins: int = 10, sample_size: int = None, random_state: int = 0)", [](kit::Args a) -> py::object {
        kit::raise(PyExc_NotImplementedError, "Spanprobe.run is not available in this version of veltora");
    }, R"DOC(Explore the distribution of one feature.

Parameters
----------
feature : str
    Name of the feature to explore.
dataset : str, default "main"
    The data split: "main", "train" or "test".
plot_type : str, default "density"
    The chart: "density" (kernel density) or "histogram" for a numerical feature; a categorical
    feature is drawn as a bar chart of its category counts.
bins : int, default 10
    Number of histogram bins.
sample_size : int, default None
    Number of rows drawn at random before the chart is built; None uses every row.
random_state : int, default 0
    Seed of the row sample.

Returns
-------
ValidationResult
    The feature's summary as the table and its chart as the options.)DOC", "Spanprobe.run");
    C.attr("run", run);
    C.finish();
}
