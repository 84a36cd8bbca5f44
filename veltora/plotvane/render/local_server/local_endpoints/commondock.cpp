// The router `general` of the local chart server: the chart scripts and the pop-up icon kept in the package,
// so that a chart page can load them from this machine, and a fixed answer that tests the connection.
#include <kit/kit.hpp>

#include <filesystem>
#include <string>

#include "../handler_shim.hpp"

namespace py = pybind11;
namespace fs = std::filesystem;

namespace {

struct FileRoute {
    const char *handler;
    const char *path;
    const char *folder;  // under <render>/frontend/dist
    const char *file;
};
const FileRoute kFiles[] = {
    {"get_echarts_js", "/resources/echarts_js", "js", "echarts.min.js"},
    {"get_echarts_gl_js", "/resources/echarts_gl_js", "js", "echarts-gl.min.js"},
    {"get_dat_js", "/resources/dat_js", "js", "dat.gui.min.js"},
    {"get_echarts_wc_js", "/resources/echarts_wc_js", "js", "echarts-wordcloud.min.js"},
    {"get_popup_icon_png", "/resources/popup_icon", "static", "popup_icon.png"},
};

// Located afresh from this module's own file on each request: the files follow the installed package,
// whatever the server's working folder. The framework reads (and fails on) the file when it sends it.
py::object file_response(const FileRoute &r) {
    fs::path render = fs::path(kit::text(kit::g("__file__"))).parent_path().parent_path().parent_path();
    fs::path file = render / "frontend" / "dist" / r.folder / r.file;
    return kit::import_attr("fastapi.responses", "FileResponse")(file.string());
}

}  // namespace

KIT_MODULE(commondock, m) {
    py::object fastapi = kit::import("fastapi");
    py::object general = kit::attr(fastapi, "APIRouter")();
    m.attr("general") = general;

    for (const FileRoute &r : kFiles) {
        py::object impl = kit::function(r.handler, "()", [&r]() { return file_response(r); });
        py::object handler = local_server::async_handler(m, r.handler, "", "", impl);
        general.attr("add_api_route")(r.path, handler, py::arg("methods") = py::make_tuple("GET"));
    }

    py::dict env;
    env["_Body"] = kit::attr(fastapi, "Body");
    py::object test = kit::function("test", "(data)", [](py::handle) {
        py::dict answer;
        answer["test"] = "success";
        return answer;
    });
    general.attr("add_api_route")("/function/test", local_server::async_handler(m, "test", "data=_Body(...)", "data", test, env),
                                  py::arg("methods") = py::make_tuple("POST"));
}
