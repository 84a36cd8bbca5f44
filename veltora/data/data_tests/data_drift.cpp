// Data drift between two samples of a data set: per-feature population stability index (PSI) and
// two-sample Kolmogorov-Smirnov statistic, computed by native kernels.
#include <kit/kit.hpp>
#include <kit/counts.hpp>
#include <kernels/drift.hpp>
#include <kernels/tabular.hpp>

#include "../../factsheet/testkit.hpp"

#include <pybind11/numpy.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace py = pybind11;

namespace {

using kit::eq;
using kit::np;
using kit::pd;

using Doubles = py::array_t<double, py::array::c_style | py::array::forcecast>;
using Counts = py::array_t<std::int64_t, py::array::c_style | py::array::forcecast>;



constexpr double kEps = 1e-4;  // floor of a bin's share, so an empty bin counts without an infinite PSI

// The frame and row positions of a sample: a split, restricted to the given positions within it.
std::pair<py::object, py::object> sample_rows(py::handle ds, py::handle split, py::handle idx, const char *arg) {
    // The split resolves to a pair: a frame, and either the positions of the split's rows in it or
    // None when the split is the whole frame. The callers carry that None along instead of
    // building a full range of positions.
    py::tuple fr = kit::attr(ds, "_split_rows")(py::arg("dataset") = split);
    py::object frame = fr[0], rows = fr[1];
    // Drift against no rows is a table of NaN: the empty split is named instead.
    vtest::require_rows(rows.is_none() ? frame : rows, split);
    if (idx.is_none()) return {frame, rows};
    py::object pos = np().attr("asarray")(idx);
    // An empty list becomes a float64 array in numpy, so the integer test applies only when there
    // are elements; an empty selection then gets its own message further down. A boolean mask is
    // refused here, since numpy does not count bool as an integer type.
    if (pos.attr("ndim").cast<int>() != 1 || (py::len(pos) && !np().attr("issubdtype")(pos.attr("dtype"), np().attr("integer")).cast<bool>()))
        throw py::value_error(std::string(arg) + " must be a one-dimensional sequence of integer row positions");
    // The positions count within the split, so the limit is the split's row count and not the
    // frame's. With 30 split rows in a frame of 100, position 30 is already out of range.
    const long n = rows.is_none() ? static_cast<long>(py::len(frame)) : static_cast<long>(py::len(rows));
    // Negative positions are refused because numpy would quietly read them from the end. The
    // length test comes first, as min and max raise on an empty array.
    if (py::len(pos) && (np().attr("min")(pos).cast<long>() < 0 || np().attr("max")(pos).cast<long>() >= n))
        throw py::value_error(std::string(arg) + " holds a row position outside the " + kit::text(split) +
                              " split (" + std::to_string(n) + " rows)");
    if (py::len(pos) == 0)
        throw py::value_error(std::string(arg) + " selects no row of the " + kit::text(split) + " split: there is nothing to compare.");
    pos = pos.attr("astype")(np().attr("int64"));
    // Positions within the split are translated to positions within the frame: split rows [4, 7,
    // 9] with positions [2, 0] give [9, 4]. Order and repeats are kept, so a row listed twice
    // counts twice.
    return {frame, rows.is_none() ? pos : py::object(rows[pos])};
}

// A column as float64 values: the column's own array when it already is one (no copy), else converted with
// missing values as NaN.
py::object float_column(py::handle series) {
    py::object npm = np();
    py::object values = series.attr("to_numpy")();
    if (py::isinstance(values, npm.attr("ndarray")) && eq(values.attr("dtype"), npm.attr("dtype")(npm.attr("float64"))))
        return values;
    // The explicit na_value is needed for pandas' nullable columns, whose missing marker cannot be
    // turned into a float by itself.
    return series.attr("to_numpy")(py::arg("dtype") = npm.attr("float64"), py::arg("na_value") = npm.attr("nan"));
}

// One column of a sample: numpy values of the chosen rows.
py::object sample_values(py::handle frame, py::handle rows, py::handle name) {
    // The whole column is converted first and the rows are taken by position afterwards, so the
    // frame's index labels play no part.
    py::object values = frame[name].attr("to_numpy")();
    return rows.is_none() ? values : np().attr("take")(values, rows);
}

double psi_counts(py::handle c1, py::handle c2) {
    Counts a(py::reinterpret_borrow<py::object>(c1)), b(py::reinterpret_borrow<py::object>(c2));
    // The bin count comes from the first array alone and is used for both pointers, so the caller
    // must pass two arrays of equal length.
    const std::size_t nb = static_cast<std::size_t>(a.size());
    const std::int64_t *pa = a.data(), *pb = b.data();
    // Declared after the two arrays on purpose: it is destroyed first, so the interpreter lock is
    // held again when their references are dropped.
    py::gil_scoped_release release;
    return veltora::kernels::psi_from_counts(pa, pb, nb, kEps);
}

// numpy's sort (vectorised, several times faster than a radix sort here) on a worker thread's buffer, in place;
// numpy lets go of the interpreter while it sorts, so the workers' sorts still run side by side.
void numpy_sort(double *x, std::size_t n) {
    // Nothing to order in zero or one value, and leaving here spares the worker a wait for the
    // interpreter lock.
    if (n < 2) return;
    py::gil_scoped_acquire gil;
    try {
        // Giving the array an owner makes pybind11 wrap the buffer instead of copying it, so the
        // sort lands in the caller's memory. The empty destructor leaves that memory with the
        // caller.
        py::capsule owner(x, [](void *) {});
        py::array_t<double> view(static_cast<py::ssize_t>(n), x, owner);
        view.attr("sort")();
    } catch (py::error_already_set &) {  // never expected for float64; the plain sort is always there
        // The catch sits inside the lock's scope because the Python error object may only be
        // released while the lock is held.
        std::sort(x, x + n);
    }
}

// Samples up to this size get scipy's exact KS p-value (as scipy.stats.ks_2samp chooses); larger ones the
// limiting distribution with scipy's finite-sample form.
constexpr std::size_t kExactUpTo = 10000;

}  // namespace

// Each run resolves two samples to a frame plus row positions, then measures all numerical
// features in one native call with the interpreter lock released. KS p-values are added from scipy
// afterwards, and categorical features get a PSI from their category counts while the result rows
// are built in feature order. The table is then sorted by the chosen metric, while the "features"
// dictionary keeps the feature order.
KIT_MODULE(data_drift, m) {
    // The run method fetches ValidationResult and NUMERICAL through kit::g under these same names,
    // so renaming an attribute here means changing it there too.
    m.attr("ValidationResult") = kit::import_attr("veltora.utils.results", "ValidationResult");
    for (const char *n : {"NUMERICAL", "CATEGORICAL", "CLASSIFICATION", "REGRESSION"}) m.attr(n) = kit::import_attr("veltora.utils.constants", n);
    kit::Class D("DataDriftTest", kit::bases(), "Data drift between two samples of a data set.");
    D.def("__init__", "(self, dataset)", [](py::handle self, py::handle dataset) { kit::set_attr(self, "dataset", dataset); });
    D.def("run",
          "(self, dataset1: str = 'train', dataset2: str = 'test', sample_idx1: Union[List[int], Tuple[int], np.ndarray] = None, "
          "sample_idx2: Union[List[int], Tuple[int], np.ndarray] = None, name1: str = None, name2: str = None, "
          "distance_metric: str = 'PSI', psi_method: str = 'uniform', psi_bins: int = 10)",
          [](py::handle self, py::handle dataset1, py::handle dataset2, py::handle sample_idx1, py::handle sample_idx2,
             py::object name1, py::object name2, py::handle distance_metric, py::handle psi_method, py::handle psi_bins) {
              const std::string metric = kit::text(distance_metric);
              const std::string method = kit::text(psi_method);
              kit::int_arg(psi_bins, "psi_bins");  // its type at once; its range once the first sample's size is known
              // The accepted spellings are also the table's column headings, because this string
              // is later handed to sort_values. A new metric needs a column of exactly the same
              // name.
              if (metric != "PSI" && metric != "KS") throw py::value_error("Unknown distance_metric '" + metric + "': use 'PSI' or 'KS'");
              if (method != "uniform" && method != "quantile")
                  throw py::value_error("Unknown psi_method '" + method + "': use 'uniform' or 'quantile'");
              py::object ds = kit::attr(self, "dataset");
              auto sample1 = sample_rows(ds, dataset1, sample_idx1, "sample_idx1");
              auto sample2 = sample_rows(ds, dataset2, sample_idx2, "sample_idx2");
              // A label left out falls back to the split's own name, and the filled-in label is
              // what the recorded inputs show.
              if (name1.is_none()) name1 = py::reinterpret_borrow<py::object>(dataset1);
              if (name2.is_none()) name2 = py::reinterpret_borrow<py::object>(dataset2);
              py::list names = kit::attr(ds, "feature_names");
              py::list types = kit::attr(ds, "feature_types");
              py::object numerical = kit::g("NUMERICAL");
              py::object npm = np();
              const double nan = std::nan("");
              const size_t k = py::len(names);

              // Numerical features: every column read once, in place when it already is float64, and the
              // features measured in parallel threads.
              using RowArray = py::array_t<std::int64_t, py::array::c_style | py::array::forcecast>;
              // "No positions" (every row of the frame) is decided by None, never by an array's truth: a
              // default-constructed array_t is an empty array, not a null one.
              const bool has1 = !sample1.second.is_none(), has2 = !sample2.second.is_none();
              // These two arrays live outside the feature loop because the work items hold bare
              // pointers into them until the native call returns.
              RowArray rows1, rows2;
              if (has1) rows1 = RowArray(sample1.second);
              if (has2) rows2 = RowArray(sample2.second);
              // This is the sample's size, not the frame's: the number of chosen positions, or the
              // frame's length when no positions are given.
              const std::size_t n1 = has1 ? static_cast<std::size_t>(rows1.size()) : py::len(sample1.first);
              const std::size_t n2 = has2 ? static_cast<std::size_t>(rows2.size()) : py::len(sample2.first);
              // The PSI bins are cut from the first sample's values.
              const int64_t bins = kit::count_arg(psi_bins, "psi_bins", 1, static_cast<int64_t>(n1));
              // Owner of the column arrays whose data pointers go into the work items. It must
              // outlive the native call, or those pointers would dangle.
              std::vector<Doubles> keep;
              std::vector<veltora::kernels::DriftFeature> work;
              // Maps a work item back to its feature. Types numerical, categorical, numerical give
              // [0, 2], so the second work item belongs to feature 2.
              std::vector<size_t> numeric_at;
              keep.reserve(2 * k);
              for (size_t f = 0; f < k; ++f) {
                  if (!eq(types[f], numerical)) continue;
                  veltora::kernels::DriftFeature d;
                  for (int side = 0; side < 2; ++side) {
                      py::handle frame = side ? sample2.first : sample1.first;
                      // When both samples come from the same frame the column is read once, and
                      // the second side finds the first side's array still at the back of the
                      // vector. Storing it as Doubles also copies a column that is not contiguous,
                      // which the plain pointer below relies on.
                      if (side == 0 || !frame.is(sample1.first)) keep.emplace_back(float_column(frame[names[f]]));
                      veltora::kernels::DriftSample &s = side ? d.s2 : d.s1;
                      s.col = keep.back().data();
                      // A null pointer stands for every row of the column; otherwise the first n
                      // entries are the row positions, with repeats allowed.
                      s.rows = side ? (has2 ? rows2.data() : nullptr) : (has1 ? rows1.data() : nullptr);
                      s.n = side ? n2 : n1;
                  }
                  // Row positions were checked against the split; check them against the columns once more.
                  d.quantile = method == "quantile";
                  d.bins = static_cast<std::size_t>(bins);
                  // The same limit decides below whether scipy's exact route is taken, which reads
                  // the sorted values. If the two limits drifted apart, that route could ask for
                  // values that were not kept.
                  d.keep_sorted_up_to = kExactUpTo;
                  d.eps = kEps;
                  work.push_back(std::move(d));
                  numeric_at.push_back(f);
              }
              // The positions are about to index raw column memory, so they are checked against
              // the length of the frame itself. This also covers rows that come straight from the
              // split when no sample_idx was given, which the earlier check does not look at.
              for (int side = 0; side < 2; ++side) {
                  RowArray &r = side ? rows2 : rows1;
                  const std::size_t len = py::len(side ? sample2.first : sample1.first);
                  if (!(side ? has2 : has1)) continue;
                  const std::int64_t *p = r.data();
                  for (py::ssize_t i = 0; i < r.size(); ++i)
                      if (p[i] < 0 || static_cast<std::size_t>(p[i]) >= len) throw py::index_error("row position out of range");
              }
              {
                  // The workers take the interpreter lock inside numpy_sort. If this thread kept
                  // it while waiting for them, neither side could go on.
                  py::gil_scoped_release release;
                  veltora::kernels::drift_numeric(work.data(), work.size(), std::thread::hardware_concurrency(), numpy_sort);
              }
              // KS p-values as scipy.stats.ks_2samp gives them: exact for small samples, else Smirnov's limiting
              // distribution at the rounded effective size.
              std::vector<double> pvalues(work.size(), nan);
              {
                  // Features past the exact limit are gathered here and sent to scipy in a single
                  // vectorised call; big_at remembers which work item each entry belongs to.
                  py::list big_d, big_en;
                  std::vector<size_t> big_at;
                  py::object ks_2samp;
                  for (size_t w = 0; w < work.size(); ++w) {
                      auto &d = work[w];
                      if (std::isnan(d.ks)) continue;
                      // The larger of the feature's two used counts decides, so the route can
                      // differ between features of one run. Counts of 10,000 and 500 go the exact
                      // way, 10,001 and 500 the limiting way.
                      if (std::max(d.used1, d.used2) <= kExactUpTo) {
                          if (!ks_2samp) ks_2samp = kit::import_attr("scipy.stats", "ks_2samp");
                          // Without an owner argument pybind11 copies the values, so these arrays
                          // do not depend on the work item's vectors.
                          py::array_t<double> a(static_cast<py::ssize_t>(d.sorted1.size()), d.sorted1.data());
                          py::array_t<double> b(static_cast<py::ssize_t>(d.sorted2.size()), d.sorted2.data());
                          // scipy's exact route also rounds the statistic to its lattice of 1/lcm(n1, n2).
                          py::object r = ks_2samp(a, b);
                          d.ks = kit::attr(r, "statistic").cast<double>();
                          pvalues[w] = kit::attr(r, "pvalue").cast<double>();
                      } else {
                          const double m = static_cast<double>(std::max(d.used1, d.used2));
                          const double n = static_cast<double>(std::min(d.used1, d.used2));
                          big_d.append(d.ks);
                          // The effective size of the pair of samples: 20,000 and 5,000 values
                          // give 20,000 * 5,000 / 25,000 = 4,000.
                          big_en.append(m * n / (m + n));
                          big_at.push_back(w);
                      }
                  }
                  if (!big_at.empty()) {
                      py::object sf = kit::import_attr("scipy.stats", "kstwo").attr("sf")(
                          npm.attr("asarray")(big_d), npm.attr("round")(npm.attr("asarray")(big_en)));
                      // Keeps rounding in the tail computation from giving a probability just
                      // outside 0 to 1.
                      py::object clipped = npm.attr("clip")(sf, 0, 1);
                      for (size_t i = 0; i < big_at.size(); ++i) pvalues[big_at[i]] = clipped[py::int_(i)].cast<double>();
                  }
              }

              py::dict features;
              py::list rows;
              size_t next_numeric = 0;
              for (size_t f = 0; f < k; ++f) {
                  double psi = nan, ks = nan, pvalue = nan;
                  // Features were queued in ascending order, so one cursor is enough to pair work
                  // items with features. A feature of any other type falls to the category branch.
                  if (next_numeric < numeric_at.size() && numeric_at[next_numeric] == f) {
                      const auto &d = work[next_numeric];
                      psi = d.psi;
                      ks = d.ks;
                      pvalue = pvalues[next_numeric];
                      ++next_numeric;
                  } else {
                      // Categories: shares per category of both samples together.
                      py::object col1 = sample_values(sample1.first, sample1.second, names[f]);
                      py::object col2 = sample_values(sample2.first, sample2.second, names[f]);
                      // Both samples are coded together so that a category has the same code in
                      // each. For [a, b, a] and [b, c] the codes are [0, 1, 0, 1, 2], cut after
                      // the third into [0, 1, 0] and [1, 2].
                      py::object both = pd().attr("concat")(py::make_tuple(pd().attr("Series")(col1), pd().attr("Series")(col2)),
                                                           py::arg("ignore_index") = true);
                      py::object codes = pd().attr("factorize")(both)[py::int_(0)];
                      const long c1n = static_cast<long>(py::len(col1));
                      py::object k1 = codes[py::slice(0, c1n, 1)], k2 = codes[py::slice(c1n, static_cast<long>(py::len(codes)), 1)];
                      // factorize marks a missing value with -1, which bincount refuses. Missing
                      // values therefore drop out of the shares instead of forming a category.
                      k1 = k1[npm.attr("greater_equal")(k1, 0)];
                      k2 = k2[npm.attr("greater_equal")(k2, 0)];
                      // With values missing throughout, the highest code is -1 and the count would
                      // be 0; the floor of 1 leaves one empty bin to compare.
                      const long ncat = std::max<long>(1, npm.attr("max")(codes, py::arg("initial") = -1).cast<long>() + 1);
                      // The shared minlength gives both arrays the equal length psi_counts needs,
                      // even if a category occurs in one sample only. In the example above the
                      // counts are [2, 1, 0] and [0, 1, 1].
                      psi = psi_counts(npm.attr("bincount")(k1, py::arg("minlength") = ncat).attr("astype")(npm.attr("int64")),
                                       npm.attr("bincount")(k2, py::arg("minlength") = ncat).attr("astype")(npm.attr("int64")));
                  }
                  py::dict entry;
                  entry["PSI"] = py::float_(psi);
                  entry["KS"] = py::float_(ks);
                  entry["KS p-value"] = py::float_(pvalue);
                  features[names[f]] = entry;
                  rows.append(py::make_tuple(names[f], types[f], psi, ks, pvalue));
              }
              py::object table = pd().attr("DataFrame")(rows, py::arg("columns") = py::make_tuple("Feature", "Type", "PSI", "KS", "KS p-value"));
              // Features without a value for the metric go last, as categorical ones do under
              // "KS". The stable sort leaves ties in feature order, and the index is renumbered to
              // follow the new order.
              table = table.attr("sort_values")(metric, py::arg("ascending") = false, py::arg("na_position") = "last",
                                                py::arg("kind") = "stable").attr("reset_index")(py::arg("drop") = true);
              py::dict inputs, value;
              inputs["dataset1"] = dataset1;
              inputs["dataset2"] = dataset2;
              inputs["sample_idx1"] = sample_idx1;
              inputs["sample_idx2"] = sample_idx2;
              inputs["name1"] = name1;
              inputs["name2"] = name2;
              inputs["distance_metric"] = distance_metric;
              inputs["psi_method"] = psi_method;
              inputs["psi_bins"] = psi_bins;
              value["name1"] = name1;
              value["name2"] = name2;
              value["distance_metric"] = distance_metric;
              value["features"] = features;
              return kit::g("ValidationResult")(
                  "data_drift_test", py::arg("data") = kit::attr(ds, "name"), py::arg("inputs") = inputs,
                  py::arg("value") = value, py::arg("table") = table);
          },
          R"DOC(Measure the drift of every feature between two samples of the data set.

For a numerical feature the population stability index (PSI) compares the shares of the two samples in
bins of the first sample, and the two-sample Kolmogorov-Smirnov statistic (KS, with its asymptotic
p-value as scipy.stats.ks_2samp gives it) the largest gap between their distribution functions. For a categorical feature the PSI
compares the category shares; KS does not apply (NaN).

Parameters
----------
dataset1 : str, default "train"
    The split of the first (reference) sample: "main", "train", "test" or an extra data set.
dataset2 : str, default "test"
    The split of the second sample.
sample_idx1 : list, tuple or numpy array of int, default None
    Row positions within dataset1 forming the first sample; None takes every row.
sample_idx2 : list, tuple or numpy array of int, default None
    Row positions within dataset2 forming the second sample; None takes every row.
name1 : str, default None
    Label of the first sample (default: dataset1).
name2 : str, default None
    Label of the second sample (default: dataset2).
distance_metric : str, default "PSI"
    The measure that orders the table: "PSI" or "KS".
psi_method : str, default "uniform"
    The PSI bins: "uniform" (equal width over the first sample's range) or "quantile" (equal counts of
    the first sample).
psi_bins : int, default 10
    Number of PSI bins: at least 1, and at most the larger of 10,000 and the first sample's size.

Returns
-------
ValidationResult
    The table has one row per feature with its type, PSI, KS and KS p-value, largest drift first; the
    value holds the same figures under "features", with the two labels and the metric.)DOC");
    D.finish();
}
