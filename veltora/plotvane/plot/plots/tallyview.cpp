// Histogram: one bar series per label group over bins shared by all groups (one range, one set of centres).
#include "plotgroups.hpp"

namespace py = pybind11;
using namespace plots;

namespace {

const char *kDoc = R"(Draw a histogram.

Parameters
----------
x : np.ndarray or list
    The data.
y : np.ndarray or list, default=None
    Data element 2 (not supported: must be None).
label : np.ndarray, list or str, default=None
    Class labels of the data.
bins : int, default=10
    Number of bins.
stat : str, default="count"
    Height of each bar: "count" is the number of observations in each bin, "percent" normalises the
    heights so that they sum to 100, "density" normalises them so that the total area of the histogram
    is 1.
multiple : str, default="layer"
    How several groups are shown: "dodge" puts the bars side by side, "layer" lets them overlap each
    other, "stack" stacks them on each other.
show_label : str, default=None
    Position of each bar's label; None shows no label. Positions: "inside", "top", "left", "right",
    "bottom", "insideLeft", "insideRight", "insideTop", "insideBottom", "insideTopLeft",
    "insideBottomLeft", "insideTopRight" and "insideBottomRight".

Returns
-------
Figure
    The figure object.
)";

// Turns the arguments into plain columns, drops the rows without a finite x, fixes the bin edges
// on what is left, and then counts each group against those edges. A series holds one [centre,
// height] row per bin.
py::object body(py::object x, py::object y, py::object label, py::handle bins, py::handle stat, py::handle multiple,
                py::handle show_label) {
    py::object npm = np();
    const std::string mode = kit::str_arg(multiple, "multiple");
    py::str stack(mode == "stack" ? "total" : "");
    const bool without_name = label.is_none();
    // The placeholder puts every row in one group, so the loop below needs no unlabelled case;
    // without_name makes that series go out with None as its name.
    if (without_name) label = py::str("Serie 0");
    // At -100% the bars of different series in one bin are drawn over each other; at 0 they touch.
    py::str gap(mode == "layer" ? "-100%" : "0");
    py::str width("100%");
    if (mode == "dodge") {
        // Counted on the raw argument, where a plain string is one distinct value. An empty label
        // array stops here, before dodge_width is asked to share the width among no groups.
        const std::size_t n = py::len(npm.attr("unique")(label));
        if (n == 0) throw py::value_error("histplot: x holds no value to count");
        width = py::str(dodge_width(n));
    }
    label = expand_label(label, x);
    {
        auto v = normalise("histplot", {{"x", x}, {"y", y, kOptional}, {"label", label}});
        x = v[0], y = v[1], label = v[2];
    }
    py::dict labels = value_labels(show_label);
    if (!y.is_none())
        throw py::value_error("Not support input y with label: histplot counts the values of x alone, so argument 'y' "
                              "must be None");
    x = real_numbers("histplot", x, "x");

    // NaN and infinities have no bin: they are left out, with their labels.
    py::object keep = npm.attr("isfinite")(npm.attr("asarray")(x, py::arg("dtype") = "float64"));
    x = x[keep], label = label[keep];
    // Has to precede min and max, which numpy refuses on an empty array, and it keeps the upper
    // bound passed for bins at 1 or more.
    if (length(x) == 0) throw py::value_error("histplot: x holds no finite value to count");
    kit::count_arg(bins, "bins", 1, static_cast<int64_t>(length(x)));
    // Grouped after the mask, so the row numbers in gr index the shortened x. Grouping earlier
    // would point at the wrong rows.
    Groups gr = label_groups(label);

    py::object lo = x.attr("min")(), hi = x.attr("max")();
    py::object n_bins = own(bins);
    // The common range as it is, also [v, v] for a constant column: cal_hist widens a zero-width range itself.
    py::list range;
    range.append(lo), range.append(hi);
    py::object cal_hist = kit::g("cal_hist");
    // Bins and range are captured once, so every call counts on the same edges. In the result,
    // item 0 is the heights and item 1 the edges.
    auto hist = [&](py::handle values) {
        return cal_hist(values, py::arg("stat") = stat, py::arg("bins") = n_bins, py::arg("range") = range);
    };
    // This call over all groups is made for its edges; its heights are not used.
    py::object edges = hist(x)[py::int_(1)];
    const py::ssize_t n_edges = static_cast<py::ssize_t>(py::len(edges));
    // Each centre is the mean of two neighbouring edges, to four decimals: edges 0, 0.5, 1 give
    // 0.25 and 0.75, one centre fewer than edges.
    py::object centres = npm.attr("round")((edges[py::slice(1, n_edges, 1)] + edges[py::slice(0, n_edges - 1, 1)]) /
                                               py::float_(2.0),
                                           4)
                             .attr("astype")("float64");
    py::list mid = centres.attr("tolist")();
    py::dict item_style;
    if (mode == "layer" && gr.size() > 1) item_style["opacity"] = 0.8;

    py::list series;
    for (std::size_t i = 0; i < gr.size(); ++i) {
        // cal_hist sees this group's values alone, so "percent" and "density" are relative to the
        // group and not to the whole data.
        py::object heights = hist(x[gr.rows(i)])[py::int_(0)];
        py::list cols;
        // Both columns are reshaped to n by 1 so that joining them gives rows: centres 0.25, 0.75
        // with heights 3, 1 become [0.25, 3], [0.75, 1].
        cols.append(centres.attr("reshape")(-1, 1));
        cols.append(npm.attr("asarray")(heights).attr("reshape")(-1, 1));
        series.append(kit::g("Columnstrand")(
            py::arg("name_") = without_name ? py::object(py::none()) : group_text(gr.value(i)),
            py::arg("data") = hjoin(cols).attr("astype")("float64").attr("tolist")(), py::arg("barWidth") = width,
            py::arg("barMaxWidth") = "100%", py::arg("label") = labels, py::arg("stack") = stack, py::arg("barGap") = gap,
            py::arg("itemStyle") = item_style.attr("copy")(), py::arg("x_value") = mid, py::arg("orient") = "vertical"));
    }
    return kit::g("Figure")(py::arg("series") = series);
}

}  // namespace

KIT_MODULE(tallyview, m) {
    // Covers the names body fetches through kit::g; a further name fetched there belongs in this
    // list too.
    bind(m, {"check_input", "Figure", "Columnstrand", "cal_hist"});
    kit::def("histplot",
             "(x, y=None, label=None, bins: int = 10, stat: str = 'count', multiple: str = 'layer', "
             "show_label: str = None)",
             &body, kDoc);
}
