// HTML pieces shared by the dashboard's pages (the exported report, the panels): escaped text, chart options
// as script-safe strict JSON, the chart scripts inlined with any module loader hidden, and chart elements whose
// ids are unique per output, each drawn by a script of its own so one failing chart leaves the others drawn.
#pragma once

#include <kit/kit.hpp>

#include <cmath>
#include <cstdio>
#include <random>
#include <string>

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

// The chart scripts (the chart pages' own files, read by the chart pages' reader), inlined so the page works
// offline. Each runs with define, module, exports and require hidden, so a page with a module loader (a
// notebook's) still gets the global `echarts`.
inline std::string chart_scripts() {
    py::tuple read = kit::import_attr("veltora.plotvane.render.frontend.pageskel", "get_trusted_html_for_vulcanized_js")();
    std::string out;
    for (py::handle t : py::reinterpret_borrow<py::list>(read[1])) {
        std::string body = kit::text(t);
        for (size_t at = 0; (at = body.find("</script", at)) != std::string::npos; at += 3) body.replace(at, 2, "<\\/");
        out += "<script>(function (define, module, exports, require) {\n" + body + "\n}).call(window);</script>\n";
    }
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
    // The chart scripts and the drawing scripts, or nothing when there is no chart.
    std::string scripts() const { return count_ ? chart_scripts() + draws_ : std::string(); }

  private:
    std::string prefix_;
    std::string draws_;
    int count_ = 0;
};

}  // namespace pagekit
