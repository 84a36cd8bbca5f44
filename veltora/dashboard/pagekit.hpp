// HTML pieces shared by the dashboard's pages (the exported report, the panels): escaped text, chart options
// as script-safe strict JSON, the chart scripts inlined with any module loader hidden, and chart elements whose
// ids are unique per output, each drawn by a script of its own so one failing chart leaves the others drawn,
// long tables shown in part.
#pragma once

#include <kit/kit.hpp>

#include "../plotvane/render/chartscripts.hpp"

#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace pagekit {

namespace py = pybind11;

inline std::string escape(const std::string &s) {
    std::string out;
    out.reserve(s.size() + 16);
    for (char c : s) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out += c;
        }
    }
    return out;
}

inline std::string escape(py::handle o) { return escape(kit::text(o)); }

// A copy of `value` in which every non-finite float is None, so the JSON is strict (no NaN or Infinity).
inline py::object finite(py::handle value) {
    kit::recursion_guard guard(" while preparing a chart option");
    if (PyFloat_Check(value.ptr())) {
        double x = PyFloat_AS_DOUBLE(value.ptr());
        if (!std::isfinite(x)) return py::none();
        return py::reinterpret_borrow<py::object>(value);
    }
    if (PyDict_Check(value.ptr())) {
        py::dict out;
        for (auto item : py::reinterpret_borrow<py::dict>(value)) out[item.first] = finite(item.second);
        return std::move(out);
    }
    if (PyList_Check(value.ptr()) || PyTuple_Check(value.ptr())) {
        py::list out;
        for (py::handle v : value) out.append(finite(v));
        return std::move(out);
    }
    return py::reinterpret_borrow<py::object>(value);
}

// Strict JSON that can stand inside a script element: '<', '>', '&', U+2028 and U+2029 as \u escapes.
inline std::string script_json(py::handle value) {
    std::string json = py::cast<std::string>(kit::import_attr("json", "dumps")(
        finite(value), py::arg("cls") = kit::import_attr("veltora.utils.helper", "NumpyEncoder"),
        py::arg("allow_nan") = false));
    std::string out;
    out.reserve(json.size() + 16);
    for (size_t i = 0; i < json.size(); ++i) {
        const char c = json[i];
        if (c == '<') out += "\\u003c";
        else if (c == '>') out += "\\u003e";
        else if (c == '&') out += "\\u0026";
        else if (c == '\xe2' && i + 2 < json.size() && json[i + 1] == '\x80' && (json[i + 2] == '\xa8' || json[i + 2] == '\xa9')) {
            out += json[i + 2] == '\xa8' ? "\\u2028" : "\\u2029";
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

// The chart scripts inlined, for a page that must open offline (the exported report).
inline std::string chart_scripts() { return chartscripts::inlined(); }

// The charts of a result's options, in order: a chart (a dict with "chart_id"), or a group of named charts
// nested to any depth. A value that is no chart and no group (a number in `{"n": 5}`) is no chart: skipped.
inline void collect_charts(py::handle options, std::vector<py::object> &out) {
    if (!PyDict_Check(options.ptr())) return;
    kit::recursion_guard guard(" while reading chart options");
    if (PyDict_GetItemString(options.ptr(), "chart_id")) {
        out.push_back(py::reinterpret_borrow<py::object>(options));
        return;
    }
    for (auto item : py::reinterpret_borrow<py::dict>(options)) collect_charts(item.second, out);
}
inline std::vector<py::object> charts_of(py::handle options) {
    std::vector<py::object> out;
    collect_charts(options, out);
    return out;
}

// Long tables are shown in part: the first rows, then how many there are. The stored table stays whole.
constexpr long kShownRows = 50;

inline std::string count_text(long n) {
    std::string digits = std::to_string(n), out;
    for (size_t i = 0; i < digits.size(); ++i) {
        if (i && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

inline std::string rows_note(long shown, long total) {
    return "<p class=\"veltora-rows\">The first " + count_text(shown) + " of " + count_text(total) + " rows.</p>\n";
}

// A pandas table as HTML, its first rows only when it is long.
inline std::string frame_html(py::handle table) {
    const long total = static_cast<long>(py::len(table));
    py::object part = total > kShownRows ? table.attr("head")(kShownRows) : py::reinterpret_borrow<py::object>(table);
    std::string out = kit::text(part.attr("to_html")(py::arg("border") = 0, py::arg("classes") = "veltora-table")) + "\n";
    return total > kShownRows ? out + rows_note(kShownRows, total) : out;
}

// A registered result's table as HTML: one table, or each of a dict of tables under its key.
inline std::string tables_html(py::handle table) {
    if (!PyDict_Check(table.ptr())) return frame_html(table);
    std::string out;
    for (auto item : py::reinterpret_borrow<py::dict>(table))
        out += "<h4>" + escape(kit::text(item.first)) + "</h4>\n" + frame_html(item.second);
    return out;
}

// A prefix for the element ids of one output: two outputs on one notebook page never share an id.
inline std::string unique_prefix(const char *what) {
    static std::mt19937_64 rng{std::random_device{}()};
    char buf[64];
    std::snprintf(buf, sizeof buf, "veltora-%s-%016llx", what, static_cast<unsigned long long>(rng()));
    return buf;
}

// A size in pixels from the option's "canvasdim" entry, or the fallback.
inline std::string pixels(py::handle option, const char *key, const char *fallback) {
    if (!PyDict_Check(option.ptr())) return fallback;
    PyObject *dim = PyDict_GetItemString(option.ptr(), "canvasdim");
    if (!dim || !PyDict_Check(dim)) return fallback;
    PyObject *v = PyDict_GetItemString(dim, key);
    if (!v || PyBool_Check(v) || !(PyLong_Check(v) || PyFloat_Check(v))) return fallback;
    double x = PyFloat_AsDouble(v);
    if (!(x > 0 && x < 1e5)) return fallback;
    return std::to_string(static_cast<long>(x));
}

// Charts of one output: their elements go where the caller puts them, their drawing scripts after the chart
// scripts. The element carries the class "veltora-chart" and data-veltora-drawn="true" once drawn.
class Charts {
  public:
    explicit Charts(const char *what) : prefix_(unique_prefix(what)) {}

    std::string add(py::handle option, const char *width = "600", const char *height = "400") {
        const std::string id = prefix_ + "-" + std::to_string(count_++);
        draws_ += "<script>(function () {\n  var el = document.getElementById(\"" + id + "\");\n"
                  "  echarts.init(el).setOption(" + script_json(option) + ");\n"
                  "  el.setAttribute(\"data-veltora-drawn\", \"true\");\n})();</script>\n";
        return "<div id=\"" + id + "\" class=\"veltora-chart\" style=\"width:" + pixels(option, "width", width) +
               "px;height:" + pixels(option, "height", height) + "px;\"></div>\n";
    }
    int count() const { return count_; }
    // The drawing scripts alone, for a page whose chart scripts are already on the notebook page.
    const std::string &draws() const { return draws_; }
    // The chart scripts and the drawing scripts, or nothing when there is no chart (a page of its own).
    std::string scripts() const { return count_ ? chart_scripts() + draws_ : std::string(); }
    // A notebook output of `html` followed by the drawing scripts: it carries the chart scripts when it is shown,
    // and only while the notebook has none.
    py::object output(const std::string &html) const {
        return kit::import_attr("veltora.plotvane.render.display", "ChartOutput")(py::str(html + draws_), count_);
    }

  private:
    std::string prefix_;
    std::string draws_;
    int count_ = 0;
};

}  // namespace pagekit
