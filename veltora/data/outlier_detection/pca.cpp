// ODPCA: outliers by their distance from the principal-component structure of the standardised rows.
#include "frame.hpp"

#include <algorithm>
#include <cmath>

namespace py = pybind11;

namespace {

using outlier::Doubles;

// 1/variance per component, 0 for a component of (near) zero variance: such a direction carries no spread to
// measure a distance against, so it is left out of the score rather than dividing by zero.
std::vector<double> inverse_variances(py::handle variances) {
    Doubles v(py::reinterpret_borrow<py::object>(variances));
    std::vector<double> w(v.data(), v.data() + v.size());
    double top = 0;
    // Only finite variances set the scale, so one infinite entry cannot push every other component
    // under the relative limit.
    for (double x : w)
        if (std::isfinite(x)) top = std::max(top, x);
    // The limit is relative to the largest variance. For variances 4, 0.5 and 1e-13 it is 4e-12,
    // which gives the weights 0.25, 2 and 0.
    for (double &x : w) x = (std::isfinite(x) && x > top * 1e-12 && x > 0) ? 1.0 / x : 0.0;
    return w;
}

// Takes the first k columns as the numpy slice Z[:, :k]. The result stays two-dimensional even for
// k = 1, which the regressor needs as its feature matrix, and a k beyond the last column simply
// yields all columns.
py::object leading(py::handle Z, long k) {
    return py::reinterpret_borrow<py::object>(Z)[py::make_tuple(py::slice(py::none(), py::none(), py::none()),
                                                                py::slice(py::none(), py::int_(k), py::none()))];
}

// The population variance of each component's training scores, natively (numpy's var(0) costs as much as
// the decomposition itself on a tall matrix).
py::object column_variances(py::handle scores) {
    Doubles z(py::reinterpret_borrow<py::object>(scores));
    if (z.ndim() != 2) throw py::value_error("expected a two-dimensional matrix of component scores");
    const std::size_t n = z.shape(0), d = z.shape(1);
    Doubles out(static_cast<py::ssize_t>(d));
    {
        // The lock is released only around the kernel, which works on the buffers of z and out.
        // Both arrays are created before the block and outlive it.
        kit::nogil guard;
        veltora::kernels::column_variances(z.data(), n, d, out.mutable_data());
    }
    return std::move(out);
}

// k: one plus the first component at which the running share of variance reaches the threshold (with a
// rounding tolerance, so 1.0 keeps every component), clamped to the number of components.
long select_components(py::handle explained_variance, double threshold) {
    Doubles v(py::reinterpret_borrow<py::object>(explained_variance));
    const std::size_t d = v.size();
    double total = 0;
    for (std::size_t j = 0; j < d; ++j) total += v.data()[j];
    double run = 0;
    for (std::size_t j = 0; j < d; ++j) {
        // For variances 6, 3 and 1 and a threshold of 0.9, the running share is 0.6 and then 0.6 +
        // 0.3, which in doubles falls just short of 0.9. The tolerance accepts it, so the result
        // is 2 and not 3.
        run += v.data()[j] / total;
        if (run >= threshold - 1e-9) return static_cast<long>(j + 1);
    }
    // The loop falls through when no share reaches the threshold. If all variances are zero, for
    // example, each share is 0/0, a NaN that fails every comparison, and all d components are
    // kept. The result is at least 1 even for an empty list.
    return static_cast<long>(std::max<std::size_t>(d, 1));
}

}  // namespace

KIT_MODULE(pca, m) {
    outlier::import_frame(m);
    // The reconstruction model's library loads when a reconstruction needs it, not with the module.
    kit::def("__getattr__", "(name)", [](py::handle name) -> py::object {
        // Python calls a module's __getattr__ only for a name that ordinary attribute lookup did
        // not find, so this runs until the class is in the module dictionary. Any other name must
        // raise AttributeError, which hasattr and getattr with a default rely on.
        const std::string n = kit::text(name);
        if (n != "VelXGBRegressor")
            kit::raise(PyExc_AttributeError, "module 'veltora.data.outlier_detection.pca' has no attribute '" + n + "'");
        py::object v = kit::import_attr("veltora.models", "VelXGBRegressor");
        // Storing the class in the module dictionary makes later lookups find it directly.
        // PyDict_SetItem takes its own reference, so v can still be returned.
        PyDict_SetItem(kit::detail::module_dict(), name.ptr(), v.ptr());
        return v;
    });
    kit::Class C("ODPCA", kit::bases(), "Outlier detection on principal components.");
    C.def("__init__", "(self, dataset)", [](py::handle self, py::handle dataset) {
        kit::set_attr(self, "dataset", dataset);
        kit::set_attr(self, "key", py::str("data_outlier_pca"));
    });
    C.staticmethod("_wrapper_func_mahalanobis", "(transform, model, explained_variance, n_selected_components)",
                   [](py::object transform, py::object model, py::object explained_variance, py::object k) {
                       return kit::function(
                           "decision_function", "(data)",
                           [transform, model, explained_variance, k](py::handle data) {
                               py::object z = kit::attr(model, "transform")(transform(data));
                               // Each squared component score is divided by that component's
                               // training variance and the first k are summed. With variances 4
                               // and 1, k = 2 and a row scoring (2, 3), the result is 4/4 + 9/1 =
                               // 10.
                               return outlier::weighted_rowsums(z, inverse_variances(explained_variance), k.cast<std::size_t>());
                           },
                           "Outlier scores of raw rows: squared Mahalanobis distance over the leading components.",
                           "ODPCA._wrapper_func_mahalanobis.<locals>.decision_function");
                   });
    C.staticmethod("_wrapper_func_reconst", "(transform, model, xgbmodel, model_recon, n_selected_components)",
                   [](py::object transform, py::object model, py::object xgbmodel, py::object model_recon, py::object k) {
                       return kit::function(
                           "decision_function", "(data)",
                           [transform, model, xgbmodel, model_recon, k](py::handle data) {
                               // The steps must mirror the training steps in run: standardise,
                               // project, predict all standardised columns from the k leading
                               // components, and subtract. model_recon was fitted on prediction
                               // minus actual, so the subtraction has to keep that order, because
                               // its transform subtracts the mean of those residuals.
                               py::object d = transform(data);
                               py::object z = kit::attr(model, "transform")(d);
                               py::object r = kit::attr(xgbmodel, "predict")(leading(z, k.cast<long>())).attr("__sub__")(d);
                               py::object u = kit::attr(model_recon, "transform")(r);
                               // The error is measured over every component of model_recon, not
                               // just k of them. Directions with almost no residual variance still
                               // drop out, through the zero weights from inverse_variances.
                               const std::size_t all = py::len(kit::attr(model_recon, "explained_variance_"));
                               return outlier::weighted_rowsums(u, inverse_variances(kit::attr(model_recon, "explained_variance_")), all);
                           },
                           "Outlier scores of raw rows: squared Mahalanobis distance of the reconstruction error.",
                           "ODPCA._wrapper_func_reconst.<locals>.decision_function");
                   });
    C.def("run",
          "(self, dataset: str = 'main', threshold: float = 0.99, cumulative_variance_threshold: float = 0.9, "
          "method: str = 'mahalanobis', sparse_pca: bool = False, alpha: float = 1.0, random_state: int = 0)",
          [](py::handle self, py::handle dataset, py::handle threshold, py::handle cvt, py::handle method,
             py::handle sparse_pca, py::handle alpha, py::handle random_state) {
              outlier::check_choice(method, "method", {"mahalanobis", "reconst_error"});
              const double share = kit::float_arg(cvt, "cumulative_variance_threshold");
              // The test is written as a negation so that NaN is refused too: NaN <= 1.0 is false,
              // whereas share > 1.0 would let it pass.
              if (!(share <= 1.0))
                  throw py::value_error("cumulative_variance_threshold must be at most 1 (the whole variance); got " +
                                        kit::text(py::repr(cvt)));
              py::dict inputs;
              inputs["alpha"] = alpha;
              inputs["cumulative_variance_threshold"] = cvt;
              inputs["dataset"] = dataset;
              inputs["method"] = method;
              inputs["random_state"] = random_state;
              inputs["sparse_pca"] = sparse_pca;
              inputs["threshold"] = threshold;
              // fit decomposes the standardised rows, picks k and returns one of the two scoring
              // functions. Its reference captures stay valid because run_frame calls it while run
              // is still active.
              auto fit = [&](py::handle, py::handle scaled, py::handle transform) -> py::object {
                  py::object decomposition = kit::import("sklearn.decomposition");
                  py::object model = kit::truth(sparse_pca)
                      ? decomposition.attr("SparsePCA")(py::arg("alpha") = alpha, py::arg("random_state") = random_state)
                      : decomposition.attr("PCA")(py::arg("random_state") = random_state);
                  py::object pca_data = model.attr("fit_transform")(scaled);
                  // The variances are measured on the scores because scikit-learn's SparsePCA has
                  // no explained_variance_ attribute. This way both decompositions feed
                  // select_components and the Mahalanobis weights the same quantity.
                  py::object explained_variance = column_variances(pca_data);
                  const long k = select_components(explained_variance, share);
                  // check_choice has already limited method to two values, so everything after
                  // this branch belongs to "reconst_error".
                  if (kit::str_arg(method, "method") == "mahalanobis")
                      return kit::attr(self, "_wrapper_func_mahalanobis")(transform, model, explained_variance, k);
                  // A dictionary lookup does not trigger the module's __getattr__, so that
                  // function is called by name when the entry is absent. A class already placed in
                  // the dictionary takes precedence. PyDict_GetItemString returns a borrowed
                  // reference, hence reinterpret_borrow.
                  PyObject *bound = PyDict_GetItemString(kit::detail::module_dict(), "VelXGBRegressor");
                  py::object regressor = bound ? py::reinterpret_borrow<py::object>(bound) : kit::g("__getattr__")("VelXGBRegressor");
                  py::object xgbmodel = regressor(py::arg("max_depth") = 2, py::arg("n_estimators") = 500);
                  py::object lead = leading(pca_data, k);
                  // The regressor learns to rebuild the standardised columns from the leading
                  // components alone, so a row that departs from the usual relation between them
                  // leaves a large residual.
                  xgbmodel.attr("fit")(lead, scaled);
                  py::object residuals = xgbmodel.attr("predict")(lead).attr("__sub__")(scaled);
                  // Without n_components this PCA keeps as many components as the residual matrix
                  // allows, and its explained_variance_ supplies the weights when rows are scored.
                  py::object model_recon = decomposition.attr("PCA")();
                  model_recon.attr("fit")(residuals);
                  return kit::attr(self, "_wrapper_func_reconst")(transform, model, xgbmodel, model_recon, k);
              };
              // The detector name switches on refuse_gaps, since neither PCA nor SparsePCA accepts
              // missing values.
              return outlier::run_frame(self, dataset, kit::float_arg(threshold, "threshold"), inputs, fit,
                                        "principal-component outlier detector");
          },
          R"DOC(Outlier detection based on PCA.

Parameters
----------
dataset : str, default="main"
    The data set to be tested. Its values can be "main", "train" and "test".
threshold : float, default=0.99
    The threshold of outlier and non-outlier. Its values should be within 0 and 1, which represents the quantile of outlier scores.
cumulative_variance_threshold : float, default=0.9
    The share of the total component variance that the leading components must reach; at most 1.
method : str, default="mahalanobis"
    The scoring method. Its values can be "mahalanobis" and "reconst_error".
sparse_pca : bool, default=False
    Whether to use sparse PCA instead of PCA.
alpha : float, default=1.0
    The sparsity strength of sparse PCA; no effect unless sparse_pca is True.
random_state : int, default=0
    The random seed of the decomposition.

Returns
-------
ValidationResult
    The outliers table and a callable function that receives raw data and outputs the outlier scores.)DOC");
    C.finish();
}
