// An experiment: the user's handle on one piece of validation work, recorded in the tags of one MLflow
// experiment of the local store. It binds a raw data set (`ds`), names processed data sets and models, keeps
// test results as runs of the same MLflow experiment through its fact sheet (`fs`), exports them as one HTML
// report and opens the dashboard panels on itself.
//
// The record: tags "raw_dataset" (the bound raw data set's registry name, or empty), "md_datasets" and
// "models" (comma-joined sets; a model entry is "<data set>:<model>"; "{}" at creation, empty after clear())
// and "single_dataset" ("True" or "False"). Every read goes to the store; every read-then-write runs under the
// store's inter-process lock, so two processes adding at once both land.
//
// The model registry is store-wide, keyed by data-set and model name: an experiment's "models" entries point
// into it, and a registered model is deleted only when no other experiment lists it.
//
// An operation of several store writes (clear, a data_load that registers or overrides, register_model,
// delete_model) holds the store lock throughout and records its intent in the tag "veltora.pending" first,
// dropping it last. An intent found under the lock was left by a process that died: a reopen or the next such
// call finishes the operation, or forgets it when its first store write never went through.
#include <kit/kit.hpp>

#include "../utils/storekit.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace py = pybind11;

namespace {

const char *const kEmptySet = "{}";
const char *const kDataSetNameTag = "veltora.dataset.name";  // the data-set registry's tag of a registered name

// Third-party names of the module, imported on first use (the module's __getattr__ binds them).
py::object lazy(const char *name) {
    PyObject *v = PyDict_GetItemString(kit::detail::module_dict(), name);
    if (v) return py::reinterpret_borrow<py::object>(v);
    return kit::g("__getattr__")(name);
}

std::vector<std::string> split(const std::string &value) {
    std::vector<std::string> out;
    for (size_t start = 0;;) {
        size_t at = value.find(',', start);
        out.push_back(value.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos) return out;
        start = at + 1;
    }
}

// The pieces once each, in their first order (an empty piece and "{}" are pieces like any other).
std::string join_unique(const std::vector<std::string> &pieces) {
    std::vector<std::string> seen;
    std::string out;
    for (auto &p : pieces) {
        bool dup = false;
        for (auto &s : seen) dup = dup || s == p;
        if (dup) continue;
        out += (seen.empty() ? "" : ",") + p;
        seen.push_back(p);
    }
    return out;
}

bool has(const std::vector<std::string> &v, const std::string &s) {
    for (auto &x : v)
        if (x == s) return true;
    return false;
}

py::dict tags_of(py::handle self) { return kit::attr(kit::attr(self, "get_mlflow_experiment")(), "tags"); }

std::string tag(py::dict tags, const char *key, const char *fallback = "") {
    return tags.contains(key) ? kit::text(tags[key]) : std::string(fallback);
}

// Under the store lock: MLflow adds a tag the experiment lacks by a read, then an insert, so two processes adding
// the same one at once would have one of them fail on the table's key.
void write_tag(py::handle self, const char *key, const std::string &value) {
    storekit::StoreLock lock(storekit::config()[0]);
    kit::attr(self, "mlflow_client").attr("set_experiment_tag")(kit::attr(self, "experiment_id"), key, value);
}

bool unbound(const std::string &raw) { return raw.empty() || raw == kEmptySet; }

const char *const kPendingTag = "veltora.pending";

// Set while an operation that holds the store lock runs clear() as one of its steps: that clear is part of
// the operation's intent, not an operation of its own. Only the thread holding the lock can see it set.
bool g_clear_within = false;
struct ClearWithin {
    ClearWithin() { g_clear_within = true; }
    ~ClearWithin() { g_clear_within = false; }
};

void write_pending(py::handle self, py::dict intent) {
    write_tag(self, kPendingTag, kit::text(kit::g("json").attr("dumps")(intent)));
}

void drop_pending(py::handle self) {
    kit::attr(self, "mlflow_client").attr("delete_experiment_tag")(kit::attr(self, "experiment_id"), kPendingTag);
}

// clear() but for the unbinding of `ds`: the record reset, then every registered result deleted.
void reset_record(py::handle self) {
    {
        storekit::StoreLock lock(storekit::config()[0]);
        write_tag(self, "md_datasets", "");
        write_tag(self, "raw_dataset", "");
        write_tag(self, "models", "");
        write_tag(self, "single_dataset", "True");
    }
    py::object fs = kit::attr(self, "fs");
    py::object table = kit::attr(fs, "list_registered_tests")();
    const long n = py::cast<long>(table.attr("shape")[py::int_(0)]);
    for (long i = 0; i < n; ++i) {
        py::object row = table.attr("iloc")[py::int_(i)];
        kit::attr(fs, "delete_registed_test")(py::arg("name") = row["Name"], py::arg("run_id") = row["Id"]);
    }
}

// delete_model's two writes: the registry entry (unless another experiment lists it), then the record's.
void drop_model(py::handle self, py::handle name, py::handle dataset) {
    const std::string entry = kit::text(dataset) + ":" + kit::text(name);
    py::object mz = kit::attr(self, "mz");
    // The registry is shared by the store's experiments: the model stays while another one lists it.
    bool shared = false;
    py::object client = kit::attr(self, "mlflow_client");
    py::object own = kit::attr(self, "experiment_id");
    py::object token = py::none();
    while (!shared) {
        py::object page = client.attr("search_experiments")(py::arg("max_results") = 1000, py::arg("page_token") = token);
        for (py::handle e : page) {
            if (kit::eq(e.attr("experiment_id"), own)) continue;
            py::dict tags = e.attr("tags");
            if (tags.contains("models") && has(split(tag(tags, "models")), entry)) shared = true;
        }
        token = kit::attr_or(page, "token", py::none());
        if (token.is_none() || !kit::truth(token)) break;
    }
    if (!shared)
        kit::g("delete_registered_model_")(py::arg("mlflow_client") = kit::attr(mz, "mlflow_client"), py::arg("name") = name,
                                          py::arg("dataset") = dataset, py::arg("experiment_id") = kit::attr(mz, "experiment_id"));
    py::dict tags = tags_of(self);
    if (tags.contains("models")) {
        std::vector<std::string> kept;
        for (auto &e : split(tag(tags, "models")))
            if (e != entry) kept.push_back(e);
        write_tag(self, "models", join_unique(kept));
    }
}

// Whether the data-set registry holds `name` registered at or after `since` (MLflow's milliseconds): a data_load
// that was to register it got that far.
bool registered_since(py::handle self, py::handle name, py::handle since) {
    for (py::handle run : kit::attr(kit::attr(self, "ds"), "_registered_runs")()) {
        py::dict tags = run.attr("data").attr("tags");
        if (tags.contains(kDataSetNameTag) && kit::eq(tags[kDataSetNameTag], name) &&
            py::object(run.attr("info").attr("start_time")) >= since)
            return true;
    }
    return false;
}

// Holding the store lock: the operation whose intent a dead process left is finished (a clear, an override's
// clearing and binding, a model's deletion; a model whose registration went through is recorded), or forgotten
// when `forget` (the record was reset since) or when nothing of it reached the store.
void finish_pending(py::handle self, bool forget = false) {
    py::dict tags = tags_of(self);
    if (!tags.contains(kPendingTag)) return;
    py::dict intent;
    try {
        py::object doc = kit::g("json").attr("loads")(tags[kPendingTag]);
        if (PyDict_Check(doc.ptr())) intent = doc;
    } catch (py::error_already_set &e) {
        if (!e.matches(PyExc_ValueError)) throw;  // no intent that can be read: nothing to finish
    }
    py::object get = intent.attr("get");
    const std::string op = forget ? "" : kit::text(py::str(get("op")));
    if (op == "clear") {
        reset_record(self);
    } else if (op == "data_load" && PyUnicode_Check(get("raw").ptr()) &&
               (!PyLong_Check(get("since").ptr()) || registered_since(self, get("raw"), get("since")))) {
        if (kit::truth(get("clear"))) {
            reset_record(self);
            if (kit::truth(get("multiple"))) write_tag(self, "single_dataset", "False");
        }
        write_tag(self, "raw_dataset", kit::text(get("raw")));
    } else if (op == "delete_model" && PyUnicode_Check(get("name").ptr()) && PyUnicode_Check(get("dataset").ptr())) {
        drop_model(self, get("name"), get("dataset"));
    } else if (op == "register_model" && PyUnicode_Check(get("name").ptr()) && PyUnicode_Check(get("dataset").ptr()) &&
               PyLong_Check(get("since").ptr())) {
        // Recorded when the registry holds a model of that pair registered since the intent: the
        // registration went through.
        py::object mz = kit::attr(self, "mz");
        py::object runs = kit::g("registered_model_runs")(kit::attr(mz, "mlflow_client"), kit::attr(mz, "experiment_id"),
                                                          get("name"), get("dataset"));
        for (py::handle run : runs)
            if (py::object(run.attr("info").attr("start_time")) >= get("since")) {
                kit::attr(self, "_set_experiment_tag_")("models", py::str(kit::text(get("dataset")) + ":" + kit::text(get("name"))));
                break;
            }
    }
    drop_pending(self);
}

void refuse_in_name(py::handle name, const char *what, const char *chars) {
    std::string s = kit::text(name);
    for (const char *c = chars; *c; ++c)
        if (s.find(*c) != std::string::npos)
            throw py::value_error(std::string(what) + " " + kit::text(py::repr(name)) + " holds '" + std::string(1, *c) +
                                  "', which separates the experiment's recorded entries");
}

std::vector<std::string> registered_names(py::handle ds) {
    std::vector<std::string> out;
    for (py::handle n : kit::attr(kit::attr(ds, "list_registered_data")(), "Name").attr("tolist")()) out.push_back(kit::text(n));
    return out;
}
// Undoes the registration of `dataset` under `name` (its registry run), when the binding that followed failed.
void unregister_data_set(py::handle dataset, py::handle name) {
    storekit::StoreLock lock(storekit::config()[0]);
    storekit::Staging trash(storekit::config()[2]);
    for (py::handle run : kit::attr(dataset, "_registered_runs")()) {
        py::dict tags = run.attr("data").attr("tags");
        if (tags.contains(kDataSetNameTag) && kit::eq(tags[kDataSetNameTag], name))
            trash.take_run(kit::attr(dataset, "mlflow_client"), run);
    }
    trash.remove();
}

// The panel openers: method, panel class, whether the flag follows the tag rule.
struct Opener {
    const char *method;
    const char *panel;
    bool tag_rule;
};
const Opener kOpeners[] = {
    {"data_summary", "DataSummaryPanel", false},
    {"data_process", "DataProcessingPanel", true},
    {"eda_2d", "EDA2DPanel", false},
    {"cubeprobe", "Scatter3DPanel", false},
    {"eda_multivariate", "EDAMultivariatePanel", false},
    {"model_compare", "ModelComparePanel", true},
    {"model_train", "ModelZooPanel", true},
    {"model_tune", "ModelTunePanel", true},
    {"model_leaderboard", "ModelLeaderboardPanel", true},
    {"model_test", "ModelTestPanel", true},
    {"test_explainability", "ExplainabilityPanel", true},
    {"test_weakness", "WeaknessSlicingPanel", true},
    {"test_fairness", "FairnessPanel", true},
};

// The demo data sets: register name, load name.
const std::pair<const char *, const char *> kDemos[] = {
    {"Demo-BikeShare", "BikeSharing"},
    {"Demo-CalHouse", "CaliforniaHousing"},
    {"Demo-SimuCredit", "SimuCredit"},
    {"Demo-TwCredit", "TaiwanCredit"},
};

// ---- the report file --------------------------------------------------------------------------------------
// The page is written to a temporary file beside the report and renamed over it, so a failed write leaves the
// old report whole. The temporary name is short whatever the report's name (".vt-<tag>-<pid>-<random>.tmp",
// the tag a checksum of the report's file name), so every name the folder takes for the report works. Its
// writer holds a lock on it until the rename; one whose writer died (process gone, lock free) is removed by the
// next export of the same report, and nothing else is touched.
const char *const kTempHead = ".vt-";
const char *const kTempTail = ".tmp";

// The report's own part of the temporary names: FNV-1a of its file name's bytes, as eight hex digits.
std::string temp_tag(const std::string &file_name) {
    std::uint32_t h = 2166136261u;
    for (unsigned char c : file_name) h = (h ^ c) * 16777619u;
    char buf[9];
    std::snprintf(buf, sizeof buf, "%08x", static_cast<unsigned>(h));
    return buf;
}

// Removes the temporary files of this report left by writers that died: their process is gone and nobody holds
// their lock (a writer in another pid namespace still holds it). What fails here is ignored: the export goes on.
void remove_dead_temps(const std::string &folder, const std::string &tag) {
    const std::string head = kTempHead + tag + "-";
    kit::nogil unlocked;
    DIR *dir = ::opendir(folder.c_str());
    if (!dir) return;
    while (const dirent *entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        const pid_t pid = storekit::writer_pid(name, head, kTempTail);
        if (pid == 0 || !storekit::writer_gone(pid)) continue;
        const int fd = ::openat(::dirfd(dir), name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0) continue;
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) ::unlinkat(::dirfd(dir), name.c_str(), 0);
        ::close(fd);
    }
    ::closedir(dir);
}

// An OSError met while writing the report raised again naming the path the caller gave, not the temporary file.
[[noreturn]] void raise_naming(py::error_already_set &e, py::handle path) {
    py::object error = e.value();
    py::object code = kit::attr_or(error, "errno", py::none());
    if (code.is_none()) throw e;
    py::object named;
    try {
        named = py::type::of(error)(code, error.attr("strerror"), path);
    } catch (py::error_already_set &) {
        throw e;
    }
    PyErr_SetObject(reinterpret_cast<PyObject *>(Py_TYPE(named.ptr())), named.ptr());
    throw py::error_already_set();
}

struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

void write_report(py::handle path, py::handle page) {
    py::object os = kit::import("os");
    py::object os_path = os.attr("path");
    // A link is written through (its target replaced), and a report that exists keeps its mode.
    py::object target = os_path.attr("realpath")(path);
    py::object folder = os_path.attr("dirname")(target);
    const std::string tag = temp_tag(py::cast<std::string>(os.attr("fsencode")(os_path.attr("basename")(target))));
    remove_dead_temps(py::cast<std::string>(os.attr("fsencode")(folder)), tag);

    py::object tmp_name = py::none();
    Fd held;
    try {
        const int flags = py::cast<int>(os.attr("O_WRONLY")) | py::cast<int>(os.attr("O_CREAT")) |
                          py::cast<int>(os.attr("O_EXCL")) | py::cast<int>(os.attr("O_CLOEXEC"));
        const std::string head = kTempHead + tag + "-" + std::to_string(::getpid()) + "-";
        for (int attempt = 0; held.fd < 0; ++attempt) {
            py::object name = os_path.attr("join")(
                folder, py::str(head + kit::text(kit::import_attr("secrets", "token_hex")(4)) + kTempTail));
            try {
                held.fd = py::cast<int>(os.attr("open")(name, flags, 0600));
            } catch (py::error_already_set &e) {
                if (!e.matches(PyExc_FileExistsError) || attempt >= 100) throw;
                continue;
            }
            tmp_name = name;
        }
        ::flock(held.fd, LOCK_EX | LOCK_NB);  // without a lock (a file system that has none) the pid still guards it
        py::object file = kit::import_attr("builtins", "open")(held.fd, "w", py::arg("encoding") = "utf-8",
                                                                py::arg("closefd") = false);
        try {
            file.attr("write")(page);
        } catch (...) {
            storekit::quietly([&] { file.attr("close")(); });
            throw;
        }
        file.attr("close")();
        int mode;
        try {
            mode = kit::import_attr("stat", "S_IMODE")(os.attr("stat")(target).attr("st_mode")).cast<int>();
        } catch (py::error_already_set &e) {
            if (!e.matches(PyExc_FileNotFoundError)) throw;
            // A new report gets the mode a plain open() would give (the temporary file is private).
            py::object mask = os.attr("umask")(0);
            os.attr("umask")(mask);
            mode = 0666 & ~mask.cast<int>();
        }
        os.attr("chmod")(tmp_name, mode);
        os.attr("replace")(tmp_name, target);
    } catch (py::error_already_set &e) {
        if (!tmp_name.is_none()) storekit::quietly([&] { os.attr("remove")(tmp_name); });
        if (e.matches(PyExc_OSError)) raise_naming(e, path);
        throw;
    } catch (...) {
        if (!tmp_name.is_none()) storekit::quietly([&] { os.attr("remove")(tmp_name); });
        throw;
    }
}

}  // namespace

KIT_MODULE(experiment, m) {
    // ---- module names (mlflow, MlflowClient, MlflowException and pd are bound on first use) -----------
    m.attr("Optional") = kit::import_attr("typing", "Optional");
    m.attr("Union") = kit::import_attr("typing", "Union");
    m.attr("json") = kit::import("json");
    py::object panels = kit::import("veltora.dashboard.panels");
    for (const char *n : {"DataProcessingPanel", "DataSummaryPanel", "EDA2DPanel", "Scatter3DPanel", "EDAMultivariatePanel",
                          "ModelComparePanel", "ModelZooPanel", "ModelTestPanel", "ExplainabilityPanel", "FairnessPanel",
                          "ModelLeaderboardPanel", "WeaknessSlicingPanel", "ModelTunePanel"})
        m.attr(n) = panels.attr(n);
    m.attr("Tablehold") = kit::import_attr("veltora.data.tablehold", "Tablehold");
    m.attr("LocalModelZoo") = kit::import_attr("veltora.models.local_model_zoo", "LocalModelZoo");
    m.attr("Quillbook") = kit::import_attr("veltora.factsheet.quillbook", "Quillbook");
    m.attr("ValidationResult") = kit::import_attr("veltora.utils.results", "ValidationResult");
    m.attr("get_mlflow_config") = kit::import_attr("veltora.utils.mlflow", "get_mlflow_config");
    m.attr("convert_timestamp_to_datetime") = kit::import_attr("veltora.utils.helper", "convert_timestamp_to_datetime");
    m.attr("VELTORA_DATASET_TAG") = kit::import_attr("veltora.utils.constants", "VELTORA_DATASET_TAG");
    m.attr("delete_registered_model_") = kit::import_attr("veltora.utils.registry", "delete_registered_model_");
    m.attr("registered_model_runs") = kit::import_attr("veltora.utils.registry", "registered_model_runs");
    m.attr("create_html_reprt") = kit::import_attr("veltora.dashboard.utils.report", "create_html_reprt");
    m.attr("store_lock") = kit::import_attr("veltora.utils.mlflow", "store_lock");

    storekit::def_lazy_store_names("veltora.dashboard.experiment");

    kit::Class C("Experiment", kit::bases(),
                 "A tracked experiment: its raw and processed data sets, models and registered test results, kept\n"
                 "in the tags and runs of one MLflow experiment of the local store.\n\n"
                 "Parameters\n----------\nname : str, default \"Experiment\"\n"
                 "    The experiment's name: a new name creates it, an existing one reopens it (and reloads its raw\n"
                 "    data set), a deleted one restores it with an empty record.\n\n"
                 "Models are registered in the store-wide model registry, keyed by data-set and model name: two\n"
                 "experiments that register the same pair share it, and deleting it from one experiment keeps it\n"
                 "registered while another experiment lists it.");

    // ---- the object, its MLflow set-up and its record ---------------------------------------------------
    C.def("__init__", "(self, name: str = 'Experiment')", [](py::handle self, py::handle name) {
        // The store's registries are experiments too: clearing or overriding one of them as an experiment
        // would delete every registered data set or model.
        for (py::object reserved : {kit::g("VELTORA_DATASET_TAG"), kit::import_attr("veltora.utils.constants", "VELTORA_MODEL_TAG")})
            if (kit::eq(name, reserved))
                throw py::value_error("The name " + kit::text(py::repr(name)) +
                                      " belongs to one of the store's registries; choose another experiment name");
        kit::set_attr(self, "name", name);
        kit::set_attr(self, "clear_tag", py::bool_(false));
        kit::attr(self, "_init_mlflow_settings")();
        kit::set_attr(self, "ds", kit::g("Tablehold")());
        kit::set_attr(self, "mz", kit::g("LocalModelZoo")(py::arg("dataset") = kit::g("Tablehold")()));
        kit::set_attr(self, "fs", kit::g("Quillbook")(py::arg("name") = name));
        const bool restored = kit::truth(kit::attr(self, "clear_tag"));
        if (restored) kit::attr(self, "clear")();
        try {
            storekit::StoreLock lock(storekit::config()[0]);
            finish_pending(self, restored);
        } catch (py::error_already_set &e) {
            // An operation that cannot be finished now must not lock the experiment away: it opens as it is,
            // and the next call that writes tries again.
            kit::rethrow_if_fatal(e);
            kit::import_attr("warnings", "warn")("The experiment " + kit::text(py::repr(name)) +
                                                 " could not finish an operation cut short: " + kit::text(e.value()));
        }
        py::dict tags = tags_of(self);
        std::string raw = tag(tags, "raw_dataset");
        if (!unbound(raw)) {
            py::object ds = kit::attr(self, "ds");
            try {
                ds.attr("load_registered_data")(raw);
                kit::set_attr(self, "md_data_name", py::str(kit::text(ds.attr("name")) + "_md_" + kit::text(name)));
            } catch (py::error_already_set &e) {
                // A data set that no longer loads (a file removed behind the store's back) must not lock the
                // experiment away: it opens unbound from it, its results and models kept.
                if (!storekit::no_longer_loads(e)) throw;
                const std::string why = kit::text(e.value());
                kit::set_attr(self, "ds", kit::g("Tablehold")());
                {
                    storekit::StoreLock lock(storekit::config()[0]);
                    if (tag(tags_of(self), "raw_dataset") == raw) write_tag(self, "raw_dataset", "");
                }
                kit::import_attr("warnings", "warn")("The experiment " + kit::text(py::repr(name)) +
                                                     " is unbound from its raw data set " + kit::text(py::repr(py::str(raw))) +
                                                     ", which no longer loads: " + why);
            }
        }
        kit::set_attr(self, "register_name", py::none());
        if (!tags.contains("single_dataset")) {  // an experiment made before the tag was set at its creation
            storekit::StoreLock lock(storekit::config()[0]);
            if (!tags_of(self).contains("single_dataset")) write_tag(self, "single_dataset", "True");
        }
        kit::attr(self, "_register_bulitin_dataset")();
    });

    C.def("get_dataset_info", "(self)", [](py::handle self) {
        py::object ds = kit::attr(self, "ds");
        py::dict info;
        if (!kit::attr(ds, "data").is_none()) {
            info["all_feature_names"] = kit::attr(ds, "all_feature_names");
            info["task_type"] = kit::attr(ds, "task_type");
            info["feature_names"] = kit::attr(ds, "feature_names");
            info["target_name"] = kit::attr(ds, "target_feature_name");
        } else {
            py::list blank;
            blank.append("");
            blank.append("");
            info["all_feature_names"] = blank;
            info["task_type"] = "Classification";
            info["feature_names"] = py::list();
            info["target_name"] = "";
        }
        return info;
    }, "The bound data set's feature names, task type, active features and target, as a dict.");

    C.def("support_multiple_datasets", "(self)", [](py::handle self) { write_tag(self, "single_dataset", "False"); },
          "Let the dashboard panels offer the experiment's processed data sets as well as its raw one.");

    C.def("_init_mlflow_settings", "(self)", [](py::handle self) {
        py::tuple config = storekit::config();
        py::object mlflow = lazy("mlflow");
        py::object name = kit::attr(self, "name");
        mlflow.attr("set_tracking_uri")(config[1]);
        // Creating the store, pinning its artifact root and the experiment happen under the store lock.
        storekit::StoreLock lock(config[0]);
        kit::import_attr("veltora.utils.mlflow", "prepare_store")(config[0]);
        py::object client = lazy("MlflowClient")();
        kit::set_attr(self, "mlflow_client", client);
        storekit::pin_artifact_root(client, config[2]);
        py::dict tags;
        tags["md_datasets"] = kEmptySet;
        tags["raw_dataset"] = "";
        tags["models"] = kEmptySet;
        tags["single_dataset"] = "True";
        try {
            kit::set_attr(self, "experiment_id", mlflow.attr("create_experiment")(name, py::arg("tags") = tags));
            return;
        } catch (py::error_already_set &e) {
            if (!e.matches(lazy("MlflowException"))) throw;
            py::object found = mlflow.attr("get_experiment_by_name")(name);
            if (found.is_none()) throw;  // refused for another reason (an empty or invalid name)
            storekit::require_artifacts_under(found, config[2]);
            kit::set_attr(self, "experiment_id", found.attr("experiment_id"));
        }
        try {
            client.attr("restore_experiment")(kit::attr(self, "experiment_id"));
            kit::set_attr(self, "clear_tag", py::bool_(true));
        } catch (py::error_already_set &e) {
            if (!e.matches(lazy("MlflowException"))) throw;
            mlflow.attr("set_experiment")(name);
        }
    }, "Create, reopen or restore the experiment's MLflow experiment.");

    C.def("get_mlflow_experiment", "(self)", [](py::handle self) {
        return kit::attr(self, "mlflow_client").attr("get_experiment")(kit::attr(self, "experiment_id"));
    }, "The experiment's MLflow experiment, fetched from the store.");

    C.def("list_experiments", "(self)", [](py::handle self) {
        py::list rows;
        py::object hidden = kit::g("VELTORA_DATASET_TAG");
        for (py::handle e : kit::attr(self, "mlflow_client").attr("search_experiments")()) {
            py::object created = kit::g("convert_timestamp_to_datetime")(e.attr("creation_time"));
            py::object updated = kit::g("convert_timestamp_to_datetime")(e.attr("last_update_time"));
            py::dict tags = e.attr("tags");
            if (tags.contains("register_purpose") || kit::eq(e.attr("name"), hidden)) continue;
            // The store's own "Default" experiment is no experiment of the user's.
            if (kit::text(e.attr("experiment_id")) == "0" && kit::text(e.attr("name")) == "Default") continue;
            py::dict row;
            row["id"] = e.attr("experiment_id");
            row["name"] = e.attr("name");
            row["creation_time"] = created;
            row["last_update_time"] = updated;
            row["tags"] = py::str(tags);
            rows.append(row);
        }
        return lazy("pd").attr("DataFrame")(rows);
    }, "The store's experiments as a table (\"id\", \"name\", \"creation_time\", \"last_update_time\", \"tags\"),\n"
       "without the fact-sheet and registry experiments.");

    C.def("_set_experiment_tag_", "(self, resources: str, name: str)", [](py::handle self, py::handle resources, py::handle name) {
        const std::string key = kit::text(resources), value = kit::text(name);
        if (key != "raw_dataset") refuse_in_name(name, "The name", ",");
        storekit::StoreLock lock(storekit::config()[0]);
        py::dict tags = tags_of(self);
        std::string updated = value;
        if (key != "raw_dataset" && tags.contains(key)) {
            std::vector<std::string> pieces = split(tag(tags, key.c_str()));
            pieces.push_back(value);
            updated = join_unique(pieces);
        }
        write_tag(self, key.c_str(), updated);
    }, "Set the record's tag ``resources``: \"raw_dataset\" is replaced by ``name``, any other tag gets\n"
       "``name`` added to its comma-joined set.");

    // ---- fact sheets, data sets and models ---------------------------------------------------------------
    C.def("delete_factsheet", "(self, name: str, run_id: str)", [](py::handle self, py::handle name, py::handle run_id) {
        kit::attr(kit::attr(self, "fs"), "delete_registed_test")(py::arg("name") = name, py::arg("run_id") = run_id);
    }, "Delete the registered test result ``name`` of run ``run_id``; a run that does not match does nothing.");

    C.def("link_dataset", "(self, name: str, md: bool = False)", [](py::handle self, py::handle name, py::handle md) {
        if (kit::truth(md)) {
            refuse_in_name(name, "The processed data set name", ",");
            kit::attr(self, "_set_experiment_tag_")("md_datasets", name);
        } else {
            kit::attr(self, "_set_experiment_tag_")("raw_dataset", name);
        }
    }, "Record ``name`` as the experiment's raw data set (``md`` False) or add it to its processed data sets.");

    C.def("unlink_dataset", "(self, name: str, md: bool = False)", [](py::handle self, py::handle name, py::handle md) {
        const std::string target = kit::text(name);
        bool reset = false;
        {
            storekit::StoreLock lock(storekit::config()[0]);
            py::dict tags = tags_of(self);
            if (!kit::truth(md)) {
                reset = tags.contains("raw_dataset") && tag(tags, "raw_dataset") == target;
            } else if (tags.contains("md_datasets")) {
                std::vector<std::string> kept;
                bool found = false;
                for (auto &p : split(tag(tags, "md_datasets"))) {
                    if (p == target) found = true;
                    else kept.push_back(p);
                }
                if (found) {
                    write_tag(self, "md_datasets", join_unique(kept));
                    // Only the models of that data set go: an entry is "<data set>:<model>".
                    if (tags.contains("models")) {
                        std::vector<std::string> models;
                        for (auto &e : split(tag(tags, "models")))
                            if (e.substr(0, e.find(':')) != target || e.find(':') == std::string::npos) models.push_back(e);
                        write_tag(self, "models", join_unique(models));
                    }
                }
            }
        }
        if (reset) kit::attr(self, "clear")();
    }, "Drop a data set. The bound raw data set (``md`` False) clears the whole experiment, registered test\n"
       "results included; a processed data set (``md`` True) leaves the processed data sets and the models of\n"
       "that data set.");

    C.def("delete_model", "(self, name: str, dataset: str)", [](py::handle self, py::handle name, py::handle dataset) {
        storekit::StoreLock lock(storekit::config()[0]);
        finish_pending(self);
        // The registry entry and the record: one operation, its intent recorded first.
        py::dict intent;
        intent["op"] = "delete_model";
        intent["name"] = name;
        intent["dataset"] = dataset;
        write_pending(self, intent);
        drop_model(self, name, dataset);
        drop_pending(self);
    }, "Drop the model ``name`` of data set ``dataset`` from the experiment, and from the store's model registry\n"
       "unless another experiment lists it.");

    C.def("register_model", "(self, name: str, modelzoo: LocalModelZoo = None)",
          [](py::handle self, py::handle name, py::handle modelzoo) {
              if (!modelzoo.is_none() && !py::isinstance(modelzoo, kit::g("LocalModelZoo")))
                  kit::raise_arg_type("modelzoo", "LocalModelZoo", modelzoo);
              py::object zoo = modelzoo.is_none() ? kit::attr(self, "mz") : py::reinterpret_borrow<py::object>(modelzoo);
              refuse_in_name(name, "The model name", ",");
              refuse_in_name(kit::attr(kit::attr(zoo, "dataset"), "name"), "The model zoo's data set name", ",:");
              // The registry entry and the record: one operation, its intent recorded first.
              storekit::StoreLock lock(storekit::config()[0]);
              finish_pending(self);
              py::dict intent;
              intent["op"] = "register_model";
              intent["name"] = name;
              intent["dataset"] = kit::attr(kit::attr(zoo, "dataset"), "name");
              intent["since"] = kit::import_attr("mlflow.utils.time", "get_current_time_millis")();  // MLflow's run clock
              write_pending(self, intent);
              try {
                  zoo.attr("register")(name);
              } catch (...) {
                  storekit::quietly([&] { drop_pending(self); });
                  throw;
              }
              py::object data_name = kit::attr(kit::attr(zoo, "dataset"), "name");
              py::str entry(kit::text(data_name) + ":" + kit::text(name));
              try {
                  kit::attr(self, "_set_experiment_tag_")("models", entry);
              } catch (py::error_already_set &e) {
                  kit::rethrow_if_fatal(e);
                  // Registered but not recorded, a retry would be refused as registered already: the registration
                  // is undone, and the store's refusal said.
                  kit::g("delete_registered_model_")(py::arg("mlflow_client") = kit::attr(zoo, "mlflow_client"),
                                                     py::arg("name") = name, py::arg("dataset") = data_name,
                                                     py::arg("experiment_id") = kit::attr(zoo, "experiment_id"));
                  storekit::quietly([&] { drop_pending(self); });
                  py::object error = py::reinterpret_borrow<py::object>(PyExc_ValueError)(
                      "The model " + kit::text(py::repr(name)) + " of data set " + kit::text(py::repr(data_name)) +
                      " cannot be recorded in the experiment " + kit::text(py::repr(kit::attr(self, "name"))) +
                      ", so its registration was undone: MLflow refused the experiment's \"models\" tag: " +
                      kit::text(e.value()));
                  PyException_SetCause(error.ptr(), e.value().inc_ref().ptr());
                  PyErr_SetObject(PyExc_ValueError, error.ptr());
                  throw py::error_already_set();
              }
              drop_pending(self);
          },
          "Register the model ``name`` of a model zoo (default: the experiment's own) in the store's model\n"
          "registry and record it as \"<zoo's data set>:<name>\". When the record cannot be written (MLflow keeps\n"
          "at most 20,000 characters in an experiment's tag), the registration is undone and ValueError says why.");

    C.def("register_factsheet", "(self, name: str, test_result: ValidationResult)",
          [](py::handle self, py::handle name, py::handle test_result) {
              // A result, or any object with a result's data, model and inputs, whose run is tagged with them.
              for (const char *a : {"data", "model", "inputs"})
                  if (!kit::has_attr(test_result, a)) kit::raise_arg_type("test_result", "ValidationResult", test_result);
              py::dict tags;
              tags["dataset"] = py::str(kit::attr(test_result, "data"));
              tags["model"] = py::str(kit::attr(test_result, "model"));
              tags["inputs"] = py::str(kit::attr(test_result, "inputs"));
              kit::attr(kit::attr(self, "fs"), "register")(py::arg("name") = name, py::arg("test_result") = test_result,
                                                          py::arg("tags") = tags);
          },
          "Register a test result under ``name``; its run is tagged with the result's data set, model and inputs.");

    C.def("list_factsheet", "(self)", [](py::handle self) -> py::object {
        py::object table = kit::attr(kit::attr(self, "fs"), "list_registered_tests")();
        py::object slice = kit::import_attr("builtins", "slice");
        return table.attr("iloc")[py::make_tuple(slice(py::none()), slice(1, py::none()))];
    }, "The registered test results: one row per run, with its \"Name\" and run \"Id\".");

    C.def("export_report", "(self, path: str = 'report.html')", [](py::handle self, py::handle path) {
        py::object fs = kit::attr(self, "fs");
        py::object dumps = kit::g("json").attr("dumps");
        py::object nan = kit::np().attr("nan");
        py::dict to_none;
        to_none[nan] = py::none();
        py::list rows;
        py::dict skipped;  // name -> why its record no longer loads
        for (py::handle name : kit::attr(fs, "list_registered_tests")()["Name"].attr("unique")().attr("tolist")()) {
            py::object record;
            try {
                record = kit::attr(fs, "load_registered_test")(py::arg("name") = name);
            } catch (py::error_already_set &e) {
                if (!storekit::no_longer_loads(e)) throw;
                skipped[name] = py::str(kit::text(e.value()));
                continue;
            }
            if (record.is_none()) continue;  // removed since it was listed
            py::dict rec = record;
            py::list plots;
            py::object options = rec["options"];
            if (kit::truth(options)) {
                if (kit::contains(options, py::str("chart_id"))) plots.append(options);
                else
                    for (py::handle item : options.attr("items")()) plots.append(py::tuple(py::reinterpret_borrow<py::object>(item))[1]);
            }
            // Rounded before NaN becomes None: the replacement leaves every column of object type, which
            // round() no longer touches. A dict of tables gives each one's split form under its key.
            auto split_form = [&to_none](py::handle t) {
                return t.attr("round")(6).attr("replace")(to_none).attr("to_dict")(py::arg("orient") = "split");
            };
            py::object stored = rec["table"];
            py::object table = py::dict();
            if (PyDict_Check(stored.ptr()))
                for (auto item : py::reinterpret_borrow<py::dict>(stored)) table[item.first] = split_form(item.second);
            else if (!stored.is_none())
                table = split_form(stored);
            py::dict row;
            row["name"] = name;
            row["data"] = dumps(rec["data"]);
            row["model"] = dumps(rec["model"]);
            row["inputs"] = dumps(rec["inputs"]);
            row["table"] = dumps(table);
            row["plots"] = dumps(plots);
            rows.append(row);
        }
        py::object page;
        if (py::len(skipped)) {
            for (auto item : skipped)
                kit::import_attr("warnings", "warn")("The report leaves out the registered test " + kit::text(py::repr(item.first)) +
                                                     ", whose record no longer loads: " + kit::text(item.second));
            page = kit::g("create_html_reprt")(kit::attr(self, "name"), rows, py::arg("skipped") = skipped);
        } else {
            page = kit::g("create_html_reprt")(kit::attr(self, "name"), rows);
        }
        write_report(path, page);
    }, "Write every registered test result (the newest run of each name) into one HTML report at ``path``.\n\n"
       "A result whose record no longer loads (a file removed from the store) is left out with a warning, and\n"
       "the report names it. A link at ``path`` is written through; an existing report keeps its mode. The page\n"
       "is written to a temporary file beside the report and renamed over it; one left by an export that was\n"
       "killed is removed by the next export of the same report.");

    C.def("report", "(self, factsheets: list = None)", [](py::handle self, py::handle factsheets) {
        return kit::attr(kit::attr(self, "fs"), "display_test_results")(py::arg("factsheet_name") = kit::attr(self, "name"),
                                                                       py::arg("test_list") = factsheets);
    }, "Open the report panel on the registered test results (``factsheets``: names or records; None: all).");

    C.def("clear", "(self)", [](py::handle self) {
        kit::set_attr(self, "ds", kit::g("Tablehold")());
        storekit::StoreLock lock(storekit::config()[0]);
        if (g_clear_within) return reset_record(self);
        finish_pending(self);
        py::dict intent;
        intent["op"] = "clear";
        write_pending(self, intent);
        reset_record(self);
        drop_pending(self);
    }, "Reset the record (no data set, no model, single data-set mode), unbind the data set and delete every\n"
       "registered test result. A clear cut short (the process killed) is finished by the next call or when the\n"
       "experiment is opened again.");

    C.def("_register_bulitin_dataset", "(self)", [](py::handle self) {
        py::object scratch = kit::g("Tablehold")();
        // Listing and registering under one lock: two processes never both register a demo data set.
        storekit::StoreLock lock(storekit::config()[0]);
        std::vector<std::string> names = registered_names(scratch);
        for (auto &demo : kDemos) {
            if (has(names, demo.first)) continue;
            scratch.attr("load")(demo.second);
            scratch.attr("register")(py::arg("name") = demo.first);
            names = registered_names(scratch);
        }
    }, "Register the demo data sets that the data-set registry lacks.");

    C.def("data_load", "(self, dataset: Union[Tablehold, str], register_name: Optional[str] = None, override: bool = False)",
          [](py::handle self, py::handle dataset, py::handle register_name, py::handle override) {
              const bool by_name = PyUnicode_Check(dataset.ptr());
              if (!by_name && !py::isinstance(dataset, kit::g("Tablehold")))
                  kit::raise_arg_type("dataset", "Tablehold or the name of a registered data set (str)", dataset);
              const bool replace = kit::truth(override);
              // One operation of the store, on the record as a finished earlier one left it.
              storekit::StoreLock lock(storekit::config()[0]);
              finish_pending(self);
              if (!replace) {
                  py::dict tags = tags_of(self);
                  if (tags.contains("single_dataset") && !unbound(tag(tags, "raw_dataset")))
                      throw py::value_error("run exp.clear() or set override to True first");
              }
              // Every check before anything changes: a wrong name clears nothing.
              py::object chosen;
              if (by_name) {
                  if (!has(registered_names(kit::attr(self, "ds")), kit::text(dataset)))
                      throw py::value_error("No registered dataset " + kit::text(dataset));
              } else {
                  chosen = register_name.is_none() ? kit::attr(dataset, "name") : py::reinterpret_borrow<py::object>(register_name);
                  if (has(registered_names(dataset), kit::text(chosen)))
                      throw py::value_error("Register name is exist, please change another one");
                  kit::check_plain_name(chosen, "A registered data set's name");
              }
              // What can fail next, before anything is cleared: loading the named data set (into a fresh object
              // when the bound one is to be replaced).
              py::object target = by_name && replace ? kit::g("Tablehold")() : kit::attr(self, "ds");
              if (by_name) target.attr("load_registered_data")(dataset);
              py::object bound = by_name ? py::object(target.attr("name")) : chosen;
              // Several store writes (the registration and the binding, or an override's clearing and binding):
              // the intent first. From here on the operation is finished by the next call or a reopen when this
              // process dies or a store write below fails, or forgotten when its registration never went through.
              const bool several = replace || !by_name;
              bool multiple = false;
              if (several) {
                  py::dict tags = tags_of(self);
                  py::dict intent;
                  intent["op"] = "data_load";
                  intent["raw"] = py::str(bound);
                  intent["clear"] = replace;
                  multiple = replace && tags.contains("single_dataset") && tag(tags, "single_dataset") == "False";
                  intent["multiple"] = multiple;
                  if (!by_name) intent["since"] = kit::import_attr("mlflow.utils.time", "get_current_time_millis")();
                  write_pending(self, intent);
              }
              if (!by_name) {
                  try {
                      dataset.attr("register")(py::arg("name") = chosen);
                  } catch (...) {
                      storekit::quietly([&] { drop_pending(self); });
                      throw;
                  }
              }
              if (replace) {
                  {
                      ClearWithin within;
                      kit::attr(self, "clear")();
                  }
                  if (multiple) kit::attr(self, "support_multiple_datasets")();
                  kit::attr(self, "_set_experiment_tag_")("raw_dataset", py::str(bound));
              } else {
                  try {
                      kit::attr(self, "_set_experiment_tag_")("raw_dataset", py::str(bound));
                  } catch (...) {
                      // The store refused the binding: the data set registered above must not stay registered
                      // unbound (when it cannot be undone, the intent binds it later).
                      if (!by_name) storekit::quietly([&] {
                          unregister_data_set(dataset, chosen);
                          drop_pending(self);
                      });
                      throw;
                  }
              }
              if (several) drop_pending(self);
              if (by_name) {
                  kit::set_attr(self, "ds", target);
              } else {
                  kit::set_attr(self, "ds", dataset);
                  kit::set_attr(self, "register_name", chosen);
              }
              kit::set_attr(self, "md_data_name", py::str(kit::text(bound) + "_md_" + kit::text(py::str(kit::attr(self, "name")))));
          },
          "Bind the experiment's raw data set: a registered data set by name, or a data set object, which is\n"
          "registered first (under ``register_name``, default its name). A bound experiment refuses unless\n"
          "``override`` is true, which clears the experiment first (keeping its multiple-data-set mode). A load\n"
          "that registers or overrides and is cut short (the process killed, a store write refused) is finished\n"
          "by the next call or when the experiment is opened again, or forgotten when its registration never\n"
          "went through.");

    // ---- the panel openers ---------------------------------------------------------------------------------
    for (const Opener &o : kOpeners) {
        const std::string panel = o.panel;
        const bool rule = o.tag_rule;
        C.def(o.method, "(self)", [panel, rule](py::handle self) {
            bool flag = false;
            if (rule) {
                py::dict tags = tags_of(self);
                flag = tags.contains("single_dataset") && kit::text(tags["single_dataset"]) == "True";
            }
            py::object shown = kit::g(panel.c_str())(py::arg("experiment") = self, py::arg("data_select_disable") = py::bool_(flag));
            return shown.attr("show_panel")();
        }, "Open the " + panel + " on this experiment.");
    }

    C.finish();
}
