// Where the local MLflow store lives, and the lock that serialises its creation and the registry's writes
// across processes. Everything is derived from VELTORA_HOME (default ~/.veltora) and made absolute, so the
// store never depends on the current working directory.
#include <kit/quietwarnings.hpp>

#include <kit/kit.hpp>

#include "storekit.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace py = pybind11;

namespace {

// One lock per lock file. flock() excludes other processes; the recursive mutex excludes other threads of
// this one and lets a thread that holds the lock take it again (a helper called under the lock).
struct FileLock {
    std::recursive_mutex mu;
    int depth = 0;
    int fd = -1;
    bool quieted = false;  // the store loggers carry the filter below
};

// The lock is held while the store is created, when MLflow and its schema migrations log INFO lines about
// tables that are not the user's business: those loggers pass only warnings and errors meanwhile. A filter,
// not a level: importing mlflow (which may happen under the lock) resets the levels of its loggers.
const char *const kStoreLoggers[] = {"mlflow.store.db.utils", "alembic.runtime.migration", "alembic"};

void quiet_loggers(FileLock &l) {
    py::object get = kit::import_attr("logging", "getLogger");
    py::object only_warnings = kit::import_attr("veltora.utils.mlflow", "_warnings_only");
    for (const char *n : kStoreLoggers) get(n).attr("addFilter")(only_warnings);
    l.quieted = true;
}

void restore_loggers(FileLock &l) {
    if (!l.quieted) return;
    l.quieted = false;
    py::object get = kit::import_attr("logging", "getLogger");
    py::object only_warnings = kit::import_attr("veltora.utils.mlflow", "_warnings_only");
    for (const char *n : kStoreLoggers) get(n).attr("removeFilter")(only_warnings);
}

std::mutex g_table_mu;
std::map<std::string, std::unique_ptr<FileLock>> &lock_table() {
    static auto *table = new std::map<std::string, std::unique_ptr<FileLock>>();
    return *table;
}

FileLock &lock_for(const std::string &path) {
    std::lock_guard<std::mutex> guard(g_table_mu);
    auto &slot = lock_table()[path];
    if (!slot) slot = std::make_unique<FileLock>();
    return *slot;
}

// Waits with the GIL released: the holder may be a thread of this process that needs it to finish.
void acquire(FileLock &l, const std::string &path) {
    {
        kit::nogil release;
        l.mu.lock();
    }
    if (l.depth == 0) {
        int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        int err = fd < 0 ? errno : 0;
        if (fd >= 0) {
            kit::nogil release;
            while (::flock(fd, LOCK_EX) != 0) {
                if (errno != EINTR) {
                    err = errno;
                    break;
                }
            }
        }
        if (err) {
            if (fd >= 0) ::close(fd);
            l.mu.unlock();
            throw py::value_error("Cannot lock the MLflow store (" + path + "): " + std::strerror(err));
        }
        l.fd = fd;
    }
    ++l.depth;
}

void release(FileLock &l) {
    if (l.depth == 0) throw py::value_error("The MLflow store lock is not held");
    if (--l.depth == 0) {
        ::flock(l.fd, LOCK_UN);
        ::close(l.fd);
        l.fd = -1;
    }
    l.mu.unlock();
}

// mlflow imports tqdm's notebook front end when it is imported: in a kernel without ipywidgets that front end
// warns "IProgress not found" on its first import, about progress bars no store call here shows. Every user
// of the store asks where it is before importing mlflow, so the front end is imported here first, with that
// one warning ignored (then mlflow's import finds it loaded and says nothing).
void import_progress_quietly() {
    py::object modules = kit::import_attr("sys", "modules");
    if (kit::contains(modules, py::str("tqdm.auto"))) return;
    kit::QuietWarnings quiet({"IProgress not found"});
    try {
        kit::import("tqdm.auto");
    } catch (py::error_already_set &e) {
        if (!e.matches(PyExc_ImportError)) throw;  // no tqdm: nothing to quiet
    }
}

// The address of the database file `path` as SQLAlchemy renders it: every character its URL reader takes
// specially ('?' ends the path, '%' starts an escape, and so on) escaped, so that the address names that file and
// no other whatever the folders are called.
py::object sqlite_uri(py::handle path) {
    py::object url = kit::import_attr("sqlalchemy.engine", "URL");
    py::object posix = kit::import_attr("pathlib", "Path")(path).attr("as_posix")();
    return url.attr("create")("sqlite", py::arg("database") = posix).attr("render_as_string")();
}

// The empty tracking database of the installed MLflow, SQLAlchemy and Alembic versions, in the user's cache;
// built there (by MLflow's own table set-up, on a file of its own, then moved in) when `build` is true and it
// is missing. None when there is none.
py::object store_template(bool build) {
    py::object os = kit::import("os");
    py::object path = os.attr("path");
    py::object version = kit::import_attr("importlib.metadata", "version");
    std::string key;
    for (const char *dist : {"mlflow", "sqlalchemy", "alembic"}) key += std::string("-") + kit::text(version(dist));
    py::object cache = os.attr("environ").attr("get")("XDG_CACHE_HOME");
    if (cache.is_none() || !kit::truth(cache)) cache = path.attr("join")(path.attr("expanduser")("~"), ".cache");
    py::object folder = path.attr("join")(cache, "veltora");
    py::object file = path.attr("join")(folder, "mlflow-store" + key + ".db");
    if (kit::truth(path.attr("isfile")(file))) return file;
    if (!build) return py::none();
    os.attr("makedirs")(folder, py::arg("exist_ok") = true);
    py::tuple made = kit::import("tempfile").attr("mkstemp")(py::arg("dir") = folder, py::arg("suffix") = ".tmp");
    os.attr("close")(made[0]);
    py::object tmp = made[1];
    try {
        py::object uri = sqlite_uri(tmp);
        py::object engine = kit::import_attr("sqlalchemy", "create_engine")(uri);
        try {
            kit::import_attr("mlflow.store.db.utils", "_initialize_tables")(engine);
        } catch (...) {
            engine.attr("dispose")();
            throw;
        }
        engine.attr("dispose")();
        os.attr("replace")(tmp, file);
    } catch (...) {
        try {
            os.attr("unlink")(tmp);
        } catch (py::error_already_set &) {
        }
        throw;
    }
    return file;
}

// MLflow adds its "Default" experiment when a store is first opened, with its files in the opener's artifact
// root: for a client of the tracking URI alone that is ./mlruns of the current directory of that moment. The
// store just made opens once here with the store's own folder as the root, so that experiment's files live at
// <home>/mlruns/0 like every other experiment's.
void open_with_store_root(py::handle home, py::handle db) {
    py::object path = kit::import("os").attr("path");
    py::object uri = sqlite_uri(db);
    py::object root = storekit::escape_percent(path.attr("abspath")(path.attr("join")(home, "mlruns")));
    kit::import_attr("mlflow.store.tracking.sqlalchemy_store", "SqlAlchemyStore")(uri, root);
}

constexpr const char *LOCK_PATH = "_StoreLock__path";
constexpr const char *LOCK_FILE = ".veltora-store.lock";

}  // namespace

KIT_MODULE(mlflow, m) {
    m.attr("_warnings_only") = kit::function("_warnings_only", "(record)", [](py::handle record) {
        return kit::attr(record, "levelno").cast<long>() >= 30;
    });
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
        py::object uri = sqlite_uri(db);
        import_progress_quietly();
        return py::make_tuple(home, uri, folder);
    }, "Return ``(home, tracking_uri, folder)`` of the local MLflow store.\n\n"
       "``home`` is ``VELTORA_HOME`` (default ``~/.veltora``) as an absolute path, ``tracking_uri`` the SQLite\n"
       "database ``<home>/mlflow.db`` holding the tracking records, and ``folder`` the artifact folder\n"
       "``<home>/mlruns``. The two folders are created when missing.");

    kit::def("prepare_store", "(home: str = None)", [](py::handle home_arg) {
        py::object os = kit::import("os");
        py::object path = os.attr("path");
        py::object home = home_arg.is_none() ? py::object(kit::g("get_mlflow_config")()[py::int_(0)])
                                             : py::reinterpret_borrow<py::object>(home_arg);
        py::object db = path.attr("join")(home, "mlflow.db");
        if (kit::truth(path.attr("exists")(db))) return false;
        py::object tmp = py::none();
        auto drop_tmp = [&] {
            if (tmp.is_none()) return;
            try {
                os.attr("unlink")(tmp);
            } catch (py::error_already_set &) {
            }
            tmp = py::none();
        };
        try {
            py::object template_path = store_template(true);
            if (template_path.is_none()) return false;
            // Copied beside the store, then linked into place: a store made meanwhile by anyone is kept.
            // Made with the permissions MLflow's own database file would get (0666 less the umask).
            py::object name = path.attr("join")(home, ".mlflow.db." + kit::text(kit::import("uuid").attr("uuid4")().attr("hex")) + ".tmp");
            py::object flags = os.attr("O_WRONLY") | os.attr("O_CREAT") | os.attr("O_EXCL");
            py::object fd = os.attr("open")(name, flags, 0666);
            tmp = name;
            os.attr("close")(fd);
            kit::import_attr("shutil", "copyfile")(template_path, tmp);
            try {
                os.attr("link")(tmp, db);
            } catch (py::error_already_set &e) {
                if (e.matches(PyExc_FileExistsError)) {
                    drop_tmp();
                    return false;
                }
                if (!e.matches(PyExc_OSError)) throw;
                if (kit::truth(path.attr("exists")(db))) {  // no hard links here: the lock holder moves it in
                    drop_tmp();
                    return false;
                }
                os.attr("replace")(tmp, db);
                tmp = py::none();
                open_with_store_root(home, db);
                return true;
            }
            drop_tmp();
            open_with_store_root(home, db);
            return true;
        } catch (py::error_already_set &e) {
            drop_tmp();
            kit::rethrow_if_fatal(e);
            return false;  // MLflow builds the store itself, as it would without this
        }
    }, "Give a store that has no tracking database yet the empty one of the installed MLflow version.\n\n"
       "Building that database runs every schema migration MLflow has, which takes seconds; it is the same for\n"
       "every new store of one MLflow version, so it is built once into the user's cache\n"
       "(``$XDG_CACHE_HOME/veltora``, default ``~/.cache/veltora``) and copied. Call it holding the store lock,\n"
       "before the first client of the store. The store's \"Default\" experiment keeps its files in\n"
       "``<home>/mlruns/0``. Returns whether it made the database; when it cannot, nothing changes and MLflow\n"
       "builds the database on first use as usual.");

    kit::Class L("StoreLock", kit::bases(),
                 "Inter-process lock of the local MLflow store (a file lock in its home folder).\n\n"
                 "Use as ``with store_lock(): ...`` around creating the store and around every check-then-write\n"
                 "(a name check and the run it guards). A thread holding the lock may take it again.");
    L.def("__init__", "(self, home: str = None)", [](py::handle self, py::handle home) {
        py::object h = home.is_none() ? py::object(kit::g("get_mlflow_config")()[py::int_(0)]) : py::reinterpret_borrow<py::object>(home);
        py::object os = kit::import("os");
        os.attr("makedirs")(h, py::arg("exist_ok") = true);
        kit::set_attr(self, LOCK_PATH, os.attr("path").attr("join")(os.attr("path").attr("abspath")(h), LOCK_FILE));
    });
    L.property("path", [](py::handle self) { return kit::attr(self, LOCK_PATH); }, "The lock file.");
    L.def("acquire", "(self)", [](py::handle self) {
        std::string path = kit::text(kit::attr(self, LOCK_PATH));
        FileLock &l = lock_for(path);
        acquire(l, path);
        if (l.depth == 1) {
            try {
                quiet_loggers(l);
            } catch (...) {
                release(l);
                throw;
            }
        }
    }, "Wait for the lock and take it. While it is held, MLflow's store-creation INFO lines are not shown.");
    L.def("release", "(self)", [](py::handle self) {
        FileLock &l = lock_for(kit::text(kit::attr(self, LOCK_PATH)));
        if (l.depth == 1) {
            try {
                restore_loggers(l);
            } catch (py::error_already_set &) {
                release(l);
                throw;
            }
        }
        release(l);
    }, "Give the lock back.");
    L.def("__enter__", "(self)", [](py::handle self) {
        kit::attr(self, "acquire")();
        return py::reinterpret_borrow<py::object>(self);
    });
    L.def("__exit__", "(self, exc_type, exc, tb)", [](py::handle self, py::handle, py::handle, py::handle) {
        kit::attr(self, "release")();
        return false;
    });
    L.finish();

    kit::def("store_lock", "(home: str = None)", [](py::handle home) { return kit::g("StoreLock")(home); },
             "The inter-process lock of the MLflow store under ``home`` (default: the configured home).");
}
