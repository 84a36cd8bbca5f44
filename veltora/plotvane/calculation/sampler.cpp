// Thinning of scatter points before drawing: keep a share of the rows, spread over the data's shape.
#include <kit/kit.hpp>

#include "../plot/chartcore.hpp"

#include <string>

namespace py = pybind11;

namespace {

// One column as numbers; a column of names is ranked by its categories' codes.
std::vector<double> column_numbers(py::handle table, Py_ssize_t col) {
    py::object np = kit::np();
    const auto all = py::slice(py::none(), py::none(), py::none());
    py::object column = table[py::make_tuple(all, col)];
    std::vector<double> v = chart::numbers_of(column);
    bool any_number = false;
    // Only NaN differs from itself, so this looks for one entry that reads as a number. A single
    // one is enough to keep the column numeric, with its other entries left as NaN.
    for (double x : v)
        if (x == x) {
            any_number = true;
            break;
        }
    if (!any_number && !v.empty()) {
        // np.unique sorts the distinct texts and u[1] gives each row the position of its text in
        // that order: "b", "a", "b" becomes 1, 0, 1. A column holding nothing but NaN also comes
        // here and turns into all zeros, since each entry becomes the same text.
        py::tuple u = np.attr("unique")(kit::attr(column, "astype")(py::str("str")), py::arg("return_inverse") = true);
        v = chart::numbers_of(u[1]);
    }
    return v;
}

}  // namespace

KIT_MODULE(sampler, m) {
    kit::Class S("Sampler", kit::bases(),
                 "Keeps a share of the rows of a point table for drawing.\n\n"
                 "The number kept is ``sample_ratio`` of the rows, held between ``sample_min`` and ``sample_max``\n"
                 "(all rows when there are fewer). ``sample_method`` \"rosenblatt\" keeps the points with the\n"
                 "smallest and largest x and y, then spreads the kept rows evenly over a grid of at most ``bins`` x\n"
                 "``bins`` cells (no more cells than rows to keep) in the points' ranks (x, then y within x); \"random\" draws them uniformly. Both are\n"
                 "reproducible by ``random_state``.\n\n"
                 "``dimension`` (2 or 3) is the number of coordinate columns that lead each row: x, y (and z); the\n"
                 "columns after them (labels, colours, sizes) are carried along. Whole rows are kept, so every kept\n"
                 "point keeps its coordinates and what it carries; \"rosenblatt\" keeps the extremes of every\n"
                 "coordinate and lays its grid over x and y.");
    // Checks the arguments and stores them as the Python objects given. sample reads the
    // attributes back at each call, so a value changed on the instance takes effect at the next
    // call without passing these checks again.
    S.def("__init__",
          "(self, sample_ratio: float = 0.1, sample_max: int = 500, sample_min: int = 100, bins: int = 50, "
          "random_state: int = 0, sample_method: str = 'rosenblatt', dimension: int = 2)",
          [](py::handle self, py::handle ratio, py::handle smax, py::handle smin, py::handle bins, py::handle seed,
             py::handle method, py::handle dimension) {
              const std::string how = kit::str_arg(method, "sample_method");
              // Called only for its check; the seed itself is converted in sample.
              kit::int_arg(seed, "random_state");
              if (how != "rosenblatt" && how != "random")
                  throw py::value_error("sample_method must be \"rosenblatt\" or \"random\", got \"" + how + "\"");
              const double r = kit::float_arg(ratio, "sample_ratio");
              // Written as a negated range test so that NaN, for which both comparisons are false,
              // is refused too.
              if (!(r > 0 && r <= 1))
                  throw py::value_error("sample_ratio must lie in (0, 1]");
              if (kit::int_arg(bins, "bins") < 1) throw py::value_error("bins must be at least 1");
              const int64_t lo = kit::int_arg(smin, "sample_min"), hi = kit::int_arg(smax, "sample_max");
              if (lo < 0 || hi < lo)
                  throw py::value_error("need 0 <= sample_min <= sample_max");
              kit::set_attr(self, "sample_ratio", ratio);
              kit::set_attr(self, "sample_max", smax);
              kit::set_attr(self, "sample_min", smin);
              kit::set_attr(self, "bins", bins);
              kit::set_attr(self, "random_state", seed);
              const int64_t dim = kit::int_arg(dimension, "dimension");
              if (dim != 2 && dim != 3) throw py::value_error("dimension must be 2 or 3, got " + std::to_string(dim));
              kit::set_attr(self, "sample_method", method);
              kit::set_attr(self, "dimension", dimension);
          });
    S.def("sample", "(self, data)",
          [](py::handle self, py::handle data) -> py::object {
              py::object np = kit::np();
              py::object table = np.attr("asarray")(data);
              if (kit::attr(table, "ndim").cast<long>() != 2)
                  throw py::value_error("sample takes a two-dimensional table, one row per point");
              // Samplers made before the keyword existed have no attribute: two coordinates.
              const long dim = kit::attr_or(self, "dimension", py::int_(2)).cast<long>();
              // The table is two-dimensional, so the first row's length holds for all rows. An
              // empty table has no row 0 to measure and skips the test.
              if (py::len(table) > 0 && py::len(table[py::int_(0)]) < static_cast<size_t>(dim))
                  throw py::value_error("sample: a " + std::to_string(dim) + "-D sampler needs rows of at least " +
                                        std::to_string(dim) + " coordinates");
              const Py_ssize_t n = py::len(table);
              const double ratio = kit::attr(self, "sample_ratio").cast<double>();
              // Rounds to the nearest count: 1234 rows at 0.1 give 123.4 + 0.5, cut to 123. The
              // two bounds then apply: with the defaults, 500 rows give 50, raised to 100, and
              // 20000 rows give 2000, lowered to 500.
              long m = static_cast<long>(n * ratio + 0.5);
              m = std::max(m, kit::attr(self, "sample_min").cast<long>());
              m = std::min(m, kit::attr(self, "sample_max").cast<long>());
              // Nothing to thin: 80 rows with the default minimum of 100 come back whole. An empty
              // table leaves here as well, so the code below can rely on row 0.
              if (m >= n) return table;
              // A negative random_state wraps to a large unsigned value, which default_rng accepts
              // where it would refuse a negative seed.
              const uint64_t seed = static_cast<uint64_t>(kit::attr(self, "random_state").cast<long long>());
              std::vector<int64_t> keep;
              if (kit::attr(self, "sample_method").cast<std::string>() == "random") {
                  py::object rng = np.attr("random").attr("default_rng")(seed);
                  // Drawing without replacement gives distinct rows but in random order; the sort
                  // puts them back in table order.
                  py::object idx = np.attr("sort")(rng.attr("choice")(n, m, py::arg("replace") = false));
                  return table[idx];
              }
              const Py_ssize_t width = py::len(table[py::int_(0)]);
              std::vector<double> x = column_numbers(table, 0);
              std::vector<double> y = width > 1 ? column_numbers(table, 1) : std::vector<double>(n, 0.0);
              // Left empty for two coordinates, which reaches the kernel as a null pointer.
              std::vector<double> z = dim == 3 ? column_numbers(table, 2) : std::vector<double>();
              const long bins = kit::attr(self, "bins").cast<long>();
              {
                  // The columns and settings were read into C++ values beforehand, because no
                  // Python object may be touched while the interpreter lock is released.
                  kit::nogil unlocked;
                  keep = veltora::kernels::stratified_sample(x.data(), y.data(), n, bins, m, seed,
                                                             z.empty() ? nullptr : z.data());
              }
              py::list idx;
              for (int64_t i : keep) idx.append(i);
              // The dtype is spelled out because an empty list would otherwise become a float
              // array, which numpy refuses as an index. Indexing by row numbers takes whole rows,
              // so labels and colours stay with their points.
              return table[np.attr("array")(idx, py::arg("dtype") = "int64")];
          },
          "The kept rows of `data` (a two-dimensional table, one row per point), in their original order, with\n"
          "every column.");
    S.finish();
}
