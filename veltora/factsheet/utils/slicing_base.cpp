// SlicingTestBase: the base of the slice-by-feature tests, with their one multi-model chart: the sample count
// of each bin as bars and each model's per-bin score as a line, with a dashed line at the threshold.
#include "../testkit.hpp"

namespace py = pybind11;

namespace {

// Scores and counts differ in scale, so the chart has two value axes, and each series names its
// axis by index in its last argument. The scores dict is walked twice: first to find a range that
// holds every model, then to draw one line per model in dict order.
py::object slice_chart(py::handle scores, py::handle ticks, py::handle counts, py::handle threshold,
                       py::handle feature_name, py::handle name, py::handle metric, bool categorical) {
    // NaN stands for "no threshold" in the axis fitting. The None test has to come first because
    // Python's float() raises TypeError on None; going through float() also lets an int threshold
    // such as 1 pass as 1.0.
    const double t = threshold.is_none() ? NAN : py::cast<double>(py::float_(py::reinterpret_borrow<py::object>(threshold)));
    py::list axes, all_scores;
    // The scores of all models are pooled so that one axis range fits each line; fitting on a
    // single model could push another's line off the chart.
    for (auto item : py::reinterpret_borrow<py::dict>(scores))
        for (auto v : vchart::numbers(item.second)) all_scores.append(v);
    py::dict score_axis = vchart::value_axis(metric), count_axis = vchart::value_axis(py::str("Count"), true);
    vchart::fit_axis(score_axis, all_scores, t, false);
    vchart::fit_axis(count_axis, vchart::numbers(counts), NAN, true);
    // The order of these two appends fixes the indexes used below: 0 is the score axis, 1 the
    // count axis. Swapping them would draw the bars on the score scale.
    axes.append(score_axis);
    axes.append(count_axis);
    py::dict c = vchart::chart(name, vchart::labels(ticks), feature_name, axes, categorical ? 0 : 30);
    py::dict bars = vchart::series("bar", py::str("Count"), vchart::numbers(counts), 1);
    py::dict style;
    style["color"] = "#c8c8c8";
    style["opacity"] = 0.6;
    bars["itemStyle"] = style;
    vchart::add(c, bars);
    bool first = true;
    for (auto item : py::reinterpret_borrow<py::dict>(scores)) {
        py::dict line = vchart::series("line", item.first, vchart::numbers(item.second), 0);
        // The threshold hangs on the first model's line only, so three models still give one
        // dashed line. With an empty scores dict there is no line to carry it and none is drawn.
        if (first && !threshold.is_none()) vchart::threshold_line(line, t);
        first = false;
        vchart::add(c, line);
    }
    return std::move(c);
}

const char *const kSig = "(self, scores, ticks, counts, labels, threshold, feature_name, name, metric)";
const char *const kDoc = R"DOC(One chart of per-bin scores: the bins' sample counts as bars (right axis) and
one line per model (``scores``: model name to per-bin scores, in bin order) over the bin labels ``ticks``,
with a dashed red line at ``threshold`` unless it is None. ``labels`` maps each model name to its name once
per bin. The x axis is named ``feature_name``, the score axis ``metric`` and the chart ``name``.)DOC";

}  // namespace

KIT_MODULE(slicing_base, m) {
    vtest::import_names(m);
    kit::Class C("SlicingTestBase", kit::bases(kit::g("TestBase")),
                 "Base of the slice-by-feature tests: a TestBase with the charts of per-bin scores.");
    C.def("_visualize_1D_numerical_multi", kSig,
          [](py::handle self, py::handle scores, py::handle ticks, py::handle counts, py::handle labels, py::handle threshold,
             py::handle feature_name, py::handle name, py::handle metric) {
              return slice_chart(scores, ticks, counts, threshold, feature_name, name, metric, false);
          }, kDoc);
    C.def("_visualize_1D_categorical_multi", kSig,
          [](py::handle self, py::handle scores, py::handle ticks, py::handle counts, py::handle labels, py::handle threshold,
             py::handle feature_name, py::handle name, py::handle metric) {
              return slice_chart(scores, ticks, counts, threshold, feature_name, name, metric, true);
          }, kDoc);
    C.finish();
}
