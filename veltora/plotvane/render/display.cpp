// The minimal display of one chart in a notebook: an HTML fragment that inlines the package's chart scripts
// and draws the option with ECharts. The full page templates take its place later.
#include <kit/kit.hpp>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

namespace py = pybind11;
namespace fs = std::filesystem;

namespace {

const char *const kScripts[] = {"echarts.min.js", "echarts-gl.min.js", "echarts-wordcloud.min.js", "dat.gui.min.js"};
const char *const kSizeError = "\"canvasdim\" must be a dict with positive numbers under \"width\" and \"height\"";

std::string g_inlined;  // the chart scripts as <script> elements, read once per process

// A script's text can never end its element early.
std::string escape_script_end(const std::string &text) {
    static const char tag[] = "</script";
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        bool hit = text.compare(i, 2, "</") == 0 && i + sizeof(tag) - 1 <= text.size();
        for (size_t k = 2; hit && k < sizeof(tag) - 1; ++k)
            hit = std::tolower(static_cast<unsigned char>(text[i + k])) == tag[k];
        if (hit) {
            out += "<\\/";
            i += 2;
        } else {
            out += text[i++];
        }
    }
    return out;
}

// The scripts live beside this module, wherever the package is installed.
const std::string &inlined_scripts() {
    if (!g_inlined.empty()) return g_inlined;
    fs::path dir = fs::path(kit::g("__file__").cast<std::string>()).parent_path() / "frontend" / "dist" / "js";
    std::string out;
    for (const char *name : kScripts) {
        fs::path p = dir / name;
        std::ifstream in(p, std::ios::binary);
        if (!in) kit::raise(PyExc_FileNotFoundError, "chart script not found: " + p.string() +
                                                          " (the package build installs the chart scripts)");
        std::ostringstream text;
        text << in.rdbuf();
        // Hide any AMD/CommonJS loader of the host page (a notebook's RequireJS, say), so each library
        // defines its browser global as the drawing code expects.
        out += "<script>(function (define, module, exports, require) {\n";
        out += escape_script_end(text.str());
        out += "\n}).call(window);</script>\n";
    }
    g_inlined = std::move(out);
    return g_inlined;
}

// The option as a JavaScript literal that cannot end the script element or open a comment in it: outside
// strings JSON holds no '<', '>' or '&', and inside strings their \u escapes mean the same characters.
std::string option_literal(py::handle option) {
    py::object encoder = kit::import_attr("veltora.utils.helper", "NumpyEncoder");
    std::string json = kit::import_attr("json", "dumps")(option, py::arg("cls") = encoder).cast<std::string>();
    std::string out;
    out.reserve(json.size() + 16);
    for (char c : json) {
        switch (c) {
            case '<': out += "\\u003c"; break;
            case '>': out += "\\u003e"; break;
            case '&': out += "\\u0026"; break;
            default: out += c;
        }
    }
    return out;
}

std::string pixels(py::handle dim, const char *key) {
    PyObject *v = PyDict_GetItemString(dim.ptr(), key);
    if (!v || PyBool_Check(v) || !PyNumber_Check(v) || PyComplex_Check(v)) throw py::value_error(kSizeError);
    double x = PyFloat_AsDouble(v);
    if (x == -1.0 && PyErr_Occurred()) throw py::error_already_set();
    if (!std::isfinite(x) || x <= 0) throw py::value_error(kSizeError);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.10g", x);
    return buf;
}

std::string element_id() {
    static std::mt19937_64 rng{std::random_device{}()};
    char buf[40];
    std::snprintf(buf, sizeof buf, "veltora-chart-%016llx", static_cast<unsigned long long>(rng()));
    return buf;
}

}  // namespace

KIT_MODULE(display, m) {
    kit::def("plotvane_plot", "(option: dict)",
             [](py::handle option) {
                 std::string width = "600", height = "600";
                 PyObject *dim = PyDict_GetItemString(option.ptr(), "canvasdim");
                 if (dim) {
                     if (!PyDict_Check(dim)) throw py::value_error(kSizeError);
                     width = pixels(dim, "width");
                     height = pixels(dim, "height");
                 }
                 std::string literal = option_literal(option);
                 const std::string &scripts = inlined_scripts();
                 std::string id = element_id();

                 std::string page;
                 page.reserve(scripts.size() + literal.size() + 1024);
                 page += "<meta charset=\"utf-8\">\n<div id=\"" + id + "\" class=\"veltora-chart\" style=\"width:" + width +
                         "px;height:" + height + "px;\"></div>\n";
                 page += scripts;
                 page += "<script>\n(function () {\n  var el = document.getElementById(\"" + id + "\");\n"
                         "  var chart = echarts.init(el);\n  chart.setOption(";
                 page += literal;
                 page += ");\n  el.setAttribute(\"data-veltora-drawn\", \"true\");\n})();\n</script>\n";

                 py::object ipd = kit::import("IPython.display");
                 kit::attr(ipd, "display")(kit::attr(ipd, "HTML")(page));
             },
             "Display one chart option dictionary in the notebook.\n\n"
             "The option's \"canvasdim\" entry ({\"width\": ..., \"height\": ...}, in pixels) sizes the chart; "
             "600 x 600 without it.");
}
