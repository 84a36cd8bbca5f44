// The display of one chart in a notebook: the option, written as script-safe JSON, goes into a chart page
// (pageskel.html_template) that is shown as the cell's HTML output.
//
// Every output with charts (this display's, the report panel's, the dashboard panels') is a ChartOutput: its HTML
// without the chart scripts, which it adds when IPython renders it and the notebook has none yet.
#include <kit/kit.hpp>

#include "chartscripts.hpp"

#include <cmath>
#include <cstdio>
#include <random>
#include <string>

namespace py = pybind11;

namespace {

const char *const kSizeError = "\"canvasdim\" must be a dict with positive numbers under \"width\" and \"height\"";

// The chart element's contract with the page's readers (and the browser tests): it carries the class
// "veltora-chart", and data-veltora-drawn="true" once the option was handed to the chart without error.
const char *const kMarkElement = "\n            dom.classList.add(\"veltora-chart\");\n";
const char *const kMarkDrawn = "dom.setAttribute(\"data-veltora-drawn\", \"true\");";

// The option as a JavaScript literal that cannot end the script element or open a comment in it: outside
// strings JSON holds no '<', '>' or '&', and inside strings their \u escapes mean the same characters.
// U+2028 and U+2029 end a line in older JavaScript, so they are escaped too.
std::string option_literal(py::handle option) {
    py::object encoder = kit::import_attr("veltora.utils.helper", "NumpyEncoder");
    std::string json = kit::import_attr("json", "dumps")(option, py::arg("cls") = encoder).cast<std::string>();
    std::string out;
    out.reserve(json.size() + 16);
    for (size_t i = 0; i < json.size(); ++i) {
        const char c = json[i];
        switch (c) {
            case '<': out += "\\u003c"; break;
            case '>': out += "\\u003e"; break;
            case '&': out += "\\u0026"; break;
            default:
                if (c == '\xe2' && i + 2 < json.size() && json[i + 1] == '\x80' &&
                    (json[i + 2] == '\xa8' || json[i + 2] == '\xa9')) {
                    out += json[i + 2] == '\xa8' ? "\\u2028" : "\\u2029";
                    i += 2;
                } else {
                    out += c;
                }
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

// Colab shows outputs in frames of their own, so each output loads the scripts from the public hosts there.
bool in_colab() {
    py::object modules = kit::import_attr("sys", "modules");
    return kit::contains(modules, py::str("google.colab"));
}

// The chart scripts an output carries when it is shown. A notebook keeps the scripts of the first output that
// carried them for every later one (the chart pages' flag `loaded`); the flag is set here, when the output is
// rendered, never when it is built: an output built and never shown leaves the notebook without the scripts.
std::string carried_scripts() {
    if (in_colab()) return chartscripts::public_tags();
    py::object pageskel = kit::import("veltora.plotvane.render.frontend.pageskel");
    if (kit::truth(kit::attr(pageskel, "loaded"))) return "";
    std::string scripts = chartscripts::inlined();  // read first: a missing file leaves the flag as it was
    kit::set_attr(pageskel, "loaded", py::bool_(true));
    return scripts;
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
                 // A page without scripts: the output adds them when it is shown, if the notebook lacks them.
                 py::object page = kit::attr(kit::import("veltora.plotvane.render.frontend.pageskel"), "html_template")(
                     element_id(), py::none(), height, width, "auto", literal, kMarkElement, kMarkDrawn, py::none(),
                     "output");
                 py::object ipd = kit::import("IPython.display");
                 kit::attr(ipd, "display")(kit::g("ChartOutput")(page, 1));
             },
             "Display one chart option dictionary in the notebook.\n\n"
             "The option's \"canvasdim\" entry ({\"width\": ..., \"height\": ...}, in pixels) sizes the chart; "
             "600 x 600 without it. The first chart output the notebook shows carries the chart scripts into it.");

    kit::Class O("ChartOutput", kit::bases(),
                 "A notebook output holding charts: its HTML and the number of charts in it.\n\n"
                 "Shown as a cell's output (``_repr_html_``), it carries the chart scripts when the notebook has none\n"
                 "yet: the first output of the kernel that is shown with a chart brings them, and later ones rely on\n"
                 "it. In Colab every output loads them from the public script hosts.");
    O.def("__init__", "(self, html: str, charts: int = 0)", [](py::handle self, py::handle html, py::handle charts) {
        kit::set_attr(self, "html", html);
        kit::set_attr(self, "charts", charts);
    });
    O.def("_repr_html_", "(self) -> str", [](py::handle self) {
        std::string html = kit::text(kit::attr(self, "html"));
        const bool has_charts = kit::truth(kit::attr(self, "charts"));
        return has_charts ? carried_scripts() + html : html;
    }, "The output's HTML as the notebook shows it; see the class.");
    O.def("__repr__", "(self) -> str", [](py::handle self) {
        long n = py::cast<long>(kit::attr(self, "charts"));
        return "<chart output: " + std::to_string(n) + (n == 1 ? " chart>" : " charts>");
    });
    O.finish();
}
