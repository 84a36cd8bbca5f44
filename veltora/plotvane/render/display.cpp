// The display of one chart in a notebook: the option, written as script-safe JSON, goes into a chart page
// (pageskel.html_template) that is shown as the cell's HTML output.
//
// Every output with charts (this display's, the report panel's, the dashboard panels') is a ChartOutput: its HTML
// without the chart scripts, which it adds when IPython renders it and the notebook has none yet.
#include <kit/kit.hpp>
#include <kit/surrogates.hpp>

#include "chartscripts.hpp"
#include "../plot/chartcore.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace py = pybind11;

namespace {

const char *const kSizeError = "\"canvasdim\" must be a dict with positive numbers under \"width\" and \"height\"";

// The chart element's contract with the page's readers (and the browser tests): it carries the class
// "veltora-chart", and data-veltora-drawn="true" once the option was handed to the chart without error.
const char *const kMarkElement = "\n            dom.classList.add(\"veltora-chart\");\n";
const char *const kMarkDrawn = "dom.setAttribute(\"data-veltora-drawn\", \"true\");";

std::string element_id() {
    static std::mt19937_64 rng{std::random_device{}()};
    char buf[40];
    std::snprintf(buf, sizeof buf, "veltora-chart-%016llx", static_cast<unsigned long long>(rng()));
    return buf;
}

// The option as a JavaScript literal that cannot end the script element or open a comment in it: outside
// strings JSON holds no '<', '>' or '&', and inside strings their \u escapes mean the same characters.
// U+2028 and U+2029 end a line in older JavaScript, so they are escaped too.
//
// Heat-map cells kept as their matrix are written straight from it, in place of a marker string put where they
// stand: json.dumps would first make them a list of lists, some 90 bytes a cell. Their text is numbers,
// brackets, commas and null, which need no escaping.
py::str option_literal(py::handle option) {
    py::object shown = py::reinterpret_borrow<py::object>(option);
    std::vector<std::pair<std::string, py::object>> cells;  // marker (as JSON writes it) and the cells' text
    PyObject *series = PyDict_Check(option.ptr()) ? PyDict_GetItemString(option.ptr(), "series") : nullptr;
    if (series && PyList_CheckExact(series)) {
        py::list entries;
        for (py::handle e : py::reinterpret_borrow<py::list>(series)) {
            PyObject *data = PyDict_Check(e.ptr()) ? PyDict_GetItemString(e.ptr(), "data") : nullptr;
            if (!data || !chart::matrix_cells(data)) {
                entries.append(e);
                continue;
            }
            const std::string marker = element_id() + "-cells-" + std::to_string(cells.size());
            py::dict entry = kit::dict_copy(e);  // the caller's option stays as it is
            entry["data"] = marker;
            entries.append(entry);
            cells.emplace_back("\"" + marker + "\"", kit::attr(py::handle(data), "_json_text")());
        }
        if (!cells.empty()) {
            py::dict top = kit::dict_copy(option);
            top["series"] = entries;
            shown = top;
        }
    }
    py::object encoder = kit::import_attr("veltora.utils.helper", "NumpyEncoder");
    std::string json = kit::import_attr("json", "dumps")(shown, py::arg("cls") = encoder).cast<std::string>();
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
    std::string().swap(json);  // each copy of a big option is let go as soon as the next is made
    if (cells.empty()) return py::str(out);
    // The page's text is made once, at its full length; each cells' text is let go once it is in. JSON as
    // json.dumps writes it is ASCII, and so are the cells.
    size_t total = out.size();
    std::vector<size_t> at;
    size_t from = 0;
    for (const auto &c : cells) {
        const size_t where = out.find(c.first, from);
        if (where == std::string::npos) throw std::logic_error("chart option: heat-map cells lost their place");
        at.push_back(where);
        from = where + c.first.size();
        total = total - c.first.size() + static_cast<size_t>(PyBytes_GET_SIZE(c.second.ptr()));
    }
    const bool ascii = std::all_of(out.begin(), out.end(), [](char ch) { return static_cast<unsigned char>(ch) < 0x80; });
    if (!ascii) throw std::logic_error("chart option: JSON text that is not ASCII");
    PyObject *text = PyUnicode_New(static_cast<Py_ssize_t>(total), 127);
    if (!text) throw py::error_already_set();
    py::object result = py::reinterpret_steal<py::object>(text);
    char *dst = reinterpret_cast<char *>(PyUnicode_1BYTE_DATA(text));
    from = 0;
    for (size_t k = 0; k < cells.size(); ++k) {
        std::memcpy(dst, out.data() + from, at[k] - from);
        dst += at[k] - from;
        const size_t n = static_cast<size_t>(PyBytes_GET_SIZE(cells[k].second.ptr()));
        std::memcpy(dst, PyBytes_AS_STRING(cells[k].second.ptr()), n);
        dst += n;
        cells[k].second = py::object();
        from = at[k] + cells[k].first.size();
    }
    std::memcpy(dst, out.data() + from, out.size() - from);
    return result;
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
                 py::str literal = option_literal(option);
                 // A page without scripts: the output adds them when it is shown, if the notebook lacks them.
                 py::object page = kit::attr(kit::import("veltora.plotvane.render.frontend.pageskel"), "html_template")(
                     element_id(), py::none(), height, width, "auto", literal, kMarkElement, kMarkDrawn, py::none(),
                     "output");
                 literal = py::str();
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
    O.def("_repr_html_", "(self) -> str", [](py::handle self) -> py::object {
        // A page can be hundreds of megabytes (a large heat map): a text is joined as it is, not copied first.
        py::object html = kit::attr(self, "html");
        if (!PyUnicode_CheckExact(html.ptr()) || kit::has_surrogates(html.ptr()))
            html = py::str(kit::text(html));  // as kit::text writes them
        const bool has_charts = kit::truth(kit::attr(self, "charts"));
        if (!has_charts) return html;
        return py::str(carried_scripts()) + html;
    }, "The output's HTML as the notebook shows it; see the class.");
    O.def("__repr__", "(self) -> str", [](py::handle self) {
        long n = py::cast<long>(kit::attr(self, "charts"));
        return "<chart output: " + std::to_string(n) + (n == 1 ? " chart>" : " charts>");
    });
    O.finish();
}
