// A model zoo over one data set: models by name, and the store-wide model registry. The registry is one
// MLflow experiment of the local store (tagged "register_purpose", so experiment listings hide it) holding one
// run per data-set and model name, with the model pickled as the run's artifact "model.pkl". A registration's
// run is staged until its file is in place (storekit's write rule).
#include <kit/kit.hpp>

#include "../utils/storekit.hpp"

#include <string>

namespace py = pybind11;

namespace {

constexpr const char *MODELS = "_LocalModelZoo__models";
constexpr const char *CLIENT = "_LocalModelZoo__mlflow_client";
constexpr const char *EXPERIMENT = "_LocalModelZoo__experiment_id";
constexpr const char *ARTIFACT = "model.pkl";

std::string quoted(py::handle v) { return kit::text(py::repr(v)); }

py::object dataset_name(py::handle self) {
    py::object dataset = kit::attr(self, "dataset");
    if (dataset.is_none()) throw py::value_error("This model zoo has no data set: build it with LocalModelZoo(dataset=...)");
    py::object name = kit::attr(dataset, "name");
    if (!PyUnicode_Check(name.ptr()))
        throw py::type_error("The zoo's data set name must be a str, not " + std::string(Py_TYPE(name.ptr())->tp_name));
    return name;
}

// The registry experiment, found or created (restored when deleted) under the store lock.
py::object registry_experiment(py::handle client) {
    py::tuple config = storekit::config();
    py::object tag = kit::g("VELTORA_MODEL_TAG");
    storekit::StoreLock lock(config[0]);
    py::object exp = kit::attr(client, "get_experiment_by_name")(tag);
    if (exp.is_none()) {
        py::dict tags;
        tags["type"] = tag;
        tags["register_purpose"] = "True";
        py::object location = kit::import_attr("pathlib", "Path")(config[2], tag).attr("as_uri")();
        return kit::attr(client, "create_experiment")(tag, py::arg("artifact_location") = location, py::arg("tags") = tags);
    }
    if (kit::text(exp.attr("lifecycle_stage")) != "active") kit::attr(client, "restore_experiment")(exp.attr("experiment_id"));
    storekit::sweep_staged(client, exp.attr("experiment_id"), config[2]);  // registrations a crash cut short
    return exp.attr("experiment_id");
}

}  // namespace

KIT_MODULE(local_model_zoo, m) {
    m.attr("get_mlflow_config") = kit::import_attr("veltora.utils.mlflow", "get_mlflow_config");
    m.attr("store_lock") = kit::import_attr("veltora.utils.mlflow", "store_lock");
    m.attr("VELTORA_MODEL_TAG") = kit::import_attr("veltora.utils.constants", "VELTORA_MODEL_TAG");
    m.attr("registered_model_runs") = kit::import_attr("veltora.utils.registry", "registered_model_runs");

    kit::Class C("LocalModelZoo", kit::bases(),
                 "Models of one data set by name, and the store-wide model registry.\n\n"
                 "The registry is keyed by data-set name and model name: ``register(name)`` stores the zoo's model\n"
                 "``name`` for the zoo's data set, once per pair, in the local store shared by every experiment and\n"
                 "every process; ``load_registered_model(name, dataset)`` reads it back.");

    C.def("__init__", "(self, dataset=None)", [](py::handle self, py::handle dataset) {
        kit::set_attr(self, "dataset", dataset);
        kit::set_attr(self, MODELS, py::dict());
        // The client and the registry experiment are made on first use: building a zoo touches no store.
        kit::set_attr(self, CLIENT, py::none());
        kit::set_attr(self, EXPERIMENT, py::none());
    });

    C.property("mlflow_client", [](py::handle self) {
        py::object client = kit::attr(self, CLIENT);
        if (!client.is_none()) return client;
        py::tuple config = storekit::config();
        {
            storekit::StoreLock lock(config[0]);
            kit::import_attr("veltora.utils.mlflow", "prepare_store")(config[0]);
            client = kit::import_attr("mlflow.tracking", "MlflowClient")(py::arg("tracking_uri") = config[1]);
            client.attr("search_experiments")(py::arg("max_results") = 1);  // creates the store's tables once
        }
        kit::set_attr(self, CLIENT, client);
        return client;
    }, "The MLflow tracking client of the local store (made on first use).");

    C.property("experiment_id", [](py::handle self) {
        py::object id = kit::attr(self, EXPERIMENT);
        if (!id.is_none()) return id;
        id = registry_experiment(kit::attr(self, "mlflow_client"));
        kit::set_attr(self, EXPERIMENT, id);
        return id;
    }, "The id of the store's model-registry experiment (created on first use).");

    C.def("add_model", "(self, model)", [](py::handle self, py::handle model) {
        if (!kit::has_attr(model, "name"))
            throw py::type_error("add_model: model must be a model with a str attribute 'name', got " +
                                 std::string(Py_TYPE(model.ptr())->tp_name) + " without one");
        py::object name = kit::attr(model, "name");
        if (!PyUnicode_Check(name.ptr()) || py::len(name) == 0)
            throw py::value_error("A model added to the zoo needs a non-empty str name, got " + quoted(name));
        py::dict(kit::attr(self, MODELS))[name] = model;
    }, "Add ``model`` to the zoo under its ``name`` (a model of that name is replaced).");

    C.def("get_model", "(self, name: str)", [](py::handle self, py::handle name) -> py::object {
        py::dict models = kit::attr(self, MODELS);
        if (!models.contains(name)) throw py::value_error("No model named " + quoted(name) + " in the zoo");
        return models[name];
    }, "The zoo's model ``name``.");

    C.def("list_models", "(self) -> list", [](py::handle self) { return py::list(py::dict(kit::attr(self, MODELS)).attr("keys")()); },
          "The names of the zoo's models, in the order they were added.");

    C.def("register", "(self, name: str)", [](py::handle self, py::handle name) {
        py::object model = kit::attr(self, "get_model")(name);
        py::object dataset = dataset_name(self);
        py::object pickle = kit::import("pickle");
        py::object payload = pickle.attr("dumps")(model, py::arg("protocol") = pickle.attr("HIGHEST_PROTOCOL"));
        py::object client = kit::attr(self, "mlflow_client");
        py::object exp_id = kit::attr(self, "experiment_id");
        py::dict tags;
        tags["dataset"] = dataset;
        tags["model"] = name;
        py::tuple config = storekit::config();
        storekit::Staging staging(config[2]);
        py::object file = kit::import_attr("pathlib", "Path")(staging.path(), ARTIFACT);
        py::object run_id = py::none();
        try {
            file.attr("write_bytes")(payload);
            // The check and the run that claims the pair under one lock: two processes never both register it.
            // The run is staged until model.pkl is in it; one killed before that is swept here by the next one.
            storekit::StoreLock lock(config[0]);
            storekit::sweep_staged(client, exp_id, config[2]);
            if (py::len(kit::g("registered_model_runs")(client, exp_id, name, dataset)))
                throw py::value_error("The model " + quoted(name) + " of data set " + quoted(dataset) +
                                      " is registered already");
            py::object run = client.attr("create_run")(exp_id, py::arg("run_name") = py::str(kit::text(dataset) + ":" + kit::text(name)),
                                                        py::arg("tags") = storekit::staged(tags));
            run_id = run.attr("info").attr("run_id");
            client.attr("log_artifact")(run_id, file);
            storekit::finish(client, run_id);  // the step that makes the model registered
        } catch (...) {
            // A half-registered model must not be found.
            if (!run_id.is_none()) storekit::discard_run(client, run_id, config[2]);
            throw;
        }
        staging.remove();
    }, "Register the zoo's model ``name`` for the zoo's data set in the store's model registry.\n\n"
       "A pair (data set, model name) is registered once: a second registration raises ValueError.");

    C.def("load_registered_model", "(self, name: str, dataset: str)", [](py::handle self, py::handle name, py::handle dataset) {
        py::object client = kit::attr(self, "mlflow_client");
        py::object exp_id = kit::attr(self, "experiment_id");
        // The model, or None when the pair is not registered.
        auto load = [&]() -> py::object {
            py::list runs = kit::g("registered_model_runs")(client, exp_id, name, dataset);
            if (py::len(runs) == 0) return py::none();
            // The copy is staged as a write's files are: one a killed load leaves is swept by a later call.
            storekit::Staging staging(storekit::config()[2]);
            py::object local = client.attr("download_artifacts")(runs[0].attr("info").attr("run_id"), ARTIFACT, staging.path());
            py::object model = kit::import("pickle").attr("loads")(kit::import_attr("pathlib", "Path")(local).attr("read_bytes")());
            staging.remove();
            return model;
        };
        // A model is registered and deleted under the store lock: read without it first, and when its file is
        // missing (a registration or deletion under way) take the lock and look again.
        py::object model;
        try {
            model = load();
        } catch (py::error_already_set &e) {
            kit::rethrow_if_fatal(e);
            storekit::StoreLock lock(storekit::config()[0]);
            model = load();
        }
        if (model.is_none())
            throw py::value_error("No model " + quoted(name) + " of data set " + quoted(dataset) + " is registered");
        return model;
    }, "The model ``name`` registered for data set ``dataset``, read back from the store's model registry.");

    C.finish();
}
