// The local chart server: one FastAPI application with the routers `general` (chart scripts, icon, test) and
// `scriptbridge` (page callbacks), served by uvicorn in a background thread of the notebook's process.
//
// The server runs registered Python functions on request, so it only ever listens on 127.0.0.1 and refuses
// what a web page elsewhere could send it: a request naming another host (DNS rebinding) gets 403 and a
// callback post that is not JSON (a cross-site form) gets 415. Other local processes and accounts, and pages of
// any origin, reach 127.0.0.1 too: a callback request must carry the application's random token, which only
// the kernel's own pages hold. The chart pages live in the notebook's origin, not the server's, so the callback
// routes answer the browser's preflight and let any origin read their answers: the token, not the origin, is
// what lets a post through (no cookie or other ambient credential is involved). The script routes grant no
// cross-origin reading. The server shares the kernel's open-file limit, so it holds only so many connections at
// once and drops those whose request headers, or whose body after them, do not arrive in time.
#include <kit/kit.hpp>

#include <algorithm>
#include <cctype>
#include <string>
#include <tuple>
#include <utility>

#include "handler_shim.hpp"

namespace py = pybind11;

namespace {

const char *const kLoopback = "127.0.0.1";
const char *const kCallbackRoutes[] = {"/function/js_call_python_function", "/function/js_result_save"};
constexpr double kStartTimeout = 20.0;  // seconds
constexpr double kStopTimeout = 10.0;
constexpr double kHeaderTimeout = 5.0;  // seconds from the connection (or a request's first bytes) to its headers
constexpr double kBodyTimeout = 5.0;    // seconds from a request's headers to the last byte of its body
constexpr int kPreflightMaxAge = 600;   // seconds a browser may keep a callback route's preflight answer
const char kUnavailable[] =
    "HTTP/1.1 503 Service Unavailable\r\ncontent-type: text/plain; charset=utf-8\r\ncontent-length: 19\r\n"
    "connection: close\r\n\r\nService Unavailable";
const char kTimedOut[] =
    "HTTP/1.1 408 Request Timeout\r\ncontent-type: text/plain; charset=utf-8\r\ncontent-length: 15\r\n"
    "connection: close\r\n\r\nRequest Timeout";

PyObject *g_globals = nullptr;  // this module's namespace (borrowed; the module lives for the process)

py::object refusal(int status, const std::string &detail) {
    py::dict body;
    body["detail"] = detail;
    return kit::import_attr("fastapi.responses", "JSONResponse")(body, py::arg("status_code") = status);
}

std::string lower(std::string s) {
    for (char &c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The token a callback request carries: the query parameter "token" or the header "Authorization: token <t>".
std::string token_of(py::handle request, py::handle headers) {
    py::object query = kit::attr(kit::attr(request, "query_params"), "get")("token");
    if (!query.is_none()) return kit::text(query);
    const std::string auth = kit::text(headers.attr("get")("authorization", ""));
    if (auth.size() > 6 && lower(auth.substr(0, 6)) == "token ") return auth.substr(auth.find_first_not_of(' ', 6));
    return std::string();
}

// Equal texts, in a time that does not tell how much of a guess was right.
bool same_secret(const std::string &a, const std::string &b) {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

bool is_callback_route(const std::string &path) {
    return std::any_of(std::begin(kCallbackRoutes), std::end(kCallbackRoutes),
                       [&path](const char *route) { return path == route; });
}

// A callback route's answer, readable by a page of any origin.
py::object readable_anywhere(py::object response) {
    kit::attr(response, "headers").attr("__setitem__")("access-control-allow-origin", "*");
    return response;
}

// The answer to a browser's preflight of a callback route: a JSON post from any origin, carrying the token in
// the query or the Authorization header. The post itself is then checked as any other.
py::object preflight_answer() {
    py::dict headers;
    headers["access-control-allow-methods"] = "POST";
    headers["access-control-allow-headers"] = "Content-Type, Authorization";
    headers["access-control-max-age"] = std::to_string(kPreflightMaxAge);
    return readable_anywhere(kit::import_attr("fastapi.responses", "Response")(
        py::arg("status_code") = 204, py::arg("headers") = headers));
}

// The answer refusing (or, for a callback route's preflight, answering) a request before any route sees it, or
// None to let it through.
py::object guard_request(py::handle request) {
    py::object scope = kit::attr(request, "scope");
    py::object headers = kit::attr(request, "headers");
    py::object server = scope.attr("get")("server");
    const std::string port = server.is_none() ? std::string() : kit::text(server[py::int_(1)]);
    const std::string host = lower(kit::text(headers.attr("get")("host", "")));
    if (port.empty() || (host != std::string(kLoopback) + ":" + port && host != "localhost:" + port))
        return refusal(403, "the local chart server answers only requests for " + std::string(kLoopback) + ":" +
                                (port.empty() ? "<port>" : port));

    if (!is_callback_route(kit::text(scope["path"]))) return py::none();
    const std::string method = kit::text(scope["method"]);
    if (method == "OPTIONS") return preflight_answer();  // a browser's preflight carries no Authorization header

    const std::string token = kit::text(kit::attr(kit::attr(kit::attr(request, "app"), "state"), "token"));
    if (!same_secret(token_of(request, headers), token))
        return readable_anywhere(
            refusal(403, "the callback routes answer only requests carrying this server's token (the query "
                         "parameter 'token' or the header 'Authorization: token <token>')"));

    if (method == "POST") {
        std::string type = kit::text(headers.attr("get")("content-type", ""));
        type = lower(type.substr(0, type.find(';')));
        type.erase(0, type.find_first_not_of(" \t"));
        type.erase(type.find_last_not_of(" \t") + 1);
        if (type != "application/json")
            return readable_anywhere(refusal(415, "the callback routes accept only application/json bodies"));
    }
    return py::none();
}

py::object current() {
    PyObject *c = PyDict_GetItemString(g_globals, "_current");
    return py::reinterpret_borrow<py::object>(c ? c : Py_None);
}
void set_current(py::handle server) {
    if (PyDict_SetItemString(g_globals, "_current", server.ptr()) < 0) throw py::error_already_set();
}

bool running(py::handle handle) { return kit::truth(kit::attr(kit::attr(handle, "_thread"), "is_alive")()); }

// Connections held at once: a quarter of this process's open-file limit (it is the kernel's too), at most 512.
long connection_cap() {
    py::object limits = kit::import_attr("resource", "getrlimit")(kit::import_attr("resource", "RLIMIT_NOFILE"));
    const long long soft = limits[py::int_(0)].cast<long long>();
    if (soft < 0 || soft / 4 > 512) return 512;
    return std::max(16LL, soft / 4);
}

// uvicorn on the bound socket, in a daemon thread of this process; returns (server, thread) once it answers.
std::pair<py::object, py::object> start_server(py::object sock, py::object actual, py::handle max_body_size) {
    py::object uvicorn = kit::import("uvicorn");
    const long cap = connection_cap();
    // The backlog bounds the connections taken in one go, before any of them is counted against the cap: a loaded
    // loop may take two or three such bursts before it refuses the first, so a burst is a quarter of the cap (a
    // burst as large as the cap could take the file handles the cap leaves the kernel).
    py::object config = kit::attr(uvicorn, "Config")(
        kit::g("create_app")(max_body_size), py::arg("host") = kLoopback, py::arg("port") = actual,
        py::arg("log_config") = py::none(), py::arg("log_level") = "warning",
        py::arg("access_log") = false, py::arg("lifespan") = "off",
        py::arg("timeout_graceful_shutdown") = 2, py::arg("http") = kit::g("_Connection"),
        py::arg("limit_concurrency") = cap, py::arg("backlog") = std::max(8L, cap / 4));
    py::object server = kit::attr(uvicorn, "Server")(config);
    py::dict run_args;
    py::list sockets;
    sockets.append(sock);
    run_args["sockets"] = sockets;
    py::object thread = kit::import_attr("threading", "Thread")(
        py::arg("target") = kit::attr(server, "run"), py::arg("kwargs") = run_args,
        py::arg("name") = "veltora-chart-server", py::arg("daemon") = true);
    thread.attr("start")();

    py::object clock = kit::import_attr("time", "monotonic"), sleep = kit::import_attr("time", "sleep");
    const double deadline = clock().cast<double>() + kStartTimeout;
    while (!kit::truth(kit::attr(server, "started"))) {
        const bool alive = kit::truth(thread.attr("is_alive")());
        if (!alive || clock().cast<double>() > deadline) {
            kit::set_attr(server, "should_exit", py::bool_(true));
            thread.attr("join")(py::arg("timeout") = kStopTimeout);
            throw std::runtime_error("the local chart server did not start on 127.0.0.1:" +
                                     kit::text(actual));
        }
        sleep(0.01);
    }
    return {server, thread};
}

std::string html_text(const std::string &s) {
    std::string out;
    for (char c : s) {
        if (c == '&') out += "&amp;";
        else if (c == '<') out += "&lt;";
        else if (c == '>') out += "&gt;";
        else if (c == '"') out += "&quot;";
        else out += c;
    }
    return out;
}

// One table row per route (path and methods), routers included by the application walked into.
void route_rows(py::handle routes, const std::string &prefix, std::string &rows, int depth) {
    for (py::handle route : routes) {
        py::object path = kit::attr_or(route, "path", py::none());
        if (!path.is_none()) {
            py::object methods = kit::attr_or(route, "methods", py::none());
            std::string how;
            if (!methods.is_none())
                for (py::handle mth : kit::import_attr("builtins", "sorted")(methods)) how += (how.empty() ? "" : ", ") + kit::text(mth);
            rows += "<tr><td><code>" + html_text(prefix + kit::text(path)) + "</code></td><td>" + html_text(how) +
                    "</td></tr>\n";
            continue;
        }
        py::object inner = kit::attr_or(route, "original_router", py::none());  // an included router
        if (inner.is_none() || depth > 4) continue;
        py::object context = kit::attr_or(route, "include_context", py::none());
        py::object more = context.is_none() ? py::str("") : kit::attr_or(context, "prefix", py::str(""));
        route_rows(kit::attr(inner, "routes"), prefix + kit::text(more), rows, depth + 1);
    }
}

// What the server's own address answers: a small page listing its routes, for whoever opens it in a browser;
// the routes themselves are for the chart pages.
std::string root_page(py::handle app) {
    std::string rows;
    route_rows(kit::attr(app, "routes"), "", rows, 0);
    return "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>veltora chart server</title></head>\n"
           "<body><h1>veltora local chart server</h1>\n<p>It serves the chart scripts to chart pages in a notebook "
           "and relays their callbacks to Python. Its routes:</p>\n<table>\n<tr><th>Path</th><th>Methods</th></tr>\n" +
           rows + "<tr><td><code>/</code></td><td>GET</td></tr>\n</table>\n</body></html>\n";
}

}  // namespace

KIT_MODULE(app, m) {
    g_globals = PyModule_GetDict(m.ptr());
    m.attr("_current") = py::none();
    m.attr("_exit_hook") = false;

    // The request guard and the not-found answer for unknown events, as the coroutines Starlette awaits.
    py::dict env;
    env["_refusal"] = kit::function("guard_request", "(request)", [](py::handle r) { return guard_request(r); });
    env["_readable_anywhere"] = kit::function("readable_anywhere", "(request, response)",
                                              [](py::handle request, py::handle response) {
                                                  py::object r = py::reinterpret_borrow<py::object>(response);
                                                  if (is_callback_route(kit::text(kit::attr(request, "scope")["path"])))
                                                      readable_anywhere(r);
                                                  return r;
                                              });
    py::object unknown_event = kit::function("unknown_event", "(request, exc)", [](py::handle, py::handle exc) {
        return refusal(404, kit::text(exc));
    });
    m.attr("_guard") = local_server::python_function(m,
                                                     "async def guard(request, call_next):\n"
                                                     "    refused = _refusal(request)\n"
                                                     "    if refused is not None:\n"
                                                     "        return refused\n"
                                                     "    return _readable_anywhere(request, await call_next(request))\n",
                                                     "guard", env);
    py::dict env404;
    env404["_impl"] = unknown_event;
    m.attr("_unknown_event") = local_server::python_function(
        m, "async def unknown_event(request, exc):\n    return _impl(request, exc)\n", "unknown_event", env404);

    // Bodies over the limit are refused with 413 before they are read whole: at once when the declared length
    // says so, else as soon as the bytes received pass it.
    py::dict limit_env;
    limit_env["_JSONResponse"] = kit::import_attr("fastapi.responses", "JSONResponse");
    m.attr("_BodyLimit") = local_server::python_function(m,
        "class _BodyLimit:\n"
        "    def __init__(self, app, limit):\n"
        "        self.app, self.limit = app, limit\n"
        "    async def __call__(self, scope, receive, send):\n"
        "        if scope['type'] != 'http':\n"
        "            return await self.app(scope, receive, send)\n"
        "        detail = f'the request body exceeds {self.limit} bytes'\n"
        "        for key, value in scope['headers']:\n"
        "            if key == b'content-length' and (not value.isdigit() or int(value) > self.limit):\n"
        "                return await _JSONResponse({'detail': detail}, status_code=413)(scope, receive, send)\n"
        "        seen, refused = 0, False\n"
        "        async def limited():\n"
        "            nonlocal seen, refused\n"
        "            if refused:\n"
        "                return {'type': 'http.disconnect'}\n"
        "            message = await receive()\n"
        "            seen += len(message.get('body', b''))\n"
        "            if seen > self.limit:\n"
        "                refused = True\n"
        "                await _JSONResponse({'detail': detail}, status_code=413)(scope, receive, send)\n"
        "                return {'type': 'http.disconnect'}\n"
        "            return message\n"
        "        async def answer(message):\n"
        "            if not refused:\n"
        "                await send(message)\n"
        "        try:\n"
        "            await self.app(scope, limited, answer)\n"
        "        except Exception:\n"
        "            if not refused:\n"
        "                raise\n",
        "_BodyLimit", limit_env);

    // uvicorn's HTTP connection with limits of its own: beyond the cap a new connection is answered 503 and
    // closed at once (an idle one would hold a file handle until the client let go), a connection whose request
    // headers are not complete within kHeaderTimeout is closed, and one whose request body is not complete within
    // kBodyTimeout of its headers is answered 408 (unless its answer has begun) and closed. The body's deadline
    // counts from the headers, not from the last bytes, so a trickle of bytes cannot hold the connection either.
    py::object h11 = kit::import("h11");
    py::object idle = kit::attr(h11, "IDLE");
    py::object send_body = kit::attr(h11, "SEND_BODY");
    kit::Class P("_Connection", kit::bases(kit::import_attr("uvicorn.protocols.http.h11_impl", "H11Protocol")),
                 "An HTTP connection of the local chart server.");
    const kit::ClassRef protocol = P.ref();
    auto disarm = [](py::handle self) {
        py::object timer = kit::attr_or(self, "_header_timer", py::none());
        if (!timer.is_none()) timer.attr("cancel")();
        kit::set_attr(self, "_header_timer", py::none());
    };
    auto arm = [](py::handle self) {
        kit::set_attr(self, "_header_timer", kit::attr(kit::attr(self, "loop"), "call_later")(
                                                 kHeaderTimeout, kit::attr(self, "_headers_late")));
    };
    P.def("connection_made", "(self, transport)", [protocol, arm](py::handle self, py::handle transport) {
        kit::super(protocol, self).attr("connection_made")(transport);
        py::object cap = kit::attr(self, "limit_concurrency");
        if (!cap.is_none() && py::len(kit::attr(self, "connections")) > cap.cast<py::ssize_t>()) {
            transport.attr("write")(py::bytes(kUnavailable, sizeof kUnavailable - 1));
            transport.attr("close")();
            return;
        }
        arm(self);
    });
    P.def("data_received", "(self, data)", [protocol, idle, arm, disarm](py::handle self, py::handle data) {
        kit::super(protocol, self).attr("data_received")(data);
        const bool waiting = kit::attr(kit::attr(self, "conn"), "their_state").is(idle);
        const bool armed = !kit::attr_or(self, "_header_timer", py::none()).is_none();
        if (!waiting) disarm(self);
        else if (!armed && !kit::truth(kit::attr(self, "transport").attr("is_closing")())) arm(self);
    });
    auto disarm_body = [](py::handle self) {
        py::object timer = kit::attr_or(self, "_body_timer", py::none());
        if (!timer.is_none()) timer.attr("cancel")();
        kit::set_attr(self, "_body_timer", py::none());
    };
    // Every request's headers are taken here, those of pipelined requests too (not only on new data).
    P.def("handle_events", "(self)", [protocol, send_body, disarm_body](py::handle self) {
        kit::super(protocol, self).attr("handle_events")();
        const bool reading_body = kit::attr(kit::attr(self, "conn"), "their_state").is(send_body);
        const bool armed = !kit::attr_or(self, "_body_timer", py::none()).is_none();
        if (!reading_body) {
            if (armed) disarm_body(self);
        } else if (!armed && !kit::truth(kit::attr(self, "transport").attr("is_closing")())) {
            kit::set_attr(self, "_body_timer", kit::attr(kit::attr(self, "loop"), "call_later")(
                                                   kBodyTimeout, kit::attr(self, "_body_late")));
        }
    });
    P.def("connection_lost", "(self, exc)", [protocol, disarm, disarm_body](py::handle self, py::handle exc) {
        disarm(self);
        disarm_body(self);
        kit::super(protocol, self).attr("connection_lost")(exc);
    });
    P.def("_headers_late", "(self)", [idle](py::handle self) {
        kit::set_attr(self, "_header_timer", py::none());
        py::object transport = kit::attr(self, "transport");
        if (kit::attr(kit::attr(self, "conn"), "their_state").is(idle) && !kit::truth(transport.attr("is_closing")()))
            transport.attr("close")();
    });
    // The route waiting for the body hears of a disconnect when the connection is lost, and its answer goes nowhere.
    P.def("_body_late", "(self)", [send_body](py::handle self) {
        kit::set_attr(self, "_body_timer", py::none());
        py::object transport = kit::attr(self, "transport");
        if (!kit::attr(kit::attr(self, "conn"), "their_state").is(send_body) || kit::truth(transport.attr("is_closing")()))
            return;
        py::object cycle = kit::attr_or(self, "cycle", py::none());
        if (!cycle.is_none() && !kit::truth(kit::attr(cycle, "response_started")))
            transport.attr("write")(py::bytes(kTimedOut, sizeof kTimedOut - 1));
        transport.attr("close")();
    });
    P.finish();

    kit::def("create_app", "(max_body_size: int = 1000000)",
             [](py::handle max_body_size) {
                 const int64_t limit = kit::int_arg(max_body_size, "max_body_size", 0, INT64_MAX);
                 // No interactive documentation routes: the server is a relay for chart pages, not an API.
                 py::object app = kit::import_attr("fastapi", "FastAPI")(
                     py::arg("docs_url") = py::none(), py::arg("redoc_url") = py::none(), py::arg("openapi_url") = py::none());
                 app.attr("include_router")(
                     kit::import_attr("veltora.plotvane.render.local_server.local_endpoints.commondock", "general"));
                 app.attr("include_router")(kit::import_attr(
                     "veltora.plotvane.render.local_server.local_endpoints.scriptbridge", "scriptbridge"));
                 app.attr("add_exception_handler")(
                     kit::import_attr("veltora.plotvane.render.local_server.utils", "UnknownEventError"),
                     kit::g("_unknown_event"));
                 app.attr("middleware")("http")(kit::g("_guard"));
                 app.attr("add_middleware")(kit::g("_BodyLimit"), py::arg("limit") = limit);
                 kit::set_attr(kit::attr(app, "state"), "token", kit::import_attr("secrets", "token_urlsafe")(32));
                 py::dict names;
                 names["_HTMLResponse"] = kit::import_attr("fastapi.responses", "HTMLResponse");
                 names["_page"] = py::str(root_page(app));
                 py::object root = local_server::python_function(
                     kit::import("veltora.plotvane.render.local_server.app"), "async def root():\n    return _HTMLResponse(_page)\n", "root", names);
                 py::list get;
                 get.append("GET");
                 app.attr("add_api_route")("/", root, py::arg("methods") = get, py::arg("include_in_schema") = false);
                 return app;
             },
             "The local chart server's application: the chart script and icon routes, the test route and the "
             "page callback routes; its root answers a page listing them.\n\n"
             "It answers only requests that name 127.0.0.1:<its port> (or localhost:<its port>) as their host, "
             "takes only JSON bodies on the callback routes. A callback request must carry the application's random "
             "token (`app.state.token`) as the query parameter \"token\" or the header \"Authorization: token "
             "<token>\", else 403. The callback routes answer a browser's preflight (OPTIONS) and let pages of "
             "any origin read their answers, so that a chart page in a notebook can call back; the script routes "
             "send no CORS headers. An event id with no registered callback gets "
             "404, a body of the wrong shape 422, a body holding a lone UTF-16 surrogate 400 and a body over "
             "`max_body_size` bytes 413.");

    kit::Class S("LocalServer", kit::bases(),
                 "A running local chart server: its `url`, the `token` its callback requests carry, and `stop()`.");
    S.def("__init__", "(self, server, thread, port: int)",
          [](py::handle self, py::handle server, py::handle thread, py::handle port) {
              kit::set_attr(self, "host", py::str(kLoopback));
              kit::set_attr(self, "port", port);
              kit::set_attr(self, "url", py::str("http://" + std::string(kLoopback) + ":" + kit::text(port)));
              // The token of the server's application (None for a server that is not this module's).
              py::object found = kit::attr_or(server, "config", py::none());
              for (const char *step : {"app", "state", "token"})
                  if (!found.is_none()) found = kit::attr_or(found, step, py::none());
              kit::set_attr(self, "token", found);
              kit::set_attr(self, "_server", server);
              kit::set_attr(self, "_thread", thread);
          });
    S.def("stop", "(self)",
          [](py::handle self) {
              kit::set_attr(kit::attr(self, "_server"), "should_exit", py::bool_(true));
              py::object thread = kit::attr(self, "_thread");
              py::object threading = kit::import("threading");
              if (!thread.is(kit::attr(threading, "current_thread")()))  // a callback may stop its own server
                  kit::attr(thread, "join")(py::arg("timeout") = kStopTimeout);
              if (current().is(self)) set_current(py::none());
          },
          "Stop the server and wait for its thread to end. Stopping a stopped server does nothing.");
    S.def("__repr__", "(self)", [](py::handle self) {
        return "LocalServer(url=" + kit::text(py::repr(kit::attr(self, "url"))) +
               (running(self) ? ", running)" : ", stopped)");
    });
    S.finish();

    kit::def("stop", "()",
             []() {
                 py::object c = current();
                 if (!c.is_none()) kit::attr(c, "stop")();
             },
             "Stop the running local chart server, if any.");

    kit::def("serve", "(port: int = 5001, host: str = '127.0.0.1', max_body_size: int = 1000000)",
             [](py::handle port, py::handle host, py::handle max_body_size) -> py::object {
                 kit::int_arg(max_body_size, "max_body_size", 0, INT64_MAX);
                 if (kit::text(host) != kLoopback)
                     throw py::value_error("the local chart server listens on 127.0.0.1 only, got host " +
                                           kit::text(py::repr(host)));
                 const long p = kit::int_arg(port, "port");
                 if (p < 0 || p > 65535)
                     throw py::value_error("port must be between 0 and 65535 (0: any free port), got " +
                                           std::to_string(p));

                 py::object running_one = current();
                 if (!running_one.is_none() && running(running_one)) {
                     const long at = kit::int_arg(kit::attr(running_one, "port"), "port");
                     if (p == 0 || p == at) return running_one;
                     kit::raise(PyExc_RuntimeError, "a local chart server already runs at " +
                                                        kit::text(kit::attr(running_one, "url")) + "; stop() it first");
                 }

                 // Bound here, so that a port in use fails in the caller with the system's error.
                 py::object socket = kit::import("socket");
                 py::object sock = kit::attr(socket, "socket")(kit::attr(socket, "AF_INET"), kit::attr(socket, "SOCK_STREAM"));
                 try {
                     sock.attr("setsockopt")(kit::attr(socket, "SOL_SOCKET"), kit::attr(socket, "SO_REUSEADDR"), 1);
                     sock.attr("bind")(py::make_tuple(kLoopback, p));
                 } catch (...) {
                     sock.attr("close")();
                     throw;
                 }
                 py::object actual = sock.attr("getsockname")()[py::int_(1)];

                 py::object server, thread;
                 try {
                     std::tie(server, thread) = start_server(sock, actual, max_body_size);
                 } catch (...) {
                     sock.attr("close")();
                     throw;
                 }

                 py::object handle = kit::g("LocalServer")(server, thread, actual);
                 set_current(handle);
                 if (!kit::truth(kit::g("_exit_hook"))) {  // the server ends with the process, cleanly
                     kit::import_attr("atexit", "register")(kit::g("stop"));
                     PyDict_SetItemString(g_globals, "_exit_hook", Py_True);
                 }
                 return handle;
             },
             "Start the local chart server on 127.0.0.1:port in a background thread of this process and return "
             "once it answers, with a handle (its `url`, and `stop()`).\n\n"
             "port 0 takes any free port. Only 127.0.0.1 is accepted as host: the server runs registered "
             "functions on request. Calling serve again while a server runs returns that server (for the same "
             "port or port 0). The server stops with the process, or with `stop()`. A request body over "
             "`max_body_size` bytes is refused with 413.\n\n"
             "Callback requests must carry the handle's `token` (a new random one per server), which the escaped "
             "chart pages built for its port hold as `callback_token`. The server holds at most a quarter of "
             "the process's open-file limit (512 at most) in connections at once, answering 503 beyond it, "
             "closes a connection whose request headers are not complete within 5 seconds, and answers 408 to a "
             "request whose body is not complete within 5 seconds of its headers, closing its connection.");
}
