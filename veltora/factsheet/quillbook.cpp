// The fact sheet: one data set bound to one model (or a list of models for comparisons), every test reachable
// by a method name, and the registry of test results kept in the fact sheet's own MLflow experiment.
//
// The forty-eight test methods are built from the table in facade.hpp; this file holds the object, its
// experiment and its registry.
#include "facade.hpp"
#include <kit/counts.hpp>

#include "../utils/storekit.hpp"
#include <kernels/jsontext.hpp>
#include <pybind11/numpy.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace py = pybind11;

namespace {

// Private members under their class-qualified names.
constexpr const char *DATASET = "_Quillbook__dataset";
constexpr const char *MODEL = "_Quillbook__model";
constexpr const char *MODELS = "_Quillbook__models";
constexpr const char *EXPLAINER = "_Quillbook__explainer";
constexpr const char *DIAGNOSER = "_Quillbook__diagnoser";
constexpr const char *INTERPRETER = "_Quillbook__interpreter";
constexpr const char *COMPARER = "_Quillbook__comparer";

constexpr const char *SEP = "_-_-_";  // joins the levels of a multi-level column label in a stored table

const char *dispatcher_of(facade::Family f) {
    switch (f) {
    case facade::Family::Diagnose: return DIAGNOSER;
    case facade::Family::Compare: return COMPARER;
    case facade::Family::Explain: return EXPLAINER;
    default: return INTERPRETER;
    }
}

// Third-party names of the module, imported on first use (module __getattr__ binds them in the globals).
py::object lazy(const char *name) {
    PyObject *v = PyDict_GetItemString(kit::detail::module_dict(), name);
    if (v) return py::reinterpret_borrow<py::object>(v);
    return kit::g("__getattr__")(name);
}

// Declared types that the kit cannot state (a dict or a list, None with a text default) are checked here, in
// parameter order, and the annotations are set as declared.
void annotate(py::handle fn, std::initializer_list<std::pair<const char *, const char *>> texts) {
    py::dict a = kit::attr(fn, "__annotations__");
    for (auto &t : texts) a[t.first] = t.second;
}
void check_type(py::handle v, PyTypeObject *t, const char *arg, bool none_ok) { kit::check_exact(v, t, arg, none_ok); }

// A register name becomes a run name, a file name and part of a path: refuse what could leave the folder or
// break a query.
void check_name(py::handle name, const char *what) {
    std::string s = PyUnicode_Check(name.ptr()) ? kit::str_arg(name, what) : kit::text(name);
    bool bad = s.empty() || s == "." || s == "..";
    for (char c : s) bad = bad || c == '/' || c == '\\' || c == '\0' || c == '\'' || c == '"';
    if (bad)
        throw py::value_error(std::string("Invalid ") + what + " " + kit::text(py::repr(name)) +
                              ": it must be non-empty, not '.' or '..', and hold no path separator, NUL or quote");
}

// A record's files are "<register name>.json" and "<register name>.parquet": the name leaves room for either
// suffix in a file name of 255 bytes.
constexpr size_t kRegisterNameBytes = 255 - 8;

void check_name_fits(py::handle name, const char *what, size_t limit = kRegisterNameBytes) {
    const std::string s = kit::str_arg(name, what);
    if (s.size() <= limit) return;
    py::object head = name[py::slice(0, 40, 1)];
    throw py::value_error(std::string("Invalid ") + what + " " + kit::text(py::repr(head)) + "... (" +
                          std::to_string(s.size()) + " bytes in UTF-8): a register name names the record's files and " +
                          "may hold at most " + std::to_string(limit) + " bytes");
}

void check_run_id(py::handle run_id) {
    if (run_id.is_none()) return;
    std::string s = kit::text(run_id);
    bool ok = s.size() == 32;
    for (char c : s) ok = ok && ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
    if (!ok) throw py::value_error("Invalid run_id " + kit::text(py::repr(run_id)) + ": an MLflow run id is 32 hexadecimal digits");
}

// The store lock (held for store creation, experiment creation and every registry write; it also keeps MLflow's
// store-creation lines quiet) and the store configuration as exactly three items.
using storekit::StoreLock;
py::tuple mlflow_config() { return storekit::config(); }

bool is_active(py::handle run) { return kit::text(run.attr("info").attr("lifecycle_stage")) == "active"; }

// The run a name (and run id) designates in this fact sheet's experiment, newest first; None if none.
py::object find_run(py::handle self, py::handle name, py::handle run_id) {
    py::object client = kit::attr(self, "mlflow_client");
    py::object exp_id = kit::attr(self, "experiment_id");
    if (run_id.is_none()) {
        py::list runs = kit::g("registered_runs")(client, exp_id, name);
        return runs.empty() ? py::none() : py::object(runs[0]);
    }
    py::object run;
    try {
        run = kit::attr(client, "get_run")(run_id);
    } catch (py::error_already_set &e) {
        if (!e.matches(lazy("MlflowException"))) throw;
        return py::none();
    }
    py::object info = run.attr("info");
    if (!is_active(run) || !storekit::visible(run) || kit::text(info.attr("experiment_id")) != kit::text(exp_id) ||
        !kit::eq(info.attr("run_name"), name))
        return py::none();
    return run;
}

// <folder>/<experiment id>/<run id>
py::object run_folder(py::handle folder, py::handle self, py::handle run_id) {
    return kit::import_attr("pathlib", "Path")(folder, py::str(kit::attr(self, "experiment_id")), run_id);
}

// A record rewritten into an existing run (register's run_id) is written whole into a folder of its own among
// the run's artifacts, "record-<32 hex digits>", and then made current by one run tag naming that folder.
constexpr const char *RECORD_FOLDER = "record-";

bool record_folder_name(const std::string &s) {
    if (s.size() != std::strlen(RECORD_FOLDER) + 32 || s.compare(0, std::strlen(RECORD_FOLDER), RECORD_FOLDER) != 0) return false;
    for (size_t i = std::strlen(RECORD_FOLDER); i < s.size(); ++i)
        if (!((s[i] >= '0' && s[i] <= '9') || (s[i] >= 'a' && s[i] <= 'f'))) return false;
    return true;
}

// Where the current record of `run` lies: the folder its record tag names, or the top of its artifacts.
py::object record_artifacts(py::handle self, py::handle run, py::handle folder) {
    py::object artifacts = run_folder(folder, self, run.attr("info").attr("run_id")).attr("joinpath")("artifacts");
    py::dict tags = run.attr("data").attr("tags");
    if (!tags.contains(storekit::kRecordTag)) return artifacts;
    const std::string named = kit::text(tags[storekit::kRecordTag]);
    if (!record_folder_name(named))
        throw py::value_error("The run " + kit::text(run.attr("info").attr("run_id")) + " names no record folder (" +
                              kit::text(py::repr(py::str(named))) + ")");
    return artifacts.attr("joinpath")(named);
}

// ---- the table in typed form ------------------------------------------------------------------------------
// The JSON column form loses label and cell types (1 and "1", integer index, datetimes, categories), so the
// table is also stored as Parquet beside the record: the cells under positional column names, the labels as
// typed JSON in the file's schema metadata. A table whose round trip is not exact is refused at register.
constexpr const char *TABLE_META = "veltora.table";

// A dict of tables is stored table by table: the record's "table" holds each one's column form under its key, the
// record's TABLE_KEYS the keys in order (its presence tells a dict from one table), and the typed copy of the
// table at position i lies in "<name>.<i>.parquet" (one table's in "<name>.parquet").
constexpr const char *TABLE_KEYS = "table_keys";

std::string typed_file(const std::string &name, long position) {
    return position < 0 ? name + ".parquet" : name + "." + std::to_string(position) + ".parquet";
}

// Whether `file` is one of the typed copies of record `name`.
bool typed_file_of(const std::string &file, const std::string &name) {
    const std::string tail = ".parquet";
    if (file == name + tail) return true;
    if (file.size() <= name.size() + 1 + tail.size() || file.compare(0, name.size() + 1, name + ".") != 0 ||
        file.compare(file.size() - tail.size(), tail.size(), tail) != 0)
        return false;
    for (size_t i = name.size() + 1; i < file.size() - tail.size(); ++i)
        if (file[i] < '0' || file[i] > '9') return false;
    return true;
}

[[noreturn]] void unstorable(const std::string &why) {
    throw py::value_error("The result's table cannot be stored faithfully (" + why +
                          "); convert it to plain columns before registering");
}

// A label as a typed JSON value: {"s": text}, {"i": int}, {"f": float}, {"b": bool}, {"n": null} or
// {"t": [labels]} for a tuple.
py::object encode_label(py::handle v) {
    kit::recursion_guard guard(" while encoding a table label");
    py::dict d;
    PyObject *o = v.ptr();
    if (o == Py_None) d["n"] = py::none();
    else if (PyBool_Check(o)) d["b"] = v;
    else if (PyLong_CheckExact(o)) d["i"] = v;
    else if (PyFloat_CheckExact(o)) d["f"] = v;
    else if (PyUnicode_CheckExact(o)) d["s"] = v;
    else if (PyTuple_CheckExact(o)) {
        py::list parts;
        for (py::handle h : v) parts.append(encode_label(h));
        d["t"] = parts;
    } else
        unstorable("a label of type " + std::string(Py_TYPE(o)->tp_name));
    return d;
}

py::object decode_label(py::handle d) {
    kit::recursion_guard guard(" while decoding a table label");
    py::dict e = py::reinterpret_borrow<py::dict>(d);
    if (e.contains("t")) {
        py::list parts;
        for (py::handle h : e["t"]) parts.append(decode_label(h));
        return py::tuple(parts);
    }
    if (e.contains("n")) return py::none();
    for (const char *k : {"b", "i", "f", "s"})
        if (e.contains(k)) return e[k];
    throw py::value_error("A stored table label is not in the typed form");
}

py::list encode_labels(py::handle labels) {
    py::list out;
    for (py::handle v : labels) out.append(encode_label(v));
    return out;
}
py::list decode_labels(py::handle labels) {
    py::list out;
    for (py::handle v : labels) out.append(decode_label(v));
    return out;
}

// The column labels: a RangeIndex as its range, anything else label by label.
py::object decode_columns(py::handle meta) {
    py::object pd = kit::pd();
    if (meta.contains("range")) {
        py::list r = meta["range"];
        return pd.attr("RangeIndex")(r[0], r[1], r[2]);
    }
    py::list labels = decode_labels(meta["columns"]);
    py::object index = py::len(labels) ? pd.attr("Index")(labels) : pd.attr("Index")(labels, py::arg("dtype") = "object");
    return index.attr("set_names")(decode_labels(meta["column_names"]));
}

// The table from typed Parquet (a path or bytes).
py::object read_typed_table(py::handle source, bool in_memory) {
    py::object pa = kit::import("pyarrow"), pq = kit::import("pyarrow.parquet");
    py::object t = pq.attr("read_table")(in_memory ? pa.attr("BufferReader")(source) : py::reinterpret_borrow<py::object>(source));
    py::object raw = t.attr("schema").attr("metadata");
    PyObject *m = raw.is_none() ? nullptr : PyDict_GetItem(raw.ptr(), py::bytes(TABLE_META).ptr());
    if (!m) throw py::value_error("The stored table carries no labels");
    py::dict meta = kit::import_attr("json", "loads")(py::handle(m));
    py::object frame = t.attr("to_pandas")();
    frame.attr("columns") = decode_columns(meta);
    frame.attr("index") = frame.attr("index").attr("set_names")(decode_labels(meta["index_names"]));
    return frame;
}

// The table as typed Parquet bytes, checked by reading it back.
py::object typed_table(py::handle table) {
    py::object pa = kit::import("pyarrow"), pq = kit::import("pyarrow.parquet"), json = kit::import("json");
    py::object pd = kit::pd();
    py::object columns = table.attr("columns"), index = table.attr("index");
    py::dict meta;
    if (py::isinstance(columns, pd.attr("RangeIndex"))) {
        meta["range"] = py::make_tuple(columns.attr("start"), columns.attr("stop"), columns.attr("step"));
    } else {
        meta["columns"] = encode_labels(columns.attr("tolist")());
        meta["column_names"] = encode_labels(columns.attr("names"));
    }
    meta["index_names"] = encode_labels(index.attr("names"));
    py::object frame = table.attr("copy")(py::arg("deep") = false);
    py::list positional, index_names;
    for (size_t i = 0; i < py::len(columns); ++i) positional.append(py::str("c" + std::to_string(i)));
    for (size_t i = 0; i < py::len(index.attr("names")); ++i) index_names.append(py::str("i" + std::to_string(i)));
    frame.attr("columns") = positional;
    frame.attr("index") = index.attr("set_names")(index_names);
    py::object bytes;
    try {
        py::object t = pa.attr("Table").attr("from_pandas")(frame, py::arg("preserve_index") = true);
        py::object raw = t.attr("schema").attr("metadata");
        py::dict md = raw.is_none() ? py::dict() : kit::dict_copy(raw);
        md[py::bytes(TABLE_META)] = json.attr("dumps")(meta).attr("encode")("utf-8");
        t = t.attr("replace_schema_metadata")(md);
        py::object sink = pa.attr("BufferOutputStream")();
        pq.attr("write_table")(t, sink);
        bytes = sink.attr("getvalue")().attr("to_pybytes")();
    } catch (py::error_already_set &e) {
        kit::rethrow_if_fatal(e);
        unstorable(kit::text(e.value()));
    }
    try {
        pd.attr("testing").attr("assert_frame_equal")(read_typed_table(bytes, true), table, py::arg("check_exact") = true,
                                                      py::arg("check_freq") = false);
    } catch (py::error_already_set &e) {
        kit::rethrow_if_fatal(e);
        unstorable("it does not come back equal: " + kit::text(e.value()).substr(0, 300));
    }
    return bytes;
}

// The typed copy of a table, or None when it cannot hold the table as it is (`why` says what): the record's
// column form then stands alone, and the table loads back from it with the values JSON gives.
py::object typed_or_none(py::handle table, std::string &why) {
    try {
        return typed_table(table);
    } catch (py::value_error &e) {
        why = e.what();
        return py::none();
    }
}

// ---- a record as its readers take it -----------------------------------------------------------------------
// Every reader of a registered record (the exported report, the report panel, the result panels) takes it from
// load_registered_test, so a record file is checked once, here: one that is no JSON, nests deeper than any
// result does or holds a field those readers use in another type raises ValueError naming the file (one that
// lacks such a field KeyError),
// and the readers leave it out and name it. Fields no reader looks into ("value") are not checked.
constexpr int kRecordDepth = 200;  // far deeper than any chart or inputs, far inside the recursion limit

// Whether the JSON text nests its arrays and objects deeper than `limit` (brackets inside strings not counted):
// the parser and every reader would recurse once per level.
bool nests_deeper(py::handle text, int limit) {
    PyObject *o = text.ptr();
    const int kind = PyUnicode_KIND(o);
    const void *data = PyUnicode_DATA(o);
    const Py_ssize_t n = PyUnicode_GET_LENGTH(o);
    kit::nogil unlocked;
    int depth = 0;
    bool in_string = false;
    for (Py_ssize_t i = 0; i < n; ++i) {
        const Py_UCS4 c = PyUnicode_READ(kind, data, i);
        if (in_string) {
            if (c == '\\') ++i;
            else if (c == '"') in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit) return true;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return false;
}

std::string json_kind(py::handle v) {
    PyObject *o = v.ptr();
    if (o == Py_None) return "null";
    if (PyBool_Check(o)) return "a boolean";
    if (PyLong_Check(o) || PyFloat_Check(o)) return "a number";
    if (PyUnicode_Check(o)) return "a string";
    if (PyList_Check(o)) return "an array";
    if (PyDict_Check(o)) return "an object";
    return std::string("a ") + Py_TYPE(o)->tp_name;
}

// What keeps the readers from showing one table's column form (an object), or "" when nothing does.
std::string table_fault(py::handle table, const char *what) {
    for (auto column : py::reinterpret_borrow<py::dict>(table))
        if (!PyDict_Check(column.second.ptr()))
            return "holds " + std::string(what) + " whose column " + kit::text(py::repr(column.first)) + " is " +
                   json_kind(column.second) + ", not an object of rows";
    return "";
}

// What keeps the readers from showing a parsed record, or "" when nothing does.
std::string record_fault(py::handle parsed) {
    if (!PyDict_Check(parsed.ptr())) return "is " + json_kind(parsed) + ", not a JSON object";
    py::dict r = py::reinterpret_borrow<py::dict>(parsed);
    py::object key = r["key"], options = r["options"], table = r["table"];
    if (!PyUnicode_Check(key.ptr())) return "holds a \"key\" that is " + json_kind(key) + ", not a string";
    if (!options.is_none() && !PyDict_Check(options.ptr()))
        return "holds \"options\" that are " + json_kind(options) + ", not null or an object of charts";
    if (table.is_none()) return r.contains(TABLE_KEYS) ? "holds \"" + std::string(TABLE_KEYS) + "\" beside a null \"table\"" : "";
    if (!PyDict_Check(table.ptr())) return "holds a \"table\" that is " + json_kind(table) + ", not null or an object of columns";
    if (!r.contains(TABLE_KEYS)) return table_fault(table, "a \"table\"");
    py::object keys = r[TABLE_KEYS];
    if (!PyList_Check(keys.ptr())) return "holds \"" + std::string(TABLE_KEYS) + "\" that are " + json_kind(keys) + ", not an array";
    if (!kit::eq(keys, py::list(table))) return "holds \"" + std::string(TABLE_KEYS) + "\" that are not the keys of its \"table\"";
    for (auto item : py::reinterpret_borrow<py::dict>(table)) {
        const std::string what = "a \"table\" " + kit::text(py::repr(item.first));
        if (!PyDict_Check(item.second.ptr())) return "holds " + what + " that is " + json_kind(item.second) + ", not an object of columns";
        std::string fault = table_fault(item.second, what.c_str());
        if (!fault.empty()) return fault;
    }
    return "";
}

// The record at `path`, parsed and checked; ValueError naming the file when the readers could not show it.
py::dict read_record(py::handle path) {
    const std::string which = "The registered record " + kit::text(path);
    py::object raw = path.attr("read_bytes")();
    py::object json = kit::g("json");
    py::object parsed;
    try {
        // Decoded as json.loads decodes bytes, so that the depth is measured on the text it parses.
        py::object text = raw.attr("decode")(json.attr("detect_encoding")(raw), "surrogatepass");
        if (nests_deeper(text, kRecordDepth))
            throw py::value_error(which + " nests deeper than " + std::to_string(kRecordDepth) + " levels");
        parsed = json.attr("loads")(text);
    } catch (py::error_already_set &e) {
        if (e.matches(PyExc_RecursionError)) py::raise_from(e, PyExc_ValueError, (which + " nests too deeply to be read").c_str());
        else if (e.matches(PyExc_ValueError)) py::raise_from(e, PyExc_ValueError, (which + " is not JSON: " + kit::text(e.value())).c_str());
        else throw;
        throw py::error_already_set();
    }
    // A field missing is a KeyError, as a record without its "table" always was; the readers skip either.
    if (PyDict_Check(parsed.ptr()))
        for (const char *k : {"key", "inputs", "model", "data", "options", "table"})
            if (!py::reinterpret_borrow<py::dict>(parsed).contains(k))
                throw py::key_error(which + " has no \"" + k + "\"");
    const std::string fault = record_fault(parsed);
    if (!fault.empty()) throw py::value_error(which + " " + fault);
    return py::reinterpret_borrow<py::dict>(parsed);
}

// A table from its JSON column form, values as JSON gives them (records written before tables were kept typed,
// and tables their typed copy could not hold): a column key holding SEP becomes the tuple of its parts.
py::object json_table(py::handle stored) {
    py::dict columns;
    for (auto item : py::reinterpret_borrow<py::dict>(stored)) {
        py::object key = py::reinterpret_borrow<py::object>(item.first);
        std::string k = kit::text(key);
        if (k.find(SEP) != std::string::npos) {
            py::list parts;
            size_t start = 0, at;
            while ((at = k.find(SEP, start)) != std::string::npos) {
                parts.append(py::str(k.substr(start, at - start)));
                start = at + std::strlen(SEP);
            }
            parts.append(py::str(k.substr(start)));
            key = py::tuple(parts);
        }
        columns[key] = item.second;
    }
    return lazy("pd").attr("DataFrame")(columns);
}

// One stored table: from its typed copy when there is one, else from its column form.
py::object stored_table(py::handle stored, py::handle typed) {
    if (kit::truth(typed.attr("is_file")())) return read_typed_table(typed, false);
    return json_table(stored);
}

// One registered record, or None when no run matches; a missing or unreadable file raises.
py::object load_record(py::handle self, py::handle name, py::handle run_id, py::handle folder) {
    py::object run = find_run(self, name, run_id);
    if (run.is_none()) return py::none();
    py::object artifacts = record_artifacts(self, run, folder);
    const std::string base = kit::text(name);
    py::dict record = read_record(artifacts.attr("joinpath")(base + ".json"));
    py::object table = record["table"];
    if (record.contains(TABLE_KEYS)) {
        py::list keys = record.attr("pop")(TABLE_KEYS);
        py::dict tables;
        for (size_t i = 0; i < py::len(keys); ++i)
            tables[keys[i]] = stored_table(table[keys[i]], artifacts.attr("joinpath")(typed_file(base, static_cast<long>(i))));
        record["table"] = tables;
    } else if (!table.is_none()) {
        record["table"] = stored_table(table, artifacts.attr("joinpath")(typed_file(base, -1)));
    }
    record["name"] = py::str(base + "-" + kit::text(run.attr("info").attr("start_time")));
    return record;
}

// The JSON text of one text value (ensure_ascii, as json.dumps writes it).
void append_json_str(std::string &out, PyObject *o) {
    out += '"';
    const int kind = PyUnicode_KIND(o);
    const void *data = PyUnicode_DATA(o);
    const Py_ssize_t n = PyUnicode_GET_LENGTH(o);
    for (Py_ssize_t i = 0; i < n; ++i) veltora::kernels::append_code_point(out, PyUnicode_READ(kind, data, i));
    out += '"';
}

// One cell of an object column as json.dumps writes what to_dict() gives for it; false for a kind of value
// only the general road writes.
bool append_json_cell(std::string &out, PyObject *o) {
    if (PyUnicode_CheckExact(o)) append_json_str(out, o);
    else if (o == Py_None) out += "null";
    else if (PyBool_Check(o)) out += o == Py_True ? "true" : "false";
    else if (PyFloat_CheckExact(o)) veltora::kernels::append_float(out, PyFloat_AS_DOUBLE(o));
    else if (PyLong_CheckExact(o)) out += kit::text(py::handle(o));
    else return false;
    return true;
}

// A column's label in the JSON column form: a tuple label's levels joined by SEP, any other label as it is.
py::object column_label(py::object key) {
    if (!PyTuple_Check(key.ptr())) return key;
    std::string joined;
    size_t i = 0;
    for (py::handle level : key) joined += (i++ ? SEP : "") + kit::text(level);
    return py::str(joined);
}

// The table's JSON column form, {label: {row: value}}, written straight from the columns: the text json.dumps
// gives for the dictionary the general road builds (the first column of a label, a tuple label joined by
// SEP). False, with `out` unspecified, for a table only the general road writes: row labels other than a
// range, a column label that is not text, a column of another kind than numpy numbers, booleans, text or
// plain Python values.
bool columns_json(py::handle table, std::string &out) {
    py::object pd = kit::pd();
    py::object index = table.attr("index");
    if (!py::isinstance(index, pd.attr("RangeIndex"))) return false;
    const long long start = index.attr("start").cast<long long>(), step = index.attr("step").cast<long long>();
    const std::size_t n = py::len(index);
    std::vector<std::string> keys(n);
    for (std::size_t i = 0; i < n; ++i) {
        keys[i] = "\"";
        veltora::kernels::append_int(keys[i], start + static_cast<long long>(i) * step);
        keys[i] += "\": ";
    }
    py::object np = kit::np();
    std::vector<std::string> seen;
    out.clear();
    // Room for every cell at its longest (a float's repr is at most 24 characters): pages never written are
    // never touched, while growing the text would copy it again and again.
    const std::size_t longest_key = n ? std::max(keys.front().size(), keys.back().size()) : 0;
    out.reserve(n * py::len(table.attr("columns")) * (longest_key + 26) + 64 * py::len(table.attr("columns")) + 2);
    out += "{";
    bool first_column = true;
    for (py::handle pair : table.attr("items")()) {
        py::object key = column_label(py::reinterpret_borrow<py::object>(pair)[py::int_(0)]);
        if (!PyUnicode_CheckExact(key.ptr())) return false;
        const std::string label = kit::text(key);
        if (std::find(seen.begin(), seen.end(), label) != seen.end()) continue;
        seen.push_back(label);
        py::object series = py::reinterpret_borrow<py::object>(pair)[py::int_(1)];
        py::object dtype = series.attr("dtype");
        if (!first_column) out += ", ";
        first_column = false;
        append_json_str(out, key.ptr());
        out += ": {";
        const bool numpy_dtype = py::isinstance(dtype, np.attr("dtype"));
        const std::string kind = numpy_dtype ? kit::text(dtype.attr("kind")) : "";
        if (numpy_dtype && (kind == "f" || kind == "i" || kind == "u" || kind == "b")) {
            py::object cast = kind == "f" ? np.attr("float64") : kind == "i" ? np.attr("int64") : kind == "u" ? np.attr("uint64") : np.attr("bool_");
            py::array values = py::array::ensure(series.attr("to_numpy")().attr("astype")(cast, py::arg("copy") = false), py::array::c_style);
            if (!values || static_cast<std::size_t>(values.size()) != n) return false;
            const void *p = values.data();
            py::gil_scoped_release release;
            for (std::size_t i = 0; i < n; ++i) {
                if (i) out += ", ";
                out += keys[i];
                if (kind == "f") veltora::kernels::append_float(out, static_cast<const double *>(p)[i]);
                else if (kind == "i") veltora::kernels::append_int(out, static_cast<const std::int64_t *>(p)[i]);
                else if (kind == "u") veltora::kernels::append_uint(out, static_cast<const std::uint64_t *>(p)[i]);
                else out += static_cast<const bool *>(p)[i] ? "true" : "false";
            }
        } else if ((numpy_dtype && kind == "O") || py::isinstance(dtype, pd.attr("StringDtype"))) {
            py::array values = py::array::ensure(series.attr("to_numpy")(py::arg("dtype") = py::module_::import("builtins").attr("object")));
            if (!values || values.ndim() != 1 || static_cast<std::size_t>(values.size()) != n) return false;
            for (std::size_t i = 0; i < n; ++i) {
                if (i) out += ", ";
                out += keys[i];
                PyObject *cell = *static_cast<PyObject *const *>(values.data(static_cast<py::ssize_t>(i)));
                if (!append_json_cell(out, cell)) return false;
            }
        } else {
            return false;
        }
        out += "}";
    }
    out += "}";
    return true;
}

// One table's JSON column form, {label: {row: value}}: written natively when the table allows, else the
// dictionary built here handed to json.dumps. A label that repeats, or that only its text tells apart from an
// earlier one, keeps the first column (the typed copy holds them all).
std::string column_form(py::handle table) {
    std::string native;
    if (columns_json(table, native)) return native;
    py::dict columns;
    for (py::handle pair : table.attr("items")()) {
        py::object key = column_label(py::reinterpret_borrow<py::object>(pair)[py::int_(0)]);
        if (!columns.contains(key)) columns[key] = py::reinterpret_borrow<py::object>(pair)[py::int_(1)].attr("to_dict")();
    }
    return kit::str_arg(kit::import_attr("json", "dumps")(columns, py::arg("cls") = kit::g("NumpyEncoder")), "record");
}

// One table as stored: its column form, and its typed copy (None when that cannot hold the table as it is). A
// table that neither can hold is refused, naming what the typed copy could not keep.
std::pair<std::string, py::object> stored_form(py::handle table) {
    std::string why;
    py::object typed = typed_or_none(table, why);
    try {
        // Alone, the column form keeps one column per label as JSON reads it: labels that read alike would lose
        // all but the first, so such a table is refused rather than cut.
        if (typed.is_none()) {
            py::object dumps = kit::import_attr("json", "dumps");
            py::set seen;
            for (py::handle label : table.attr("columns")) {
                py::object key = column_label(py::reinterpret_borrow<py::object>(label));
                py::str read = PyUnicode_Check(key.ptr()) ? py::str(key) : py::str(dumps(key));
                if (seen.contains(read))
                    unstorable("columns whose labels JSON reads alike as " + kit::text(py::repr(read)) +
                               ", in a table its typed copy cannot hold");
                seen.add(read);
            }
        }
        return {column_form(table), typed};
    } catch (py::error_already_set &e) {
        kit::rethrow_if_fatal(e);
        if (typed.is_none()) throw py::value_error(why);
        throw;
    }
}

// What a registration writes: the record as JSON text and the typed copies of its tables, each with its file
// name (a copy that cannot hold its table is not written).
struct Written {
    std::string text;
    std::vector<std::pair<std::string, py::object>> typed;
};

// The record of a result and its typed tables, built in full before any run exists. The table is None, a
// DataFrame, or a dict of DataFrames keyed by text.
Written record_text(py::handle result, const std::string &name) {
    py::object table = kit::attr(result, "table");
    py::object pd = kit::pd();
    Written out;
    std::string stored = "null";
    py::object keys = py::none();
    if (py::isinstance(table, pd.attr("DataFrame"))) {
        auto [form, typed] = stored_form(table);
        stored = std::move(form);
        if (!typed.is_none()) out.typed.emplace_back(typed_file(name, -1), typed);
    } else if (PyDict_Check(table.ptr())) {
        keys = py::list(table);
        stored = "{";
        long i = 0;
        for (auto item : py::reinterpret_borrow<py::dict>(table)) {
            if (!PyUnicode_Check(item.first.ptr()))
                throw py::type_error("The result's tables must be keyed by text to be registered, not " +
                                     std::string(Py_TYPE(item.first.ptr())->tp_name));
            if (!py::isinstance(item.second, pd.attr("DataFrame")))
                throw py::type_error("The result's table " + kit::text(py::repr(item.first)) +
                                     " must be a pandas DataFrame to be registered, not " +
                                     std::string(Py_TYPE(item.second.ptr())->tp_name));
            auto [form, typed] = stored_form(item.second);
            if (i) stored += ", ";
            append_json_str(stored, item.first.ptr());
            stored += ": " + form;
            if (!typed.is_none()) out.typed.emplace_back(typed_file(name, i), typed);
            ++i;
        }
        stored += "}";
    } else if (!table.is_none()) {
        throw py::type_error("The result's table must be a pandas DataFrame, a dict of them or None to be registered, not " +
                             std::string(Py_TYPE(table.ptr())->tp_name));
    }
    py::dict record;
    for (const char *k : {"key", "inputs", "model", "data", "value", "options"}) record[k] = kit::attr(result, k);
    if (!keys.is_none()) record[TABLE_KEYS] = keys;
    record["table"] = py::none();  // the last key: the stored form takes the place of its null
    std::string text = kit::str_arg(kit::import_attr("json", "dumps")(record, py::arg("cls") = kit::g("NumpyEncoder")), "record");
    const std::string tail = "\"table\": null}";
    if (text.size() < tail.size() || text.compare(text.size() - tail.size(), tail.size(), tail) != 0)
        throw py::value_error("The result's record could not be written");
    text.resize(text.size() - 5);  // "null}"
    text += stored;
    text += '}';
    out.text = std::move(text);
    return out;
}

}  // namespace

KIT_MODULE(quillbook, m) {
    // ---- names the module uses (test classes for their documentation only) --------------------------------
    for (const char *n : {"json", "shutil", "uuid"}) m.attr(n) = kit::import(n);
    m.attr("Path") = kit::import_attr("pathlib", "Path");
    for (const char *n : {"Tuple", "List", "Dict", "Union", "Any", "Optional"}) m.attr(n) = kit::import_attr("typing", n);
    m.attr("Explainer") = kit::import_attr("veltora.factsheet.explain.base", "Explainer");
    m.attr("Diagnoser") = kit::import_attr("veltora.factsheet.diagnose.base", "Diagnoser");
    m.attr("Interpreter") = kit::import_attr("veltora.factsheet.interpret.base", "Interpreter");
    m.attr("Comparer") = kit::import_attr("veltora.factsheet.compare.base", "Comparer");
    for (const facade::Method &r : facade::methods()) {
        if (kit::has_attr(m, r.cls)) continue;
        try {
            m.attr(r.cls) = kit::import_attr(r.module, r.cls);
        } catch (py::error_already_set &e) {
            // A test this build does not have: its method carries no documentation, and the dispatcher says so.
            if (!e.matches(PyExc_ModuleNotFoundError)) throw;
        }
    }
    m.attr("ReportTemplate") = kit::import_attr("veltora.dashboard.report_template", "ReportTemplate");
    m.attr("tablehold") = kit::import("veltora.data.tablehold");
    m.attr("base") = kit::import("veltora.models.base");
    for (const char *n : {"EmptyDataset", "EmptyModel", "ComparisonNotEnable"})
        m.attr(n) = kit::import_attr("veltora.exceptions", n);
    m.attr("VELTORA_TEST_TAG") = kit::import_attr("veltora.utils.constants", "VELTORA_TEST_TAG");
    for (const char *n : {"hash_list_dict", "add_docs", "convert_timestamp_to_datetime", "NumpyEncoder"})
        m.attr(n) = kit::import_attr("veltora.utils.helper", n);
    m.attr("get_mlflow_config") = kit::import_attr("veltora.utils.mlflow", "get_mlflow_config");
    m.attr("store_lock") = kit::import_attr("veltora.utils.mlflow", "store_lock");
    m.attr("list_registered_tests_") = kit::import_attr("veltora.utils.registry", "list_registered_tests_");
    m.attr("registered_runs") = kit::import_attr("veltora.utils.registry", "registered_runs");
    m.attr("ValidationResult") = kit::import_attr("veltora.utils.results", "ValidationResult");

    // mlflow and pandas on first use.
    storekit::def_lazy_store_names("veltora.factsheet.quillbook");

    kit::Class C("Quillbook");

    // ---- the object ---------------------------------------------------------------------------------------
    C.def("__init__", "(self, dataset=None, model=None, models=None, name='factsheet')",
          [](py::handle self, py::handle dataset, py::handle model, py::handle models, py::handle name) {
              check_type(models, &PyList_Type, "models", true);
              check_type(name, &PyUnicode_Type, "name", true);
              kit::set_attr(self, "name", name);
              kit::set_attr(self, DATASET, dataset);
              kit::set_attr(self, MODEL, model);
              kit::set_attr(self, MODELS, models);
              kit::attr(self, "_setup")();
              py::object experiment = py::reinterpret_borrow<py::object>(name);
              if (name.is_none())
                  experiment = py::str("factsheet-" + kit::text(kit::g("uuid").attr("uuid4")()).substr(0, 8));
              kit::set_attr(self, "experiment_name", experiment);
              kit::attr(self, "_init_mlflow")();
          });

    C.def("_setup", "(self)", [](py::handle self) {
        py::object dataset = kit::attr(self, DATASET), model = kit::attr(self, MODEL), models = kit::attr(self, MODELS);
        if (!dataset.is_none() && !model.is_none()) {
            kit::set_attr(self, EXPLAINER, kit::g("Explainer")(dataset, model));
            kit::set_attr(self, DIAGNOSER, kit::g("Diagnoser")(dataset, model));
            kit::set_attr(self, INTERPRETER, kit::g("Interpreter")(dataset, model));
        }
        if (!dataset.is_none() && !models.is_none()) kit::set_attr(self, COMPARER, kit::g("Comparer")(dataset, models));
    });

    C.def("_validate", "(self)", [](py::handle self) {
        if (kit::attr(self, DATASET).is_none())
            kit::raise(kit::g("EmptyDataset"), "Dataset cannot be empty. Set the dataset using set_dataset or load "
                                               "registered dataset using load_dataset.");
        if (kit::attr(self, MODEL).is_none())
            kit::raise(kit::g("EmptyModel"), "Model cannot be empty. Set the model using set_model or load registered "
                                             "model using load_model.");
    });

    C.def("get_dataset", "(self)", [](py::handle self) { return kit::attr(self, DATASET); }, "Return the dataset object");
    C.def("set_dataset", "(self, dataset: tablehold.Tablehold)", [](py::handle self, py::handle dataset) {
        kit::set_attr(self, DATASET, dataset);
        kit::attr(self, "_setup")();
    }, "Set dataset for test suite\n\nParameters\n----------\ndataset : Tablehold\n    Dataset object");
    C.def("get_model", "(self)", [](py::handle self) { return kit::attr(self, MODEL); }, "Return the model object");
    C.def("set_model", "(self, model: base.ModelBase)", [](py::handle self, py::handle model) {
        kit::set_attr(self, MODEL, model);
        kit::attr(self, "_setup")();
    }, "Set model for test suite\n\nParameters\n----------\nmodel : ModelBase\n"
       "    A built-in model, or an external model that implements ModelBase");

    C.def("_Quillbook__check_compare", "(self)", [](py::handle self) {
        PyObject *found = PyObject_GetAttrString(self.ptr(), COMPARER);
        if (found) {
            Py_DECREF(found);
            return;
        }
        // Raised while the failed lookup is being handled, so it keeps that error as its context.
        PyObject *type, *value, *trace;
        PyErr_Fetch(&type, &value, &trace);
        PyErr_NormalizeException(&type, &value, &trace);
        if (trace) PyException_SetTraceback(value, trace);
        py::object context = py::reinterpret_steal<py::object>(value);
        Py_XDECREF(type);
        Py_XDECREF(trace);
        py::object exc = kit::g("ComparisonNotEnable")("Please enable model comparison by running the compare_models function.");
        PyException_SetContext(exc.ptr(), context.release().ptr());
        PyErr_SetObject((PyObject *)Py_TYPE(exc.ptr()), exc.ptr());
        throw py::error_already_set();
    });

    // ---- the forty-eight test methods, from the table ----------------------------------------------------
    const auto &rows = facade::methods();
    py::object signature = kit::import_attr("inspect", "signature");
    for (size_t i = 0; i < rows.size(); ++i) {
        const facade::Method &r = rows[i];
        std::string sig = facade::signature_of(r);
        // Names in parameter order come from the compiled text; see the body below.
        py::object probe = kit::function(r.name, sig.c_str(), [](kit::Args) {});
        std::vector<std::string> names;
        std::vector<bool> str_declared;
        for (py::handle p : signature(probe).attr("parameters").attr("values")()) {
            std::string n = kit::text(p.attr("name"));
            if (n == "self") continue;
            names.push_back(n);
            py::object a = p.attr("annotation");
            str_declared.push_back(PyUnicode_Check(a.ptr()) && kit::text(a) == "str");
        }
        // The hashed parameters by position, and the keyword order (alphabetical).
        std::vector<size_t> hashed;
        for (const std::string &h : facade::words(r.hashed))
            hashed.push_back(std::find(names.begin(), names.end(), h) - names.begin());
        std::vector<size_t> order(names.size());
        for (size_t k = 0; k < order.size(); ++k) order[k] = k;
        std::sort(order.begin(), order.end(), [&names](size_t a, size_t b) { return names[a] < names[b]; });

        py::object fn = kit::function(r.name, sig.c_str(), [i, names, str_declared, hashed, order](kit::Args a) {
            const facade::Method &r = facade::methods()[i];
            py::handle self = a[0];
            if (r.family == facade::Family::Compare) kit::attr(self, "_Quillbook__check_compare")();
            else kit::attr(self, "_validate")();
            std::vector<py::object> values;
            for (Py_ssize_t k = 1; k < a.size(); ++k) values.push_back(py::reinterpret_borrow<py::object>(a[k]));
            for (size_t k : hashed) {
                values[k] = kit::g("hash_list_dict")(values[k]);
                // A text parameter must still be text (or None) once hashed.
                if (str_declared[k] && !values[k].is_none() && !PyUnicode_CheckExact(values[k].ptr()))
                    throw py::type_error(std::string("Expected unicode, got ") + Py_TYPE(values[k].ptr())->tp_name);
            }
            py::dict kw;
            for (size_t k : order) kw[py::str(names[k])] = values[k];
            return kit::attr(kit::attr(self, dispatcher_of(r.family)), r.name)(**kw);
        }, "", std::string("Quillbook.") + r.name);

        py::object doc = py::none();
        if (kit::has_attr(m, r.cls)) doc = kit::attr_or(kit::attr_or(m.attr(r.cls), r.doc, py::none()), "__doc__", py::none());
        C.attr(r.name, kit::g("add_docs")(doc)(fn));
    }

    // ---- the experiment and the listings -----------------------------------------------------------------
    C.def("_init_mlflow", "(self)", [](py::handle self) {
        py::tuple config = mlflow_config();
        py::object home = config[0], uri = config[1], folder = config[2];
        py::object mlflow = lazy("mlflow");
        StoreLock lock(home);
        kit::import_attr("veltora.utils.mlflow", "prepare_store")(home);
        mlflow.attr("set_tracking_uri")(uri);
        py::object client = lazy("MlflowClient")();
        kit::set_attr(self, "mlflow_client", client);
        kit::set_attr(self, "mlflow_tag", kit::g("VELTORA_TEST_TAG"));
        // Experiments made here keep their artifacts under the store folder, whatever the current directory.
        storekit::pin_artifact_root(client, folder);

        py::object name = kit::attr(self, "experiment_name");
        if (PyUnicode_Check(name.ptr()) && py::len(name) == 0)
            throw py::value_error("A fact sheet needs a non-empty name for its MLflow experiment");
        py::dict tags;
        tags["type"] = kit::g("VELTORA_TEST_TAG");
        tags["register_purpose"] = "True";  // the text the store keeps; this MLflow refuses a bool tag value
        try {
            kit::set_attr(self, "experiment_id", mlflow.attr("create_experiment")(name, py::arg("tags") = tags));
            return;
        } catch (py::error_already_set &e) {
            if (!e.matches(lazy("MlflowException"))) throw;
            if (kit::text(kit::attr_or(e.value(), "error_code", py::str(""))) != "RESOURCE_ALREADY_EXISTS") throw;
            py::object found = mlflow.attr("get_experiment_by_name")(name);
            if (found.is_none()) throw;
            storekit::require_artifacts_under(found, folder);
            if (kit::text(found.attr("lifecycle_stage")) != "active")
                throw py::value_error("The MLflow experiment " + kit::text(py::repr(name)) +
                                      " of this fact sheet is deleted; restore it or use another name");
        }
        mlflow.attr("set_experiment")(name);
        py::object found = mlflow.attr("get_experiment_by_name")(name);
        kit::set_attr(self, "experiment_id", py::dict(found)["experiment_id"]);
        storekit::sweep_staged(client, kit::attr(self, "experiment_id"), folder);  // registrations a crash cut short
    });

    C.classmethod("list", "(cls)", [](py::handle) {
        std::string filter = "tags.type = '" + kit::text(kit::g("VELTORA_TEST_TAG")) + "'";
        py::list rows;
        for (py::handle e : lazy("mlflow").attr("search_experiments")(py::arg("filter_string") = filter)) {
            py::list row;
            row.append(e.attr("name"));
            row.append(kit::g("convert_timestamp_to_datetime")(e.attr("creation_time")));
            rows.append(row);
        }
        return lazy("pd").attr("DataFrame")(rows, py::arg("columns") = py::make_tuple("Name", "Creation Time"));
    });

    C.def("list_registered_tests", "(self, name: str = None)", [](py::handle self, py::handle name) {
        return kit::g("list_registered_tests_")(py::arg("mlflow_client") = kit::attr(self, "mlflow_client"),
                                                 py::arg("name") = name,
                                                 py::arg("experiment_id") = kit::attr(self, "experiment_id"));
    }, "Return the list all registered tests.\n\nParameters\n----------\nname : str, default None\n"
       "    The name of test used for filtering.\n\nReturns\n-------\npandas.DataFrame\n"
       "    One row per registered test, with its \"Name\" and run \"Id\".");

    C.def("display_test_results", "(self, factsheet_name, test_list=None)",
          [](py::handle self, py::handle factsheet_name, py::object test_list) {
              // Read before the store is opened; a runaway list (an endless iterator) is refused at once, under the
              // panel's own limit.
              if (!test_list.is_none()) test_list = kit::items(test_list, "test_list", kit::kCountFloor);
              py::object sheet = kit::g("Quillbook")(py::arg("name") = factsheet_name);
              py::object panel = kit::g("ReportTemplate")(py::arg("ts") = sheet);
              if (test_list.is_none()) {
                  py::list names;
                  py::object column = kit::attr(sheet, "list_registered_tests")()["Name"];
                  for (py::handle n : column)
                      if (!kit::contains(names, n)) names.append(n);
                  test_list = names;
              }
              return panel.attr("show_panel")(py::arg("component_list") = test_list);
          },
          "Show registered test results in the report panel.\n\nParameters\n----------\nfactsheet_name : str\n"
          "    The factsheet to display.\ntest_list : list, default None\n    The content list of test: names of "
          "registered tests, or records such as\n    [{\"name\": \"acc\", \"run_id\": \"...\", \"display_table\": True, "
          "\"display_plot\": True},\n     {\"name\": \"fair\", \"display_table\": False, \"display_plot\": True}].\n"
          "    None shows every registered test.");

    // ---- the registry ------------------------------------------------------------------------------------
    C.def("register", "(self, name, test_result, register_name=None, description=None, tags=None, run_id=None)",
          [](py::handle self, py::handle name, py::handle test_result, py::handle register_name, py::handle description,
             py::object tags, py::handle run_id) {
              check_type(name, &PyUnicode_Type, "name", false);
              // A result, or any object with the parts of one that its record holds.
              for (const char *a : {"key", "data", "model", "inputs", "value", "table", "options"})
                  if (!kit::has_attr(test_result, a)) kit::raise_arg_type("test_result", "ValidationResult", test_result);
              check_type(register_name, &PyUnicode_Type, "register_name", true);
              check_type(description, &PyUnicode_Type, "description", true);
              if (!tags.is_none() && !PyDict_CheckExact(tags.ptr()) && !PyList_CheckExact(tags.ptr()))
                  kit::raise_arg_type("tags", "dict", tags);
              check_type(run_id, &PyUnicode_Type, "run_id", true);
              if (tags.is_none()) {
                  tags = py::dict();
              } else if (PyList_CheckExact(tags.ptr())) {
                  py::dict d;
                  for (py::handle t : tags) d[t] = t;
                  tags = d;
              }
              kit::attr(self, "_register_test")(
                  py::arg("name") = name, py::arg("test_result") = test_result, py::arg("register_name") = register_name,
                  py::arg("description") = description, py::arg("tags") = tags,
                  py::arg("experiment_id") = kit::attr(self, "experiment_id"), py::arg("run_id") = run_id);
          },
          "Register a test result in this fact sheet's registry.\n\nParameters\n----------\nname : str\n"
          "    The test's name; also the register name when `register_name` is None.\ntest_result : ValidationResult\n"
          "    The result. Its table (None, a DataFrame, or a dict of DataFrames keyed by text) is kept in the\n"
          "    record and, where it can hold it as it is, in a typed copy beside it.\nregister_name : str, default "
          "None\n    The name the result is registered under (run name and record name), at most 247 bytes in UTF-8\n"
          "    (fewer for a dict of tables, whose typed copies add their position to the name).\ndescription : str, default "
          "None\n    A description of the result.\ntags : dict or list, default None\n    Tags of the new run; a list "
          "gives one tag per item, valued the item itself.\nrun_id : str, default None\n    An existing run of this "
          "fact sheet, named `register_name`, to hold the record instead of a new one.");

    C.def("_register_test",
          "(self, name, test_result, register_name=None, description=None, tags=None, experiment_id=None, run_id=None)",
          [](py::handle self, py::handle name, py::handle test_result, py::object register_name, py::handle description,
             py::object tags, py::handle experiment_id, py::handle run_id) {
              check_type(name, &PyUnicode_Type, "name", false);
              check_type(register_name, &PyUnicode_Type, "register_name", true);
              check_type(description, &PyUnicode_Type, "description", true);
              check_type(tags, &PyDict_Type, "tags", true);
              check_type(experiment_id, &PyUnicode_Type, "experiment_id", true);
              check_type(run_id, &PyUnicode_Type, "run_id", true);
              check_name(name, "name");
              const char *named = register_name.is_none() ? "name" : "register name";
              if (register_name.is_none()) register_name = py::reinterpret_borrow<py::object>(name);
              else check_name(register_name, named);
              check_name_fits(register_name, named);
              check_run_id(run_id);
              if (tags.is_none()) tags = py::dict();
              const std::string base = kit::text(register_name);
              const Written written = record_text(test_result, base);
              const std::string &text = written.text;
              // A dict of tables names its typed copies "<name>.<i>.parquet": the name leaves room for the longest.
              for (const auto &file : written.typed)
                  check_name_fits(register_name, named, kRegisterNameBytes + 8 + base.size() - file.first.size());

              py::tuple config = mlflow_config();
              py::object client = kit::attr(self, "mlflow_client");
              py::object exp_id = kit::attr(self, "experiment_id");
              StoreLock lock(config[0]);
              storekit::sweep_staged(client, exp_id, config[2]);
              // A new run is staged until its record is whole: no run without its record shadows an older one,
              // even when the process dies. A record rewritten into a caller's run goes into a folder of its
              // own, made current by one tag once it is whole; the previous one stays current until then.
              py::object rid;
              py::object record_folder = py::none();  // the folder of a rewritten record, among the artifacts
              bool created = false;
              if (run_id.is_none()) {
                  rid = client.attr("create_run")(exp_id, py::arg("run_name") = register_name,
                                                  py::arg("tags") = storekit::staged(tags))
                            .attr("info").attr("run_id");
                  created = true;
              } else {
                  py::object run = find_run(self, register_name, run_id);
                  if (run.is_none())
                      throw py::value_error("No active run " + kit::text(run_id) + " named " +
                                            kit::text(py::repr(register_name)) + " in this fact sheet's experiment");
                  rid = py::reinterpret_borrow<py::object>(run_id);
                  record_folder = py::str(RECORD_FOLDER + kit::text(kit::g("uuid").attr("uuid4")().attr("hex")));
              }
              py::object artifacts = run_folder(config[2], self, rid).attr("joinpath")("artifacts");
              storekit::Staging staging(config[2]);
              py::object folder = staging.path();
              try {
                  py::str path(kit::text(folder) + "/" + kit::text(register_name) + ".json");
                  // The record is ASCII text (json's escapes): written as its bytes, without a copy, decode or encode.
                  py::object f = kit::import("builtins").attr("open")(path, "wb");
                  try {
                      f.attr("write")(py::memoryview::from_memory(text.data(), static_cast<py::ssize_t>(text.size())));
                  } catch (...) {
                      f.attr("close")();
                      throw;
                  }
                  f.attr("close")();
                  auto upload = [&](py::handle file) {
                      if (record_folder.is_none()) client.attr("log_artifact")(rid, file);
                      else client.attr("log_artifact")(rid, file, record_folder);
                  };
                  for (const auto &[file, bytes] : written.typed) {
                      py::str table_path(kit::text(folder) + "/" + file);
                      kit::import("pathlib").attr("Path")(table_path).attr("write_bytes")(bytes);
                      upload(table_path);
                  }
                  upload(path);
                  // The one step that makes the record visible: a run made here is ended, as a registered data
                  // set's is; a caller's own run (left as it is otherwise) gets its record tag.
                  if (created) storekit::finish(client, rid);
                  else client.attr("set_tag")(rid, storekit::kRecordTag, record_folder);
              } catch (...) {
                  // No empty run may shadow an older record of the name.
                  if (created) {
                      storekit::discard_run(client, rid, config[2]);
                  } else {
                      storekit::quietly([&] {
                          kit::g("shutil").attr("rmtree")(artifacts.attr("joinpath")(record_folder), py::arg("ignore_errors") = true);
                      });
                  }
                  throw;
              }
              staging.remove();
              if (!record_folder.is_none()) {
                  // The files of the record now replaced, and of rewrites a crash cut short before their tag: the
                  // new record is current already, so a file that will not go only stays behind.
                  try {
                      py::object rmtree = kit::g("shutil").attr("rmtree");
                      const std::string base = kit::text(register_name);
                      for (py::handle entry : artifacts.attr("iterdir")()) {
                          const std::string n = kit::text(entry.attr("name"));
                          if (record_folder_name(n) && n != kit::text(record_folder)) rmtree(entry, py::arg("ignore_errors") = true);
                          else if ((n == base + ".json" || typed_file_of(n, base)) && kit::truth(entry.attr("is_file")()))
                              entry.attr("unlink")();
                      }
                  } catch (py::error_already_set &e) {
                      kit::rethrow_if_fatal(e);
                  }
              }
          });

    C.def("load_registered_test", "(self, name: str, run_id: str = None)",
          [](py::handle self, py::handle name, py::handle run_id) -> py::object {
              check_name(name, "name");
              check_run_id(run_id);
              py::tuple config = mlflow_config();
              // A run is written under the store lock; read without it first, and when a file is missing or
              // half-written (a register or delete under way) take the lock and look again.
              try {
                  return load_record(self, name, run_id, config[2]);
              } catch (py::error_already_set &e) {
                  kit::rethrow_if_fatal(e);
              }
              StoreLock lock(config[0]);
              return load_record(self, name, run_id, config[2]);
          },
          "Load a registered test record.\n\nParameters\n----------\nname : str\n    The register name.\nrun_id : "
          "str, default None\n    The run to load; by default the newest run of that name.\n\nReturns\n-------\n"
          "dict or None\n    The record (\"key\", \"inputs\", \"model\", \"data\", \"value\", \"options\", \"table\" as "
          "a DataFrame, or a dict of\n    them as registered, and \"name\"), or None when no run matches. A table "
          "comes back typed as registered;\n    one that could be kept only in the JSON record comes back with the "
          "values JSON gives\n    (text row labels, lists for tuples). A record file that is no JSON object, nests\n"
          "    deeper than 200 levels, or lacks \"key\" (a string), \"inputs\", \"model\", \"data\", \"options\" (null\n"
          "    or an object) or \"table\" raises ValueError naming the file.");

    C.def("delete_registed_test", "(self, name, run_id: str = None)", [](py::handle self, py::handle name, py::handle run_id) {
        py::str text = py::str(name);
        check_name(text, "name");
        check_run_id(run_id);
        py::tuple config = mlflow_config();
        py::object run = find_run(self, text, run_id);
        if (run.is_none()) return;
        // The run's folder is taken into a staging folder and the run deleted under the lock, the files removed
        // after it: a process killed at any step leaves nothing that the next sweep does not finish.
        storekit::Staging trash(config[2]);
        {
            StoreLock lock(config[0]);
            trash.take_run(kit::attr(self, "mlflow_client"), run);
        }
        trash.remove();
    }, "Delete a registered test: its run and its files.\n\nParameters\n----------\nname : str\n    The register "
       "name.\nrun_id : str, default None\n    The run to delete; by default the newest run of that name.");

    py::object cls = C.finish();
    annotate(cls.attr("__init__"), {{"dataset", "tablehold.Tablehold"}, {"model", "base.ModelBase"},
                                    {"models", "List[base.ModelBase]"}, {"name", "str"}});
    annotate(cls.attr("display_test_results"), {{"test_list", "list"}});
    annotate(cls.attr("register"), {{"name", "str"}, {"test_result", "ValidationResult"}, {"register_name", "str"},
                                    {"description", "str"}, {"tags", "Optional[Dict[str, Any]]"}, {"run_id", "str"}});
    annotate(cls.attr("_register_test"), {{"name", "str"}, {"test_result", "ValidationResult"},
                                          {"register_name", "str"}, {"description", "str"},
                                          {"tags", "Optional[Dict[str, Any]]"}, {"experiment_id", "str"},
                                          {"run_id", "str"}});
}
