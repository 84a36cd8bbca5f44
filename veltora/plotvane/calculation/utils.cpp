// Calculations behind the distribution charts: histogram heights and kernel density curves.
#include <kit/counts.hpp>
#include <kit/gcpause.hpp>
#include <kit/interruptible.hpp>
#include <kit/kit.hpp>

#include "../plot/chartcore.hpp"
#include <kernels/chartgrid.hpp>
#include <pybind11/numpy.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <thread>

namespace py = pybind11;

namespace {

// Without a base object pybind11 copies the values, so the array outlives the vector it was made
// from.
py::object to_array(const std::vector<double> &v) { return py::array_t<double>(static_cast<py::ssize_t>(v.size()), v.data()); }

// The curve as [x, weight * y] points (the floats numpy's column_stack(...).tolist() gives, made directly).
py::list points(const chart::Doubles &x, const chart::Doubles &y, double weight) {
    // Each point is a list that Python's cyclic collector tracks, so a long curve could otherwise
    // set off collections while it is being built.
    kit::GcPause paused;
    const py::ssize_t m = x.size();
    // The list starts with m empty slots, and the loop must fill each of them before Python code
    // sees the list.
    py::list out(m);
    for (py::ssize_t j = 0; j < m; ++j) {
        PyObject *point = PyList_New(2), *a = PyFloat_FromDouble(x.data()[j]), *b = PyFloat_FromDouble(weight * y.data()[j]);
        // Any of the three allocations may fail. Py_XDECREF accepts null, so the ones that
        // succeeded are released before the pending Python error is thrown.
        if (!point || !a || !b) {
            Py_XDECREF(point), Py_XDECREF(a), Py_XDECREF(b);
            throw py::error_already_set();
        }
        // PyList_SET_ITEM takes over the reference, so a, b and point must not be released
        // afterwards.
        PyList_SET_ITEM(point, 0, a);
        PyList_SET_ITEM(point, 1, b);
        PyList_SET_ITEM(out.ptr(), j, point);
    }
    return out;
}

}  // namespace

KIT_MODULE(utils, m) {
    kit::def("cal_hist", "(values, stat='count', bins=10, range=None)",
             [](py::handle values, py::handle stat_, py::handle bins_, py::handle range) -> py::object {
                 const std::string stat = kit::str_arg(stat_, "stat");
                 if (stat != "count" && stat != "percent" && stat != "density")
                     throw py::value_error("stat must be \"count\", \"percent\" or \"density\", got \"" + stat + "\"");
                 // In Python bool is a subclass of int, so True would otherwise pass as one bin.
                 if (PyBool_Check(bins_.ptr()) || !PyLong_Check(bins_.ptr())) kit::raise_arg_type("bins", "int", bins_);
                 std::vector<double> v = chart::numbers_of(values);
                 const int64_t bins = kit::count_arg(bins_, "bins", 1, static_cast<int64_t>(v.size()));
                 double lo, hi;
                 if (range.is_none()) {
                     // With no finite value, empty input included, there is no range to take, and
                     // the bins span 0 to 1 with zero counts.
                     auto r = veltora::kernels::finite_range(v.data(), static_cast<int64_t>(v.size()));
                     lo = r.n_finite ? r.lo : 0;
                     hi = r.n_finite ? r.hi : 1;
                 } else {
                     py::list pair = kit::items(range, "range");
                     if (pair.size() != 2) throw py::value_error("range must be a pair (low, high)");
                     lo = kit::float_arg(pair[0], "range");
                     hi = kit::float_arg(pair[1], "range");
                     // The negated comparison also catches NaN. Equal ends are allowed.
                     if (!(lo <= hi) || !std::isfinite(lo) || !std::isfinite(hi))
                         throw py::value_error("range must be finite with low <= high");
                 }
                 std::vector<int64_t> counts(bins);
                 std::vector<double> edges(bins + 1);
                 {
                     // Both kernels work on plain vectors sized above, so they can run without the
                     // interpreter lock.
                     kit::nogil unlocked;
                     veltora::kernels::histogram(v.data(), static_cast<int64_t>(v.size()), bins, lo, hi, counts.data());
                     veltora::kernels::histogram_edges(bins, lo, hi, edges.data());
                 }
                 py::object np = kit::np();
                 // The total comes from the bins, not from the number of values, so whatever was
                 // left out does not weigh on the shares: 1, 2 and 9 over the range (0, 4) give a
                 // total of 2.
                 int64_t total = 0;
                 for (int64_t c : counts) total += c;
                 // Copied to double so that the divisions below are not integer ones.
                 std::vector<double> heights(counts.begin(), counts.end());
                 if (stat == "count") {
                     py::list l;
                     for (int64_t c : counts) l.append(py::int_(c));
                     return py::make_tuple(np.attr("array")(l, py::arg("dtype") = "int64"), to_array(edges));
                 }
                 // Counts 1 and 3 in bins 0.5 wide give 25 and 75 percent, or densities 1 / (4 *
                 // 0.5) = 0.5 and 1.5, whose area is (0.5 + 1.5) * 0.5 = 1. With nothing counted
                 // the heights are 0, which avoids dividing zero by zero.
                 for (int64_t k = 0; k < bins; ++k) {
                     if (total == 0) heights[k] = 0;
                     else if (stat == "percent") heights[k] = 100.0 * heights[k] / total;
                     else heights[k] = heights[k] / (total * (edges[k + 1] - edges[k]));
                 }
                 return py::make_tuple(to_array(heights), to_array(edges));
             },
             "Histogram of `values` over `bins` equal bins of `range` (default: the finite values' range; a range\n"
             "of one point is widened by 0.5 each way). Returns (heights, edges): `bins` + 1 edges and one height\n"
             "per bin. `stat`: \"count\" (integers), \"percent\" (summing to 100) or \"density\" (area 1). NaN and\n"
             "values outside the range are not counted; the last bin includes its right edge.");

    // Text values return early with their shares. For numbers, both the single-value and the
    // general branch set xs, ys, lo and hi, and the weight is applied only when the points are
    // built at the end.
    kit::def("calculate_density_curve", "(values, axis_type='value', weight=1.0, n_points=200)",
             [](py::handle values, py::handle axis_type, py::handle weight_, py::handle n_points_) -> py::object {
                 py::object np = kit::np();
                 const double weight = kit::float_arg(weight_, "weight");
                 if (kit::eq(axis_type, py::str("category"))) {
                     // Text values: each category's share, in order of first appearance.
                     py::object arr = np.attr("asarray")(values).attr("astype")(py::str("str")).attr("ravel")();
                     // Only the check matters here; the category curve has one point per label
                     // whatever n_points is.
                     kit::count_arg(n_points_, "n_points", 2, static_cast<int64_t>(py::len(arr)));
                     // np.unique sorts the labels, so ordering them by first index restores the
                     // order of appearance. For "b", "a", "b" the labels a, b have first indices
                     // 1, 0 and counts 1, 2; argsort gives 1, 0, hence b with 2/3 and a with 1/3.
                     py::tuple u = np.attr("unique")(arr, py::arg("return_index") = true, py::arg("return_counts") = true);
                     py::object order = np.attr("argsort")(u[1]);
                     py::list labels = u[0][order].attr("tolist")(), counts = u[2][order].attr("tolist")();
                     const double total = static_cast<double>(py::len(arr));
                     py::list curve;
                     for (size_t i = 0; i < labels.size(); ++i) {
                         py::list point;
                         point.append(labels[i]);
                         point.append(counts[i].cast<double>() / total * weight);
                         curve.append(point);
                     }
                     // The extent is in label positions: three labels give (0, 2). The floor of 1
                     // keeps the unsigned subtraction from wrapping when there are no labels.
                     return py::make_tuple(curve, py::make_tuple(0.0, static_cast<double>(std::max<size_t>(labels.size(), 1) - 1)));
                 }
                 // Every step over the values (millions of them) ends in a Ctrl-C check; the long ones, the sort
                 // and the sums, are cut into pieces, so an interrupt waits for one piece at most.
                 std::vector<double> v = chart::numbers_of(values);
                 kit::check_signals();
                 const int64_t n_points = kit::count_arg(n_points_, "n_points", 2, static_cast<int64_t>(v.size()));
                 // NaN and infinities must go before the range, the bandwidth and the sort, none
                 // of which has a meaning for them.
                 v.erase(std::remove_if(v.begin(), v.end(), [](double x) { return !std::isfinite(x); }), v.end());
                 if (v.empty()) throw py::value_error("calculate_density_curve needs at least one finite value");
                 auto r = veltora::kernels::finite_range(v.data(), static_cast<int64_t>(v.size()));
                 py::object xs, ys;
                 double lo, hi;
                 if (r.lo == r.hi) {
                     // One distinct value: scipy's estimate is singular; draw a narrow normal bump around it.
                     const double bw = std::fabs(r.lo) > 0 ? 0.1 * std::fabs(r.lo) : 0.1;
                     // A value of 5 gets a bandwidth of 0.5 and a curve from 3.5 to 6.5; a value
                     // of 0 falls back to 0.1 and runs from -0.3 to 0.3.
                     lo = r.lo - 3 * bw;
                     hi = r.hi + 3 * bw;
                     xs = np.attr("linspace")(lo, hi, n_points);
                     py::object z = (xs - py::float_(r.lo)) / py::float_(bw);
                     // The normal density with mean r.lo and deviation bw, so the bump has area 1
                     // like the general estimate.
                     ys = np.attr("exp")(py::float_(-0.5) * z * z) / py::float_(bw * std::sqrt(2 * M_PI));
                 } else {
                     py::array_t<double> data(static_cast<py::ssize_t>(v.size()), v.data());
                     kit::check_signals();
                     // scipy's estimate sets the bandwidth (its steps are numpy calls, with Ctrl-C checked between
                     // them); the sum itself runs natively over the sorted values (scipy's own evaluation costs
                     // n x points exponentials: seconds for a million values).
                     py::object kde = kit::import_attr("scipy.stats", "gaussian_kde")(data);
                     // For one-dimensional data the covariance is a 1 x 1 matrix, the data's
                     // variance times the square of Scott's factor n^(-1/5). Its root is the
                     // bandwidth in data units: 32 values with deviation 2 give 2 * 0.5 = 1.
                     const double bw = std::sqrt(kit::attr(kde, "covariance").attr("item")().cast<double>());
                     lo = r.lo - 3 * bw;
                     hi = r.hi + 3 * bw;
                     xs = np.attr("linspace")(lo, hi, n_points);
                     const chart::Doubles grid(xs);
                     py::array_t<double> sums(grid.size());  // the sums land in the array returned
                     // Taken while the interpreter lock is held, so the summing threads can write
                     // through a plain pointer.
                     double *dens = sums.mutable_data();
                     const std::size_t m = static_cast<std::size_t>(grid.size());
                     // Between 1 and 8 threads; hardware_concurrency may return 0 when the number
                     // is unknown.
                     const unsigned threads = std::max(1u, std::min(8u, std::thread::hardware_concurrency()));
                     veltora::kernels::SteppedSort<double> sorting(v.data(), v.size(), std::less<double>(), threads);
                     // The lock is released for one step at a time and taken back before the
                     // signal check, which needs it. The loop must run to its end before the
                     // density is built, since the sums rely on sorted values.
                     for (bool more = true; more;) {
                         {
                             kit::nogil guard;
                             more = sorting.step();
                         }
                         kit::check_signals();
                     }
                     // Each thread sums one contiguous piece of the grid, of about equal cost; a thread is started
                     // only for a piece worth a few milliseconds.
                     const veltora::kernels::GaussDensity density(v.data(), nullptr, v.size(), bw);
                     // The result holds boundaries, one more than there are pieces: part t covers
                     // grid points pieces[t] up to but not including pieces[t + 1].
                     const std::vector<std::size_t> pieces = density.pieces(grid.data(), m, threads, 1 << 20);
                     // Parts write to separate stretches of dens, so they need no locking among
                     // themselves. Each hands stopped on to the sum so that an interrupt can end
                     // it early.
                     kit::interruptible_parts(pieces.size() - 1, [&](std::size_t t, auto &&stopped) {
                         density.at(grid.data(), pieces[t], pieces[t + 1], dens, stopped);
                     });
                     ys = std::move(sums);
                 }
                 return py::make_tuple(points(chart::Doubles(xs), chart::Doubles(ys), weight), py::make_tuple(lo, hi));
             },
             "Kernel density curve of `values` (scipy's Gaussian kernel estimate, Scott's bandwidth), scaled by\n"
             "`weight`: returns (curve, extent), the curve as [x, density] points in drawing order over the data\n"
             "range and three bandwidths beyond, the extent as (low x, high x). For `axis_type` \"category\" the\n"
             "curve holds [label, share] per category in order of first appearance.");
}
