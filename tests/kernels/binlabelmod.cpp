// Test-only module: the bin labels of native/kernels/binlabels.hpp, called as the slicing tests call them.
#include <kit/kit.hpp>
#include <kernels/binlabels.hpp>

#include <algorithm>
#include <cmath>
#include <vector>

namespace py = pybind11;

KIT_MODULE(binlabelmod, m) {
    kit::def("labels", "(edges: list, values: list) -> list",
             [](py::handle edges, py::handle values) {
                 std::vector<double> e, v;
                 for (auto x : edges) e.push_back(py::cast<double>(x));
                 for (auto x : values) v.push_back(py::cast<double>(x));
                 // NaN has to go before the sort: it compares false with everything, which breaks
                 // the ordering std::sort requires.
                 v.erase(std::remove_if(v.begin(), v.end(), [](double x) { return std::isnan(x); }), v.end());
                 std::sort(v.begin(), v.end());
                 py::list out;
                 // Edges 0, 1, 3 give bins k = 0 and 1. Adding to k rather than subtracting from
                 // the unsigned size keeps an empty edge list from wrapping round; it yields no
                 // labels.
                 for (std::size_t k = 0; k + 1 < e.size(); ++k)
                     out.append(veltora::kernels::interval_label(e.data(), e.size(), k, v.data(), v.size()));
                 return out;
             },
             "The label of every bin of the edges over the values binned (any order, NaN left out).");
}
