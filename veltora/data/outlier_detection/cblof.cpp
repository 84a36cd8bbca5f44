// ODCBLOF: outliers by the cluster-based local outlier factor.
#include "frame.hpp"

namespace py = pybind11;

namespace {

using outlier::Doubles;

using Labels = py::array_t<std::int64_t, py::array::c_style | py::array::forcecast>;

const char *RUN_DOC = R"DOC(Outlier detection based on CBLOF.

Parameters
----------
dataset : str, default="main"
    The data set to be tested. Its values can be "main", "train" and "test".
threshold : float, default=0.99
    The threshold of outlier and non-outlier. Its values should be within 0 and 1, which represents the quantile of outlier scores.
method : str, default="kmeans"
    The clustering algorithm. Its values can be "kmeans" and "gmm".
n_clusters : int, default=10
    The number of clusters.
cluster_threshold : float, default=0.1
    The threshold between small and large clusters.
use_weights : bool, default=False
    Whether to use the size of clusters as weights in outlier score.
random_state : int, default=0
    The random seed.

Returns
-------
ValidationResult
    The outliers table and a callable function that receives raw data and outputs the outlier scores.)DOC";

// The row is standardised by transform and labelled by the fitted model, then the kernel measures
// its distance to a cluster centre. The kernel sees only raw pointers and the counts n, d and k,
// so array shapes have to be checked before it runs.
py::object score(py::handle transform, py::handle model, py::handle large_labels, py::handle centers,
                 py::handle sizes, py::handle use_weights, py::handle data) {
    py::object np = kit::g("np");
    Doubles Z(transform(data));
    // The Labels type converts whatever integer width predict returns to contiguous int64, the
    // layout the kernel reads through a plain pointer.
    Labels labels(kit::attr(model, "predict")(Z));
    Doubles C(py::reinterpret_borrow<py::object>(centers));
    Labels S(py::reinterpret_borrow<py::object>(sizes));
    // d falls back to 0 for input that is not two-dimensional, so shape(1) is not asked for before
    // the check below can refuse the input with a clear message.
    const std::size_t n = Z.shape(0), d = Z.ndim() == 2 ? Z.shape(1) : 0, k = C.shape(0);
    if (Z.ndim() != 2 || C.ndim() != 2 || static_cast<std::size_t>(C.shape(1)) != d || static_cast<std::size_t>(S.size()) != k)
        throw py::value_error("the cluster centres and sizes do not match the transformed rows");
    // The list of large labels becomes one flag per cluster, so the kernel can test a label by
    // index. With k = 4 and large labels 0 and 2 the flags are 1, 0, 1, 0.
    std::vector<std::uint8_t> is_large(k, 0);
    for (py::handle c : np.attr("asarray")(large_labels).attr("tolist")()) {
        const long v = c.cast<long>();
        // The bound is tested before the write because indexing a std::vector is unchecked.
        if (v < 0 || static_cast<std::size_t>(v) >= k) throw py::index_error("large cluster label out of range");
        is_large[v] = 1;
    }
    const bool weighted = kit::truth(use_weights);
    Doubles out(static_cast<py::ssize_t>(n));
    std::size_t bad;
    {
        // The kernel runs without the interpreter lock and touches only buffers owned by the
        // arrays and the vector above, which outlive the block. Its result is checked after the
        // block, once the lock is held again.
        kit::nogil guard;
        bad = veltora::kernels::cluster_distance_scores(Z.data(), n, d, labels.data(), C.data(), k, is_large.data(),
                                                        weighted ? S.data() : nullptr, out.mutable_data());
    }
    // The kernel reports the index of a row whose label is not below k, and a value of n or more
    // means that every row was scored. The scores in out are returned only in the second case.
    if (bad < n) throw py::index_error("cluster label " + std::to_string(labels.data()[bad]) + " of row " +
                                       std::to_string(bad) + " is outside the " + std::to_string(k) + " clusters");
    return std::move(out);
}

}  // namespace

KIT_MODULE(cblof, m) {
    // This binds np, preprocess_data, plotvane and the other globals that score and run_frame look
    // up by name when they are called.
    outlier::import_frame(m);
    kit::Class C("ODCBLOF", kit::bases(), "Outlier detection by the cluster-based local outlier factor.");
    C.def("__init__", "(self, dataset)", [](py::handle self, py::handle dataset) {
        kit::set_attr(self, "dataset", dataset);
        // run_frame copies this key into the ValidationResult, so it has to be set before run is
        // called.
        kit::set_attr(self, "key", py::str("data_outlier_cblof"));
    });
    C.staticmethod("_wrapper_func",
                   "(transform, model, small_cluster_labels, large_cluster_labels, cluster_centers, cluster_sizes, use_weights)",
                   [](py::object transform, py::object model, py::object small, py::object large, py::object centers,
                      py::object sizes, py::object use_weights) {
                       // The captures are by value because the function is stored in the result
                       // and is called long after run has returned.
                       return kit::function(
                           "decision_function", "(data)",
                           [transform, model, large, centers, sizes, use_weights](py::handle data) {
                               return score(transform, model, large, centers, sizes, use_weights, data);
                           },
                           "Outlier scores of raw rows: distance to the own large cluster's centre, or to the nearest "
                           "large centre for rows of small clusters.",
                           "ODCBLOF._wrapper_func.<locals>.decision_function");
                   });
    C.def("run",
          "(self, dataset: str = 'main', threshold: float = 0.99, method: str = 'kmeans', n_clusters: int = 10, "
          "cluster_threshold: float = 0.1, use_weights: bool = False, random_state: int = 0)",
          [](py::handle self, py::handle dataset, py::handle threshold, py::handle method, py::handle n_clusters,
             py::handle cluster_threshold, py::handle use_weights, py::handle random_state) {
              // Once this check has passed, the branches in fit that are not "kmeans" can only
              // mean "gmm".
              outlier::check_choice(method, "method", {"kmeans", "gmm"});
              py::dict inputs;
              inputs["cluster_threshold"] = cluster_threshold;
              inputs["dataset"] = dataset;
              inputs["method"] = method;
              inputs["n_clusters"] = n_clusters;
              inputs["random_state"] = random_state;
              inputs["threshold"] = threshold;
              inputs["use_weights"] = use_weights;
              // This is converted outside fit, so an unusable value is refused before run_frame
              // reads any data.
              const double share = kit::float_arg(cluster_threshold, "cluster_threshold");
              // Capturing by reference is sound here because run_frame calls fit before this
              // function returns. Only the scoring function that fit returns lives on, and it
              // holds its own references.
              auto fit = [&](py::handle, py::handle scaled, py::handle transform) {
                  const bool kmeans = kit::str_arg(method, "method") == "kmeans";
                  py::object model = kmeans
                      ? kit::import_attr("sklearn.cluster", "KMeans")(py::arg("n_clusters") = n_clusters, py::arg("random_state") = random_state)
                      : kit::import_attr("sklearn.mixture", "GaussianMixture")(py::arg("n_components") = n_clusters, py::arg("random_state") = random_state);
                  model.attr("fit")(scaled);
                  py::object np = kit::g("np");
                  py::object labels = model.attr("predict")(scaled);
                  // Both attributes have one row per cluster in label order, so a label can index
                  // the centres directly.
                  py::object centers = kit::attr(model, kmeans ? "cluster_centers_" : "means_");
                  // Counted per label, so a position is always the label it stands for and an empty cluster is a
                  // small cluster of size 0.
                  py::object sizes = np.attr("bincount")(labels, py::arg("minlength") = py::len(centers));
                  const double n = static_cast<double>(py::len(labels));
                  // The comparison is strict: with 1000 rows and a share of 0.1, a cluster of 100
                  // rows is small and one of 101 rows is large.
                  py::object large_mask = np.attr("greater")(sizes.attr("__truediv__")(n), share);
                  // The defaults can end here: ten clusters of exactly equal size each hold 0.1 of
                  // the rows, and none of them is above 0.1.
                  if (!kit::truth(large_mask.attr("any")()))
                      throw py::value_error("No cluster holds more than cluster_threshold=" + kit::text(py::repr(cluster_threshold)) +
                                            " of the rows, so there is no large cluster to measure against: lower "
                                            "cluster_threshold or n_clusters");
                  // For a one-dimensional mask np.where returns a tuple with a single index array,
                  // hence the [0]. Positions in sizes are labels, so these indices are the large
                  // labels themselves.
                  py::object large = np.attr("where")(large_mask)[py::int_(0)];
                  py::object small = np.attr("where")(np.attr("logical_not")(large_mask))[py::int_(0)];
                  return kit::attr(self, "_wrapper_func")(transform, model, small, large, centers, sizes, use_weights);
              };
              // Passing a detector name makes run_frame call refuse_gaps, so a numerical feature
              // with missing values is reported by name before KMeans or GaussianMixture rejects
              // the matrix.
              return outlier::run_frame(self, dataset, kit::float_arg(threshold, "threshold"), inputs, fit,
                                        "cluster-based (CBLOF) outlier detector");
          },
          RUN_DOC);
    C.finish();
}
