// The report panel of a fact sheet: its registered test results, each with its table (long ones in part) and
// its charts, on one HTML page that draws the charts with the package's chart scripts.
#include <kit/counts.hpp>
#include <kit/kit.hpp>

#include "pagekit.hpp"
#include "../utils/storekit.hpp"

#include <string>

namespace py = pybind11;

namespace {

bool flag(py::handle entry, const char *key) {
    if (!PyDict_Check(entry.ptr())) return true;
    PyObject *v = PyDict_GetItemString(entry.ptr(), key);
    return !v || PyObject_IsTrue(v) == 1;
}

// The panel as HTML without any script; its charts are added to `charts`.
std::string panel_body(py::handle self, py::handle component_list, pagekit::Charts &charts) {
    py::object ts = kit::attr(self, "ts");
    py::list entries;
    if (component_list.is_none()) {
        // The listing is held while its column is read: an item of a temporary would outlive its frame.
        py::object listing = kit::attr(ts, "list_registered_tests")();
        py::object names = listing[py::str("Name")];
        for (py::handle n : names)
            if (!kit::contains(entries, n)) entries.append(n);
    } else {
        // One section per entry: past the kit's floor for counts the input is a runaway (an endless iterator),
        // refused before it fills the memory.
        entries = kit::items(component_list, "component_list", kit::kCountFloor);
    }
    std::string body;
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
        if (flag(entry, "display_table") && !rec["table"].is_none()) body += pagekit::tables_html(rec["table"]);
        if (flag(entry, "display_plot"))
            for (py::handle chart : pagekit::charts_of(rec["options"])) body += charts.add(chart);
        body += "</section>\n";
    }
    return "<meta charset=\"utf-8\">\n<div class=\"veltora-report\">\n<h2>" +
           pagekit::escape("Registered tests of " + kit::text(kit::attr(ts, "experiment_name"))) + "</h2>\n" + body +
           "</div>\n";
}

}  // namespace

KIT_MODULE(report_template, m) {
    kit::Class C("ReportTemplate", kit::bases(),
                 "The report panel of a fact sheet's registered test results.\n\n"
                 "Built with ``ts=`` (a Quillbook); ``show_panel(component_list=...)`` returns the panel as a notebook\n"
                 "output, ``render(...)`` as a page of its own.");

    C.def("__init__", "(self, ts)", [](py::handle self, py::handle ts) { kit::set_attr(self, "ts", ts); });

    C.def("render", "(self, component_list=None) -> str", [](py::handle self, py::handle component_list) {
        pagekit::Charts charts("report");
        std::string page = panel_body(self, component_list, charts);
        return page + charts.scripts();
    }, "The panel's HTML text (see show_panel), a page of its own: it carries the chart scripts.");

    C.def("show_panel", "(self, component_list=None)", [](py::handle self, py::handle component_list) {
        pagekit::Charts charts("report");
        std::string page = panel_body(self, component_list, charts);
        return charts.output(page);
    }, "The panel of the registered results as a notebook output (drawn when it is shown, for instance as a\n"
       "cell's value; it carries the chart scripts when the notebook has none yet).\n\n"
       "Parameters\n----------\ncomponent_list : list, default None\n"
       "    Names of registered tests, or records {\"name\": ..., \"run_id\": ..., \"display_table\": bool,\n"
       "    \"display_plot\": bool} (\"run_id\" optional; both flags default to True). None shows every\n"
       "    registered test, once per name. Each shows its newest run (or the given run): its table and charts.");
    C.finish();
}
