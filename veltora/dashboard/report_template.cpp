// The report panel of a fact sheet: its registered test results, each with its table and its charts, on one
// HTML page that draws the charts with the package's chart scripts.
#include <kit/kit.hpp>

#include "pagekit.hpp"
#include "../utils/storekit.hpp"

#include <string>

namespace py = pybind11;

namespace {

// A notebook keeps the scripts of its first chart output for every later one (the chart pages' flag `loaded`):
// the panel carries them only while no output of this process has. Colab shows each output in a frame of its
// own, so there every panel carries them and the flag is left alone.
bool in_colab() { return kit::contains(kit::import_attr("sys", "modules"), py::str("google.colab")); }
py::object chart_pages() { return kit::import("veltora.plotvane.render.frontend.pageskel"); }

bool flag(py::handle entry, const char *key) {
    if (!PyDict_Check(entry.ptr())) return true;
    PyObject *v = PyDict_GetItemString(entry.ptr(), key);
    return !v || PyObject_IsTrue(v) == 1;
}

// The panel as HTML; the chart scripts go in when `with_scripts` and the panel has a chart (`carries` tells).
std::string panel_page(py::handle self, py::handle component_list, bool with_scripts, bool &carries) {
    py::object ts = kit::attr(self, "ts");
    py::list entries;
    if (component_list.is_none()) {
        // The listing is held while its column is read: an item of a temporary would outlive its frame.
        py::object listing = kit::attr(ts, "list_registered_tests")();
        py::object names = listing[py::str("Name")];
        for (py::handle n : names)
            if (!kit::contains(entries, n)) entries.append(n);
    } else {
        entries = kit::items(component_list, "component_list");
    }
    py::object walk = kit::import_attr("veltora.utils.results", "ValidationResult")("report");
    std::string body;
    pagekit::Charts charts("report");
    for (py::handle entry : entries) {
        py::object name = PyDict_Check(entry.ptr()) ? py::object(py::dict(py::reinterpret_borrow<py::object>(entry))["name"])
                                                    : py::reinterpret_borrow<py::object>(entry);
        py::object run_id = PyDict_Check(entry.ptr()) ? py::reinterpret_borrow<py::dict>(entry).attr("get")("run_id")
                                                      : py::none();
        body += "<section class=\"veltora-test\"><h3>" + pagekit::escape(kit::text(name)) + "</h3>\n";
        py::object record;
        try {
            record = kit::attr(ts, "load_registered_test")(name, run_id);
        } catch (py::error_already_set &e) {
            if (!storekit::no_longer_loads(e)) throw;
            body += "<p>Its registered record no longer loads: " + pagekit::escape(kit::text(e.value())) + "</p></section>\n";
            continue;
        }
        if (record.is_none()) {
            body += "<p>No registered test of this name.</p></section>\n";
            continue;
        }
        py::dict rec = record;
        body += "<p>" + pagekit::escape("Test " + kit::text(rec["key"]) + ", model " + kit::text(rec["model"]) +
                                        ", data " + kit::text(rec["data"]) + " (" + kit::text(rec["name"]) + ")") +
                "</p>\n";
        if (flag(entry, "display_table") && !rec["table"].is_none())
            body += kit::text(rec["table"].attr("to_html")(py::arg("border") = 0)) + "\n";
        if (flag(entry, "display_plot") && !rec["options"].is_none()) {
            for (py::handle pair : walk.attr("_flatten_options")(rec["options"])) {
                py::tuple p = py::reinterpret_borrow<py::object>(pair);
                if (p[1].is_none()) continue;
                body += charts.add(p[1]);
            }
        }
        body += "</section>\n";
    }
    std::string page = "<meta charset=\"utf-8\">\n<div class=\"veltora-report\">\n<h2>" +
                       pagekit::escape("Registered tests of " + kit::text(kit::attr(ts, "experiment_name"))) +
                       "</h2>\n" + body + "</div>\n";
    if (charts.count()) {
        carries = with_scripts;
        if (with_scripts) page += pagekit::chart_scripts();
        page += charts.draws();
    }
    return page;
}

}  // namespace

KIT_MODULE(report_template, m) {
    kit::Class C("ReportTemplate", kit::bases(),
                 "The report panel of a fact sheet's registered test results.\n\n"
                 "Built with ``ts=`` (a Quillbook); ``show_panel(component_list=...)`` returns the panel as HTML.");

    C.def("__init__", "(self, ts)", [](py::handle self, py::handle ts) { kit::set_attr(self, "ts", ts); });

    C.def("render", "(self, component_list=None) -> str", [](py::handle self, py::handle component_list) {
        bool carries = false;
        return panel_page(self, component_list, true, carries);
    }, "The panel's HTML text (see show_panel), a page of its own: it carries the chart scripts.");

    C.def("show_panel", "(self, component_list=None)", [](py::handle self, py::handle component_list) {
        bool carries = false;
        const bool colab = in_colab();
        const bool with_scripts = colab || !kit::truth(kit::attr(chart_pages(), "loaded"));
        std::string page = panel_page(self, component_list, with_scripts, carries);
        py::object html = kit::import_attr("IPython.display", "HTML")(page);
        // Only a panel that was built carries the scripts into the notebook.
        if (carries && !colab) kit::set_attr(chart_pages(), "loaded", py::bool_(true));
        return html;
    }, "The panel of the registered results as HTML (shown when it is a notebook cell's value).\n\n"
       "Parameters\n----------\ncomponent_list : list, default None\n"
       "    Names of registered tests, or records {\"name\": ..., \"run_id\": ..., \"display_table\": bool,\n"
       "    \"display_plot\": bool} (\"run_id\" optional; both flags default to True). None shows every\n"
       "    registered test, once per name. Each shows its newest run (or the given run): its table and charts.");
    C.finish();
}
