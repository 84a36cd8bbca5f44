// Chart add-ons: the polynomial smoother of scatter charts and the cluster order of heat maps.
#include <kit/kit.hpp>

#include "../plot/chartcore.hpp"

#include <cmath>

namespace py = pybind11;

KIT_MODULE(plugin, m) {
    kit::def("smooth_fit", "(x, y, order=1, n_points=100)",
             [](py::handle x_, py::handle y_, py::handle order_, py::handle n_points_) -> py::object {
                 if (PyBool_Check(order_.ptr()) || !PyLong_Check(order_.ptr())) kit::raise_arg_type("order", "int", order_);
                 long order = kit::int_arg(order_, "order");
                 const long n_points = kit::int_arg(n_points_, "n_points");
                 if (order < 0) throw py::value_error("order must be non-negative");
                 if (n_points < 2) throw py::value_error("n_points must be at least 2");
                 std::vector<double> xr = chart::numbers_of(x_), yr = chart::numbers_of(y_);
                 if (xr.size() != yr.size()) throw py::value_error("smooth_fit: x and y differ in length");
                 py::list xs, ys;
                 std::vector<double> distinct;
                 double lo = INFINITY, hi = -INFINITY;
                 for (size_t i = 0; i < xr.size(); ++i) {
                     if (!std::isfinite(xr[i]) || !std::isfinite(yr[i])) continue;
                     xs.append(xr[i]);
                     ys.append(yr[i]);
                     lo = std::min(lo, xr[i]);
                     hi = std::max(hi, xr[i]);
                 }
                 if (xs.size() == 0) throw py::value_error("smooth_fit needs at least one point with finite x and y");
                 py::object np = kit::np();
                 py::object xa = np.attr("array")(xs), ya = np.attr("array")(ys);
                 // A polynomial needs more distinct x values than its order.
                 const long n_distinct = static_cast<long>(py::len(np.attr("unique")(xa)));
                 order = std::min(order, n_distinct - 1);
                 py::object coef = np.attr("polyfit")(xa, ya, order);
                 py::object grid = np.attr("linspace")(lo, hi, lo == hi ? 1 : n_points);
                 py::object fit = np.attr("polyval")(coef, grid);
                 return np.attr("column_stack")(py::make_tuple(grid, fit)).attr("tolist")();
             },
             "Least-squares polynomial of degree `order` (lowered when there are too few distinct x values)\n"
             "through the points with finite x and y, as [x, y] points over the range of x: the data of a\n"
             "smoother line.");

    kit::def("hierarchical_heatmap", "(data, method='average')",
             [](py::handle data, py::handle method) -> py::object {
                 py::object np = kit::np();
                 py::object a = np.attr("nan_to_num")(np.attr("asarray")(data, py::arg("dtype") = "float64"));
                 if (kit::attr(a, "ndim").cast<long>() != 2) throw py::value_error("hierarchical_heatmap takes a matrix");
                 const Py_ssize_t n = py::len(a);
                 if (n < 3) return np.attr("arange")(n);
                 py::object hierarchy = kit::import("scipy.cluster.hierarchy");
                 py::object links = hierarchy.attr("linkage")(a, py::arg("method") = method);
                 return hierarchy.attr("leaves_list")(links);
             },
             "Row positions of a matrix in the leaf order of a hierarchical clustering of its rows (scipy's\n"
             "linkage, `method` average by default, Euclidean distance; NaN counted as 0).");
}
