// Chart add-ons: the polynomial smoother of scatter charts and the cluster order of heat maps.
#include <kit/counts.hpp>
#include <kit/kit.hpp>

#include "../plot/chartcore.hpp"

#include <algorithm>
#include <cmath>

namespace py = pybind11;

namespace {

// The condensed Euclidean distances between the rows of the matrix `a` (n rows of d values), as linkage computes
// them from a matrix, a block of rows at a time with a signal check between blocks: scipy's own loop takes no
// Ctrl-C, and a few thousand long rows hold it for tens of seconds. A block costs about kBlockWork
// multiply-adds (a tenth of a second).
py::object row_distances(py::object a, Py_ssize_t n, Py_ssize_t d) {
    constexpr Py_ssize_t kBlockWork = 100000000;
    py::object np = kit::np(), cdist = kit::import_attr("scipy.spatial.distance", "cdist");
    py::object out = np.attr("empty")(n * (n - 1) / 2, py::arg("dtype") = "float64");
    const Py_ssize_t per = std::max<Py_ssize_t>(1, kBlockWork / std::max<Py_ssize_t>(1, n * d));
    for (Py_ssize_t start = 0; start + 1 < n; start += per) {
        kit::check_signals();
        const Py_ssize_t stop = std::min(n - 1, start + per);
        // Rows start..stop-1 against every row from start on; each row keeps the pairs with the rows after it.
        py::object block = cdist(a[py::slice(start, stop, 1)], a[py::slice(start, n, 1)]);
        for (Py_ssize_t r = start; r < stop; ++r) {
            const Py_ssize_t at = r * n - r * (r + 1) / 2;
            out[py::slice(at, at + n - r - 1, 1)] = block[py::make_tuple(r - start, py::slice(r - start + 1, n - start, 1))];
        }
    }
    kit::check_signals();
    return out;
}

}  // namespace

KIT_MODULE(plugin, m) {
    kit::def("smooth_fit", "(x, y, order=1, n_points=100)",
             [](py::handle x_, py::handle y_, py::handle order_, py::handle n_points_) -> py::object {
                 if (PyBool_Check(order_.ptr()) || !PyLong_Check(order_.ptr())) kit::raise_arg_type("order", "int", order_);
                 long order = kit::int_arg(order_, "order");
                 if (order < 0) throw py::value_error("order must be non-negative");
                 std::vector<double> xr = chart::numbers_of(x_), yr = chart::numbers_of(y_);
                 if (xr.size() != yr.size()) throw py::value_error("smooth_fit: x and y differ in length");
                 const int64_t n_points = kit::count_arg(n_points_, "n_points", 2, static_cast<int64_t>(xr.size()));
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
                 const Py_ssize_t d = kit::attr(a, "shape")[py::int_(1)].cast<Py_ssize_t>();
                 py::object links = hierarchy.attr("linkage")(row_distances(a, n, d), py::arg("method") = method);
                 return hierarchy.attr("leaves_list")(links);
             },
             "Row positions of a matrix in the leaf order of a hierarchical clustering of its rows (scipy's\n"
             "linkage, `method` average by default, Euclidean distance; NaN counted as 0).");
}
