// Defaults for reading (see readable.hpp). Each is added only where the caller set nothing: a caller's own
// option always wins.
#include "readable.hpp"

#include "chartcore.hpp"

#include <kernels/axislabels.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace readable {

bool has_empty_data(py::handle series) {
    py::object data = kit::attr_or(series, "data", py::none());
    if (data.is_none()) return true;
    Py_ssize_t n = PyObject_Length(data.ptr());
    if (n < 0) {
        kit::clear_unless_fatal();
        return false;
    }
    return n == 0;
}

namespace {

// A number as a chart shows it: four significant digits, but every digit before the point, the thousands
// separated ("252,983", "12.35", "0.001235").
std::string display_number(double v) {
    if (!std::isfinite(v)) return "";
    const double a = std::fabs(v);
    int decimals = a > 0 ? 3 - static_cast<int>(std::floor(std::log10(a))) : 0;
    decimals = std::max(0, std::min(decimals, 12));
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, a);
    std::string digits = buf;
    if (digits.find('.') != std::string::npos) {
        while (digits.back() == '0') digits.pop_back();
        if (digits.back() == '.') digits.pop_back();
    }
    const size_t point = std::min(digits.find('.'), digits.size());
    std::string out;
    for (size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && i < point && (point - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    const bool zero = out.find_first_not_of("0.") == std::string::npos;
    return (v < 0 && !zero ? "-" : "") + out;
}

// Text width and height of chart labels, in pixels, for the engine's default 12 px font; the smallest font
// a label is drawn in (a smaller one is left out).
constexpr double kCharWidth = 7, kLabelHeight = 12, kSmallestFont = 8;

std::string label_text(py::handle v) {
    if (PyFloat_Check(v.ptr())) return display_number(PyFloat_AS_DOUBLE(v.ptr()));
    return kit::text(v);
}

size_t longest_label(py::handle labels) {
    size_t n = 0;
    if (!PyList_Check(labels.ptr())) return n;
    for (py::handle l : labels) n = std::max(n, label_text(l).size());
    return n;
}

// Heat-map cell labels the caller switched on: each cell's value as display_number writes it, in a font that
// fits the cell, and labels that would still overlap left out. The series' own label option stays as given.
void readable_cell_labels(py::dict entry, size_t nx, size_t ny, Area area) {
    if (!entry.contains("type") || !kit::eq(entry["type"], py::str("heatmap")) || !entry.contains("label")) return;
    if (!PyDict_Check(entry["label"].ptr()) || !entry.contains("data")) return;
    py::dict label = py::reinterpret_borrow<py::dict>(entry["label"]);
    if (!label.contains("show") || !kit::truth(label["show"]) || label.contains("formatter")) return;
    py::object rows = entry["data"];
    if (kit::has_attr(rows, "tolist")) rows = kit::attr(rows, "tolist")();
    if (!PyList_Check(rows.ptr())) return;
    const double cell_w = area.width / static_cast<double>(std::max<size_t>(nx, 1));
    const double cell_h = area.height / static_cast<double>(std::max<size_t>(ny, 1));
    auto labels_off = [&] {  // too small to read: the colours and the tooltip tell the values
        py::dict off = kit::dict_copy(label);
        off["show"] = false;
        entry["label"] = off;
    };
    // Cells too small for one character need no look at their values (millions of them in a large matrix).
    if (std::min({12.0, (cell_w - 2) / 0.6, cell_h - 2}) < kSmallestFont) return labels_off();
    std::vector<std::string> texts;
    size_t widest = 1;
    for (py::handle row : rows) {
        std::string text;
        if ((PyList_Check(row.ptr()) || PyTuple_Check(row.ptr())) && PySequence_Fast_GET_SIZE(row.ptr()) > 2)
            text = display_number(chart::number_of(PySequence_Fast_ITEMS(row.ptr())[2]));
        widest = std::max(widest, text.size());
        texts.push_back(std::move(text));
    }
    const double size = std::floor(std::min({12.0, (cell_w - 2) / (0.6 * static_cast<double>(widest)), cell_h - 2}));
    if (size < kSmallestFont) return labels_off();
    py::list items;
    size_t k = 0;
    for (py::handle row : rows) {
        py::dict item, own;
        own["formatter"] = texts[k++];
        own["fontSize"] = size;
        item["value"] = row;
        item["label"] = own;
        items.append(item);
    }
    py::dict layout;
    layout["hideOverlap"] = true;
    if (!entry.contains("labelLayout")) entry["labelLayout"] = layout;
    entry["data"] = items;
}

// A missing name (NaN, or None where an item names its group) reads "nan" in every chart, as the plot
// functions name the group of missing labels; the option would otherwise write it as null.
bool missing_name(py::handle v) {
    return v.is_none() || (PyFloat_Check(v.ptr()) && std::isnan(PyFloat_AS_DOUBLE(v.ptr())));
}

// The option shares its leaves with the figure: a renamed item or label goes into new containers.
void nan_names(py::list entries, py::list xs, py::list ys) {
    const py::str nan("nan");
    for (py::handle e : entries) {
        if (!PyDict_Check(e.ptr())) continue;
        py::dict entry = py::reinterpret_borrow<py::dict>(e);
        if (entry.contains("name") && missing_name(entry["name"])) entry["name"] = nan;
        if (!entry.contains("data") || !PyList_Check(entry["data"].ptr())) continue;
        py::list data = entry["data"];
        bool renamed = false;
        py::list items;
        for (py::handle item : data) {
            PyObject *name = PyDict_Check(item.ptr()) ? PyDict_GetItemString(item.ptr(), "name") : nullptr;
            if (name && missing_name(name)) {
                py::dict own = kit::dict_copy(item);
                own["name"] = nan;
                items.append(own);
                renamed = true;
            } else {
                items.append(item);
            }
        }
        if (renamed) entry["data"] = items;
    }
    for (py::handle a : xs + ys) {
        if (!PyDict_Check(a.ptr())) continue;
        py::dict axis = py::reinterpret_borrow<py::dict>(a);
        if (!axis.contains("type") || !kit::eq(axis["type"], py::str("category")) || !axis.contains("data")) continue;
        if (!PyList_Check(axis["data"].ptr())) continue;
        py::list labels, data = axis["data"];
        bool renamed = false;
        for (py::handle v : data) {
            const bool gap = PyFloat_Check(v.ptr()) && std::isnan(PyFloat_AS_DOUBLE(v.ptr()));
            labels.append(gap ? py::object(nan) : py::reinterpret_borrow<py::object>(v));
            renamed = renamed || gap;
        }
        if (renamed) axis["data"] = labels;
    }
}

// The number at column `dimension` of one data item (a row, or an item dict with "value"); NaN when none.
double item_number(py::handle item, Py_ssize_t dimension) {
    PyObject *row = item.ptr();
    if (PyDict_Check(row)) row = PyDict_GetItemString(row, "value");
    if (!row || !(PyList_Check(row) || PyTuple_Check(row)) || PySequence_Fast_GET_SIZE(row) <= dimension) return NAN;
    return chart::number_of(PySequence_Fast_ITEMS(row)[dimension]);
}

// A colour scale without a finite end (a matrix holding an infinity, or nothing set) spans the finite values
// it colours: the engine's default range [0, 200] would paint every cell one colour. With no finite value
// there is nothing to scale: no colour bar. A shown vertical bar at the right keeps clear of the plot.
void colour_ranges(py::dict parts) {
    if (!parts.contains("visualMap") || !PyList_Check(parts["visualMap"].ptr())) return;
    py::list entries = parts["series"];
    for (py::handle v : py::reinterpret_borrow<py::list>(parts["visualMap"])) {
        if (!PyDict_Check(v.ptr())) continue;
        py::dict vm = py::reinterpret_borrow<py::dict>(v);
        const bool has_lo = vm.contains("min") && std::isfinite(chart::number_of(vm["min"].ptr()));
        const bool has_hi = vm.contains("max") && std::isfinite(chart::number_of(vm["max"].ptr()));
        const double d = vm.contains("dimension") ? chart::number_of(vm["dimension"].ptr()) : NAN;
        if (has_lo && has_hi) continue;
        if (!(d >= 0)) continue;
        const Py_ssize_t dimension = static_cast<Py_ssize_t>(d);
        py::object chosen = vm.contains("seriesIndex") ? py::object(vm["seriesIndex"]) : py::object(py::none());
        double lo = INFINITY, hi = -INFINITY;
        for (size_t i = 0; i < entries.size(); ++i) {
            if (!chosen.is_none() && PyList_Check(chosen.ptr()) && !kit::contains(chosen, py::int_(i))) continue;
            py::handle e = entries[i];
            if (!PyDict_Check(e.ptr()) || !py::reinterpret_borrow<py::dict>(e).contains("data")) continue;
            py::object data = py::reinterpret_borrow<py::dict>(e)["data"];
            if (!PyList_Check(data.ptr())) continue;
            if (chart::matrix_cells(data.ptr())) {
                chart::matrix_cells_range(data, dimension, lo, hi);
                continue;
            }
            for (py::handle item : data) {
                const double x = item_number(item, dimension);
                if (std::isfinite(x)) lo = std::min(lo, x), hi = std::max(hi, x);
            }
        }
        if (!(lo <= hi)) {
            vm["show"] = false;
            continue;
        }
        if (!has_lo) vm["min"] = lo;
        if (!has_hi) vm["max"] = hi;
    }
}

// A continuous colour bar at the right edge writes its handle values to the left of the bar, over the plot
// unless the grid leaves room for them.
void clear_colour_bar(py::dict parts) {
    if (!parts.contains("visualMap") || !parts.contains("grid") || !PyDict_Check(parts["grid"].ptr())) return;
    py::dict grid = kit::dict_copy(parts["grid"]);  // the figure's own grid stays as it is
    if (!grid.contains("right") || !PyLong_Check(grid["right"].ptr())) return;
    double need = 0;
    for (py::handle v : py::reinterpret_borrow<py::list>(parts["visualMap"])) {
        if (!PyDict_Check(v.ptr())) continue;
        py::dict vm = py::reinterpret_borrow<py::dict>(v);
        if (vm.contains("show") && !kit::truth(vm["show"])) continue;
        if (!vm.contains("right") || (vm.contains("left") && !kit::eq(vm["left"], py::str("auto")))) continue;
        if (vm.contains("orient") && !kit::eq(vm["orient"], py::str("vertical"))) continue;
        size_t chars = 1;
        for (const char *end : {"min", "max"})
            if (vm.contains(end)) chars = std::max(chars, display_number(chart::number_of(vm[end].ptr())).size());
        const double at = chart::number_of(vm["right"].ptr());
        // bar (20 px), handles (about 15 px) and their labels, then a margin.
        need = std::max(need, (std::isfinite(at) ? at : 0) + 20 + 15 + kCharWidth * static_cast<double>(chars) + 15);
    }
    if (!(need > chart::number_of(grid["right"].ptr()))) return;
    grid["right"] = static_cast<long>(std::ceil(need));
    parts["grid"] = grid;
}

// A series whose items all carry one colour takes it as its own, so the legend shows the colour of its bars.
void series_colour_from_items(py::dict entry) {
    if (entry.contains("color") || !entry.contains("data") || !PyList_Check(entry["data"].ptr())) return;
    py::dict style = entry.contains("itemStyle") && PyDict_Check(entry["itemStyle"].ptr()) ? kit::dict_copy(entry["itemStyle"])
                                                                                            : py::dict();
    if (style.contains("color")) return;
    py::object colour;
    for (py::handle item : entry["data"]) {
        if (!PyDict_Check(item.ptr())) return;
        PyObject *own = PyDict_GetItemString(item.ptr(), "itemStyle");
        PyObject *c = own && PyDict_Check(own) ? PyDict_GetItemString(own, "color") : nullptr;
        if (!c || !PyUnicode_Check(c) || (colour && !kit::eq(colour, c))) return;
        if (!colour) colour = py::reinterpret_borrow<py::object>(c);
    }
    if (!colour) return;
    style["color"] = colour;
    entry["itemStyle"] = style;
}

// A reference line (a mark line at a value) is drawn only inside its axis' range: a value axis with set ends
// is widened to take in the lines drawn on it, with the same 5% margin auto_lim leaves beyond the data.
void reference_lines_in_range(py::list entries, py::list xs, py::list ys) {
    for (py::handle e : entries) {
        if (!PyDict_Check(e.ptr())) continue;
        py::dict entry = py::reinterpret_borrow<py::dict>(e);
        if (!entry.contains("markLine") || !PyDict_Check(entry["markLine"].ptr())) continue;
        py::object points = py::reinterpret_borrow<py::dict>(entry["markLine"]).attr("get")("data");
        if (!PyList_Check(points.ptr())) continue;
        for (py::handle point : points) {
            if (!PyDict_Check(point.ptr())) continue;
            for (int a = 0; a < 2; ++a) {
                PyObject *at = PyDict_GetItemString(point.ptr(), a == 0 ? "xAxis" : "yAxis");
                const double v = at ? chart::number_of(at) : NAN;
                py::list axes = a == 0 ? xs : ys;
                const char *index_key = a == 0 ? "xAxisIndex" : "yAxisIndex";
                const Py_ssize_t k = entry.contains(index_key) ? static_cast<Py_ssize_t>(chart::number_of(entry[index_key].ptr())) : 0;
                if (!std::isfinite(v) || k < 0 || k >= static_cast<Py_ssize_t>(axes.size())) continue;
                py::dict axis = axes[k];
                if (!axis.contains("min") || !axis.contains("max")) continue;
                double lo = chart::number_of(axis["min"].ptr()), hi = chart::number_of(axis["max"].ptr());
                if (!(lo <= hi) || (v >= lo && v <= hi)) continue;
                const double margin = 0.05 * (std::max(hi, v) - std::min(lo, v));
                if (v < lo) lo = v - margin;
                if (v > hi) hi = v + margin;
                axis["min"] = lo;
                axis["max"] = hi;
            }
        }
    }
}

// Bars are read by their length, so the value axis of a bar series starts at 0 (ends there, for bars below 0),
// also where the caller set its ends or asked the engine to fit the axis to the data (`scale`).
void bars_from_zero(py::list entries, py::list xs, py::list ys) {
    auto is = [](py::handle axis, const char *type) {
        return PyDict_Check(axis.ptr()) && kit::eq(py::reinterpret_borrow<py::dict>(axis).attr("get")("type"), py::str(type));
    };
    for (py::handle e : entries) {
        if (!PyDict_Check(e.ptr())) continue;
        py::dict entry = py::reinterpret_borrow<py::dict>(e);
        if (!entry.contains("type") || !kit::eq(entry["type"], py::str("bar"))) continue;
        const Py_ssize_t xi = entry.contains("xAxisIndex") ? static_cast<Py_ssize_t>(chart::number_of(entry["xAxisIndex"].ptr())) : 0;
        const Py_ssize_t yi = entry.contains("yAxisIndex") ? static_cast<Py_ssize_t>(chart::number_of(entry["yAxisIndex"].ptr())) : 0;
        if (xi < 0 || yi < 0 || xi >= static_cast<Py_ssize_t>(xs.size()) || yi >= static_cast<Py_ssize_t>(ys.size())) continue;
        py::handle value_axis;
        if (is(ys[yi], "value") && !is(xs[xi], "value")) value_axis = ys[yi];
        else if (is(xs[xi], "value") && is(ys[yi], "category")) value_axis = xs[xi];
        if (!value_axis) continue;
        py::dict axis = py::reinterpret_borrow<py::dict>(value_axis);
        if (axis.contains("scale") && kit::truth(axis["scale"])) axis["scale"] = false;  // the engine then takes in 0
        const double lo = axis.contains("min") ? chart::number_of(axis["min"].ptr()) : NAN;
        const double hi = axis.contains("max") ? chart::number_of(axis["max"].ptr()) : NAN;
        if (lo > 0 && !(hi < lo)) axis["min"] = 0.0;
        if (hi < 0 && !(lo > hi)) axis["max"] = 0.0;
    }
}

// Axis labels and names that can be read: a category axis of up to 30 labels shows each of them (turned on
// the x axis when they would not fit side by side, smaller where they crowd, and every k-th of them where even
// the smallest font does not fit), a heat map's numeric grid labels are rounded, an inverted y axis takes its
// name beside the labels instead of under the x axis, and an axis name clears the labels.
void readable_axis(py::dict axis, bool x, bool numeric_grid, Area area) {
    const bool category = axis.contains("type") && kit::eq(axis["type"], py::str("category"));
    py::dict label = axis.contains("axisLabel") && PyDict_Check(axis["axisLabel"].ptr()) ? kit::dict_copy(axis["axisLabel"])
                                                                                          : py::dict();
    size_t chars = 0, count = 0;
    if (category && axis.contains("data") && PyList_Check(axis["data"].ptr())) {
        py::list data = axis["data"];
        count = data.size();
        if (numeric_grid) {
            py::list texts;
            // A grid of whole numbers under a thousand already reads as the engine writes it: it stays numbers.
            bool plain = true;
            for (py::handle v : data) {
                if (!PyFloat_Check(v.ptr())) continue;
                const double d = PyFloat_AS_DOUBLE(v.ptr());
                plain = plain && std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 1000;
            }
            for (py::handle v : data) texts.append(PyFloat_Check(v.ptr()) ? py::object(py::str(label_text(v))) : py::reinterpret_borrow<py::object>(v));
            if (!plain) axis["data"] = texts;
        }
        chars = longest_label(axis["data"]);
        if (count && count <= 30 && !label.contains("interval")) {
            label["interval"] = 0;
            const double n = static_cast<double>(count);
            // A label takes its font and 2 pixels: where even the smallest font does not fit, every k-th shows.
            auto thin = [&](double room) {
                if (room < kSmallestFont + 2) label["interval"] = static_cast<long>(std::ceil((kSmallestFont + 2) / room)) - 1;
            };
            if (x && !label.contains("rotate") && n * static_cast<double>(chars) * kCharWidth > 0.9 * area.width) {
                // Turned labels stand a line height over the sine of the angle apart: steeper as they crowd.
                const double room = area.width / n;
                label["rotate"] = room >= 2.5 * kLabelHeight ? 30 : room >= 1.6 * kLabelHeight ? 45 : 90;
                if (room < kLabelHeight + 2 && !label.contains("fontSize")) label["fontSize"] = std::max(kSmallestFont, std::floor(room - 2));
                thin(room);
            }
            if (!x && !label.contains("fontSize") && area.height / n < kLabelHeight + 2) {  // rows closer than a line
                label["fontSize"] = std::max(kSmallestFont, std::floor(area.height / n - 2));
                thin(area.height / n);
            }
        }
    } else if (!category && axis.contains("min") && axis.contains("max")) {
        chars = std::max(display_number(chart::number_of(axis["min"].ptr())).size(),
                         display_number(chart::number_of(axis["max"].ptr())).size());
    }
    if (label.size()) axis["axisLabel"] = label;

    if (!axis.contains("name") || !PyUnicode_Check(axis["name"].ptr()) || py::len(axis["name"]) == 0) return;
    if (!x && axis.contains("inverse") && kit::truth(axis["inverse"]) && axis.contains("nameLocation") &&
        kit::eq(axis["nameLocation"], py::str("end")))
        axis["nameLocation"] = "middle";
    const bool middle = axis.contains("nameLocation") &&
                        (kit::eq(axis["nameLocation"], py::str("middle")) || kit::eq(axis["nameLocation"], py::str("center")));
    if (!middle || (label.contains("show") && !kit::truth(label["show"]))) return;
    const double turn = label.contains("rotate") ? chart::number_of(label["rotate"].ptr()) * 3.14159265358979 / 180 : 0;
    const double width = static_cast<double>(std::max<size_t>(chars, 1)) * kCharWidth;
    const double extent = x ? std::fabs(width * std::sin(turn)) + kLabelHeight * std::fabs(std::cos(turn))
                            : std::fabs(width * std::cos(turn)) + kLabelHeight * std::fabs(std::sin(turn));
    const double need = std::ceil(extent + 14);
    const double gap = axis.contains("nameGap") ? chart::number_of(axis["nameGap"].ptr()) : 15;
    if (!(gap >= need)) axis["nameGap"] = need;
}

}  // namespace

// The names of the groups a chart shows: the distinct names of the series of the first series' type that
// hold data (the markers, smoothers and reference lines beside them are not groups); a radar holds all its
// groups in one series, as items named by their group.
py::list group_names(py::list series) {
    py::list names;
    py::object type;
    for (py::handle s : series) {
        if (!kit::has_attr(s, "type_") || has_empty_data(s)) continue;
        py::object t = kit::attr(s, "type_");
        if (!type) type = t;
        if (!kit::eq(t, type)) continue;
        if (kit::eq(t, py::str("radar"))) {
            for (py::handle item : kit::attr(s, "data")) {
                if (!PyDict_Check(item.ptr())) continue;
                PyObject *name = PyDict_GetItemString(item.ptr(), "name");
                if (!name) continue;
                py::object text = missing_name(name) ? py::str("nan") : py::str(name);
                if (!kit::contains(names, text)) names.append(text);
            }
            continue;
        }
        py::object name = kit::attr_or(s, "name_", py::none());
        if (PyUnicode_Check(name.ptr()) && !kit::contains(names, name)) names.append(name);
    }
    return names;
}

// A value axis with set ends: the engine labels a grid of nice steps and writes each end as the number
// itself. An end that is a short number up to a rounding error (0.35000000000000003) is written short in the
// option ("0.35"), which every engine then prints short. An end between the grid's labels would be an odd
// extra label (-0.15 beside 0, 0.5, ...) and is left out, unless the axis has a step of its own and the end
// is a short number clear of its neighbour (0.725 beside 0.6); one still a rounding error away from a short
// number at four digits (0.3500000001) has its labels listed. Where labels cannot be listed (`listed` false:
// the 3-D axes), such an end is left out too.
void tidy_end_labels(py::dict axis, bool listed) {
    namespace K = veltora::kernels;
    if (!axis.contains("min") || !axis.contains("max")) return;
    if (axis.contains("type") && !kit::eq(axis["type"], py::str("value"))) return;
    double lo = chart::number_of(axis["min"].ptr()), hi = chart::number_of(axis["max"].ptr());
    if (std::isfinite(lo) && std::isfinite(hi)) {
        const double short_lo = K::written_end(lo, hi - lo), short_hi = K::written_end(hi, hi - lo);
        if (short_lo != lo) axis["min"] = lo = short_lo;
        if (short_hi != hi) axis["max"] = hi = short_hi;
    }
    // With a step set (an interval, or the least and greatest step the same), the engine labels its
    // multiples: an end off them is labelled where it stands clear of its neighbour (0.4 of a step, as
    // grid_labels keeps it). Another bound on the engine's step leaves its labels unknown here.
    const bool bounded_step = axis.contains("minInterval") && axis.contains("maxInterval") &&
                              chart::number_of(axis["minInterval"].ptr()) == chart::number_of(axis["maxInterval"].ptr());
    if (!bounded_step && (axis.contains("minInterval") || axis.contains("maxInterval"))) return;
    const bool own_step = bounded_step || (axis.contains("interval") && PyNumber_Check(axis["interval"].ptr()));
    double split = axis.contains("splitNumber") ? chart::number_of(axis["splitNumber"].ptr()) : 5;
    if (!(split > 0)) split = 5;
    const double step = !own_step ? K::engine_interval(lo, hi, split)
                                  : chart::number_of(axis[bounded_step ? "minInterval" : "interval"].ptr());
    if (!(step > 0) || !std::isfinite(step)) return;
    py::dict label = axis.contains("axisLabel") && PyDict_Check(axis["axisLabel"].ptr()) ? kit::dict_copy(axis["axisLabel"])
                                                                                          : py::dict();
    if (label.contains("customValues")) return;
    const bool own_ends = label.contains("showMinLabel") || label.contains("showMaxLabel");
    const bool noisy_lo = K::noisy_end(lo), noisy_hi = K::noisy_end(hi);
    if (listed && !own_ends && (noisy_lo || noisy_hi)) {
        py::list values;
        for (double v : K::grid_labels(lo, hi, step)) values.append(py::float_(v));
        label["customValues"] = values;
        axis["axisLabel"] = label;
        return;
    }
    // An end off the grid that would crowd its neighbour, or that is no short number (a computed range: the
    // engine would write every digit), is left out.
    auto stray = [&](double end, bool lower) {
        if (K::on_grid(end, step)) return false;
        if (!own_step || K::short_value(end) != end) return true;
        const double k = lower ? std::ceil(end / step) : std::floor(end / step);
        return std::fabs(end - k * step) < 0.4 * step - 1e-9 * step;
    };
    bool changed = false;
    if ((stray(lo, true) || noisy_lo) && !label.contains("showMinLabel")) label["showMinLabel"] = false, changed = true;
    if ((stray(hi, false) || noisy_hi) && !label.contains("showMaxLabel")) label["showMaxLabel"] = false, changed = true;
    if (changed) axis["axisLabel"] = label;
}

// The extent of the values drawn on one value axis (`letter` 0: x, 1: y; `k`: its index), reference lines
// included; `known` false where a series draws what its data do not show as numbers of this axis (boxes, a
// data set, a heat map). Stacked series reach sums of their values: `stacked`.
struct DataExtent {
    bool known = true, stacked = false;
    double lo = INFINITY, hi = -INFINITY;
    void take(double v) {
        if (std::isfinite(v)) lo = std::min(lo, v), hi = std::max(hi, v);
    }
};

DataExtent data_extent(py::list entries, py::list xs, py::list ys, int letter, Py_ssize_t k) {
    DataExtent d;
    const char *index_key = letter == 0 ? "xAxisIndex" : "yAxisIndex";
    auto index_of = [](py::dict entry, const char *key) {
        return entry.contains(key) ? static_cast<Py_ssize_t>(chart::number_of(entry[key].ptr())) : Py_ssize_t(0);
    };
    for (py::handle e : entries) {
        if (!PyDict_Check(e.ptr())) continue;
        py::dict entry = py::reinterpret_borrow<py::dict>(e);
        if (index_of(entry, index_key) != k) continue;
        const std::string type = entry.contains("type") ? kit::text(entry["type"]) : "";
        if ((type != "line" && type != "scatter" && type != "effectScatter" && type != "bar" && type != "pictorialBar") ||
            entry.contains("encode") || entry.contains("datasetIndex")) {
            d.known = false;
            return d;
        }
        if (entry.contains("stack") && !entry["stack"].is_none()) d.stacked = true;
        // A bare number is the value of the axis across from a category axis.
        const Py_ssize_t other = index_of(entry, letter == 0 ? "yAxisIndex" : "xAxisIndex");
        py::list across = letter == 0 ? ys : xs;
        const bool bare_is_mine = other >= 0 && other < static_cast<Py_ssize_t>(across.size()) && PyDict_Check(across[other].ptr()) &&
                                  kit::eq(py::reinterpret_borrow<py::dict>(across[other]).attr("get")("type"), py::str("category"));
        py::object data = entry.contains("data") ? py::object(entry["data"]) : py::object(py::none());
        if (kit::has_attr(data, "tolist")) data = kit::attr(data, "tolist")();
        if (PyList_Check(data.ptr()) || PyTuple_Check(data.ptr())) {
            if (chart::matrix_cells(data.ptr())) {
                d.known = false;
                return d;
            }
            for (py::handle item : data) {
                PyObject *v = item.ptr();
                if (PyDict_Check(v)) v = PyDict_GetItemString(v, "value");
                if (!v || v == Py_None) continue;
                if ((PyList_Check(v) || PyTuple_Check(v)) && PySequence_Fast_GET_SIZE(v) > letter) {
                    if (PySequence_Fast_GET_SIZE(v) > 1) d.take(chart::number_of(PySequence_Fast_ITEMS(v)[letter]));
                    else if (bare_is_mine) d.take(chart::number_of(PySequence_Fast_ITEMS(v)[0]));
                } else if (bare_is_mine && !PyList_Check(v) && !PyTuple_Check(v)) {
                    d.take(chart::number_of(v));
                }
            }
        }
        if (entry.contains("markLine") && PyDict_Check(entry["markLine"].ptr())) {
            py::object points = py::reinterpret_borrow<py::dict>(entry["markLine"]).attr("get")("data");
            if (PyList_Check(points.ptr()))
                for (py::handle point : points)
                    if (PyDict_Check(point.ptr())) {
                        PyObject *at = PyDict_GetItemString(point.ptr(), letter == 0 ? "xAxis" : "yAxis");
                        if (at) d.take(chart::number_of(at));
                    }
        }
    }
    return d;
}

// The ends and step of a value axis the figure settles: a given end stays (unless a reference line moved it),
// a found one moves out to the label grid but not past a bound the data keep to (0 for data on one side of
// it, 1 for scores and shares: kernels::data_bounds); the step puts the ends on the grid (kernels::grid_ends).
// `before`: the ends as the figure gave them, ahead of the reference lines.
void settle_ends(py::dict axis, const Ends &ends, const DataExtent &data, double before_lo, double before_hi) {
    namespace K = veltora::kernels;
    if (!ends.settled) return;
    if (!axis.contains("type") || !kit::eq(axis["type"], py::str("value"))) return;
    if (!axis.contains("min") || !axis.contains("max")) return;
    for (const char *own_grid : {"interval", "minInterval", "maxInterval"})
        if (axis.contains(own_grid)) return;
    if (!PyNumber_Check(axis["min"].ptr()) || !PyNumber_Check(axis["max"].ptr())) return;  // "dataMin" and the like
    const double lo = chart::number_of(axis["min"].ptr()), hi = chart::number_of(axis["max"].ptr());
    if (!std::isfinite(lo) || !std::isfinite(hi)) return;
    const bool fix_lo = ends.given_lo && lo == before_lo, fix_hi = ends.given_hi && hi == before_hi;
    double floor_at = -INFINITY, ceil_at = INFINITY;
    if (data.known && data.lo <= data.hi) {
        K::data_bounds(data.lo, data.hi, &floor_at, &ceil_at);
        if (data.stacked) {  // sums of shares pass 1; sums keep the sign of what they add
            floor_at = data.lo >= 0 ? 0 : -INFINITY;
            ceil_at = data.hi <= 0 ? 0 : INFINITY;
        }
    } else {
        // Without the data: an end past 0 by no more than the 5% margin (of a span 1.1 times the data's, give
        // or take the rounding of the ends) is a margin beyond data from 0 (counts, rates).
        const double margin = (0.05 / 1.1 + 0.001) * (hi - lo);
        if (lo < 0 && hi > 0 && -lo <= margin) floor_at = 0;
        if (hi > 0 && lo < 0 && hi <= margin) ceil_at = 0;
    }
    double split = axis.contains("splitNumber") ? chart::number_of(axis["splitNumber"].ptr()) : 5;
    if (!(split > 0)) split = 5;
    const K::AxisGrid g = K::grid_ends(lo, hi, fix_lo, fix_hi, floor_at, ceil_at, split);
    if (!(g.step > 0)) return;
    if (g.lo != lo) axis["min"] = g.lo + 0.0;  // no -0
    if (g.hi != hi) axis["max"] = g.hi + 0.0;
    // With "interval" the engine ticks from the lower end on (min + k * step): from an end off the grid
    // (-0.0689) every label would be off it (0.131, 0.331). Bounding its own choice of step to the step instead
    // makes it tick the multiples of the step between the ends.
    if (K::on_grid(g.lo, g.step)) {
        axis["interval"] = g.step;
    } else {
        axis["minInterval"] = g.step;
        axis["maxInterval"] = g.step;
    }
}

void apply(py::dict parts, Area area, const std::vector<std::vector<Ends>> &ends) {
    py::list entries = parts["series"];
    colour_ranges(parts);
    clear_colour_bar(parts);
    bool all_heatmap = entries.size() > 0;
    for (py::handle e : entries)
        all_heatmap = all_heatmap && PyDict_Check(e.ptr()) && kit::eq(py::reinterpret_borrow<py::dict>(e).attr("get")("type"), py::str("heatmap"));
    py::list xs = parts["xAxis"], ys = parts["yAxis"];
    bars_from_zero(entries, xs, ys);
    std::vector<std::vector<std::pair<double, double>>> before(2);
    for (int a = 0; a < 2; ++a)
        for (py::handle axis : a == 0 ? xs : ys) {
            const bool ends_set = PyDict_Check(axis.ptr()) && py::reinterpret_borrow<py::dict>(axis).contains("min") &&
                                  py::reinterpret_borrow<py::dict>(axis).contains("max");
            before[a].emplace_back(ends_set ? chart::number_of(axis["min"].ptr()) : NAN,
                                   ends_set ? chart::number_of(axis["max"].ptr()) : NAN);
        }
    reference_lines_in_range(entries, xs, ys);
    nan_names(entries, xs, ys);
    for (int a = 0; a < 2 && a < static_cast<int>(ends.size()); ++a) {
        py::list axes = a == 0 ? xs : ys;
        for (size_t k = 0; k < ends[a].size() && k < axes.size(); ++k)
            if (ends[a][k].settled && PyDict_Check(axes[k].ptr()))
                settle_ends(py::reinterpret_borrow<py::dict>(axes[k]), ends[a][k],
                            data_extent(entries, xs, ys, a, static_cast<Py_ssize_t>(k)), before[a][k].first,
                            before[a][k].second);
    }
    for (int a = 0; a < 2; ++a)
        for (py::handle axis : a == 0 ? xs : ys) {
            readable_axis(py::reinterpret_borrow<py::dict>(axis), a == 0, all_heatmap, area);
            tidy_end_labels(py::reinterpret_borrow<py::dict>(axis), true);
        }
    const size_t nx = xs.size() ? PyObject_Length(py::reinterpret_borrow<py::dict>(xs[0]).attr("get")("data", py::list()).ptr()) : 0;
    const size_t ny = ys.size() ? PyObject_Length(py::reinterpret_borrow<py::dict>(ys[0]).attr("get")("data", py::list()).ptr()) : 0;
    for (py::handle e : entries) {
        if (!PyDict_Check(e.ptr())) continue;
        readable_cell_labels(py::reinterpret_borrow<py::dict>(e), nx, ny, area);
        series_colour_from_items(py::reinterpret_borrow<py::dict>(e));
    }
}

}  // namespace readable
