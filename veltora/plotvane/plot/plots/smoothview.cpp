// Kernel density chart: one density curve of all values, or one weighted curve per label group over a
// common, widening x range.
#include "plotgroups.hpp"

#include <cmath>
#include <cstdint>
#include <string>
#include <thread>

namespace py = pybind11;
using namespace plots;

namespace {

const char *kDoc = R"(Draw kernel density curves.

Parameters
----------
x, y : np.ndarray or list
    Data elements 1 and 2 (y is optional, default None).
label : np.ndarray, list or str, default=None
    Label of the data's class; one curve per label.
color : str, default=None
    Colour of the density chart.
common_norm : bool, default=True
    Whether to use the observation ratio to norm the density of each label.
fill_area : bool, default=True
    Whether to fill the area under the curve.

Returns
-------
Figure
    The figure object.
)";

py::dict focus_series() {
    py::dict d;
    d["focus"] = "series";
    return d;
}

// Positions of the numbers x in ascending order, ties in row order (numpy's stable argsort), sorted natively in
// steps with a Ctrl-C check between them (numpy's argsort of 2e7 values is one call of seconds). The values are
// compared as doubles: exact for floats and for integers within 2**53; other integers take numpy's own sort.
py::object ascending_order(py::handle x) {
    py::object npm = np();
    const std::string kind = kit::attr(kit::attr(x, "dtype"), "kind").cast<std::string>();
    bool exact = kind == "f" || kind == "b";
    if (kind == "i" || kind == "u") {
        const double bound = 9007199254740992.0;  // 2**53
        exact = kit::attr(kit::attr(x, "dtype"), "itemsize").cast<int>() <= 4 ||
                (npm.attr("min")(x).attr("item")().cast<double>() >= -bound &&
                 npm.attr("max")(x).attr("item")().cast<double>() <= bound);
    }
    if (!exact) return npm.attr("argsort")(x, py::arg("kind") = "stable");
    py::array_t<double, py::array::c_style | py::array::forcecast> keys(npm.attr("asarray")(x, py::arg("dtype") = "float64"));
    kit::check_signals();
    const std::size_t n = static_cast<std::size_t>(keys.size());
    py::array_t<std::int64_t> order(static_cast<py::ssize_t>(n));
    std::int64_t *pos = order.mutable_data();
    const double *k = keys.data();
    auto less = [k](std::int64_t a, std::int64_t b) { return k[a] < k[b] || (k[a] == k[b] && a < b); };
    {
        kit::nogil unlocked;
        for (std::size_t i = 0; i < n; ++i) pos[i] = static_cast<std::int64_t>(i);
    }
    const unsigned threads = std::max(1u, std::min(8u, std::thread::hardware_concurrency()));
    veltora::kernels::SteppedSort<std::int64_t, decltype(less)> sorting(pos, n, less, threads);
    for (bool more = true; more;) {
        {
            kit::nogil unlocked;
            more = sorting.step();
        }
        kit::check_signals();
    }
    return std::move(order);
}

py::object body(py::object x, py::object y, py::object label, py::handle color, py::handle common_norm,
                py::handle fill_area) {
    py::object npm = np();
    const bool filled = flag("smoothview", fill_area, "fill_area"), by_count = flag("smoothview", common_norm, "common_norm");
    label = expand_label(label, x);
    {
        auto v = normalise("smoothview", {{"x", x}, {"y", y, kOptional}, {"label", label, kOptional}});
        x = v[0], y = v[1], label = v[2];
    }
    const bool has_label = !label.is_none();
    const bool text_x = x.attr("dtype").attr("type").is(npm.attr("str_"));
    const char *axis_type = text_x ? "category" : "value";
    py::object xlim = py::none();  // (lower, upper): the base range, for numbers only
    bool constant = false;
    // Each numpy step over the values (millions of them) ends in a Ctrl-C check, so an interrupt waits for one.
    if (!text_x) {
        x = real_numbers("smoothview", x, "x");  // numbers held as objects (an int beyond 64 bits) as floats
        kit::check_signals();
        // NaN and infinities have no density: they are left out, with their labels.
        py::object keep = npm.attr("isfinite")(npm.attr("asarray")(x, py::arg("dtype") = "float64"));
        kit::check_signals();
        x = x[keep];
        if (has_label) label = label[keep];
        kit::check_signals();
        if (length(x) == 0) throw py::value_error("smoothview: x holds no finite value to draw");
        if (has_label) {  // the groups follow their smallest value, each curve its values in ascending order
            py::object order = ascending_order(x);
            kit::check_signals();
            x = x[order];
            label = label[order];
            kit::check_signals();
        }
        const double lo = kit::float_arg(npm.attr("min")(x).attr("item")(), "x");
        const double hi = kit::float_arg(npm.attr("max")(x).attr("item")(), "x");
        kit::check_signals();
        constant = lo == hi;
        if (constant) {
            xlim = py::make_tuple(lo - 0.5, hi + 0.5);
        } else if (has_label) {  // the base range of the groups' curves; one curve's range is its own extent
            py::object cov = kit::attr(kit::g("gaussian_kde")(x), "covariance");
            const double bw = npm.attr("sqrt")(cov).attr("squeeze")().attr("item")().cast<double>() * 3.0;
            xlim = py::make_tuple(lo - bw, hi + bw);
            kit::check_signals();
        }
    }
    py::object density = kit::g("calculate_density_curve");
    auto area = [&](bool filled, bool opaque) -> py::object {
        if (!filled) return py::none();
        py::dict d;
        if (opaque) d["opacity"] = 0.8;
        return std::move(d);
    };
    // A single value has no spread: its curve is a spike at the value.
    auto spike = [&](py::handle v, bool tall) {
        py::list data, base;
        base.append(v), base.append(0.0);
        data.append(base);
        if (tall) {
            py::list top;
            top.append(v), top.append(1.0);
            data.append(top);
        }
        return data;
    };

    py::list series;
    if (!has_label) {
        py::object curve;
        if (constant) {
            curve = spike(x[py::int_(0)].attr("item")(), true);
        } else {
            // The curve's extent is the data's range and three of scipy's bandwidths beyond, over the same values.
            auto got = unpack(density(x, axis_type), 2);
            curve = got[0];
            if (!text_x) xlim = got[1];
        }
        series.append(kit::g("Tracestrand")(py::arg("data") = curve, py::arg("name_") = "density",
                                            py::arg("smooth") = true, py::arg("symbol") = "none", py::arg("color") = color,
                                            py::arg("areaStyle") = area(filled, false),
                                            py::arg("xlim") = xlim, py::arg("emphasis") = focus_series()));
        return kit::g("Figure")(py::arg("series") = series);
    }

    Groups gr = label_groups(label);
    const std::size_t ng = gr.size();
    const double total = static_cast<double>(length(x));
    py::object lowest = xlim.is_none() ? py::object(py::none()) : py::object(xlim[py::int_(0)]);
    py::object uppest = xlim.is_none() ? py::object(py::none()) : py::object(xlim[py::int_(1)]);
    for (std::size_t i = 0; i < ng; ++i) {
        py::object values = x[gr.rows(i)], name = group_text(gr.value(i));
        // Numbers are in ascending order here, so one value throughout is the first equal to the last (numpy's
        // unique would sort them again, in one long call).
        const bool single = text_x ? py::len(npm.attr("unique")(values)) == 1
                                   : kit::eq(values[py::int_(0)], values[py::int_(-1)]);
        kit::check_signals();
        if (single) {
            series.append(kit::g("Tracestrand")(py::arg("data") = spike(values[py::int_(0)].attr("item")(), false),
                                                py::arg("name_") = name));
            continue;
        }
        const double weight = by_count ? static_cast<double>(length(values)) / total : 1.0;
        auto got = unpack(density(values, axis_type, py::arg("weight") = weight), 2);
        if (!text_x) {
            py::object extent = got[1];
            py::object low = extent[py::int_(0)], high = extent[py::int_(1)];
            if (py::reinterpret_steal<py::object>(PyObject_RichCompare(low.ptr(), lowest.ptr(), Py_LT)).cast<bool>()) lowest = low;
            if (py::reinterpret_steal<py::object>(PyObject_RichCompare(high.ptr(), uppest.ptr(), Py_GT)).cast<bool>()) uppest = high;
        }
        series.append(kit::g("Tracestrand")(
            py::arg("data") = got[0], py::arg("name_") = name, py::arg("smooth") = true, py::arg("symbol") = "none",
            py::arg("areaStyle") = area(filled && ng >= 2, true),
            py::arg("xlim") = text_x ? py::object(py::none()) : py::object(py::make_tuple(lowest, uppest)),
            py::arg("emphasis") = focus_series(), py::arg("tooltip_trigger") = "item"));
    }
    return kit::g("Figure")(py::arg("series") = series);
}

}  // namespace

KIT_MODULE(smoothview, m) {
    m.attr("gaussian_kde") = kit::import_attr("scipy.stats", "gaussian_kde");
    bind(m, {"Figure", "Tracestrand", "check_input", "calculate_density_curve"});
    kit::def("smoothview",
             "(x, y=None, label=None, color: str = None, common_norm=True, fill_area: bool = True)", &body, kDoc);
}
