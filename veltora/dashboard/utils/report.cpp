// The exported report of an experiment: one HTML page, one section per report row (test name, data set,
// model, inputs, the table from its split form, the charts). The chart scripts are inlined, so the file opens
// offline. Long tables show their first rows and arrays among the inputs their shape. Every text placed on the page is escaped; chart options go in as script-safe strict JSON.
#include <kit/kit.hpp>

#include "../pagekit.hpp"

#include <algorithm>
#include <string>

namespace py = pybind11;

namespace {

const char *const kStyle =
    "<style>\n"
    "body { font-family: sans-serif; margin: 2em; color: #222; }\n"
    ".veltora-test { border-top: 1px solid #ccc; padding: 1em 0; }\n"
    ".veltora-test dl { display: grid; grid-template-columns: max-content auto; gap: .2em 1em; }\n"
    ".veltora-test dt { font-weight: bold; }\n"
    ".veltora-test dd { margin: 0; font-family: monospace; white-space: pre-wrap; }\n"
    "table.veltora-table { border-collapse: collapse; margin: .5em 0; }\n"
    "table.veltora-table th, table.veltora-table td { border: 1px solid #ddd; padding: .2em .5em; text-align: right; }\n"
    "</style>\n";

// A row entry is JSON text; a text that is not JSON is shown as it stands.
py::object parse(py::handle text) {
    if (!PyUnicode_Check(text.ptr())) return py::reinterpret_borrow<py::object>(text);
    try {
        return kit::import_attr("json", "loads")(text);
    } catch (py::error_already_set &e) {
        if (!e.matches(PyExc_ValueError)) throw;
        return py::reinterpret_borrow<py::object>(text);
    }
}

// A value as display text: a string as it is, a list of strings joined, anything else as compact JSON.
std::string shown(py::handle v) {
    if (v.is_none()) return "";
    if (PyUnicode_Check(v.ptr())) return kit::text(v);
    if (PyList_Check(v.ptr())) {
        bool strings = true;
        for (py::handle x : v) strings = strings && PyUnicode_Check(x.ptr());
        if (strings) return kit::text(py::str(", ").attr("join")(v));
    }
    return kit::text(kit::import_attr("json", "dumps")(v, py::arg("ensure_ascii") = false));
}

std::string cell(py::handle v) {
    if (PyList_Check(v.ptr()) || PyTuple_Check(v.ptr())) {  // the levels of a multi-level label
        std::string out;
        for (py::handle x : v) out += (out.empty() ? "" : " / ") + shown(x);
        return pagekit::escape(out);
    }
    return pagekit::escape(shown(v));
}

// pandas' split form {"index": [...], "columns": [...], "data": [[...], ...]} as an HTML table, its first rows
// only when it is long.
std::string split_html(py::handle split) {
    if (!PyDict_Check(split.ptr()) || py::len(split) == 0) return "";
    py::dict t = py::reinterpret_borrow<py::dict>(split);
    py::list columns = t.contains("columns") ? py::list(t["columns"]) : py::list();
    py::list index = t.contains("index") ? py::list(t["index"]) : py::list();
    py::list data = t.contains("data") ? py::list(t["data"]) : py::list();
    std::string out = "<table class=\"veltora-table\"><thead><tr><th></th>";
    for (py::handle c : columns) out += "<th>" + cell(c) + "</th>";
    out += "</tr></thead><tbody>\n";
    const size_t total = py::len(data), shown_rows = std::min<size_t>(total, pagekit::kShownRows);
    for (size_t i = 0; i < shown_rows; ++i) {
        out += "<tr><th>" + (i < py::len(index) ? cell(index[i]) : std::string()) + "</th>";
        for (py::handle v : data[i]) out += "<td>" + cell(v) + "</td>";
        out += "</tr>\n";
    }
    out += "</tbody></table>\n";
    return shown_rows < total ? out + pagekit::rows_note(static_cast<long>(shown_rows), static_cast<long>(total)) : out;
}

// A row's table: one split form, or a result's several tables as {key: split form}, each under its key.
std::string table_html(py::handle table) {
    if (!PyDict_Check(table.ptr())) return "";
    PyObject *columns = PyDict_GetItemString(table.ptr(), "columns");
    if (columns && PyList_Check(columns)) return split_html(table);
    std::string out;
    for (auto item : py::reinterpret_borrow<py::dict>(table))
        if (PyDict_Check(item.second.ptr())) out += "<h3>" + cell(item.first) + "</h3>\n" + split_html(item.second);
    return out;
}

// Inputs that hold arrays (more than a few numbers) are named by shape and type, not printed whole.
constexpr size_t kInlineItems = 20;

size_t leaves(py::handle v, size_t limit) {
    if (!(PyList_Check(v.ptr()) || PyTuple_Check(v.ptr()))) return 1;
    kit::recursion_guard guard(" while reading a report's inputs");
    size_t n = 0;
    for (py::handle x : v) {
        n += leaves(x, limit);
        if (n > limit) break;
    }
    return n;
}

py::object summarised(py::handle v) {
    if (PyDict_Check(v.ptr())) {
        kit::recursion_guard guard(" while reading a report's inputs");
        py::dict out;
        for (auto item : py::reinterpret_borrow<py::dict>(v)) out[item.first] = summarised(item.second);
        return std::move(out);
    }
    if (!(PyList_Check(v.ptr()) || PyTuple_Check(v.ptr())) || leaves(v, kInlineItems) <= kInlineItems)
        return py::reinterpret_borrow<py::object>(v);
    try {
        py::object array = kit::import_attr("numpy", "asarray")(v);
        std::string shape = kit::text(py::str(array.attr("shape")));
        return py::str("array of shape " + shape + ", " + kit::text(py::str(array.attr("dtype"))));
    } catch (py::error_already_set &e) {  // ragged lists
        if (!e.matches(PyExc_ValueError)) throw;
        return py::str("list of " + std::to_string(py::len(v)) + " items");
    }
}

py::object entry(py::handle row, const char *key) {
    if (!PyDict_Check(row.ptr())) throw py::type_error("A report row must be a dict, not " + std::string(Py_TYPE(row.ptr())->tp_name));
    PyObject *v = PyDict_GetItemString(row.ptr(), key);
    return v ? py::reinterpret_borrow<py::object>(v) : py::object(py::none());
}

// The results left out because their records no longer load: {name: why}.
std::string skipped_note(py::handle skipped) {
    if (skipped.is_none() || py::len(skipped) == 0) return "";
    std::string out = "<div class=\"veltora-skipped\"><p>Left out, their registered records no longer load:</p><ul>\n";
    for (auto item : py::dict(py::reinterpret_borrow<py::object>(skipped)))
        out += "<li>" + pagekit::escape(kit::text(item.first)) + ": " + pagekit::escape(kit::text(item.second)) + "</li>\n";
    return out + "</ul></div>\n";
}

}  // namespace

KIT_MODULE(report, m) {
    kit::def("create_html_reprt", "(name, rows, skipped: dict = None) -> str", [](py::handle name, py::handle rows, py::handle skipped) {
        pagekit::Charts charts("report-chart");
        std::string body = skipped_note(skipped);
        size_t count = 0;
        for (py::handle row : rows) {
            ++count;
            body += "<section class=\"veltora-test\">\n<h2>" + pagekit::escape(shown(entry(row, "name"))) + "</h2>\n<dl>";
            const std::pair<const char *, const char *> fields[] = {{"Data", "data"}, {"Model", "model"}, {"Inputs", "inputs"}};
            for (auto &f : fields)
                body += "<dt>" + std::string(f.first) + "</dt><dd>" +
                        pagekit::escape(shown(summarised(parse(entry(row, f.second))))) + "</dd>";
            body += "</dl>\n" + table_html(parse(entry(row, "table")));
            py::object plots = parse(entry(row, "plots"));
            if (PyList_Check(plots.ptr()))  // charts, or groups of named charts; anything else is no chart
                for (py::handle item : plots)
                    for (py::handle chart : pagekit::charts_of(item)) body += charts.add(chart);
            body += "</section>\n";
        }
        const std::string title = pagekit::escape("Validation report: " + kit::text(name));
        return "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>" + title + "</title>\n" +
               kStyle + "</head>\n<body>\n<div class=\"veltora-report\">\n<h1>" + title + "</h1>\n<p>" +
               std::to_string(count) + (count == 1 ? " registered test" : " registered tests") + "</p>\n" + body +
               "</div>\n" + charts.scripts() + "</body>\n</html>\n";
    }, "The HTML report page of experiment ``name`` from its report rows, as text.\n\n"
       "Each row is a dict with \"name\" (text) and \"data\", \"model\", \"inputs\", \"table\" (pandas' split form)\n"
       "and \"plots\" (a list of chart options), each as JSON text. The page holds one section per row and\n"
       "inlines the chart scripts, so it opens offline. ``skipped`` maps the names of results left out to why.");
}
