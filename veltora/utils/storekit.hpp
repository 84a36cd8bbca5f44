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
#include <cstring>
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
// A write (or a load) makes its files in a staging folder of its own inside the store folder,
// <folder>/.veltora-staging/w<slot>-<random>, before they go into a run (or are read), and removes it when it
// ends. Whether its writer is still there is decided by a lock alone, never by a process id (a process id means
// nothing across the pid namespaces of containers sharing one store): the writer holds byte <slot> of the file
// .veltora-staging/.locks locked (an open-file-description lock, which the system lets go when the process
// ends, however it ends) from before its folder exists until after the folder is gone. So every folder of a
// slot that nobody holds belongs to a writer that died, and a sweep removes it.
//
// A run being deleted (Staging::take_run) first moves its folder into a staging folder as run-<run id>; a
// sweep that finds such a folder dead deletes the run if it is still there, which takes the store's client:
// sweeps without one leave those folders to the next sweep with one (sweep_staged).
//
// Folders named <pid>-<random> were made by earlier releases, whose writers locked the folder itself: one that
// nobody locks is swept.
constexpr const char *kStagingRoot = ".veltora-staging";
constexpr const char *kSlotLocks = ".locks";
constexpr const char *kTakenRun = "run-";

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

// The slot of a staging folder named "w<slot>-<random>", or -1 for another name.
inline long staging_slot(const std::string &name) {
    if (name.size() < 4 || name[0] != 'w') return -1;
    long slot = 0;
    size_t i = 1;
    for (; i < name.size() && name[i] >= '0' && name[i] <= '9' && i < 10; ++i) slot = slot * 10 + (name[i] - '0');
    if (i == 1 || i + 1 >= name.size() || name[i] != '-') return -1;
    return slot;
}

// Takes byte `slot` of the slot file without waiting: 0, or the errno (EAGAIN or EACCES: another holds it).
inline int lock_slot(int fd, long slot) {
    struct flock range = {};
    range.l_type = F_WRLCK;
    range.l_whence = SEEK_SET;
    range.l_start = slot;
    range.l_len = 1;
    return ::fcntl(fd, F_OFD_SETLK, &range) == 0 ? 0 : errno;
}
inline bool slot_busy(int err) { return err == EAGAIN || err == EACCES; }

[[noreturn]] inline void raise_os_error(int err, const std::string &path) {
    errno = err;
    PyErr_SetFromErrnoWithFilename(PyExc_OSError, path.c_str());
    throw py::error_already_set();
}

// Removes the staging folders in the store folder `folder` whose writer died. With the store's `client` (and the
// store lock held), a run a dead writer was deleting is deleted first; without one, such folders stay. What
// fails here is ignored: the caller goes on.
inline void sweep_dead_staging(py::handle folder, py::handle client = py::handle()) {
    const std::string root = fs_path(kit::import("os").attr("path").attr("join")(folder, kStagingRoot));
    struct Dead {
        std::string path;
        std::vector<std::string> runs;  // runs it was deleting
    };
    struct Held {
        int locks = -1;          // the slot file: the slots taken here go when it is closed
        std::vector<int> legacy;  // folders of earlier releases, locked until removed
        std::vector<Dead> folders;
        ~Held() {
            for (int fd : legacy) ::close(fd);
            if (locks >= 0) ::close(locks);
        }
    } dead;
    {
        kit::nogil unlocked;
        DIR *dir = ::opendir(root.c_str());
        if (!dir) return;
        dead.locks = ::openat(::dirfd(dir), kSlotLocks, O_RDWR | O_CLOEXEC | O_NOFOLLOW);
        while (const dirent *entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            const long slot = staging_slot(name);
            if (slot >= 0) {
                if (dead.locks < 0 || lock_slot(dead.locks, slot) != 0) continue;
            } else if (writer_pid(name, "", "") != 0) {
                const int fd = ::openat(::dirfd(dir), name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
                if (fd < 0) continue;
                if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
                    ::close(fd);
                    continue;
                }
                dead.legacy.push_back(fd);
            } else {
                continue;
            }
            Dead d{root + "/" + name, {}};
            if (DIR *inner = ::opendir(d.path.c_str())) {
                while (const dirent *e = ::readdir(inner)) {
                    const std::string n = e->d_name;
                    if (n.compare(0, std::strlen(kTakenRun), kTakenRun) == 0) d.runs.push_back(n.substr(std::strlen(kTakenRun)));
                }
                ::closedir(inner);
            }
            dead.folders.push_back(std::move(d));
        }
        ::closedir(dir);
    }
    py::object rmtree = kit::import_attr("shutil", "rmtree");
    for (auto &f : dead.folders) {
        if (!f.runs.empty()) {
            if (!client) continue;
            bool finished = true;
            for (auto &id : f.runs) {
                try {
                    py::object run;
                    try {
                        run = client.attr("get_run")(id);
                    } catch (py::error_already_set &e) {
                        if (kit::text(kit::attr_or(e.value(), "error_code", py::str(""))) != "RESOURCE_DOES_NOT_EXIST") throw;
                        continue;  // no such run (any more)
                    }
                    if (kit::text(run.attr("info").attr("lifecycle_stage")) == "active") client.attr("delete_run")(id);
                } catch (py::error_already_set &e) {
                    kit::rethrow_if_fatal(e);
                    finished = false;
                }
            }
            if (!finished) continue;
        }
        rmtree(py::bytes(f.path), py::arg("ignore_errors") = true);
    }
}

class Staging {
  public:
    explicit Staging(py::handle folder) : folder_(py::reinterpret_borrow<py::object>(folder)) {
        py::object os = kit::import("os");
        py::object root = os.attr("path").attr("join")(folder, kStagingRoot);
        os.attr("makedirs")(root, py::arg("exist_ok") = true);
        sweep_dead_staging(folder);  // what writers that died left
        // The slot first, then the folder: no sweep ever sees the folder of a live writer unlocked.
        const std::string locks = fs_path(os.attr("path").attr("join")(root, kSlotLocks));
        locks_ = ::open(locks.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (locks_ < 0) raise_os_error(errno, locks);
        long slot = 0;
        for (;; ++slot) {
            const int err = lock_slot(locks_, slot);
            if (err == 0 || !slot_busy(err)) break;  // taken, or a file system without locks: none is swept there
            if (slot >= (1L << 24)) {
                ::close(locks_);
                locks_ = -1;
                raise_os_error(err, locks);
            }
        }
        try {
            const std::string head = "w" + std::to_string(slot) + "-";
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
        } catch (...) {
            ::close(locks_);
            locks_ = -1;
            throw;
        }
    }
    ~Staging() { quietly([&] { remove(); }); }
    Staging(const Staging &) = delete;
    Staging &operator=(const Staging &) = delete;

    const py::object &path() const { return path_; }

    // Holding the store lock: deletes `run` and its folder in the store. The folder goes into this staging folder
    // first, then the run is deleted (the step that makes the deletion seen); remove() removes the files. A
    // process killed in between leaves a staging folder that the next sweep with a client finishes.
    void take_run(py::handle client, py::handle run) {
        py::object id = run.attr("info").attr("run_id");
        py::object from = run_folder_in_store(run, folder_);
        py::object os = kit::import("os");
        py::object to = os.attr("path").attr("join")(path_, py::str(kTakenRun + kit::text(id)));
        bool moved = false;
        if (!from.is_none()) {
            try {
                os.attr("rename")(from, to);
                moved = true;
            } catch (py::error_already_set &e) {
                if (!e.matches(PyExc_OSError)) throw;  // no folder, or on another file system: removed after the run
            }
        }
        try {
            client.attr("delete_run")(id);
        } catch (...) {
            if (moved) quietly([&] { os.attr("rename")(to, from); });  // the run stays, with its files
            throw;
        }
        if (!from.is_none() && !moved) kit::import_attr("shutil", "rmtree")(from, py::arg("ignore_errors") = true);
    }

    // Removes the folder and what it holds (the write is over), then lets its slot go.
    void remove() {
        if (path_.is_none()) return;
        py::object gone = path_;
        path_ = py::none();
        kit::import_attr("shutil", "rmtree")(gone, py::arg("ignore_errors") = true);
        if (locks_ >= 0) ::close(locks_);
        locks_ = -1;
    }

  private:
    py::object folder_;
    py::object path_ = py::none();
    int locks_ = -1;
};

// Deletes the run `run_id` that a failing write made, with its files, on a path that is already failing: what
// fails here is ignored (the run stays staged, and the next sweep deletes it).
inline void discard_run(py::handle client, py::handle run_id, py::handle folder) {
    quietly([&] {
        py::object run = client.attr("get_run")(run_id);
        Staging trash(folder);
        trash.take_run(client, run);
        trash.remove();
    });
}

// Holding the store lock: deletes the staged runs of the experiment that never finished, and their files, and
// the staging folders of writers that died (finishing the deletions they were making).
inline void sweep_staged(py::handle client, py::handle experiment_id, py::handle folder) {
    sweep_dead_staging(folder, client);
    py::object active = kit::import_attr("mlflow.entities", "ViewType").attr("ACTIVE_ONLY");
    const std::string filter = std::string("tags.`") + kStagedTag + "` = '1' and attributes.status != 'FINISHED'";
    py::list runs = client.attr("search_runs")(py::make_tuple(experiment_id), py::arg("filter_string") = filter,
                                               py::arg("run_view_type") = active, py::arg("max_results") = 1000);
    std::vector<py::object> dead;
    for (py::handle run : runs)
        if (!visible(run)) dead.push_back(py::reinterpret_borrow<py::object>(run));
    if (dead.empty()) return;
    Staging trash(folder);
    for (auto &run : dead) trash.take_run(client, run);
    trash.remove();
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
