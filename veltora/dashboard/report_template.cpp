// The report panel of a fact sheet: its registered test results, each with its table and its charts, on one
// HTML page that draws the charts with the package's chart scripts.
#include <kit/kit.hpp>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace py = pybind11;
namespace fs = std::filesystem;

namespace {

const char *const kScripts[] = {"echarts.min.js", "echarts-gl.min.js", "echarts-wordcloud.min.js"};

std::string html_escape(const std::string &s) {
    std::string out;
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

// JSON that can stand inside a script element: no '<', '>', '&' or line separators outside \u escapes.
std::string script_json(py::handle value) {
    std::string json = py::cast<std::string>(kit::import_attr("json", "dumps")(
        value, py::arg("cls") = kit::import_attr("veltora.utils.helper", "NumpyEncoder")));
    std::string out;
    out.reserve(json.size() + 16);
    for (size_t i = 0; i < json.size(); ++i) {
        char c = json[i];
        if (c == '<') out += "\\u003c";
        else if (c == '>') out += "\\u003e";
        else if (c == '&') out += "\\u0026";
        else out += c;
    }
    return out;  // json.dumps escapes every non-ASCII character, U+2028 and U+2029 included
}

// The chart scripts shipped beside the chart package, each in its own script element.
std::string scripts() {
    fs::path dir = fs::path(kit::text(kit::import_attr("veltora.plotvane", "__file__"))).parent_path() / "render" /
                   "frontend" / "dist" / "js";
    std::string out;
    for (const char *name : kScripts) {
        std::ifstream in(dir / name, std::ios::binary);
        if (!in) kit::raise(PyExc_FileNotFoundError, "chart script not found: " + (dir / name).string());
        std::ostringstream text;
        text << in.rdbuf();
        std::string body = text.str();
        for (size_t at = 0; (at = body.find("</script", at)) != std::string::npos; at += 3) body.replace(at, 2, "<\\/");
        out += "<script>(function (define, module, exports, require) {\n" + body + "\n}).call(window);</script>\n";
    }
    return out;
}

std::string pixels(py::handle option, const char *key, const char *fallback) {
    if (!PyDict_Check(option.ptr())) return fallback;
    PyObject *dim = PyDict_GetItemString(option.ptr(), "canvasdim");
    if (!dim || !PyDict_Check(dim)) return fallback;
    PyObject *v = PyDict_GetItemString(dim, key);
    if (!v || PyBool_Check(v) || !(PyLong_Check(v) || PyFloat_Check(v))) return fallback;
    double x = PyFloat_AsDouble(v);
    if (!(x > 0 && x < 1e5)) return fallback;
    return std::to_string(static_cast<long>(x));
}

bool flag(py::handle entry, const char *key) {
    if (!PyDict_Check(entry.ptr())) return true;
    PyObject *v = PyDict_GetItemString(entry.ptr(), key);
    return !v || PyObject_IsTrue(v) == 1;
}

}  // namespace

KIT_MODULE(report_template, m) {
    kit::Class C("ReportTemplate", kit::bases(),
                 "The report panel of a fact sheet's registered test results.\n\n"
                 "Built with ``ts=`` (a Quillbook); ``show_panel(component_list=...)`` returns the panel as HTML.");

    C.def("__init__", "(self, ts)", [](py::handle self, py::handle ts) { kit::set_attr(self, "ts", ts); });

    C.def("render", "(self, component_list=None) -> str", [](py::handle self, py::handle component_list) {
        py::object ts = kit::attr(self, "ts");
        py::list entries;
        if (component_list.is_none()) {
            // Hold the column: an accessor of the temporary table would outlive the table it points into.
            py::object names = kit::attr(ts, "list_registered_tests")()["Name"];
            for (py::handle n : names)
                if (!kit::contains(entries, n)) entries.append(n);
        } else {
            entries = kit::items(component_list, "component_list");
        }
        py::object walk = kit::import_attr("veltora.utils.results", "ValidationResult")("report");
        std::string body, draw;
        int chart = 0;
        for (py::handle entry : entries) {
            py::object name = PyDict_Check(entry.ptr()) ? py::object(py::dict(py::reinterpret_borrow<py::object>(entry))["name"])
                                                        : py::reinterpret_borrow<py::object>(entry);
            py::object run_id = PyDict_Check(entry.ptr()) ? py::reinterpret_borrow<py::dict>(entry).attr("get")("run_id")
                                                          : py::none();
            body += "<section class=\"veltora-test\"><h3>" + html_escape(kit::text(name)) + "</h3>\n";
            py::object record = kit::attr(ts, "load_registered_test")(name, run_id);
            if (record.is_none()) {
                body += "<p>No registered test of this name.</p></section>\n";
                continue;
            }
            py::dict rec = record;
            body += "<p>" + html_escape("Test " + kit::text(rec["key"]) + ", model " + kit::text(rec["model"]) +
                                        ", data " + kit::text(rec["data"]) + " (" + kit::text(rec["name"]) + ")") +
                    "</p>\n";
            if (flag(entry, "display_table") && !rec["table"].is_none())
                body += kit::text(rec["table"].attr("to_html")(py::arg("border") = 0)) + "\n";
            if (flag(entry, "display_plot") && !rec["options"].is_none()) {
                for (py::handle pair : walk.attr("_flatten_options")(rec["options"])) {
                    py::tuple p = py::reinterpret_borrow<py::object>(pair);
                    if (p[1].is_none()) continue;
                    std::string id = "veltora-report-chart-" + std::to_string(chart++);
                    body += "<div id=\"" + id + "\" class=\"veltora-chart\" style=\"width:" + pixels(p[1], "width", "600") +
                            "px;height:" + pixels(p[1], "height", "400") + "px;\"></div>\n";
                    draw += "  draw(\"" + id + "\", " + script_json(p[1]) + ");\n";
                }
            }
            body += "</section>\n";
        }
        std::string page = "<meta charset=\"utf-8\">\n<div class=\"veltora-report\">\n<h2>" +
                           html_escape("Registered tests of " + kit::text(kit::attr(ts, "experiment_name"))) +
                           "</h2>\n" + body + "</div>\n";
        if (chart) {
            page += scripts();
            page += "<script>\n(function () {\n  function draw(id, option) {\n"
                    "    var el = document.getElementById(id);\n    echarts.init(el).setOption(option);\n"
                    "    el.setAttribute(\"data-veltora-drawn\", \"true\");\n  }\n" + draw + "})();\n</script>\n";
        }
        return page;
    }, "The panel's HTML text (see show_panel).");

    C.def("show_panel", "(self, component_list=None)", [](py::handle self, py::handle component_list) {
        py::object page = kit::attr(self, "render")(component_list);
        return kit::import_attr("IPython.display", "HTML")(page);
    }, "The panel of the registered results as HTML (shown when it is a notebook cell's value).\n\n"
       "Parameters\n----------\ncomponent_list : list, default None\n"
       "    Names of registered tests, or records {\"name\": ..., \"run_id\": ..., \"display_table\": bool,\n"
       "    \"display_plot\": bool} (\"run_id\" optional; both flags default to True). None shows every\n"
       "    registered test, once per name. Each shows its newest run (or the given run): its table and charts.");
    C.finish();
}
