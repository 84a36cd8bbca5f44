// FastAPI reads an endpoint's signature (its `Body(...)` defaults, its parameter names) and awaits endpoints
// that are coroutine functions. A C++ body is neither, so each handler is a one-line `async def` that calls
// its C++ body: the signature FastAPI reads is the shim's, the work is the body's.
#ifndef VELTORA_LOCAL_SERVER_HANDLER_SHIM_HPP
#define VELTORA_LOCAL_SERVER_HANDLER_SHIM_HPP

#include <kit/kit.hpp>

#include <string>

namespace local_server {
namespace py = pybind11;

// Runs `source` in a new namespace holding `names` and returns the function `name` it defines, whose
// __module__ is the module's name.
inline py::object python_function(py::handle module, const std::string &source, const char *name,
                                  py::dict names = py::dict()) {
    py::dict env;
    for (auto kv : names) env[kv.first] = kv.second;
    env["__builtins__"] = py::handle(PyEval_GetBuiltins());
    env["__name__"] = kit::attr(module, "__name__");
    py::object code = py::reinterpret_steal<py::object>(Py_CompileString(source.c_str(), "<handler>", Py_file_input));
    if (!code) throw py::error_already_set();
    py::object done = py::reinterpret_steal<py::object>(PyEval_EvalCode(code.ptr(), env.ptr(), env.ptr()));
    if (!done) throw py::error_already_set();
    return env[name];
}

// `async def <name>(<params>): return _impl(<args>)`, published on the module under `name`.
inline py::object async_handler(py::handle module, const char *name, const std::string &params,
                                const std::string &args, py::object impl, py::dict names = py::dict()) {
    py::dict env;
    for (auto kv : names) env[kv.first] = kv.second;
    env["_impl"] = impl;
    const std::string source =
        std::string("async def ") + name + "(" + params + "):\n    return _impl(" + args + ")\n";
    py::object f = python_function(module, source, name, env);
    if (PyObject_SetAttrString(module.ptr(), name, f.ptr()) < 0) throw py::error_already_set();
    return f;
}

}  // namespace local_server

#endif  // VELTORA_LOCAL_SERVER_HANDLER_SHIM_HPP
