// The fact sheets' test registry as tables: the runs of an experiment, newest first. And the model registry's
// deletion: a model zoo's registered models are runs of the store's model-registry experiment.
#include <kit/kit.hpp>

#include "storekit.hpp"

#include <string>

namespace py = pybind11;

namespace {

// A store's tracking client, which these tables are read through.
void check_client(py::handle client) {
    if (!kit::has_attr(client, "search_runs"))
        kit::raise_arg_type("mlflow_client", "an MLflow tracking client (MlflowClient)", client);
}

}  // namespace

KIT_MODULE(registry, m) {
    m.attr("convert_timestamp_to_datetime") = kit::import_attr("veltora.utils.helper", "convert_timestamp_to_datetime");
    m.attr("get_mlflow_config") = kit::import_attr("veltora.utils.mlflow", "get_mlflow_config");
    m.attr("store_lock") = kit::import_attr("veltora.utils.mlflow", "store_lock");

    // The active runs, paged through MLflow's search; names are compared here. A plain name (printable text
    // without quotes or backslashes) also narrows the search to runs of that name, so finding one run does
    // not read every run of the experiment; any other name is looked for among all runs, so no such text
    // ever becomes part of a query.
    kit::def("registered_runs", "(mlflow_client, experiment_id, name: str = None) -> list",
             [](py::handle client, py::handle experiment_id, py::handle name) {
                 check_client(client);
                 py::list out;
                 py::object token = py::none();
                 py::object active = kit::import_attr("mlflow.entities", "ViewType").attr("ACTIVE_ONLY");
                 std::string filter;
                 if (!name.is_none() && PyUnicode_Check(name.ptr()) && kit::truth(name.attr("isprintable")())) {
                     const std::string n = kit::text(name);
                     if (!n.empty() && n.find_first_of("'\"\\") == std::string::npos)
                         filter = "attributes.run_name = '" + n + "'";
                 }
                 while (true) {
                     py::object page = kit::attr(client, "search_runs")(
                         py::make_tuple(experiment_id), py::arg("filter_string") = filter,
                         py::arg("run_view_type") = active, py::arg("max_results") = 1000,
                         py::arg("page_token") = token);
                     for (py::handle run : page)
                         if ((name.is_none() || kit::eq(run.attr("info").attr("run_name"), name)) && storekit::visible(run))
                             out.append(run);
                     token = kit::attr_or(page, "token", py::none());
                     if (token.is_none() || !kit::truth(token)) break;
                 }
                 return out;
             },
             "The active runs of the experiment, newest first (MLflow's order), those named `name` when given.\n\n"
             "A run that a write is still making (or that a crash cut short) is not among them.");

    kit::def("list_registered_tests_", "(mlflow_client, name: str = None, experiment_id: str = None)",
             [](py::handle client, py::handle name, py::handle experiment_id) {
                 check_client(client);
                 py::list rows;
                 // The fact sheet's name leads each row, so a caller may drop the first column and keep the rest.
                 py::object sheet = experiment_id.is_none()
                                        ? py::object(py::none())
                                        : py::object(kit::attr(client, "get_experiment")(experiment_id).attr("name"));
                 for (py::handle run : py::list(kit::g("registered_runs")(client, experiment_id, name))) {
                     py::object info = run.attr("info");
                     py::list row;
                     row.append(sheet);
                     row.append(info.attr("run_name"));
                     row.append(info.attr("run_id"));
                     row.append(kit::g("convert_timestamp_to_datetime")(info.attr("start_time")));
                     py::dict tags;
                     for (auto tag : py::dict(run.attr("data").attr("tags")))
                         if (kit::text(tag.first).rfind("mlflow.", 0) != 0 && !storekit::protocol_tag(kit::text(tag.first)))
                             tags[tag.first] = tag.second;
                     row.append(tags);
                     rows.append(row);
                 }
                 return kit::pd().attr("DataFrame")(rows, py::arg("columns") =
                                                              py::make_tuple("Factsheet", "Name", "Id", "Registered", "Tags"));
             },
             "The tests registered in the experiment, newest first: one row per run with the fact sheet's name\n"
             "(\"Factsheet\"), the test's \"Name\", run \"Id\", \"Registered\" time and its own \"Tags\". `name`\n"
             "keeps the runs of that name. The table has these columns also when nothing is registered.");

    // The model registry: one run per data set and model name, tagged "dataset" and "model". Tags are compared
    // here, so no name ever becomes part of a query.
    kit::def("registered_model_runs", "(mlflow_client, experiment_id, name: str, dataset: str) -> list",
             [](py::handle client, py::handle experiment_id, py::handle name, py::handle dataset) {
                 check_client(client);
                 py::list out;
                 for (py::handle run : py::list(kit::g("registered_runs")(client, experiment_id, py::none()))) {
                     py::dict tags = run.attr("data").attr("tags");
                     if (tags.contains("model") && tags.contains("dataset") && kit::eq(tags["model"], name) &&
                         kit::eq(tags["dataset"], dataset))
                         out.append(run);
                 }
                 return out;
             },
             "The active runs of the model registry experiment that hold model `name` of data set `dataset`.");

    kit::def("delete_registered_model_", "(mlflow_client, name: str, dataset: str, experiment_id: str)",
             [](py::handle client, py::handle name, py::handle dataset, py::handle experiment_id) {
                 check_client(client);
                 py::tuple config = storekit::config();
                 storekit::Staging trash(config[2]);
                 {
                     storekit::StoreLock lock(config[0]);
                     for (py::handle run : py::list(kit::g("registered_model_runs")(client, experiment_id, name, dataset)))
                         trash.take_run(client, run);
                 }
                 trash.remove();
             },
             "Delete the model `name` registered for data set `dataset` in the model registry experiment\n"
             "`experiment_id`: its run, then its folder. Nothing registered, nothing done.");
}
