// Chart pages: one chart option (JavaScript text) becomes one HTML page that draws it with ECharts, in a
// notebook output cell (Jupyter or Colab) or in a browser.
//
// Two forms. The full page inlines the chart scripts into the first Jupyter page of the process (the flag
// `loaded` remembers it) or loads them from public script hosts in Colab. The escaped page writes every
// closing script and style tag as `<\/script>` and `<\/style>`, so it can stand inside a script string, and
// loads its scripts from the local chart server.
//
// Pages are plain concatenations of fixed pieces and the caller's values, unchanged: callers that embed
// outside text must make it safe first (the package's display does).
#include <kit/kit.hpp>
#include <kit/surrogates.hpp>

#include "../chartscripts.hpp"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace py = pybind11;
namespace fs = std::filesystem;

namespace {

using chartscripts::kScripts;
using chartscripts::Script;

// The local chart server's address (the same as assetcrate.HOST; the pages name it, they do not import it).
const char *const kLoopback = "http://127.0.0.1";

// ---------------------------------------------------------------------------------------------------
// Pieces of the full page

const char *const kDocumentHead =
    "\n            <!DOCTYPE html>\n            <html lang=\"en\" style=\"height: 100%\">\n            <head>\n"
    "            <meta charset=\"utf-8\">\n            </head>\n            <body style=\"height: 100%; margin: 0\">\n\n"
    "            ";
const char *const kScriptTagOpen = "\n            <script type=\"text/javascript\" src=\"";
const char *const kScriptTagsEnd = "\n            ";
const char *const kStartScriptOpen =
    "\n            <script type=\"text/javascript\">\n            var dom = document.getElementById('";
const char *const kStartScriptClose =
    "');\n            dom.innerHTML = \"\"\n            dom.setAttribute('_echarts_instance_', '')\n"
    "            var myChart = echarts.init(dom, null, {\n                renderer: 'canvas',\n"
    "                useDirtyRect: false\n                });\n            var app = {};\n\n            var option;\n"
    "    ";
const char *const kTailOpening =
    "\n\n            if (option && typeof option === 'object') {\n                myChart.setOption(option);\n"
    "                }\n\n            ";
const char *const kTailClose = "\n\n        </script>\n        </body>\n        </html>\n    ";

// ---------------------------------------------------------------------------------------------------
// Pieces of the escaped page

const char *const kEscapedHead =
    "\n\n        <html lang=\"en\" style=\"height: 100%; text-align: -webkit-center; align-content: center\">\n"
    "        <title>Plotvane</title>\n        <head> <meta charset=\"utf-8\"> </head>\n"
    "        <body style=\"height: 100%; margin: 0\">\n        \n        ";
const char *const kEscapedStartScript =
    "');\n            var myChart = echarts.init(dom, null, {\n                renderer: 'canvas',\n"
    "                useDirtyRect: false\n                });\n            var app = {};\n\n            var option;\n"
    "        ";
const char *const kEscapedTail =
    "\n\n            if (option && typeof option === 'object') {\n                myChart.setOption(option);\n"
    "                }\n\n            window.addEventListener('resize', myChart.resize);\n        <\\/script>\n"
    "        </body>\n        </html>\n    ";

PyObject *g_globals = nullptr;  // this module's namespace (borrowed; the module lives for the process)

bool is_loaded() {
    PyObject *v = PyDict_GetItemString(g_globals, "loaded");  // outside code may replace it
    return v && kit::truth(v);
}
void set_loaded() {
    if (PyDict_SetItemString(g_globals, "loaded", Py_True) < 0) throw py::error_already_set();
}

// The chart scripts' folder: <render>/frontend/dist/js, found from this module's own file.
fs::path script_dir() {
    fs::path here = fs::path(kit::text(kit::g("__file__"))).parent_path();  // .../render/frontend
    return here.parent_path() / "frontend" / "dist" / "js";
}

// One script file as text with every line break removed; the interpreter's file and decoding errors.
py::str read_script(const fs::path &path) {
    std::FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) {
        PyErr_SetFromErrnoWithFilename(PyExc_OSError, path.c_str());
        throw py::error_already_set();
    }
    std::string out;
    char buf[1 << 16];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        for (size_t i = 0; i < n; ++i)
            if (buf[i] != '\n' && buf[i] != '\r') out += buf[i];
    const bool failed = std::ferror(f);
    const int err = errno;
    std::fclose(f);
    if (failed) {
        errno = err;
        PyErr_SetFromErrnoWithFilename(PyExc_OSError, path.c_str());
        throw py::error_already_set();
    }
    PyObject *text = PyUnicode_DecodeUTF8(out.data(), static_cast<Py_ssize_t>(out.size()), "strict");
    if (!text) throw py::error_already_set();
    return py::reinterpret_steal<py::str>(text);
}

std::pair<py::list, py::list> read_scripts() {
    const fs::path dir = script_dir();
    py::list paths, texts;
    for (const Script &s : kScripts) {
        fs::path p = dir / s.file;
        texts.append(read_script(p));
        paths.append(py::str(p.string()));
    }
    return {paths, texts};
}

std::string public_tags(const char *end_tag) {
    std::string out;
    for (const Script &s : kScripts) out += std::string(kScriptTagOpen) + s.public_url + "\"><" + end_tag + ">";
    return out + kScriptTagsEnd;
}

bool is_platform(py::handle platform, const char *name) { return kit::eq(platform, py::str(name)); }

// The page head; `carries_scripts` tells the caller to set `loaded` once its page is complete.
std::string html_prefix(py::handle new_div_id, py::handle html_id, py::handle height, py::handle width,
                        py::handle overflow, py::handle platform, bool &carries_scripts) {
    py::list texts = read_scripts().second;  // read first: a missing script fails before anything is built
    carries_scripts = false;
    std::string head = kDocumentHead;
    if (is_platform(platform, "jupyter")) {
        if (!is_loaded()) {
            carries_scripts = true;
            for (py::handle t : texts) head += "<script type=\"text/javascript\">" + kit::text(t) + "</script>";
        }
    } else if (is_platform(platform, "colab")) {
        head = public_tags("/script");
    }
    std::string target;
    if (html_id.is_none()) {
        target = kit::text(new_div_id);
        head += "\n            <div id=\"" + target + "\" style=\"height: " + kit::text(height) + "; width: " +
                kit::text(width) + "; overflow: " + kit::text(overflow) + "\"></div>\n            ";
    } else {
        target = kit::text(html_id);
    }
    return head + kStartScriptOpen + target + kStartScriptClose;
}

std::string html_suffix(py::handle end_functions) {
    std::string tail = kTailOpening;
    if (!end_functions.is_none()) tail += kit::text(end_functions);
    return tail + kTailClose;
}

// A number becomes CSS pixels; a text with "%" or "px" is a CSS length already.
py::object css_length(py::handle v) {
    std::string t = kit::text(v);
    if (t.find('%') == std::string::npos && t.find("px") == std::string::npos) return py::str(t + "px");
    return py::reinterpret_borrow<py::object>(v);
}

// The token of the local chart server this process runs at `port`, or "" when none runs there. Only a server
// already started is asked: building a page never loads the server's module.
std::string server_token(py::handle port) {
    PyObject *app = PyDict_GetItemString(PyImport_GetModuleDict(), "veltora.plotvane.render.local_server.app");
    if (!app) return std::string();
    py::object server = kit::attr_or(app, "_current", py::none());
    if (server.is_none() || kit::text(kit::attr_or(server, "port", py::none())) != kit::text(port)) return std::string();
    py::object token = kit::attr_or(server, "token", py::none());
    if (!PyUnicode_Check(token.ptr())) return std::string();
    const std::string t = kit::text(token);
    for (char c : t)  // a URL-safe text goes into the page as it is; anything else stays out
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_') return std::string();
    return t;
}

std::string escaped_prefix(py::handle new_div_id, py::handle height, py::handle width, py::handle port,
                           py::handle platform) {
    std::string scripts, token;
    if (is_platform(platform, "jupyter")) {
        const std::string base = std::string(kLoopback) + ":" + kit::text(port);
        for (const Script &s : kScripts)
            scripts += std::string(kScriptTagOpen) + base + s.local_route + "\"><\\/script>";
        scripts += kScriptTagsEnd;
        token = server_token(port);
    } else if (is_platform(platform, "colab")) {
        scripts = public_tags("\\/script");
    } else {
        throw py::value_error("platform must be \"jupyter\" or \"colab\" for an escaped page, got " +
                              kit::text(py::repr(platform)));
    }
    const std::string id = kit::text(new_div_id);
    return kEscapedHead + scripts + "\n\n        <div id=\"" + id + "\" style=\"height: " + kit::text(height) +
           "; width: " + kit::text(width) + "\"></div>\n        <script type=\"text/javascript\">\n"
           "            var dom = document.getElementById('" + id + kEscapedStartScript +
           // The page's callbacks to that server carry it (a URL-safe text: nothing to escape).
           (token.empty() ? std::string() : "var callback_token = '" + token + "';\n        ");
}

}  // namespace

KIT_MODULE(pageskel, m) {
    g_globals = PyModule_GetDict(m.ptr());
    m.attr("loaded") = false;

    kit::def("get_trusted_html_for_vulcanized_js", "()",
             []() {
                 auto [paths, texts] = read_scripts();
                 return py::make_tuple(paths, texts);
             },
             "The four chart script files, in loading order: (their paths, their texts with every line break "
             "removed).");

    kit::def("get_html_prefix", "(new_div_id, html_id, height, width, overflow='auto', platform='jupyter')",
             [](py::handle new_div_id, py::handle html_id, py::handle height, py::handle width, py::handle overflow,
                py::handle platform) {
                 bool carries = false;
                 std::string head = html_prefix(new_div_id, html_id, height, width, overflow, platform, carries);
                 if (carries) set_loaded();
                 return head;
             },
             "The head of a chart page: document head and scripts for the platform, the chart container (unless "
             "html_id names an existing element) and the open start script.\n\n"
             "On \"jupyter\" the scripts are inlined into the first head of the process only (see `loaded`); "
             "\"colab\" loads them from public script hosts; other platforms load none.");

    kit::def("get_html_suffix", "(end_functions: Optional[str] = None)",
             [](py::handle end_functions) { return html_suffix(end_functions); },
             "The tail of a chart page: hand the option to the chart, run end_functions, close the page.");

    kit::def("html_template",
             "(new_div_id, html_id, height, width, overflow, option: str, js_functions: str, "
             "end_functions: Optional[str], css: Optional[str] = None, platform='jupyter')",
             [](py::handle new_div_id, py::handle html_id, py::handle height, py::handle width, py::handle overflow,
                py::handle option, py::handle js_functions, py::handle end_functions, py::handle css,
                py::handle platform) {
                 py::object h = css_length(height), w = css_length(width);
                 bool carries = false;
                 std::string page = html_prefix(new_div_id, html_id, h, w, overflow, platform, carries);
                 page += "option = ";
                 // The option can be hundreds of megabytes (a large heat map): a text is joined as it is, not
                 // copied on the way. One with lone surrogates goes through kit::text, as every other part.
                 py::object text = PyUnicode_Check(option.ptr()) && !kit::has_surrogates(option.ptr())
                                       ? py::reinterpret_borrow<py::object>(option)
                                       : py::object(py::str(kit::text(option)));
                 std::string rest = ";" + kit::text(js_functions) + html_suffix(end_functions);
                 if (!css.is_none()) rest += "<style>" + kit::text(css) + "</style>";
                 py::list parts;
                 parts.append(py::str(page));
                 parts.append(text);
                 parts.append(py::str(rest));
                 if (carries) set_loaded();  // only a page that was built carries the scripts into the notebook
                 return py::str("").attr("join")(parts);
             },
             "One whole chart page drawing `option` (JavaScript text, such as JSON).\n\n"
             "A number or a text without \"%\" or \"px\" as height or width is in pixels. js_functions runs "
             "before the option is handed to the chart, end_functions after; both see dom, myChart, app and "
             "option. A css text is appended as a style block.");

    kit::def("get_escaped_html_prefix", "(new_div_id, height, width, port=5001, platform='jupyter')",
             [](py::handle new_div_id, py::handle height, py::handle width, py::handle port, py::handle platform) {
                 return escaped_prefix(new_div_id, height, width, port, platform);
             },
             "The head of an escaped chart page; on \"jupyter\" its scripts come from the local chart server at "
             "127.0.0.1:port, on \"colab\" from public script hosts. When this process runs the local chart "
             "server at that port, the start script also sets `callback_token` to the server's token, which "
             "the page's callback requests carry.");

    kit::def("get_escaped_html_suffix", "()", []() { return std::string(kEscapedTail); },
             "The tail of an escaped chart page.");

    kit::def("escaped_html_template",
             "(new_div_id, option: str, js_functions: str, css: Optional[str] = None, port=5001, "
             "platform='jupyter')",
             [](py::handle new_div_id, py::handle option, py::handle js_functions, py::handle css, py::handle port,
                py::handle platform) {
                 std::string page = escaped_prefix(new_div_id, py::str("90%"), py::str("90%"), port, platform);
                 page += "option = " + kit::text(option) + ";";
                 page += kit::text(js_functions);
                 page += kEscapedTail;
                 if (!css.is_none()) page += "<style>" + kit::text(css) + "<\\/style>";
                 return page;
             },
             "One whole chart page, 90% by 90%, whose closing script and style tags are written <\\/script> and "
             "<\\/style>, so that it can stand inside a script string.");
}
