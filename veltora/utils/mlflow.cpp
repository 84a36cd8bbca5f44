// Where the local MLflow store lives. Everything is derived from VELTORA_HOME (default ~/.veltora) and made
// absolute, so the store never depends on the current working directory.
#include <kit/kit.hpp>

namespace py = pybind11;

KIT_MODULE(mlflow, m) {
    // (A body for an empty parameter list takes kit::Args.)
    kit::def("get_mlflow_config", "()", [](kit::Args) {
        py::object os = kit::import("os");
        py::object path = os.attr("path");
        py::object env = os.attr("environ").attr("get")("VELTORA_HOME");
        std::string raw = (env.is_none() || py::len(env) == 0) ? std::string("~/.veltora") : env.cast<std::string>();
        py::object home = path.attr("abspath")(path.attr("expanduser")(raw));
        py::object folder = path.attr("join")(home, "mlruns");
        // The tracking records live in a database beside the artifact folder, so removing a run's folder
        // never removes the record of the run.
        os.attr("makedirs")(folder, py::arg("exist_ok") = true);
        py::object db = path.attr("join")(home, "mlflow.db");
        py::object uri = py::str("sqlite:///") + py::str(kit::import_attr("pathlib", "Path")(db).attr("as_posix")());
        return py::make_tuple(home, uri, folder);
    }, "Return ``(home, tracking_uri, folder)`` of the local MLflow store.\n\n"
       "``home`` is ``VELTORA_HOME`` (default ``~/.veltora``) as an absolute path, ``tracking_uri`` the SQLite\n"
       "database ``<home>/mlflow.db`` holding the tracking records, and ``folder`` the artifact folder\n"
       "``<home>/mlruns``. The two folders are created when missing.");
}
