// The chart scripts as pages carry them: the four files in loading order with their public-host addresses and
// the local chart server's routes, and their texts inlined so that a page with a module loader (a notebook's
// RequireJS) still gets the global `echarts`. Shared by the chart pages, the notebook display and the
// dashboard's pages.
#pragma once

#include <kit/kit.hpp>

#include <string>

namespace chartscripts {

namespace py = pybind11;

struct Script {
    const char *file;
    const char *public_url;
    const char *local_route;
};
inline const Script kScripts[] = {
    {"echarts.min.js", "https://cdnjs.cloudflare.com/ajax/libs/echarts/5.5.0/echarts.min.js",
     "/resources/echarts_js"},
    {"echarts-gl.min.js", "https://cdnjs.cloudflare.com/ajax/libs/echarts-gl/2.0.8/echarts-gl.min.js",
     "/resources/echarts_gl_js"},
    {"dat.gui.min.js", "https://cdnjs.cloudflare.com/ajax/libs/dat-gui/0.7.9/dat.gui.min.js", "/resources/dat_js"},
    {"echarts-wordcloud.min.js", "https://cdn.jsdelivr.net/npm/echarts-wordcloud@2.1.0/dist/echarts-wordcloud.min.js",
     "/resources/echarts_wc_js"},
};

// The four scripts from the public hosts (Colab shows each output in a frame of its own).
inline std::string public_tags() {
    std::string out;
    for (const Script &s : kScripts) out += std::string("<script type=\"text/javascript\" src=\"") + s.public_url + "\"></script>\n";
    return out;
}

// The four scripts inlined (read by the chart pages' reader). Each runs with define, module, exports and
// require hidden, so a loader on the page neither takes them as anonymous modules nor loses its own `define`.
inline std::string inlined() {
    py::tuple read = kit::import_attr("veltora.plotvane.render.frontend.pageskel", "get_trusted_html_for_vulcanized_js")();
    std::string out;
    for (py::handle t : py::reinterpret_borrow<py::list>(read[1])) {
        std::string body = kit::text(t);
        for (size_t at = 0; (at = body.find("</script", at)) != std::string::npos; at += 3) body.replace(at, 2, "<\\/");
        out += "<script>(function (define, module, exports, require) {\n" + body + "\n}).call(window);</script>\n";
    }
    return out;
}

}  // namespace chartscripts
