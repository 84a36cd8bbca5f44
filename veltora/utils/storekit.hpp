// Small pieces for modules that write to the local MLflow store: the configuration as exactly three values,
// the inter-process store lock held for a scope (while it is held MLflow's table-creation lines are kept quiet),
// experiment artifacts pinned under (and required under) the store folder, the errors that mean a registered
// record no longer loads, and the write protocol (staging folders and staged runs, one visibility step, the sweep
// after a crash).
//
// A module using StoreLock binds `store_lock` (veltora.utils.mlflow) in its globals; the lock is looked up
// there at call time.
#pragma once

#include <kit/kit.hpp>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

namespace storekit {

namespace py = pybind11;

// get_mlflow_config() (looked up in the module's globals) unpacked into exactly three values.
inline py::tuple config() {
    py::tuple c = py::tuple(kit::g("get_mlflow_config")());
    if (c.size() < 3)
        throw py::value_error("not enough values to unpack (expected 3, got " + std::to_string(c.size()) + ")");
    if (c.size() > 3) throw py::value_error("too many values to unpack (expected 3)");
    return c;
}

// The store lock of `home`, held from construction to the end of the scope (re-entrant for this thread).
class StoreLock {
  public:
    explicit StoreLock(py::handle home) : lock_(kit::g("store_lock")(home)) { lock_.attr("acquire")(); }
    ~StoreLock() {
        PyObject *type, *value, *trace;
        PyErr_Fetch(&type, &value, &trace);  // an exception on its way out must survive the release
        PyObject *r = PyObject_CallMethod(lock_.ptr(), "release", nullptr);
        if (r) Py_DECREF(r);
        else PyErr_Clear();
        PyErr_Restore(type, value, trace);
    }
    StoreLock(const StoreLock &) = delete;
    StoreLock &operator=(const StoreLock &) = delete;

  private:
    py::object lock_;
};

// Experiments created without an artifact location keep their artifacts at <folder>/<experiment id>, not
// under the current directory: the store behind `client` (shared by every client of its URI) gets the store
// folder as its artifact root.
// A local path as MLflow and SQLAlchemy read it in a location or a URI, where '%' starts an escape: its own
// '%' escaped (a folder named "a%20b" would otherwise be read as "a b").
inline py::object escape_percent(py::handle path) { return py::str(path).attr("replace")("%", "%25"); }

inline void pin_artifact_root(py::handle client, py::handle folder) {
    py::object tracking = kit::attr_or(client, "_tracking_client", py::none());
    py::object store = tracking.is_none() ? py::none() : kit::attr_or(tracking, "store", py::none());
    if (!store.is_none() && kit::has_attr(store, "artifact_root_uri")) store.attr("artifact_root_uri") = escape_percent(folder);
}

// An experiment found by name must keep its files at <folder>/<experiment id>, where the readers look: MLflow's
// own "Default" experiment of a store it made itself keeps them under the current directory of that moment.
inline void require_artifacts_under(py::handle experiment, py::handle folder) {
    py::object path = kit::import_attr("pathlib", "Path");
    py::object location = experiment.attr("artifact_location");
    py::object id = experiment.attr("experiment_id");
    py::object expected = path(folder, py::str(id)).attr("resolve")();
    bool inside = false;
    py::object shown = location;  // the folder the location means (a '%' in it is an escape), else as stored
    try {
        py::object local = path(kit::import_attr("mlflow.utils.file_utils", "local_file_uri_to_path")(location));
        inside = kit::truth(local.attr("is_absolute")()) && kit::eq(local.attr("resolve")(), expected);
        shown = py::str(local);
    } catch (py::error_already_set &e) {
        kit::rethrow_if_fatal(e);  // not a local location at all
    }
    if (inside) return;
    throw py::value_error("The MLflow experiment " + kit::text(py::repr(experiment.attr("name"))) + " keeps its files at " +
                          kit::text(py::repr(shown)) + ", not at " + kit::text(py::repr(py::str(expected))) +
                          " in the store where they are read back; choose another name");
}

// Whether an error met while reading a registered record says that the record no longer loads (a file removed
// or damaged behind the store's back), as opposed to a store that cannot be reached.
inline bool no_longer_loads(py::error_already_set &e) {
    return e.matches(PyExc_OSError) || e.matches(PyExc_ValueError) || e.matches(PyExc_KeyError);
}

// ---- one rule for every store write -------------------------------------------------------------------
// A write's files are complete before the one step that makes them visible, readers trust only what that step
// made visible, and the next writer undoes what a crash left:
// - a run made by a write carries kStagedTag from its creation and becomes visible when its status is set
//   FINISHED, the write's last step (finish()). Readers skip a staged run that is not finished. Every write holds the
//   store lock throughout, so a staged unfinished run found under the lock is a write whose process died:
//   sweep_staged deletes it with its files. Runs without the tag (stores written before) count as they are.
// - a record rewritten inside an existing run goes into a folder of its own there, which one run tag,
//   kRecordTag, then names (the fact sheet's registry).
constexpr const char *kStagedTag = "veltora.staged";
constexpr const char *kRecordTag = "veltora.record";

// The one step that makes a staged run visible; the staged tag then goes, so that a finished run carries only
// its own tags (one killed in between is finished all the same).
inline void finish(py::handle client, py::handle run_id) {
    client.attr("set_terminated")(run_id, "FINISHED");
    try {
        client.attr("delete_tag")(run_id, kStagedTag);
    } catch (py::error_already_set &e) {
        kit::rethrow_if_fatal(e);  // visible already: the tag only stays
    }
}

// Tags of the protocol: listings do not show them among a run's own tags.
inline bool protocol_tag(const std::string &key) { return key == kStagedTag || key == kRecordTag; }

inline bool visible(py::handle run) {
    py::dict tags = run.attr("data").attr("tags");
    return !tags.contains(kStagedTag) || kit::text(run.attr("info").attr("status")) == "FINISHED";
}

// The tags of a new run, marked staged (the caller's dictionary is left as it is).
inline py::dict staged(py::handle tags) {
    py::dict out = tags.is_none() ? py::dict() : kit::dict_copy(tags);
    out[kStagedTag] = "1";
    return out;
}

// The folder of `run` (its artifacts' parent), when it lies inside the store folder `folder`; None otherwise,
// so that nothing outside the store is ever removed.
inline py::object run_folder_in_store(py::handle run, py::handle folder) {
    py::object uri = run.attr("info").attr("artifact_uri");
    if (uri.is_none()) return py::none();
    py::object path = kit::import_attr("pathlib", "Path");
    py::object store = path(folder).attr("resolve")();
    py::object local = path(kit::import_attr("mlflow.utils.file_utils", "local_file_uri_to_path")(uri));
    py::object run_folder = local.attr("parent").attr("resolve")();
    if (kit::truth(run_folder.attr("is_relative_to")(store)) && !kit::eq(run_folder, store)) return run_folder;
    return py::none();
}

// Calls `fn` and swallows what it raises: clean-up on a path that is already failing.
template <class Fn> void quietly(Fn &&fn) {
    PyObject *type, *value, *trace;
    PyErr_Fetch(&type, &value, &trace);
    try {
        fn();
    } catch (py::error_already_set &) {
    }
    PyErr_Clear();
    PyErr_Restore(type, value, trace);
}

// ---- staging folders -----------------------------------------------------------------------------------
// A write makes its files in a staging folder of its own inside the store folder,
// <folder>/.veltora-staging/<pid>-<random>, before they go into a run, and removes it when it ends. Its writer holds a lock on the folder meanwhile: one
// whose writer died (process gone, lock free; a writer in another pid namespace still holds the lock) is
// removed where staged runs are swept, and nothing else is touched.
constexpr const char *kStagingRoot = ".veltora-staging";

// The writer's pid in a name "<head><pid>-<random><tail>", or 0 for another name.
inline pid_t writer_pid(const std::string &name, const std::string &head, const std::string &tail) {
    if (name.size() <= head.size() + tail.size() || name.compare(0, head.size(), head) != 0 ||
        name.compare(name.size() - tail.size(), tail.size(), tail) != 0)
        return 0;
    long long pid = 0;
    size_t i = head.size(), digits = 0;
    for (; i < name.size() && name[i] >= '0' && name[i] <= '9' && digits < 10; ++i, ++digits) pid = pid * 10 + (name[i] - '0');
    if (digits == 0 || i + tail.size() + 1 >= name.size() || name[i] != '-' || pid <= 0 || pid > 0x7fffffff) return 0;
    return static_cast<pid_t>(pid);
}

// Whether the writer `pid` is gone: not this process, and no process of that id (one we may not signal is alive).
inline bool writer_gone(pid_t pid) { return pid != ::getpid() && ::kill(pid, 0) != 0 && errno == ESRCH; }

inline std::string fs_path(py::handle path) { return py::cast<std::string>(kit::import("os").attr("fsencode")(path)); }

class Staging {
  public:
    explicit Staging(py::handle folder) {
        py::object os = kit::import("os");
        py::object root = os.attr("path").attr("join")(folder, kStagingRoot);
        os.attr("makedirs")(root, py::arg("exist_ok") = true);
        const std::string head = std::to_string(::getpid()) + "-";
        for (int attempt = 0; path_.is_none(); ++attempt) {
            py::object name = os.attr("path").attr("join")(root, py::str(head + kit::text(kit::import_attr("secrets", "token_hex")(8))));
            try {
                os.attr("mkdir")(name, 0700);
            } catch (py::error_already_set &e) {
                if (!e.matches(PyExc_FileExistsError) || attempt >= 100) throw;
                continue;
            }
            path_ = name;
        }
        // Without a lock (a file system that has none) the pid still guards the folder.
        fd_ = ::open(fs_path(path_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd_ >= 0) ::flock(fd_, LOCK_EX | LOCK_NB);
    }
    ~Staging() { quietly([&] { remove(); }); }
    Staging(const Staging &) = delete;
    Staging &operator=(const Staging &) = delete;

    const py::object &path() const { return path_; }

    // Removes the folder and what it holds (the write is over).
    void remove() {
        if (path_.is_none()) return;
        py::object gone = path_;
        path_ = py::none();
        kit::import_attr("shutil", "rmtree")(gone, py::arg("ignore_errors") = true);
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

  private:
    py::object path_ = py::none();
    int fd_ = -1;
};

// Removes the staging folders in the store folder `folder` whose writer died. What fails here is ignored: the
// write goes on.
inline void sweep_dead_staging(py::handle folder) {
    const std::string root = fs_path(kit::import("os").attr("path").attr("join")(folder, kStagingRoot));
    struct Held {
        std::vector<std::pair<std::string, int>> folders;  // locked until removed
        ~Held() {
            for (auto &f : folders) ::close(f.second);
        }
    } dead;
    {
        kit::nogil unlocked;
        DIR *dir = ::opendir(root.c_str());
        if (!dir) return;
        while (const dirent *entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            const pid_t pid = writer_pid(name, "", "");
            if (pid == 0 || !writer_gone(pid)) continue;
            const int fd = ::openat(::dirfd(dir), name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
            if (fd < 0) continue;
            if (::flock(fd, LOCK_EX | LOCK_NB) == 0) dead.folders.emplace_back(root + "/" + name, fd);
            else ::close(fd);
        }
        ::closedir(dir);
    }
    py::object rmtree = kit::import_attr("shutil", "rmtree");
    for (auto &f : dead.folders) rmtree(py::bytes(f.first), py::arg("ignore_errors") = true);
}

// Holding the store lock: deletes the staged runs of the experiment that never finished, and their files, and
// the staging folders of writers that died.
inline void sweep_staged(py::handle client, py::handle experiment_id, py::handle folder) {
    sweep_dead_staging(folder);
    py::object active = kit::import_attr("mlflow.entities", "ViewType").attr("ACTIVE_ONLY");
    const std::string filter = std::string("tags.`") + kStagedTag + "` = '1' and attributes.status != 'FINISHED'";
    py::list runs = client.attr("search_runs")(py::make_tuple(experiment_id), py::arg("filter_string") = filter,
                                               py::arg("run_view_type") = active, py::arg("max_results") = 1000);
    for (py::handle run : runs) {
        if (visible(run)) continue;
        client.attr("delete_run")(run.attr("info").attr("run_id"));
        py::object gone = run_folder_in_store(run, folder);
        if (!gone.is_none()) kit::import_attr("shutil", "rmtree")(gone, py::arg("ignore_errors") = true);
    }
}

// The module's `__getattr__`: mlflow, its client and exception classes, and pandas bound on first use, so that
// importing the module imports none of them.
inline void def_lazy_store_names(const char *module) {
    const std::string mod = module;
    kit::def("__getattr__", "(name)", [mod](py::handle name) -> py::object {
        const std::string n = kit::text(name);
        py::object v;
        if (n == "mlflow") v = kit::import("mlflow");
        else if (n == "MlflowClient") v = kit::import_attr("mlflow.tracking", "MlflowClient");
        else if (n == "MlflowException") v = kit::import_attr("mlflow.exceptions", "MlflowException");
        else if (n == "pd") v = kit::import("pandas");
        else kit::raise(PyExc_AttributeError, "module '" + mod + "' has no attribute '" + n + "'");
        PyDict_SetItem(kit::detail::module_dict(), name.ptr(), v.ptr());
        return v;
    });
}

}  // namespace storekit
