// The fact sheets' test registry as tables: the runs of an experiment, newest first.
#include <kit/kit.hpp>

namespace py = pybind11;

KIT_MODULE(registry, m) {
    m.attr("convert_timestamp_to_datetime") = kit::import_attr("veltora.utils.helper", "convert_timestamp_to_datetime");

    // Every active run, paged through MLflow's search with no filter text: names are compared here, so no
    // user text ever becomes part of a query.
    kit::def("registered_runs", "(mlflow_client, experiment_id, name: str = None) -> list",
             [](py::handle client, py::handle experiment_id, py::handle name) {
                 py::list out;
                 py::object token = py::none();
                 py::object active = kit::import_attr("mlflow.entities", "ViewType").attr("ACTIVE_ONLY");
                 while (true) {
                     py::object page = kit::attr(client, "search_runs")(
                         py::make_tuple(experiment_id), py::arg("filter_string") = "",
                         py::arg("run_view_type") = active, py::arg("max_results") = 1000,
                         py::arg("page_token") = token);
                     for (py::handle run : page)
                         if (name.is_none() || kit::eq(run.attr("info").attr("run_name"), name)) out.append(run);
                     token = py::getattr(page, "token", py::none());
                     if (token.is_none() || !kit::truth(token)) break;
                 }
                 return out;
             },
             "The active runs of the experiment, newest first (MLflow's order), those named `name` when given.");

    kit::def("list_registered_tests_", "(mlflow_client, name: str = None, experiment_id: str = None)",
             [](py::handle client, py::handle name, py::handle experiment_id) {
                 py::list rows;
                 for (py::handle run : py::list(kit::g("registered_runs")(client, experiment_id, name))) {
                     py::object info = run.attr("info");
                     py::list row;
                     row.append(info.attr("run_name"));
                     row.append(info.attr("run_id"));
                     row.append(kit::g("convert_timestamp_to_datetime")(info.attr("start_time")));
                     py::dict tags;
                     for (auto tag : py::dict(run.attr("data").attr("tags")))
                         if (kit::text(tag.first).rfind("mlflow.", 0) != 0) tags[tag.first] = tag.second;
                     row.append(tags);
                     rows.append(row);
                 }
                 return kit::pd().attr("DataFrame")(rows, py::arg("columns") =
                                                              py::make_tuple("Name", "Id", "Registered", "Tags"));
             },
             "The tests registered in the experiment, newest first: one row per run with its \"Name\", run \"Id\",\n"
             "\"Registered\" time and its own \"Tags\". `name` keeps the runs of that name. The\n"
             "table has these columns also when nothing is registered.");
}
