// What the explain tests share on top of the test skeleton (../testkit.hpp): the row cap, the feature matrix
// as the libraries should see it, the response a model is explained by, and the finishing of a chart.
#pragma once

#include "../testkit.hpp"

#include <kit/counts.hpp>

namespace explain {
namespace py = pybind11;

// Every explain module binds these as globals, so tests and users can replace them.
inline void import_names(py::object &m) {
    vtest::import_names(m);
    m.attr("get_predict_func") = kit::import_attr("veltora.factsheet.utils.metric_utils", "get_predict_func");
    m.attr("plotvane") = kit::import("veltora.plotvane");
}

// Row positions under the cap: all rows in order when there is no cap or the split fits under it, else
// `cap` distinct positions drawn by numpy's process-wide generator (seeded first when `seed` is not None).
inline py::object row_cap(py::handle X, py::handle cap, py::handle seed) {
    py::object np = kit::np();
    const long n = py::tuple(kit::attr(X, "shape"))[0].cast<long>();
    if (cap.is_none()) return np.attr("arange")(n);
    const std::int64_t k = kit::rows_arg(cap, "sample_size");
    if (n <= k) return np.attr("arange")(n);
    if (!seed.is_none()) np.attr("random").attr("seed")(seed);
    return np.attr("random").attr("choice")(n, cap, py::arg("replace") = false);
}

// The rows as the libraries should see them: integer and boolean columns as float64, so grids and centring
// are never truncated to integers.
inline py::object as_float_if_integer(py::handle X) {
    py::object arr = kit::np().attr("asarray")(X);
    const std::string kind = kit::text(arr.attr("dtype").attr("kind"));
    if (kind == "i" || kind == "u" || kind == "b") return arr.attr("astype")("float64");
    return arr;
}

// The positions of the data set's categorical features, for partial_dependence's `categorical_features`: their
// grids are their categories (a percentile grid over text, or between codes, means nothing); None when there are
// none, as the library refuses an empty list.
inline py::object categorical_positions(py::handle dataset) {
    py::list types = kit::attr(dataset, "feature_types"), out;
    for (std::size_t j = 0; j < py::len(types); ++j)
        if (kit::eq(types[j], kit::g("CATEGORICAL"))) out.append(py::int_(j));
    return py::len(out) ? py::object(std::move(out)) : py::object(py::none());
}

// A classifier that lacks classes_ gets the sorted distinct labels of the whole split.
inline void ensure_classes(py::handle model, py::handle y) {
    if (!kit::has_attr(model, "classes_")) kit::set_attr(model, "classes_", kit::np().attr("unique")(y));
}

// The response a model is explained by: the prediction of a regressor, get_predict_func's for a classifier.
inline py::object response(py::handle model, vtest::Task task, py::handle response_method) {
    if (task == vtest::Task::Regression) return kit::attr(model, "predict");
    return kit::g("get_predict_func")(py::arg("model") = model, py::arg("task_type") = kit::g("CLASSIFICATION"),
                                      py::arg("response_method") = response_method);
}

// The plot function `name` of the chart package, looked up at call time.
inline py::object plot(const char *name) { return kit::attr(kit::g("plotvane"), name); }

inline py::object finish(py::handle fig, const char *title) {
    kit::attr(fig, "set_tooltip")(py::arg("precision") = 4);
    kit::attr(fig, "set_title")(title);
    return kit::attr(fig, "render")();
}

inline void hide_y_axis_line(py::handle fig) {
    py::dict hidden;
    hidden["show"] = false;
    py::list(kit::attr(fig, "yAxis"))[0].attr("axisLine") = hidden;
}

// Named features of the data set `ds`: a single text is one name; None entries are skipped. More names than the
// kit's rule allows among the data set's features (an endless iterator) are refused before they fill the memory.
inline py::list named_features(py::handle features, py::handle ds) {
    py::list out;
    if (PyUnicode_Check(features.ptr())) {
        out.append(features);
        return out;
    }
    const std::size_t n = py::len(kit::attr(ds, "feature_names"));
    for (py::handle f : kit::items(features, "features", kit::items_limit(n)))
        if (!f.is_none()) out.append(f);
    return out;
}

}  // namespace explain
