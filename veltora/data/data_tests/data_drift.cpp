// Data drift between two samples of a data set: per-feature population stability index (PSI) and
// two-sample Kolmogorov-Smirnov statistic, computed by native kernels.
#include <kit/kit.hpp>
#include <kernels/tabular.hpp>

#include <pybind11/numpy.h>

#include <cmath>
#include <string>
#include <vector>

namespace py = pybind11;

namespace {

using kit::eq;
using kit::np;
using kit::pd;

using Doubles = py::array_t<double, py::array::c_style | py::array::forcecast>;
using Counts = py::array_t<std::int64_t, py::array::c_style | py::array::forcecast>;



constexpr double kEps = 1e-4;  // floor of a bin's share, so an empty bin counts without an infinite PSI

// The rows of a split, restricted to the given row positions (within the split) when there are any.
py::object sample_rows(py::handle ds, py::handle split, py::handle idx, const char *arg) {
    py::object data = kit::attr(ds, "get_data")(py::arg("dataset") = split);
    if (idx.is_none()) return data;
    py::object pos = np().attr("asarray")(idx);
    if (pos.attr("ndim").cast<int>() != 1 || !np().attr("issubdtype")(pos.attr("dtype"), np().attr("integer")).cast<bool>())
        throw py::value_error(std::string(arg) + " must be a one-dimensional sequence of integer row positions");
    const long n = data.attr("shape")[py::int_(0)].cast<long>();
    if (py::len(pos) && (np().attr("min")(pos).cast<long>() < 0 || np().attr("max")(pos).cast<long>() >= n))
        throw py::value_error(std::string(arg) + " holds a row position outside the " + py::str(split).cast<std::string>() +
                              " split (" + std::to_string(n) + " rows)");
    return data[pos];
}

double psi_counts(py::handle c1, py::handle c2) {
    Counts a(py::reinterpret_borrow<py::object>(c1)), b(py::reinterpret_borrow<py::object>(c2));
    const std::size_t nb = static_cast<std::size_t>(a.size());
    const std::int64_t *pa = a.data(), *pb = b.data();
    py::gil_scoped_release release;
    return veltora::kernels::psi_from_counts(pa, pb, nb, kEps);
}

}  // namespace

KIT_MODULE(data_drift, m) {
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
              const std::string metric = py::str(distance_metric).cast<std::string>();
              const std::string method = py::str(psi_method).cast<std::string>();
              const long bins = psi_bins.cast<long>();
              if (metric != "PSI" && metric != "KS") throw py::value_error("Unknown distance_metric '" + metric + "': use 'PSI' or 'KS'");
              if (method != "uniform" && method != "quantile")
                  throw py::value_error("Unknown psi_method '" + method + "': use 'uniform' or 'quantile'");
              if (bins < 1) throw py::value_error("psi_bins must be at least 1");
              py::object ds = kit::attr(self, "dataset");
              py::object data1 = sample_rows(ds, dataset1, sample_idx1, "sample_idx1");
              py::object data2 = sample_rows(ds, dataset2, sample_idx2, "sample_idx2");
              if (name1.is_none()) name1 = py::reinterpret_borrow<py::object>(dataset1);
              if (name2.is_none()) name2 = py::reinterpret_borrow<py::object>(dataset2);
              py::list all_names = kit::attr(ds, "all_feature_names");
              py::list names = kit::attr(ds, "feature_names");
              py::list types = kit::attr(ds, "feature_types");
              py::object numerical = kit::g("NUMERICAL");
              py::object npm = np();
              py::object kolmogorov = kit::import_attr("scipy.special", "kolmogorov");
              const double nan = std::nan("");
              py::dict features;
              py::list rows;
              for (size_t k = 0; k < py::len(names); ++k) {
                  py::object j = all_names.attr("index")(names[k]);
                  py::object col1 = data1[py::make_tuple(py::slice(py::none(), py::none(), py::none()), j)];
                  py::object col2 = data2[py::make_tuple(py::slice(py::none(), py::none(), py::none()), j)];
                  double psi = nan, ks = nan, pvalue = nan;
                  if (eq(types[k], numerical)) {
                      Doubles x1(npm.attr("asarray")(col1, py::arg("dtype") = npm.attr("float64")));
                      Doubles x2(npm.attr("asarray")(col2, py::arg("dtype") = npm.attr("float64")));
                      py::object finite = x1[npm.attr("isfinite")(x1)];
                      if (py::len(finite) > 0) {
                          py::object edges;
                          if (method == "uniform")
                              edges = npm.attr("linspace")(npm.attr("min")(finite), npm.attr("max")(finite), bins + 1);
                          else
                              edges = npm.attr("unique")(npm.attr("quantile")(finite, npm.attr("linspace")(0.0, 1.0, bins + 1)));
                          Doubles e(edges);
                          const std::size_t nb = std::max<std::size_t>(1, static_cast<std::size_t>(e.size()) - 1);
                          Counts c1(static_cast<py::ssize_t>(nb)), c2(static_cast<py::ssize_t>(nb));
                          std::int64_t *p1 = c1.mutable_data(), *p2 = c2.mutable_data();
                          const double *px1 = x1.data(), *px2 = x2.data(), *pe = e.data();
                          const std::size_t n1 = static_cast<std::size_t>(x1.size()), n2 = static_cast<std::size_t>(x2.size());
                          std::size_t used1 = 0, used2 = 0;
                          {
                              py::gil_scoped_release release;
                              veltora::kernels::bin_counts(px1, n1, pe, nb, p1);
                              veltora::kernels::bin_counts(px2, n2, pe, nb, p2);
                              psi = veltora::kernels::psi_from_counts(p1, p2, nb, kEps);
                              ks = veltora::kernels::ks_statistic(px1, n1, px2, n2, &used1, &used2);
                          }
                          if (!std::isnan(ks)) {
                              const double en = static_cast<double>(used1) * used2 / static_cast<double>(used1 + used2);
                              pvalue = kolmogorov(std::sqrt(en) * ks).cast<double>();
                          }
                      }
                  } else {
                      // Categories: shares per category of both samples together.
                      py::object both = pd().attr("concat")(py::make_tuple(pd().attr("Series")(col1), pd().attr("Series")(col2)),
                                                           py::arg("ignore_index") = true);
                      py::object codes = pd().attr("factorize")(both)[py::int_(0)];
                      const long n1 = static_cast<long>(py::len(col1));
                      py::object k1 = codes[py::slice(0, n1, 1)], k2 = codes[py::slice(n1, static_cast<long>(py::len(codes)), 1)];
                      k1 = k1[npm.attr("greater_equal")(k1, 0)];
                      k2 = k2[npm.attr("greater_equal")(k2, 0)];
                      const long ncat = std::max<long>(1, npm.attr("max")(codes, py::arg("initial") = -1).cast<long>() + 1);
                      psi = psi_counts(npm.attr("bincount")(k1, py::arg("minlength") = ncat).attr("astype")(npm.attr("int64")),
                                       npm.attr("bincount")(k2, py::arg("minlength") = ncat).attr("astype")(npm.attr("int64")));
                  }
                  py::dict entry;
                  entry["PSI"] = py::float_(psi);
                  entry["KS"] = py::float_(ks);
                  entry["KS p-value"] = py::float_(pvalue);
                  features[names[k]] = entry;
                  rows.append(py::make_tuple(names[k], types[k], psi, ks, pvalue));
              }
              py::object table = pd().attr("DataFrame")(rows, py::arg("columns") = py::make_tuple("Feature", "Type", "PSI", "KS", "KS p-value"));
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
p-value) the largest gap between their distribution functions. For a categorical feature the PSI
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
    Number of PSI bins.

Returns
-------
ValidationResult
    The table has one row per feature with its type, PSI, KS and KS p-value, largest drift first; the
    value holds the same figures under "features", with the two labels and the metric.)DOC");
    D.finish();
}
