// The data-set base: raw and current data (pandas frames) with their column metadata, the train/test split,
// extra named data sets, the built-in data sets, and the data-set registry in the local MLflow store.
//
// State lives in the instance __dict__ under DataSetBase's private names. The current data starts as the
// raw data itself (pandas copy-on-write makes the sharing safe); preprocessing replaces it through _set_data.
// Feature matrices are gathered by a native kernel straight from the frame's columns: one copy per call.
#include <kit/kit.hpp>
#include <kernels/simulate.hpp>
#include <kernels/tabular.hpp>

#include "../utils/storekit.hpp"

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <cerrno>
#include <cmath>
#include <string>
#include <vector>

namespace py = pybind11;

namespace {

using kit::eq;
using kit::truth;
using kit::contains;
using kit::text;
using kit::np;
using kit::pd;

// These strings are the mangled forms Python gives double-underscore attributes of a class called
// DataSetBase. A subclass with its own attribute of the same short name therefore gets a different
// key, and the helpers below must use these full spellings to reach the state.
constexpr const char *NAME = "_DataSetBase__name";
constexpr const char *EXPERIMENT = "_DataSetBase__experiment_name";
constexpr const char *RAW = "_DataSetBase__raw_data";
constexpr const char *DATA = "_DataSetBase__data";
// RAW_META and META hold the same object until preprocessing changes the columns. all_metadata
// tests that identity, so code that resets the current data must put the very same object back,
// not an equal copy.
constexpr const char *RAW_META = "_DataSetBase__raw_metadata";
constexpr const char *META = "_DataSetBase__metadata";
constexpr const char *PROTECTED = "_DataSetBase__protected_features";
constexpr const char *RAW_EXTRA = "_DataSetBase__raw_extra_data";
constexpr const char *EXTRA = "_DataSetBase__extra_data";
constexpr const char *MLFLOW_CONFIG = "_DataSetBase__mlflow_config";
constexpr const char *MLFLOW_CLIENT = "_DataSetBase__mlflow_client";
// __init__ does not create this attribute: x_cache makes it on first use and clear_x_cache
// replaces it.
constexpr const char *X_CACHE = "_DataSetBase__x_cache";

// The tag marks a run as a registered data set and carries its name. _registered_runs lists no run
// without it, and register compares its values to refuse a duplicate name.
constexpr const char *NAME_TAG = "veltora.dataset.name";
// Written into metadata.json by register and compared on load, so changing the text would make
// every data set stored before unreadable to load_registered_data.
constexpr const char *FORMAT = "veltora-dataset";

const char *const EMPTY_MESSAGE = "The data set is empty: load data first (load, load_dataframe or load_csv).";

// The type constants are asked for at each call through kit::g instead of being kept in a C++
// static, which would hold a Python object beyond the interpreter's life.
py::object numerical() { return kit::g("NUMERICAL"); }
py::object categorical() { return kit::g("CATEGORICAL"); }

// The three getters below turn the None of an empty data set into one ValueError that tells the
// user what to call. Properties that should give None while empty read the attribute directly
// instead.
py::object raw_frame(py::handle self) {
    py::object raw = kit::attr(self, RAW);
    if (raw.is_none()) throw py::value_error(EMPTY_MESSAGE);
    return raw;
}
py::object current_frame(py::handle self) {
    py::object data = kit::attr(self, DATA);
    if (data.is_none()) throw py::value_error(EMPTY_MESSAGE);
    return data;
}
// This is the metadata of the current columns. Row splits and inactive samples are read from the
// raw metadata instead, in split_rows.
py::object metadata(py::handle self) {
    py::object meta = kit::attr(self, META);
    if (meta.is_none()) throw py::value_error(EMPTY_MESSAGE);
    return meta;
}
// The raw metadata and, when preprocessing changed the columns, the current one: role and split changes go
// to both.
std::vector<py::object> all_metadata(py::handle self) {
    // The raw metadata comes first and stands for emptiness: set_state fills both attributes
    // together, so testing this one is enough.
    std::vector<py::object> out{kit::attr(self, RAW_META)};
    if (out[0].is_none()) throw py::value_error(EMPTY_MESSAGE);
    py::object cur = kit::attr(self, META);
    // An identity test, not equality: when both attributes hold one object it must be listed once,
    // or a setter would run twice on it and its snapshot would be taken twice.
    if (!cur.is(out[0])) out.push_back(cur);
    return out;
}

// Refuses the first name that is not among the frame's columns. An empty list of names passes, and
// `what` only fills the message, for instance "Unknown protected feature 'age'".
void check_columns(py::handle frame, py::handle names, const char *what) {
    py::object columns = frame.attr("columns");
    for (auto n : names)
        if (!contains(columns, n))
            throw py::value_error(std::string("Unknown ") + what + " '" + text(n) + "': not a column of the data set");
}

// Whether a column holds at most `limit` distinct values (NaN not counted): a native scan for plain numpy
// columns, pandas' nunique for the rest.
bool at_most_distinct(py::handle series, std::size_t limit) {
    // Extension types such as nullable integers or categories are no numpy dtype, so they skip the
    // native scan and reach nunique at the end.
    py::object dtype = series.attr("dtype");
    if (py::isinstance(dtype, np().attr("dtype"))) {
        const std::string kind = text(dtype.attr("kind"));
        if (kind == "f" || kind == "i" || kind == "u" || kind == "b") {
            // The scan walks a plain pointer, so a strided column, as a slice of a wider block can
            // be, is first made contiguous. When that conversion gives nothing, the pandas road
            // below still answers.
            py::array a = py::array::ensure(series.attr("to_numpy")(), py::array::c_style);
            if (a) {
                const std::size_t n = static_cast<std::size_t>(a.size());
                const std::size_t item = static_cast<std::size_t>(a.itemsize());
                const void *p = a.data();
                // Starting above the limit means that a count nobody filled in can never pass for
                // "few values".
                std::size_t count = limit + 1;
                bool done = true;
                // From here to the end of the block no Python object may be touched. The guard is
                // declared after `a`, so on return the lock is taken back before the array is
                // released.
                py::gil_scoped_release release;
                using veltora::kernels::distinct_upto;
                // Integers are told apart by their bits, so signed columns are read as unsigned
                // ones of the same width: -1 and 1 stay different either way. Floats need their
                // own types, since equal values such as 0.0 and -0.0 differ in bits.
                if (kind == "f" && item == 8) count = distinct_upto(static_cast<const double *>(p), n, limit);
                else if (kind == "f" && item == 4) count = distinct_upto(static_cast<const float *>(p), n, limit);
                else if (kind != "f" && item == 8) count = distinct_upto(static_cast<const std::uint64_t *>(p), n, limit);
                else if (kind != "f" && item == 4) count = distinct_upto(static_cast<const std::uint32_t *>(p), n, limit);
                else if (kind != "f" && item == 2) count = distinct_upto(static_cast<const std::uint16_t *>(p), n, limit);
                else if (kind != "f" && item == 1) count = distinct_upto(static_cast<const std::uint8_t *>(p), n, limit);
                else done = false;
                if (done) return count <= limit;
            }
        }
    }
    // Reached for text, dates, extension types and widths without a branch above, such as float16.
    // nunique leaves missing values out by default, which matches the rule stated for this
    // function.
    return series.attr("nunique")().cast<long>() <= static_cast<long>(limit);
}

// pandas counts booleans as numeric here. A caller that wants them treated as categories, as
// load_dataframe does for inputs, has to test for them separately.
bool is_numeric(py::handle series) {
    py::object types = kit::import("pandas.api.types");
    return types.attr("is_numeric_dtype")(series.attr("dtype")).cast<bool>();
}

// An index set read from the metadata as row positions of a frame of n rows: a boolean mask of n entries
// is a mask, integers are positions in [0, n). Anything else is refused, naming the set.
py::object positions(py::handle idx, long n, const std::string &what) {
    py::object npm = np();
    py::object a = npm.attr("asarray")(idx);
    if (a.attr("ndim").cast<int>() != 1)
        throw py::value_error(what + " must be a one-dimensional sequence of row positions or a boolean mask");
    const std::string kind = text(a.attr("dtype").attr("kind"));
    // A mask is turned into positions at once, so callers deal with one form: [True, False, True]
    // over 3 rows becomes [0, 2]. A mask of another length is refused, since its entries could not
    // be matched to rows.
    if (kind == "b") {
        const long len = py::len(a);
        if (len != n)
            throw py::value_error(what + " is a boolean mask of " + std::to_string(len) + " entries for data of " +
                                  std::to_string(n) + " rows");
        return npm.attr("flatnonzero")(a);
    }
    // An empty list becomes a float64 array in numpy and would fail the integer test below, so
    // emptiness is settled first. It also keeps min and max from being called on nothing, which
    // raises.
    if (py::len(a) == 0) return npm.attr("zeros")(0, py::arg("dtype") = npm.attr("int64"));
    if (kind != "i" && kind != "u") throw py::type_error(what + " must hold integer row positions or be a boolean mask, got dtype " + text(a.attr("dtype")));
    // Negative positions are refused although numpy would count them from the end. For 10 rows, 0
    // to 9 pass while -1 and 10 do not.
    if (npm.attr("min")(a) < py::int_(0) || npm.attr("max")(a) >= py::int_(n))
        throw py::value_error(what + " holds a row position outside the data (" + std::to_string(n) + " rows)");
    // Without a forced copy this can be the very array held in the metadata, so callers must not
    // write into it. cached_matrix copies it before remembering it.
    return a.attr("astype")(npm.attr("int64"), py::arg("copy") = false);
}

// Positions of the rows of `frame` whose labels are in the inactive set `labels` (a boolean mask of the
// frame's length marks them directly).
py::object inactive_mask(py::handle frame, py::handle labels, py::object mask) {
    // No labels means nothing to add: the mask so far is passed on, and None keeps meaning that no
    // row is left out.
    if (labels.is_none()) return mask;
    py::object npm = np();
    // A set of labels is as good as a list (numpy would make it a single object).
    py::object a = npm.attr("asarray")(PyAnySet_Check(labels.ptr()) ? py::object(kit::list_copy(labels)) : py::reinterpret_borrow<py::object>(labels));
    py::object marked;
    // A one-dimensional boolean array is taken as a mask by row, not as a set of labels, so its
    // length has to match the frame.
    if (text(a.attr("dtype").attr("kind")) == "b" && a.attr("ndim").cast<int>() == 1) {
        if (static_cast<long>(py::len(a)) != static_cast<long>(py::len(frame)))
            throw py::value_error("An inactive sample set given as a boolean mask must have one entry per row");
        marked = a;
    } else {
        // Labels are looked up in the frame's index, not used as positions: with an index of 10,
        // 20, 30 the label 20 marks the second row. Labels that do not occur mark nothing, and
        // ravel lets a single label or a nested array through.
        marked = frame.attr("index").attr("isin")(npm.attr("ravel")(a));
    }
    // The two sets are joined, so a row is dropped when either names it. logical_or builds a new
    // array and leaves the earlier mask as it was.
    return mask.is_none() ? marked : npm.attr("logical_or")(mask, marked);
}

// Row positions of a split of the current data, or None for all rows; `frame` receives the frame the split
// selects (the main data, or an extra data set by its name). The inactive sample sets (row labels) are left
// out of the main data and its splits: every split drops `inactive_sample_idx`, the training and test
// splits also their own set.
py::object split_rows(py::handle self, const std::string &dataset, py::object &frame, bool raw = false) {
    // The three fixed names are tested before the extra data sets, which is why add_extra_data
    // refuses them as names.
    if (dataset == "main" || dataset == "train" || dataset == "test") {
        frame = raw ? raw_frame(self) : current_frame(self);
        const long n = static_cast<long>(py::len(frame));
        // Splits and inactive samples come from the raw metadata even for preprocessed data. That
        // works because _set_data insists on the same number of rows, so one position means the
        // same row in both frames.
        py::object meta = kit::attr(self, RAW_META);
        py::object rows = py::none();
        py::object mask = inactive_mask(frame, kit::attr(meta, "inactive_sample_idx"), py::none());
        if (dataset != "main") {
            const bool train = dataset == "train";
            py::object idx = kit::attr(meta, train ? "raw_train_idx" : "raw_test_idx");
            if (idx.is_none())
                throw py::value_error("The data set has no '" + dataset + "' split: call set_random_split first.");
            // After this call the rows are integer positions whichever form the metadata held, and
            // the indexing of the mask below depends on that.
            rows = positions(idx, n, train ? "train_idx" : "test_idx");
            mask = inactive_mask(frame, kit::attr(meta, train ? "inactive_sample_idx_train" : "inactive_sample_idx_test"), mask);
        }
        // Without inactive samples the positions pass through unchanged: None for the main data,
        // which spares a gather of every row by index.
        if (mask.is_none()) return rows;
        py::object npm = np();
        if (rows.is_none()) return npm.attr("flatnonzero")(npm.attr("logical_not")(mask));
        // The mask covers the whole frame, so it is first read at the split's rows and then used
        // to filter them. Rows [0, 2, 5] with row 2 inactive give a mask of [False, True, False]
        // and leave [0, 5], still in order.
        return rows[npm.attr("logical_not")(mask[rows])];
    }
    // Extra data sets have neither a split nor inactive samples: every row is used. The raw flag
    // picks between their form as added and their preprocessed form.
    py::dict extra = kit::attr(self, raw ? RAW_EXTRA : EXTRA);
    if (extra.contains(py::str(dataset))) {
        frame = extra[py::str(dataset)];
        return py::none();
    }
    throw py::value_error("Unknown data split '" + dataset + "': use 'main', 'train', 'test' or the name of an extra data set.");
}

// One column as a float64 numpy array (a view when the column already is one).
py::object float_column(py::handle series) {
    py::object f64 = np().attr("float64");
    py::object values = series.attr("to_numpy")();
    // The same memory comes back when the type already fits, so the result may be a view of the
    // frame's data and has to be treated as read-only.
    if (py::isinstance(values, np().attr("ndarray")) && eq(values.attr("dtype"), np().attr("dtype")(f64)))
        return values;
    // na_value turns the missing entries of nullable columns into NaN, for which a plain cast to
    // float64 would have no number.
    return series.attr("to_numpy")(py::arg("dtype") = f64, py::arg("na_value") = np().attr("nan"));
}

// A column's values that the gather reads as they are: a contiguous, aligned 1-D numpy array of n values of a
// machine number type in native byte order (float64 and float32, signed and unsigned integers, booleans).
// Anything else (extension arrays, objects, float16) is converted to float64 first.
bool machine_column(py::handle values, size_t n, veltora::kernels::TypedColumn &out) {
    using veltora::kernels::ColumnKind;
    // A false result means "convert first" and is no error: matrix then builds a float64 array for
    // that column.
    if (!py::isinstance<py::array>(values)) return false;
    py::array a = py::reinterpret_borrow<py::array>(values);
    if (a.ndim() != 1 || static_cast<size_t>(a.shape(0)) != n) return false;
    // The descriptor holds a start address and a type but no stride, so values with gaps between
    // them would be read wrongly. Misaligned data is turned away for the same reason: it is read
    // through typed pointers.
    if (!(a.flags() & py::array::c_style) || !(a.flags() & py::detail::npy_api::NPY_ARRAY_ALIGNED_)) return false;
    py::dtype dt = a.dtype();
    // Big-endian columns, as some binary file formats deliver on common machines, have the right
    // kind and size but their bytes reversed, so they take the conversion road.
    if (!py::cast<bool>(dt.attr("isnative"))) return false;
    const char kind = dt.kind();
    const auto size = dt.itemsize();
    ColumnKind k;
    if (kind == 'f' && size == 8) k = ColumnKind::F64;
    else if (kind == 'f' && size == 4) k = ColumnKind::F32;
    else if (kind == 'i' && size == 8) k = ColumnKind::I64;
    else if (kind == 'i' && size == 4) k = ColumnKind::I32;
    else if (kind == 'i' && size == 2) k = ColumnKind::I16;
    else if (kind == 'i' && size == 1) k = ColumnKind::I8;
    else if (kind == 'u' && size == 8) k = ColumnKind::U64;
    else if (kind == 'u' && size == 4) k = ColumnKind::U32;
    else if (kind == 'u' && size == 2) k = ColumnKind::U16;
    else if (kind == 'u' && size == 1) k = ColumnKind::U8;
    else if (kind == 'b' && size == 1) k = ColumnKind::Bool;
    else return false;
    // Just the address is stored, not a reference. The caller has to keep `values` alive until the
    // gather is done.
    out = {a.data(), k};
    return true;
}

// The rows `idx` (None: all) of `names` as a 2-D array: float64 when every column is numeric, else object.
// `threads` bounds the threads of a large numeric gather.
py::object matrix(py::handle frame, py::list names, py::handle idx, unsigned threads = 1) {
    // With no names the loop leaves `numeric` true, and the result is a float64 array of n rows
    // and 0 columns.
    const size_t p = py::len(names);
    std::vector<py::object> series;
    bool numeric = true;
    for (auto n : names) {
        series.push_back(frame[n]);
        numeric = numeric && is_numeric(series.back());
    }
    // One text column is enough to make the whole result an object array. pandas then picks the
    // rows, and none of the native code below is used.
    if (!numeric) {
        py::object sub = frame[names];
        if (!idx.is_none()) sub = sub.attr("iloc")[idx];
        return sub.attr("to_numpy")(py::arg("dtype") = py::module_::import("builtins").attr("object"));
    }
    const size_t nrows = static_cast<size_t>(py::len(frame));
    // For a converted column this list holds the only lasting reference to the new buffer. Without
    // it the pointers in `cols` would dangle as soon as the loop moved on.
    std::vector<py::object> keep;  // what the column pointers point into
    std::vector<veltora::kernels::TypedColumn> cols;
    for (auto &s : series) {
        py::object values = s.attr("to_numpy")();
        veltora::kernels::TypedColumn c{};
        // A plain int64 column is read in place and widened during the gather. A nullable or
        // strided one is first copied into a contiguous float64 array, with NaN for missing
        // values.
        if (!machine_column(values, nrows, c)) {
            py::array_t<double, py::array::c_style | py::array::forcecast> f(float_column(s));
            if (static_cast<size_t>(f.size()) != nrows) throw py::value_error("A column is not as long as the frame.");
            c = {f.data(), veltora::kernels::ColumnKind::F64};
            values = std::move(f);
        }
        // The array is moved only after its address was taken. Moving hands over the reference and
        // leaves the buffer where it is, so the address stays valid.
        keep.push_back(std::move(values));
        cols.push_back(c);
    }
    py::array_t<std::int64_t, py::array::c_style | py::array::forcecast> rows;
    size_t n = nrows;
    const std::int64_t *ip = nullptr;
    // With no index the row pointer stays null, which together with n equal to the frame's length
    // stands for every row in order.
    if (!idx.is_none()) {
        rows = py::array_t<std::int64_t, py::array::c_style | py::array::forcecast>(py::reinterpret_borrow<py::object>(idx));
        n = static_cast<size_t>(rows.size());
        ip = rows.data();
        // The kernel gets bare pointers, so a bad position has to be caught here, while an
        // exception can still be raised with the interpreter lock held. An empty index passes and
        // gives a matrix of 0 rows.
        for (size_t i = 0; i < n; ++i)
            if (ip[i] < 0 || static_cast<size_t>(ip[i]) >= nrows) throw py::index_error("row position out of range");
    }
    // The array is left unfilled by its construction, so the gather below has to write all n times
    // p cells.
    py::array_t<double> out({n, p});
    double *op = out.mutable_data();
    {
        // Other Python threads may run during the copy. Everything used inside the block was
        // fetched as plain pointers and sizes beforehand.
        py::gil_scoped_release release;
        veltora::kernels::gather_rows(cols.data(), p, ip, n, op, threads);
    }
    return std::move(out);
}

// Feature matrices of the splits asked for more than once, kept by split name. An entry holds what the matrix
// was gathered from (the frame object, the column names, a copy of the row positions) and, from the second
// request of the same rows on, the matrix itself, read-only. Callers get a fresh copy of it: copying a block
// costs about half of gathering its rows, and what a caller writes into its array never reaches the cache.
// The frames are never written in place (changes replace them), so the frame object stands for its data.
py::dict x_cache(py::handle self) {
    // Read with a default because the attribute may not exist yet. The new dict is stored before
    // it is handed out, so what cached_matrix writes into it is kept.
    py::object c = kit::attr_or(self, X_CACHE, py::none());
    if (c.is_none()) {
        c = py::dict();
        kit::set_attr(self, X_CACHE, c);
    }
    return c;
}
// A cache entry holds a reference to its frame as well as to its matrix, so dropping the entries
// also lets go of frames that have been replaced.
void clear_x_cache(py::handle self) { kit::set_attr(self, X_CACHE, py::dict()); }

// None, for every row, equals only None: an index that happens to list every row counts as
// different, and the matrix is then simply gathered again.
bool same_rows(py::handle a, py::handle b) {
    if (a.is_none() || b.is_none()) return a.is_none() && b.is_none();
    return np().attr("array_equal")(a, b).cast<bool>();
}

// With `shared` (a reader inside the package that never writes, `_split_matrix`), the cached matrix itself is
// handed over, kept from the first request on: nothing is copied.
py::object cached_matrix(py::handle self, const std::string &dataset, py::handle frame, py::list names, py::handle idx,
                         bool shared = false) {
    py::dict cache = x_cache(self);
    py::str key(dataset);
    bool again = false;
    py::object rows;
    if (cache.contains(key)) {
        py::tuple e = cache[key];
        // The entry must match in frame, names and rows. Since the entry holds the frame, its
        // identity cannot pass to a new object, and a change of active features or inactive
        // samples shows up in the other two tests.
        if (py::object(e[0]).is(frame) && eq(e[1], names) && same_rows(e[2], idx)) {
            // A plain request sees three stages: the first stores the key without a matrix, the
            // second gathers again and keeps the result, and the third ends here with a copy. A
            // split that is read once therefore never holds a second matrix in memory.
            if (!e[3].is_none()) return shared ? py::object(e[3]) : e[3].attr("copy")();
            again = true;
            rows = e[2];
        }
    }
    // np.array copies, so the entry keeps the positions as they were even if the metadata's own
    // array is changed in place later. On a repeat the copy made the first time is used again.
    if (!rows) rows = idx.is_none() ? py::object(py::none()) : np().attr("array")(idx);
    py::object X = matrix(frame, names, idx);
    // Object matrices fail the type test and are gathered anew at each call, also for shared
    // readers. A copy of one would share its cell objects with the cache.
    if ((again || shared) && eq(X.attr("dtype"), np().attr("dtype")("float64"))) {
        // Shared readers receive this very array. Clearing the write flag makes a stray assignment
        // raise an error instead of changing what later calls get.
        X.attr("setflags")(py::arg("write") = false);
        cache[key] = py::make_tuple(frame, kit::list_copy(names), rows, X);
        return shared ? X : X.attr("copy")();
    }
    // No matrix is held in the entry, so the caller owns `X` and may write into it. The entry just
    // records the request, for the next call to recognise.
    cache[key] = py::make_tuple(frame, kit::list_copy(names), rows, py::none());
    return X;
}

// Both roads end in new memory: np.array copies and np.take gathers. Targets and weights can thus
// be changed by the caller without reaching the frame.
py::object column_values(py::handle frame, py::handle name, py::handle idx) {
    py::object values = frame[name].attr("to_numpy")();
    if (idx.is_none()) return np().attr("array")(values);
    return np().attr("take")(values, idx);
}

bool valid_type(py::handle t) { return eq(t, numerical()) || eq(t, categorical()); }

// The task follows from the target's type alone: numerical means regression, categorical means
// classification. Any other value gives None, so callers check the type with valid_type first.
py::object task_for(py::handle type) {
    if (eq(type, numerical())) return kit::g("REGRESSION");
    if (eq(type, categorical())) return kit::g("CLASSIFICATION");
    return py::none();
}

// A metadata container over `columns` with the given types and roles (the dictionary road: nothing implicit).
py::object build_metadata(py::handle name, py::handle description, py::list columns, py::list types, py::handle target,
                          py::handle sample_weight, py::handle inactive, py::handle train_idx, py::handle test_idx) {
    // The dict is filled in column order, and `id` repeats the position. `columns` and `types`
    // have to be of the same length and in the same order.
    py::dict features;
    for (size_t i = 0; i < py::len(columns); ++i) {
        py::object c = columns[i];
        py::dict entry;
        entry["id"] = py::int_(i);
        entry["name"] = c;
        entry["type"] = types[i];
        // A column is active unless it is listed, also when it is the target or the weight: those
        // roles are separate flags and not a reason to mark it inactive.
        entry["active"] = py::bool_(!contains(inactive, c));
        entry["target"] = py::bool_(!target.is_none() && eq(c, target));
        entry["sample_weight"] = py::bool_(!sample_weight.is_none() && eq(c, sample_weight));
        entry["prediction"] = py::bool_(false);
        entry["prediction_proba"] = py::bool_(false);
        features[c] = entry;
    }
    // The task stays None without a target. Otherwise it is taken from the type at the target's
    // position, so the two cannot disagree in a freshly built container.
    py::object task = py::none();
    if (!target.is_none()) {
        for (size_t i = 0; i < py::len(columns); ++i)
            if (eq(columns[i], target)) task = task_for(types[i]);
    }
    return kit::g("DataTraitledger")(py::arg("name") = name, py::arg("description") = description,
                                     py::arg("features") = features, py::arg("task_type") = task,
                                     py::arg("train_idx") = train_idx, py::arg("test_idx") = test_idx);
}

// pandas' own missing markers (pd.NA, pd.NaT outside date columns) become NaN, the one marker that every
// reader of the gathered arrays takes: in an object matrix an NA is neither a number nor false. Nullable
// number columns become numpy columns (float64 where a value is missing), nullable booleans with a missing
// value object columns of True/False/NaN, and text and object columns hold NaN where they held NA or NaT.
// Categorical and date columns keep their type (dates: see `read_dates`).
void plain_missing(py::handle df) {
    py::object pdm = pd(), npm = np();
    py::object types = kit::import("pandas.api.types");
    py::object NA = pdm.attr("NA"), NaT = pdm.attr("NaT");
    py::object nan = npm.attr("nan"), object = kit::import_attr("builtins", "object");
    // The column names are copied into a list first because the loop assigns columns of the same
    // frame.
    for (auto c : py::list(df.attr("columns"))) {
        py::object s = df[c];
        py::object dtype = s.attr("dtype");
        if (py::isinstance(dtype, pdm.attr("CategoricalDtype")) || types.attr("is_datetime64_any_dtype")(dtype).cast<bool>())
            continue;
        const bool extension = types.attr("is_extension_array_dtype")(dtype).cast<bool>();
        const std::string kind = text(dtype.attr("kind"));
        if (!extension && kind != "O") continue;  // a numpy column of numbers cannot hold NA
        // The nullable (masked or arrow) numbers and booleans: they name the numpy type they stand for.
        const bool nullable = extension && kit::has_attr(dtype, "numpy_dtype") &&
                              (kind == "i" || kind == "u" || kind == "f" || kind == "b");
        // A nullable column without gaps goes to the numpy type it stands for, so Int64 becomes
        // int64 and large integers keep all their digits. Other columns without gaps are left
        // alone.
        if (!truth(s.attr("isna")().attr("any")())) {
            if (nullable) df[c] = s.attr("astype")(dtype.attr("numpy_dtype"));
            continue;
        }
        py::object fixed;
        // A gap forces float64, since numpy integers have no missing value: an Int64 column of 1,
        // NA, 3 becomes 1.0, NaN, 3.0.
        if (nullable && kind != "b") {
            fixed = s.attr("to_numpy")(py::arg("dtype") = npm.attr("float64"), py::arg("na_value") = nan);
        } else if (nullable || (extension && kit::attr_or(dtype, "na_value", py::none()).is(NA))) {
            // Nullable booleans and the extension types whose marker is pd.NA come here. An
            // extension type that marks gaps with NaN already holds what is wanted and is left as
            // it is.
            fixed = s.attr("to_numpy")(py::arg("dtype") = object, py::arg("na_value") = nan);
        } else if (kind == "O" && !extension) {
            // The copy is asked for because the loop below writes into the cells directly. Without
            // it the caller's frame, which shares its columns with this shallow copy, would change
            // too.
            py::array values = py::array::ensure(s.attr("to_numpy")(py::arg("dtype") = object, py::arg("copy") = true));
            if (!values || values.ndim() != 1) continue;
            auto **cell = static_cast<PyObject **>(values.mutable_data());
            bool changed = false;
            for (py::ssize_t i = 0; i < values.size(); ++i) {
                // pd.NA and pd.NaT are single objects, so comparing addresses finds them without
                // calling into Python for each cell. None and NaN in an object column are left in
                // place.
                if (cell[i] != NA.ptr() && cell[i] != NaT.ptr()) continue;
                // The array owns one reference per cell. The new value is counted before the old
                // one is given up, so replacing a pointer by hand leaves both counts right.
                Py_INCREF(nan.ptr());
                Py_DECREF(cell[i]);
                cell[i] = nan.ptr();
                changed = true;
            }
            if (changed) fixed = values;
        }
        // An assigned Series is aligned by index, so it is given the column's own one. With a
        // default index of 0, 1, 2 the values of a frame labelled otherwise would come out
        // missing.
        if (fixed) df[c] = pdm.attr("Series")(fixed, py::arg("index") = s.attr("index"), py::arg("name") = c);
    }
}

// Date columns (datetime64, with or without a time zone) read as their type says: a numerical one as days
// since 1970-01-01 (UTC for zoned dates), anything else as ISO 8601 text, one category per distinct date and
// time. Duration columns (timedelta64) likewise: seconds, or pandas' text ("1 days 02:30:00"). Either way NaT
// becomes NaN, and every view and model reads plain numbers or text. `numerical` tells whether a column is
// numerical. Returns the names of the date and duration columns, each with how it is read.
struct TimeColumn {
    // One record per converted column. load_dataframe builds its warning from these, while
    // add_extra_data ignores them.
    py::object name;
    bool numbers;
    bool duration;
};

// The type test is passed in because the two callers know it differently: one from the feature
// types just worked out, the other from the dtype of the main data's column.
template <class IsNumerical>
std::vector<TimeColumn> read_dates(py::handle df, IsNumerical numerical) {
    std::vector<TimeColumn> out;
    py::object types = kit::import("pandas.api.types");
    py::object pdm = pd();
    for (auto c : py::list(df.attr("columns"))) {
        py::object s = df[c];
        const bool duration = text(s.attr("dtype").attr("kind")) == "m";
        if (!duration && !types.attr("is_datetime64_any_dtype")(s.attr("dtype")).cast<bool>()) continue;
        // The answer is taken before the column is replaced, and it settles both the conversion
        // here and the wording of the later warning.
        const bool numbers = numerical(c);
        py::object fixed;
        if (numbers && duration) {
            // A duration of 1 hour 30 minutes becomes 5400.0, and NaT becomes NaN in the float
            // result.
            fixed = s.attr("dt").attr("total_seconds")().attr("astype")(np().attr("float64"));
        } else if (numbers) {
            py::object utc = s;
            // Zoned dates are moved to UTC and then stripped of the zone, because pandas refuses
            // to subtract a timestamp without a zone from one with it. Unzoned dates are taken as
            // they stand.
            if (!s.attr("dt").attr("tz").is_none()) utc = s.attr("dt").attr("tz_convert")("UTC").attr("dt").attr("tz_localize")(py::none());
            // Dividing by one day keeps the time as a fraction: noon on 2 January 1970 becomes
            // 1.5, and dates before 1970 come out negative.
            fixed = utc.attr("__sub__")(pdm.attr("Timestamp")(0)).attr("__truediv__")(pdm.attr("Timedelta")(py::arg("days") = 1));
            fixed = fixed.attr("astype")(np().attr("float64"));
        } else {
            // pandas writes a column of midnights as dates only, others with their time (and zone offset).
            fixed = s.attr("astype")(py::str("str"));
            // The first space alone is replaced, so "2024-03-01 10:00:00" becomes
            // "2024-03-01T10:00:00". Pure dates hold no space, and durations are skipped because
            // their spaces belong to the text.
            if (!duration) fixed = fixed.attr("str").attr("replace")(" ", "T", py::arg("n") = 1, py::arg("regex") = false);
            // Conversion to text can write a gap as the word "NaT", which would count as a
            // category of its own. Masking with the original column puts NaN back.
            fixed = fixed.attr("where")(s.attr("notna")(), np().attr("nan"));
        }
        df[c] = fixed;
        out.push_back({py::reinterpret_borrow<py::object>(c), numbers, duration});
    }
    return out;
}

// Column names must be unique text; other labels (integers from a numpy array, say) become their text.
py::object normalised_frame(py::handle data) {
    if (!py::isinstance(data, pd().attr("DataFrame")))
        throw py::type_error("data must be a pandas DataFrame, got " + std::string(Py_TYPE(data.ptr())->tp_name));
    // The copy is shallow: renaming and replacing columns below affect this frame alone, while
    // untouched columns still share their memory with the caller's data.
    py::object df = data.attr("copy")(py::arg("deep") = false);
    py::list cols;
    for (auto c : df.attr("columns")) cols.append(PyUnicode_CheckExact(c.ptr()) ? py::reinterpret_borrow<py::object>(c) : py::str(c));
    // The test runs on the converted names, because two labels can differ before and meet
    // afterwards: the integer 1 and the text "1" both become "1" and are refused.
    if (py::len(py::set(cols)) != py::len(cols)) throw py::value_error("The column names of the data must be unique.");
    df.attr("columns") = cols;
    plain_missing(df);
    return df;
}

// Replaces everything that belongs to the loaded data in one go, and it runs no checks of its own.
// Callers finish whatever can fail first. Extra data sets are dropped, since they were matched to
// the old columns.
void set_state(py::handle self, py::handle df, py::handle meta, py::list protected_features) {
    clear_x_cache(self);
    kit::set_attr(self, RAW, df);
    kit::set_attr(self, DATA, df);
    kit::set_attr(self, RAW_META, meta);
    kit::set_attr(self, META, meta);
    kit::set_attr(self, PROTECTED, protected_features);
    kit::set_attr(self, RAW_EXTRA, py::dict());
    kit::set_attr(self, EXTRA, py::dict());
}

// A single text counts as one name: walking through it would give its letters. None gives an empty
// list, and a given list is copied, so later changes to the caller's list do not reach the data
// set.
py::list as_name_list(py::handle v, const char *arg) {
    py::list out;
    if (v.is_none()) return out;
    if (PyUnicode_Check(v.ptr())) {
        out.append(v);
        return out;
    }
    if (!PyList_Check(v.ptr()) && !PyTuple_Check(v.ptr()))
        kit::raise_arg_type(arg, "list", v);
    for (auto x : v) out.append(x);
    return out;
}

// The state of a metadata container and of its column records (all of it lives in their __dict__s).
struct MetaSnapshot {
    // `records` is separate from `state` because the column objects are changed in place. Bringing
    // back the container's own attributes would still leave the same, altered column objects
    // behind them.
    py::object meta;
    py::dict state;
    std::vector<std::pair<py::object, py::dict>> records;

    // The copies are one level deep: they remember which object each attribute held, not changes
    // made inside that object. A setter used under all_or_nothing has to assign new values for its
    // change to be undone.
    explicit MetaSnapshot(py::handle m) : meta(py::reinterpret_borrow<py::object>(m)), state(kit::dict_copy(m.attr("__dict__"))) {
        for (auto item : py::dict(kit::attr(m, "features")))
            records.emplace_back(py::reinterpret_borrow<py::object>(item.second), kit::dict_copy(item.second.attr("__dict__")));
    }
    void restore() const {
        for (auto &r : records) {
            py::object d = r.first.attr("__dict__");
            // The existing dict is emptied and refilled instead of being replaced, so the objects
            // stay the same ones and other holders of them see the old state again. Clearing also
            // removes attributes the failed change had added.
            d.attr("clear")();
            d.attr("update")(r.second);
        }
        py::object d = meta.attr("__dict__");
        d.attr("clear")();
        d.attr("update")(state);
    }
};

// A change applied to each metadata in turn; when one refuses it, every one gets back its state, so a
// failed setter changes nothing.
template <class Fn> void all_or_nothing(const std::vector<py::object> &metas, Fn &&change) {
    // All the snapshots are taken before the first change. Otherwise a refusal by the second
    // metadata would leave the first one altered with nothing to restore it from.
    std::vector<MetaSnapshot> saved;
    for (auto &meta : metas) saved.emplace_back(meta);
    try {
        for (auto &meta : metas) change(meta);
    } catch (...) {
        // Every container is restored, including those the change had not reached, for which this
        // has no effect. The original exception is then passed on unchanged.
        for (auto &snap : saved) snap.restore();
        throw;
    }
}

// The column has to be known to each metadata, not to one of them. After preprocessing turns
// "color" into "color_red", the new name is missing from the raw metadata and the old one from the
// current, so both are refused.
void require_column(const std::vector<py::object> &metas, py::handle feature) {
    for (auto &meta : metas)
        if (!contains(kit::attr(meta, "all_feature_names"), feature))
            throw py::value_error("Unknown column '" + text(feature) + "'");
}

// Gives "1 missing value" but "3 missing values". `what` is an adjective that is placed before the
// noun.
std::string count_of(long k, const char *what) {
    return std::to_string(k) + " " + what + " value" + (k == 1 ? "" : "s");
}

// How many values of a number column are +/-inf (0 for a column of another kind: text, dates, categories).
long infinite_count(py::handle series) {
    // The type test comes first because isinf needs floats, and text could not be converted to
    // them.
    if (!is_numeric(series)) return 0;
    return np().attr("isinf")(float_column(series)).attr("sum")().cast<long>();
}

// A row without a target, or with an infinite one, cannot be scored or fitted: the libraries would fail later,
// or take NaN for a class of its own.
void check_target_complete(py::handle df, py::handle target, const char *when) {
    py::object s = py::reinterpret_borrow<py::object>(df)[target];
    const long missing = s.attr("isna")().attr("sum")().cast<long>();
    // Infinite values are counted only when none is missing, so the message names one problem at a
    // time. A target with both is refused for its missing values first.
    const long infinite = missing > 0 ? 0 : infinite_count(s);
    if (missing > 0 || infinite > 0)
        throw py::value_error("The target '" + text(target) + "' has " +
                              (missing > 0 ? count_of(missing, "missing") : count_of(infinite, "infinite")) + " (of " +
                              std::to_string(py::len(df)) + " rows): drop or " + (missing > 0 ? "fill" : "fix") +
                              " those rows " + when + ", or choose another target.");
}

// Weights are finite numbers of at least 0: a negative, infinite or missing one breaks every weighted score
// later, far from its cause.
void check_weights(py::handle df, py::handle weight, const char *when) {
    py::object s = py::reinterpret_borrow<py::object>(df)[weight];
    const std::string name = "The sample_weight column '" + text(weight) + "'";
    if (!is_numeric(s))
        throw py::value_error(name + " holds " + text(s.attr("dtype")) + " values, not numbers: choose a column of weights.");
    py::object npm = np();
    // After the conversion missing weights of nullable columns are NaN as well, so one isnan count
    // covers both kinds.
    py::object a = float_column(s);
    const long missing = npm.attr("isnan")(a).attr("sum")().cast<long>();
    const long infinite = npm.attr("isinf")(a).attr("sum")().cast<long>();
    // isfinite keeps -inf out of this count, since it is already among the infinite ones. The
    // values 1, -2, -inf and NaN thus give one negative, one infinite and one missing, and no
    // value is counted twice.
    const long negative = npm.attr("logical_and")(npm.attr("less")(a, 0.0), npm.attr("isfinite")(a)).attr("sum")().cast<long>();
    if (missing + infinite + negative == 0) return;
    std::string which;
    // Kinds with a count of zero are skipped, so the text reads for instance "2 negative values, 1
    // missing value". Zero weights are accepted.
    for (auto kind : {std::make_pair(negative, "negative"), std::make_pair(infinite, "infinite"), std::make_pair(missing, "missing")})
        if (kind.first > 0) which += (which.empty() ? "" : ", ") + count_of(kind.first, kind.second);
    throw py::value_error(name + " has " + which + " (of " + std::to_string(py::len(df)) +
                          " rows): weights must be finite and at least 0; fix or drop those rows " + when +
                          ", or choose another column.");
}

// Fairness would score the label against itself.
void refuse_protected_target(py::handle names, py::handle target, const char *arg) {
    if (!target.is_none() && contains(names, target))
        throw py::value_error(std::string(arg) + " names the target '" + text(target) +
                              "': fairness would compare the label with itself; choose the protected features among "
                              "the other columns.");
}

// Number columns with +/-inf load (the libraries decide what to make of them), but correlations come out NaN
// and most models refuse them naming no column: said once, naming each with its count.
void warn_infinite(py::handle df, py::list columns, py::handle target, py::handle weight) {
    std::string said;
    for (auto c : columns) {
        // Target and weight are passed over because load_dataframe has already refused infinite
        // values in both.
        if (eq(c, target) || (!weight.is_none() && eq(c, weight))) continue;
        const long k = infinite_count(py::reinterpret_borrow<py::object>(df)[c]);
        if (k > 0) said += "\n  '" + text(c) + "': " + count_of(k, "infinite");
    }
    // Silence is the normal case. Otherwise one warning covers every affected column, so a wide
    // frame does not give one warning per column.
    if (said.empty()) return;
    kit::import_attr("warnings", "warn")(
        "Columns hold infinite values, for which correlations come out NaN and most models fail (replace them, or "
        "make the columns inactive); of " + std::to_string(py::len(df)) + " rows:" + said,
        kit::import_attr("builtins", "UserWarning"));
}

// `setter` is the name of a metadata method, so target and weight share this road. None skips the
// column check and is passed on, which takes the role away.
void set_role(py::handle self, py::handle feature, const char *setter) {
    std::vector<py::object> metas = all_metadata(self);
    if (!feature.is_none()) require_column(metas, feature);
    // Both metadata change or neither does: a role held in one alone would make the data set
    // answer differently after it returns to the raw data.
    all_or_nothing(metas, [&](py::handle meta) { kit::attr(meta, setter)(feature); });
}

// The registry experiment, created (or restored) when `create` is true; its artifacts sit under the store
// folder. None when it does not exist and `create` is false.
py::object registry_experiment(py::handle self, py::handle client, py::handle create) {
    py::object tag = kit::g("VELTORA_DATASET_TAG");
    // The lookup by name also finds an experiment that was deleted, because MLflow keeps deleted
    // ones and their names. That is why the stage is tested below.
    py::object exp = client.attr("get_experiment_by_name")(tag);
    if (exp.is_none()) {
        if (!truth(create)) return py::none();
        // The stored configuration is read here without a fallback, so it must be set by now.
        // _registry_experiment_id sees to that by asking for the client first.
        py::object folder = kit::attr(self, MLFLOW_CONFIG)[py::int_(2)];
        py::object location = kit::import_attr("pathlib", "Path")(folder, tag).attr("as_uri")();
        py::dict tags;
        tags["type"] = tag;
        return client.attr("create_experiment")(tag, py::arg("artifact_location") = location, py::arg("tags") = tags);
    }
    // A deleted experiment still holds its name, so creating a second one would fail. It is
    // restored when the caller means to write and reported as absent when the caller only reads.
    if (text(exp.attr("lifecycle_stage")) == "deleted") {
        if (!truth(create)) return py::none();
        client.attr("restore_experiment")(exp.attr("experiment_id"));
    }
    return exp.attr("experiment_id");
}

// A data set registered before the registry stored Parquet: CSV with the numeric and category types restored.
py::object legacy_csv(py::handle path, py::dict dtypes) {
    // Types that are neither numbers, booleans nor categories get no entry, which leaves those
    // columns to what read_csv infers.
    py::dict numeric;
    py::list categories;
    for (auto item : dtypes) {
        std::string t = text(item.second);
        if (t == "category") categories.append(item.first);
        else if (t.rfind("int", 0) == 0 || t.rfind("float", 0) == 0 || t.rfind("uint", 0) == 0 || t == "bool")
            numeric[item.first] = item.second;
    }
    py::object df = pd().attr("read_csv")(path, py::arg("dtype") = numeric);
    // Categories are made after reading, from the values as parsed.
    for (auto c : categories) df[c] = df[c].attr("astype")("category");
    return df;
}

// A file of the registered data set `name` that is gone from the store: FileNotFoundError naming the file where
// the store keeps it (not the temporary copy it was to be read from).
[[noreturn]] void lost_file(py::handle name, py::handle run, const char *file) {
    // The bare file name is the fallback: when the store's address cannot be turned into a local
    // path, the error is still raised, just with a shorter location.
    py::object where = py::str(file);
    try {
        py::object local = kit::import_attr("mlflow.utils.file_utils", "local_file_uri_to_path")(run.attr("info").attr("artifact_uri"));
        where = kit::import_attr("os.path", "join")(local, file);
    } catch (py::error_already_set &e) {
        kit::rethrow_if_fatal(e);
    }
    // Three arguments make Python fill errno, strerror and filename, so callers can test the error
    // as they would one from open().
    py::object error = py::reinterpret_borrow<py::object>(PyExc_FileNotFoundError)(
        ENOENT, "The registered data set '" + text(name) + "' has lost its file " + file + " from the store", where);
    PyErr_SetObject(PyExc_FileNotFoundError, error.ptr());
    throw py::error_already_set();
}

// The data set's MLflow store: (home, tracking URI, folder).
py::object store_config(py::handle self) {
    // A configuration read here is not stored on the instance. Storing it is the task of
    // _init_mlflow_settings, which also drops a client that belongs to another store.
    py::object config = kit::attr(self, MLFLOW_CONFIG);
    return config.is_none() ? py::object(kit::g("get_mlflow_config")()) : config;
}

// The inter-process lock of the data set's MLflow store.
py::object home_lock(py::handle self) { return kit::g("store_lock")(store_config(self)[py::int_(0)]); }

// Run `fn` holding `lock` (a StoreLock), releasing it however `fn` ends.
template <class Fn> void with_lock(py::handle lock, Fn &&fn) {
    // The lock is taken outside the try block: if acquiring fails there is nothing to release.
    lock.attr("acquire")();
    try {
        fn();
    } catch (...) {
        lock.attr("release")();
        throw;
    }
    // The release on success stands after the try block, so an error raised by it cannot lead into
    // the handler and cause a second release.
    lock.attr("release")();
}

// The training and test row positions of a random split of `df` (each in increasing order).
py::tuple random_split(py::handle df, double test_ratio, py::handle shuffle, py::handle stratify, py::handle random_state) {
    // Written as a negated range test so that NaN, for which each comparison is false, is refused
    // too.
    if (!(test_ratio > 0.0 && test_ratio < 1.0)) throw py::value_error("test_ratio must lie strictly between 0 and 1");
    const long n = static_cast<long>(py::len(df));
    // The test part is rounded up: 11 rows at 0.2 give 2.2 and so 3 test rows and 8 training rows.
    long n_test = static_cast<long>(std::ceil(test_ratio * n));
    // Both parts must hold at least one row. A single row is refused at any ratio, and so are 10
    // rows at 0.95, where rounding up would take all 10 for the test.
    if (n_test < 1 || n_test >= n) throw py::value_error("The data has too few rows for this test_ratio.");
    py::object train, test;
    py::object i64 = np().attr("int64");
    if (!stratify.is_none()) {
        check_columns(df, py::make_tuple(stratify), "column");
        // Positions are split instead of rows, so the result has the same form as on the other
        // roads. Stratified splits are shuffled whatever `shuffle` says, because scikit-learn does
        // not stratify without shuffling.
        py::object split = kit::import_attr("sklearn.model_selection", "train_test_split")(
            np().attr("arange")(n), py::arg("test_size") = n_test, py::arg("random_state") = random_state,
            py::arg("shuffle") = true, py::arg("stratify") = df[stratify].attr("to_numpy")());
        train = np().attr("sort")(split[py::int_(0)]);
        test = np().attr("sort")(split[py::int_(1)]);
    } else if (truth(shuffle)) {
        // The first n_test entries of the permutation are the test rows. For 5 rows and the order
        // 3, 0, 4, 1, 2 with two test rows, the mask marks 3 and 0, which gives test [0, 3] and
        // training [1, 2, 4].
        py::object perm = np().attr("random").attr("default_rng")(random_state).attr("permutation")(n);
        // The two parts in increasing order through a mask: linear, where sorting them is not.
        py::object in_test = np().attr("zeros")(n, py::arg("dtype") = "bool");
        in_test[perm[py::slice(0, n_test, 1)]] = py::bool_(true);
        test = np().attr("flatnonzero")(in_test);
        train = np().attr("flatnonzero")(np().attr("logical_not")(in_test));
    } else {
        // Without shuffling the order of the rows decides: of 10 rows with 2 for the test, 0 to 7
        // train and 8 and 9 test.
        train = np().attr("arange")(n - n_test);
        test = np().attr("arange")(n - n_test, n);
    }
    // One integer type is fixed for both parts, since the default integer of numpy differs between
    // platforms.
    train = train.attr("astype")(i64, py::arg("copy") = false);
    test = test.attr("astype")(i64, py::arg("copy") = false);
    return py::make_tuple(train, test);
}

// ---------------------------------------------------------------------------------------------------
// Built-in data sets

struct Builtin {
    const char *name;
    const char *target;
    // Names listed here must match the generated columns exactly: load turns them into keys of
    // feature_types, and load_dataframe refuses a key that is no column.
    std::vector<std::string> categorical;  // every other column is numerical
    std::vector<std::string> floats;       // every other column holds integers
    std::vector<std::string> protected_features;
    std::size_t rows;
    // Takes a number of rows and a seed. load also calls it for a single row, just to learn the
    // column names and their order.
    veltora::kernels::SimTable (*make)(std::size_t, std::uint64_t);
    const char *about;
    std::vector<std::pair<std::string, std::string>> renames;  // public-file names to ours
};

const std::vector<Builtin> &builtins() {
    // Built once on the first call and kept for the life of the program, so load can hold a
    // pointer to an entry.
    static const std::vector<Builtin> all = {
        {"BikeSharing", "cnt", {"season", "yr", "holiday", "workingday", "weathersit"}, {"temp", "atemp", "hum", "windspeed"}, {},
         17379, veltora::kernels::synth_bike_sharing, "hourly counts of rented bikes with calendar and weather (regression)", {}},
        {"CaliforniaHousing", "MedHouseVal", {}, {"MedInc", "AveRooms", "AveBedrms", "AveOccup", "Latitude", "Longitude", "MedHouseVal"},
         {}, 20640, veltora::kernels::synth_california_housing,
         "median house value of California districts, in 100,000 USD (regression)", {}},
        {"SimuCredit", "Status", {"Gender", "Race", "Status"}, {"Utilization"}, {"Gender", "Race"}, 20000,
         veltora::kernels::simulate_credit, "", {}},
        {"TaiwanCredit", "FlagDefault", {"SEX", "EDUCATION", "MARRIAGE", "FlagDefault"}, {}, {}, 30000,
         veltora::kernels::synth_taiwan_credit, "default of credit-card clients in the next month (binary classification)",
         {{"default payment next month", "FlagDefault"}, {"default.payment.next.month", "FlagDefault"}}},
    };
    return all;
}

py::object table_frame(const veltora::kernels::SimTable &t, const Builtin &b) {
    py::dict cols;
    for (size_t j = 0; j < t.names.size(); ++j) {
        // No owner is passed with the pointer, so pybind11 copies the values. The frame does not
        // depend on `t`, which is gone after load returns.
        py::array_t<double> a(static_cast<py::ssize_t>(t.cols[j].size()), t.cols[j].data());
        bool is_float = false;
        for (auto &f : b.floats) is_float = is_float || f == t.names[j];
        // The generators deliver doubles throughout. Columns that are not listed as floats are
        // turned into int64, which would cut off any fraction they held.
        cols[py::str(t.names[j])] = is_float ? py::object(a) : a.attr("astype")(np().attr("int64"));
    }
    return pd().attr("DataFrame")(cols);
}

}  // namespace

KIT_MODULE(base, m) {
    py::object constants = kit::import("veltora.utils.constants");
    // The helpers above ask kit::g for exactly these names, so an entry left out here would show
    // up as a failure at the first call that needs it.
    for (const char *n : {"NUMERICAL", "CATEGORICAL", "REGRESSION", "CLASSIFICATION", "VELTORA_DATASET_TAG"})
        m.attr(n) = constants.attr(n);
    m.attr("DataTraitledger") = kit::import_attr("veltora.data.traitledger", "DataTraitledger");
    m.attr("get_mlflow_config") = kit::import_attr("veltora.utils.mlflow", "get_mlflow_config");
    m.attr("store_lock") = kit::import_attr("veltora.utils.mlflow", "store_lock");
    m.attr("prepare_store") = kit::import_attr("veltora.utils.mlflow", "prepare_store");
    m.attr("NumpyEncoder") = kit::import_attr("veltora.utils.helper", "NumpyEncoder");
    m.attr("convert_timestamp_to_datetime") = kit::import_attr("veltora.utils.helper", "convert_timestamp_to_datetime");

    kit::Class C("DataSetBase", kit::bases(),
                 "Base of the data set objects: data, column metadata, splits, extra data sets and the data-set registry.\n\n"
                 "Parameters\n----------\nname : str, default \"dataset\"\n    The data set's name.\n"
                 "experiment_name : str, default \"default\"\n    The experiment the data set belongs to.");

    C.def("__init__", "(self, name: str = 'dataset', experiment_name: str = 'default')",
          [](py::handle self, py::handle name, py::handle experiment_name) {
              kit::set_attr(self, NAME, name);
              kit::set_attr(self, EXPERIMENT, experiment_name);
              // Every attribute exists from the start, with None for "empty". The getters can then
              // report an empty data set in plain words instead of failing on a missing attribute.
              for (const char *a : {RAW, DATA, RAW_META, META, MLFLOW_CONFIG, MLFLOW_CLIENT}) kit::set_attr(self, a, py::none());
              kit::set_attr(self, PROTECTED, py::list());
              kit::set_attr(self, RAW_EXTRA, py::dict());
              kit::set_attr(self, EXTRA, py::dict());
          });

    // ---- the data-set protocol -------------------------------------------------------------------------
    C.property("name", [](py::handle self) { return kit::attr(self, NAME); }, "The data set's name.");
    C.property("experiment_name", [](py::handle self) { return kit::attr(self, EXPERIMENT); },
               "The experiment the data set belongs to.");
    // Callers get a shallow copy: they may add, drop or rename columns without altering the stored
    // frame. The matrix cache relies on that, as it takes an unchanged frame object for unchanged
    // data.
    C.property("data", [](py::handle self) -> py::object {
        py::object d = kit::attr(self, DATA);
        return d.is_none() ? d : d.attr("copy")(py::arg("deep") = false);
    }, "The current (possibly preprocessed) data as a pandas DataFrame, or None while the data set is empty.");
    C.property("raw_data", [](py::handle self) -> py::object {
        py::object d = kit::attr(self, RAW);
        return d.is_none() ? d : d.attr("copy")(py::arg("deep") = false);
    }, "The data as loaded, before any preprocessing, or None while the data set is empty.");
    C.property("metadata", [](py::handle self) { return kit::attr(self, META); },
               "The column metadata (a DataTraitledger) of the current data, or None while empty.");
    // The name and type properties go through metadata() and raise on an empty data set, while the
    // role properties further down give None.
    C.property("feature_names", [](py::handle self) { return kit::attr(metadata(self), "feature_names"); },
               "Names of the model inputs (active columns without a role), in column order.");
    C.property("feature_types", [](py::handle self) { return kit::attr(metadata(self), "feature_types"); },
               "Types of the model inputs, aligned with feature_names.");
    C.property("all_feature_names", [](py::handle self) { return kit::attr(metadata(self), "all_feature_names"); },
               "Names of all columns, in column order.");
    C.property("all_feature_types", [](py::handle self) { return kit::attr(metadata(self), "all_feature_types"); },
               "Types of all columns, aligned with all_feature_names.");
    C.property("task_type", [](py::handle self) -> py::object {
        py::object meta = kit::attr(self, META);
        return meta.is_none() ? py::none() : kit::attr(meta, "task_type");
    }, "\"regression\" or \"classification\", following the target's type; None while empty.");
    C.property("target_feature_name", [](py::handle self) -> py::object {
        py::object meta = kit::attr(self, META);
        return meta.is_none() ? py::none() : kit::attr(meta, "target_feature_name");
    }, "Name of the target column, or None.");
    C.property("sample_weight_name", [](py::handle self) -> py::object {
        py::object meta = kit::attr(self, META);
        return meta.is_none() ? py::none() : kit::attr(meta, "sample_weight_name");
    }, "Name of the sample-weight column, or None.");
    // A copy, so that appending to the result cannot slip a name past the checks of
    // set_protected_features.
    C.property("protected_feature_names", [](py::handle self) { return kit::list_copy(kit::attr(self, PROTECTED)); },
               "Names of the protected attributes (used by the fairness tests).");
    // Gives what the metadata holds, in its own form, and that may be a boolean mask. Inactive
    // samples are still included here: the rows actually used come from _split_rows.
    C.property("train_idx", [](py::handle self) -> py::object {
        py::object meta = kit::attr(self, RAW_META);
        return meta.is_none() ? py::none() : kit::attr(meta, "raw_train_idx");
    }, "Row positions of the training split.");
    C.property("test_idx", [](py::handle self) -> py::object {
        py::object meta = kit::attr(self, RAW_META);
        return meta.is_none() ? py::none() : kit::attr(meta, "raw_test_idx");
    }, "Row positions of the test split.");
    // This property and the next three each run get_X_y_data in full and keep one item of it. Code
    // that needs both matrix and target does less work by calling the method once.
    C.property("train_x", [](py::handle self) { return py::object(kit::attr(self, "get_X_y_data")(py::arg("dataset") = "train")[py::int_(0)]); },
               "Feature matrix of the training split.");
    C.property("train_y", [](py::handle self) { return py::object(kit::attr(self, "get_X_y_data")(py::arg("dataset") = "train")[py::int_(1)]); },
               "Target of the training split.");
    C.property("test_x", [](py::handle self) { return py::object(kit::attr(self, "get_X_y_data")(py::arg("dataset") = "test")[py::int_(0)]); },
               "Feature matrix of the test split.");
    C.property("test_y", [](py::handle self) { return py::object(kit::attr(self, "get_X_y_data")(py::arg("dataset") = "test")[py::int_(1)]); },
               "Target of the test split.");
    C.property("raw_extra_data", [](py::handle self) { return kit::dict_copy(kit::attr(self, RAW_EXTRA)); },
               "The extra data sets as added, by name.");
    C.property("extra_data", [](py::handle self) { return kit::dict_copy(kit::attr(self, EXTRA)); },
               "The extra data sets in their current (possibly preprocessed) form, by name.");

    C.def("get_X_y_data", "(self, dataset: str = 'main')", [](py::handle self, std::string dataset) {
        py::object frame;
        // split_rows settles two things at once: it fills `frame` and gives the rows in it.
        // Matrix, target and weights are then read with the same pair, which keeps their rows
        // aligned.
        py::object idx = split_rows(self, dataset, frame);
        py::object meta = metadata(self);
        py::object X = cached_matrix(self, dataset, frame, kit::attr(meta, "feature_names"), idx);
        py::object target = kit::attr(meta, "target_feature_name");
        py::object weight = kit::attr(meta, "sample_weight_name");
        // Role columns are read from the frame on each call and are not cached. A missing role
        // gives None in its place, so the tuple has three items in every case.
        py::object y = target.is_none() ? py::none() : column_values(frame, target, idx);
        py::object w = weight.is_none() ? py::none() : column_values(frame, weight, idx);
        return py::make_tuple(X, y, w);
    }, "Return ``(X, y, w)`` of a split: the model inputs as a 2-D array with columns in ``feature_names`` order\n"
       "(float64 when all are numeric), the target and the sample weights (None without those roles).\n\n"
       "Parameters\n----------\ndataset : str, default \"main\"\n    \"main\", \"train\", \"test\" or the name of an extra data set.");

    C.def("_split_matrix", "(self, dataset: str = 'main')", [](py::handle self, std::string dataset) {
        py::object frame;
        py::object idx = split_rows(self, dataset, frame);
        // The final argument asks for the shared matrix, which is stored on the first request. A
        // matrix with text columns is not cached and comes back as a new object array.
        return cached_matrix(self, dataset, frame, kit::attr(metadata(self), "feature_names"), idx, true);
    }, "The feature matrix of a split as ``get_X_y_data`` gives it, for callers that only read it: when all\n"
       "columns are numeric, the data set's own cached matrix, read-only and not copied.");

    C.def("_split_rows", "(self, dataset: str = 'main')", [](py::handle self, std::string dataset) {
        py::object frame;
        py::object idx = split_rows(self, dataset, frame);
        return py::make_tuple(frame, idx);
    }, "``(frame, rows)`` of a split: the frame it reads (current data or an extra data set) and the row\n"
       "positions in it (None: every row), the inactive samples left out.");

    C.def("get_data", "(self, dataset: str = 'main')", [](py::handle self, std::string dataset) {
        py::object frame;
        py::object idx = split_rows(self, dataset, frame);
        // The exploration views' read, on a few threads for their time; the model inputs (get_X_y_data) are
        // gathered on one thread, the least CPU per matrix, and kept for the next call.
        return matrix(frame, kit::attr(metadata(self), "all_feature_names"), idx, 4);
    }, "Return all columns of a split as a 2-D array, in ``all_feature_names`` order.");

    C.def("get_protected_data", "(self, dataset: str = 'main')", [](py::handle self, std::string dataset) {
        py::object frame;
        // Raw values are wanted because preprocessing may have scaled or encoded a protected
        // attribute, or removed its column. The row positions are worked out on the same raw
        // frame.
        py::object idx = split_rows(self, dataset, frame, true);  // protected attributes in their raw values
        py::object sub = frame[py::list(kit::attr(self, PROTECTED))];
        if (!idx.is_none()) sub = sub.attr("iloc")[idx];
        // The row labels are dropped, so the result is numbered from 0 in the order of the split.
        return sub.attr("reset_index")(py::arg("drop") = true);
    }, "Return the protected attributes of a split, in their raw values, as a pandas DataFrame.");

    C.def("to_df", "(self, raw_data=False)", [](py::handle self, py::handle raw_data) -> py::object {
        py::object d = kit::attr(self, truth(raw_data) ? RAW : DATA);
        return d.is_none() ? d : d.attr("copy")(py::arg("deep") = false);
    }, "Return the raw (``raw_data=True``) or current data as a pandas DataFrame (None while empty).");

    // ---- loading -----------------------------------------------------------------------------------------
    C.def("load_dataframe",
          "(self, data, target: str = None, feature_types: dict = None, task_type: str = None, sample_weight: str = None, "
          "protected_features: list = None, description: str = None, test_ratio: float = 0.2, random_state: int = 0)",
          [](py::handle self, py::handle data, py::object target, py::handle feature_types, py::handle task_type,
             py::handle sample_weight, py::handle protected_features, py::handle description, double test_ratio,
             py::handle random_state) {
              // From here on `df` is a private shallow copy, so the date columns can be replaced
              // further down without the caller noticing.
              py::object df = normalised_frame(data);
              py::list columns(df.attr("columns"));
              if (py::len(columns) == 0 || py::len(df) == 0) throw py::value_error("The data has no rows or no columns.");
              // The last column is taken before any check, so a default target has to pass the
              // same tests as a named one.
              if (target.is_none()) target = columns[py::len(columns) - 1];
              py::list roles;
              roles.append(target);
              if (!sample_weight.is_none()) roles.append(sample_weight);
              // Unknown names are refused before the two content checks, which look the columns up
              // in the frame and would otherwise fail with a bare KeyError.
              check_columns(df, roles, "column");
              check_target_complete(df, target, "before loading");
              if (!sample_weight.is_none()) check_weights(df, sample_weight, "before loading");
              py::list protected_list = as_name_list(protected_features, "protected_features");
              check_columns(df, protected_list, "protected feature");
              refuse_protected_target(protected_list, target, "protected_features");
              if (!task_type.is_none() && !eq(task_type, kit::g("REGRESSION")) && !eq(task_type, kit::g("CLASSIFICATION")))
                  throw py::value_error("Unknown task type '" + text(task_type) + "': use 'regression' or 'classification'.");
              py::dict given = feature_types.is_none() ? py::dict() : py::reinterpret_borrow<py::dict>(feature_types);
              // A misspelt key in feature_types is an error. If it were ignored, the column meant
              // by it would silently get an inferred type.
              check_columns(df, py::list(given.attr("keys")()), "column");
              py::list types;
              // The types are appended in column order, and the position is what ties a type to
              // its column in build_metadata and in the date reading below.
              for (auto c : columns) {
                  py::object s = df[c];
                  if (kit::import("pandas.api.types").attr("is_complex_dtype")(s.attr("dtype")).cast<bool>())
                      throw py::value_error("Column '" + text(c) + "' holds complex numbers, which no feature type describes.");
                  py::object t;
                  // A type given for a column comes before everything else, also for the target:
                  // there it wins over task_type, and the task is then derived from it.
                  if (given.contains(c)) {
                      t = given[c];
                      if (!valid_type(t))
                          throw py::value_error("Invalid feature type '" + text(t) + "' for '" + text(c) +
                                                "': use 'numerical' or 'categorical'.");
                  } else if (eq(c, target) && !task_type.is_none()) {
                      t = eq(task_type, kit::g("CLASSIFICATION")) ? categorical() : numerical();
                  } else if (eq(c, target)) {
                      // A target with at most two values is a binary classification target.
                      bool few = at_most_distinct(s, 2);
                      // A target of 0 and 1 becomes categorical although its values are numbers,
                      // while one of 0, 1 and 2 stays numerical unless the caller says otherwise.
                      t = (!is_numeric(s) || few) ? categorical() : numerical();
                  } else {
                      // Booleans are tested apart because pandas counts them as numeric. As an
                      // input such a column is a category.
                      bool boolean = kit::import("pandas.api.types").attr("is_bool_dtype")(s.attr("dtype")).cast<bool>();
                      t = (is_numeric(s) && !boolean) ? numerical() : categorical();
                  }
                  types.append(t);
              }
              // Everything that can fail runs before the data set changes: a refused load keeps the old state.
              py::tuple split = random_split(df, test_ratio, py::bool_(true), py::none(), random_state);
              // No column starts inactive. The data set's current name is copied into the
              // metadata, and register or a load from the registry sets it anew.
              py::object meta = build_metadata(kit::attr(self, NAME), description, columns, types, target, sample_weight,
                                               py::list(), split[0], split[1]);
              // Dates are converted after the types are known, since the type decides between
              // numbers and text. The lookup goes through the column's position, because `types`
              // is a plain list.
              auto dates = read_dates(df, [&](py::handle c) {
                  return eq(types[columns.attr("index")(c).cast<size_t>()], numerical());
              });
              if (!dates.empty()) {
                  // Said once, naming each column: a date typed categorical is one category per date, which
                  // the associations, drift scores and models read very differently from a time line.
                  std::string said;
                  for (auto &d : dates)
                      said += "\n  '" + text(d.name) + "': " +
                              (d.duration ? (d.numbers ? "numerical, read as seconds"
                                                       : "categorical, one category per distinct duration, read as text")
                                          : (d.numbers ? "numerical, read as days since 1970-01-01 (UTC)"
                                                       : "categorical, one category per distinct date, read as ISO 8601 text"));
                  kit::import_attr("warnings", "warn")(
                      "Date and duration columns are read as their feature type says (declare such a column "
                      "'numerical' in feature_types to read it as numbers, or make it inactive):" + said,
                      kit::import_attr("builtins", "UserWarning"));
              }
              // Both warnings come before the state is replaced. If the user has turned warnings
              // into errors, the exception ends the load here and the old data stays.
              warn_infinite(df, columns, target, sample_weight);
              set_state(self, df, meta, protected_list);
          },
          "Load a pandas DataFrame (not copied; pandas copy-on-write protects it from later changes). pandas'\n"
          "missing markers (pd.NA, pd.NaT) become NaN, nullable number columns numpy ones. A target with missing or\n"
          "infinite values, a sample_weight column with negative, infinite or missing ones and a protected feature\n"
          "that is the target are refused (ValueError naming the column and the count); infinite values in other\n"
          "columns load, with a warning naming each column and its count.\n\n"
          "Parameters\n----------\ndata : pandas.DataFrame\n"
          "target : str, default None\n    The target column; None takes the last column.\n"
          "feature_types : dict, default None\n    Column name to \"numerical\" or \"categorical\"; other columns are inferred\n"
          "    (numeric columns are numerical, the rest categorical; a target with at most two values is categorical).\n"
          "    A date column is read as its type says, with a warning naming it: numerical as days since\n"
          "    1970-01-01 (UTC), categorical (the default) as ISO 8601 text, one category per distinct date. A\n"
          "    duration (timedelta) column likewise: numerical as seconds, categorical as text (\"0 days 01:30:00\").\n"
          "task_type : str, default None\n    \"regression\" or \"classification\" to fix the target's type.\n"
          "sample_weight : str, default None\n    The sample-weight column: finite numbers of at least 0.\n"
          "protected_features : list, default None\n    The protected attributes (they stay model inputs unless made inactive);\n"
          "    never the target.\n"
          "description : str, default None\n"
          "test_ratio : float, default 0.2\n    Share of rows in the random test split.\n"
          "random_state : int, default 0\n    Seed of the split.");

    C.def("load_csv", "(self, path, **kwargs)", [](py::handle self, py::handle path, py::dict kwargs) {
        // The keywords all go to load_dataframe, and read_csv runs with its defaults.
        py::object df = pd().attr("read_csv")(path);
        kit::attr(self, "load_dataframe")(df, **kwargs);
    }, "Load a CSV file; the keywords are those of ``load_dataframe``.");

    C.def("load", "(self, name: str)", [](py::handle self, std::string name) {
        const Builtin *b = nullptr;
        // The comparison is exact, including upper and lower case. `b` points into the static list
        // and stays valid.
        for (auto &x : builtins())
            if (name == x.name) b = &x;
        if (!b)
            throw py::value_error("Unknown built-in data set '" + name +
                                  "': use 'BikeSharing', 'CaliforniaHousing', 'SimuCredit' or 'TaiwanCredit'.");
        py::object os_path = kit::import_attr("os", "path");
        py::object home = kit::g("get_mlflow_config")()[py::int_(0)];
        py::object csv = os_path.attr("join")(home, "datasets", name + ".csv");
        py::object df;
        std::string description;
        if (std::string(b->about).empty()) {
            description = "SimuCredit: simulated credit applications (seeded, 20,000 rows); target Status (1 = default), "
                          "protected attributes Gender and Race.";
        }
        if (!std::string(b->about).empty() && os_path.attr("isfile")(csv).cast<bool>()) {
            df = pd().attr("read_csv")(csv);
            py::dict renames;
            for (auto &r : b->renames) renames[py::str(r.first)] = py::str(r.second);
            df = df.attr("rename")(py::arg("columns") = renames);
            // One generated row serves as a template: its names say which columns are needed and
            // in what order, and its values are not used.
            veltora::kernels::SimTable shape = b->make(1, 0);
            py::list wanted;
            for (auto &c : shape.names) wanted.append(py::str(c));
            // The missing columns are collected before the error is raised, so the user sees them
            // all in one message.
            py::list missing;
            for (auto c : wanted)
                if (!contains(df.attr("columns"), c)) missing.append(c);
            if (py::len(missing))
                throw py::value_error("The file " + text(csv) + " lacks the columns " + text(py::str(", ").attr("join")(missing)));
            // Further columns of the file, such as a row number, are dropped, and the rest take
            // the template's order. A file and the generated sample then lead to the same layout.
            df = df[wanted];
            description = std::string("The public ") + name + " data set (" + b->about + "), read from " + text(csv) + ".";
        } else {
            veltora::kernels::SimTable t;
            {
                // The generator is plain C++, so other Python threads can run while it works. The
                // result is declared outside the block because it is needed after the lock is
                // taken back.
                py::gil_scoped_release release;
                t = b->make(b->rows, 0);
            }
            df = table_frame(t, *b);
            if (!std::string(b->about).empty())
                description = std::string("Synthetic sample: seeded data with the columns, types and task of the public ") + name +
                              " data set (" + b->about + "); not the real data. Place the public data at " + text(csv) +
                              " to use it instead.";
        }
        // Each column gets an explicit type, so nothing is left to inference. Codes such as 1 to 4
        // are numbers in the data and would otherwise be typed numerical.
        py::dict types;
        for (auto c : df.attr("columns")) types[c] = numerical();
        for (auto &c : b->categorical) types[py::str(c)] = categorical();
        py::list protected_list;
        for (auto &c : b->protected_features) protected_list.append(py::str(c));
        // The call goes through the instance, so built-in data passes the same checks as a user's
        // frame. Loading makes every column active, which is why the protected ones are made
        // inactive afterwards.
        kit::attr(self, "load_dataframe")(df, py::arg("target") = b->target, py::arg("feature_types") = types,
                                          py::arg("protected_features") = protected_list,
                                          py::arg("description") = description);
        // The protected attributes of the simulated data are not model inputs.
        if (py::len(protected_list)) kit::attr(self, "set_inactive_features")(protected_list);
    }, "Load a built-in data set: \"SimuCredit\" (simulated credit data, binary target, protected attributes\n"
       "Gender and Race), \"BikeSharing\", \"CaliforniaHousing\" (regression) or \"TaiwanCredit\" (binary\n"
       "classification). The last three are read from ``<VELTORA_HOME>/datasets/<name>.csv`` when that file\n"
       "exists; otherwise a seeded synthetic sample with the same columns, types and task is built (its\n"
       "metadata description says so). Nothing is downloaded.");

    // ---- roles, types, split -------------------------------------------------------------------------------
    C.def("set_target", "(self, feature: str = None)", [](py::handle self, py::handle feature) {
        // The checks apply to a named column alone: with None the target is just taken away.
        if (!feature.is_none()) {
            std::vector<py::object> metas = all_metadata(self);
            require_column(metas, feature);
            // Completeness is tested on the current data, which is what models get. require_column
            // has run before, so the column is known to both metadata.
            check_target_complete(current_frame(self), feature, "first");
            if (contains(kit::attr(self, PROTECTED), feature))
                throw py::value_error("The protected feature '" + text(feature) +
                                      "' cannot be the target: fairness would compare the label with itself; "
                                      "remove it from the protected features first.");
        }
        set_role(self, feature, "set_target_feature");
    }, "Make ``feature`` the target (None: no target); the task type follows its type.");
    C.def("set_sample_weight", "(self, feature: str = None)", [](py::handle self, py::handle feature) {
        if (!feature.is_none()) {
            require_column(all_metadata(self), feature);
            // The same test as at loading, but on the preprocessed values: a weight column that
            // was centred, for instance, has negative entries and is refused.
            check_weights(current_frame(self), feature, "first");
        }
        set_role(self, feature, "set_sample_weight");
    }, "Make ``feature`` the sample-weight column (None: no weights).");
    C.def("set_feature_type", "(self, feature: str, feature_type: str)", [](py::handle self, py::handle feature, py::handle type) {
        if (!valid_type(type)) throw py::value_error("Invalid feature type '" + text(type) + "': use 'numerical' or 'categorical'.");
        std::vector<py::object> metas = all_metadata(self);
        require_column(metas, feature);
        // Type and task change inside one step, so a refusal of either restores both. The target
        // is asked for per metadata, and task_for cannot give None here because the type was
        // checked above.
        all_or_nothing(metas, [&](py::handle meta) {
            kit::attr(meta, "set_feature_type")(feature, type);
            if (eq(kit::attr(meta, "target_feature_name"), feature)) kit::attr(meta, "set_task_type")(task_for(type));
        });
    }, "Set a column's type (\"numerical\" or \"categorical\"); for the target the task type follows.");
    C.def("set_inactive_sample_idx", "(self, inactive_sample_idx)", [](py::handle self, py::handle idx) {
        // The matrix cache needs no reset: the next request works out other rows, which do not
        // match the stored ones, and gathers again. That holds for the two setters below as well.
        for (auto &meta : all_metadata(self)) kit::attr(meta, "set_inactive_sample_idx")(idx);
    }, "Leave the rows with these labels out of every split (None: none).");
    C.def("set_inactive_sample_idx_train", "(self, inactive_sample_idx_train)", [](py::handle self, py::handle idx) {
        for (auto &meta : all_metadata(self)) kit::attr(meta, "set_inactive_sample_idx_train")(idx);
    }, "Leave the rows with these labels out of the training split (None: none).");
    C.def("set_inactive_sample_idx_test", "(self, inactive_sample_idx_test)", [](py::handle self, py::handle idx) {
        for (auto &meta : all_metadata(self)) kit::attr(meta, "set_inactive_sample_idx_test")(idx);
    }, "Leave the rows with these labels out of the test split (None: none).");
    C.def("set_active_features", "(self, features: list)", [](py::handle self, py::list features) {
        check_columns(current_frame(self), features, "column");
        all_or_nothing(all_metadata(self), [&](py::handle meta) { kit::attr(meta, "set_active_features")(features); });
        // Listed or not, the target is no model input: one who lists it may think it is.
        py::object target = kit::attr(metadata(self), "target_feature_name");
        // The warning comes after the change, so the model inputs it prints are those now in
        // force.
        if (!target.is_none() && contains(features, target))
            kit::import_attr("warnings", "warn")(
                "set_active_features lists the target '" + text(target) + "', which stays the target and is no model "
                "input: the model inputs are " + text(py::repr(kit::attr(metadata(self), "feature_names"))) +
                " (set_target changes the target).",
                kit::import_attr("builtins", "UserWarning"));
    }, "Make exactly the listed columns active. The target stays the target (a warning says so when it is listed).");
    C.def("set_inactive_features", "(self, features: list)", [](py::handle self, py::list features) {
        check_columns(current_frame(self), features, "column");
        all_or_nothing(all_metadata(self), [&](py::handle meta) { kit::attr(meta, "set_inactive_features")(features); });
    }, "Make the listed columns inactive and every other column active.");
    C.def("set_protected_features", "(self, features: list = None)", [](py::handle self, py::handle features) {
        py::list names = as_name_list(features, "features");
        // Names are checked against the raw columns because get_protected_data reads the raw
        // frame. A column made by preprocessing cannot be protected.
        check_columns(raw_frame(self), names, "column");
        refuse_protected_target(names, kit::attr(metadata(self), "target_feature_name"), "features");
        kit::set_attr(self, PROTECTED, names);
    }, "Set the protected attributes (column names of the raw data; not the target).");

    C.def("set_random_split", "(self, test_ratio: float = 0.2, shuffle=True, stratify: str = None, random_state: int = 0)",
          [](py::handle self, double test_ratio, py::handle shuffle, py::handle stratify, py::handle random_state) {
              // The new split is worked out before anything is changed, so a bad ratio or an
              // unknown stratify column leaves the old split in place. Positions in the raw data
              // also hold for the current data, which has as many rows.
              py::tuple split = random_split(raw_frame(self), test_ratio, shuffle, stratify, random_state);
              py::object train = split[0], test = split[1];
              clear_x_cache(self);
              // Both metadata receive the same arrays. split_rows reads the raw one, and the
              // current one is kept in step for code that looks at it directly.
              for (auto &meta : all_metadata(self)) {
                  kit::attr(meta, "set_train_idx")(train);
                  kit::attr(meta, "set_test_idx")(test);
              }
          },
          "Split the rows at random into a training and a test set (row positions kept in order).\n\n"
          "Parameters\n----------\ntest_ratio : float, default 0.2\nshuffle : bool, default True\n"
          "    False takes the last rows as the test set.\nstratify : str, default None\n"
          "    A column whose class shares both sets keep.\nrandom_state : int, default 0");

    // ---- current data and extra data sets --------------------------------------------------------------
    C.def("_set_data", "(self, data=None)", [](py::handle self, py::handle data) {
        // The frames in the cache are about to be replaced. Their entries would no longer match,
        // but they would keep the old data in memory.
        clear_x_cache(self);
        if (data.is_none() && kit::attr(self, RAW).is_none()) return;  // nothing to reset
        py::object raw = raw_frame(self);
        py::object raw_meta = kit::attr(self, RAW_META);
        // Going back to raw restores the shared state of a fresh load: one frame and one metadata
        // object under both names, which all_metadata recognises by identity.
        if (data.is_none()) {
            kit::set_attr(self, DATA, raw);
            kit::set_attr(self, META, raw_meta);
            return;
        }
        py::object df = normalised_frame(data);
        // Splits and inactive samples are stored once for raw and current data, so a step that
        // drops or adds rows would make each stored position point at another row.
        if (py::len(df) != py::len(raw)) throw py::value_error("The new data must have as many rows as the raw data.");
        py::list columns(df.attr("columns"));
        // With the same columns in the same order the raw metadata serves as it is, and later
        // setters have one object to change. A mere reordering does not count as the same.
        if (eq(columns, py::list(raw.attr("columns")))) {
            kit::set_attr(self, DATA, df);
            kit::set_attr(self, META, raw_meta);
            return;
        }
        // New columns (one-hot encoding, say) are numerical model inputs; known ones keep their record.
        py::dict known = kit::attr(raw_meta, "features");
        // From raw columns a and b to new columns a, b_x and b_y, the record of a is carried over,
        // while b_x and b_y become numerical and active. The ids are then 0, 1 and 2.
        py::dict features;
        for (size_t i = 0; i < py::len(columns); ++i) {
            py::object c = columns[i];
            py::dict entry;
            if (known.contains(c)) {
                // The record is taken from the raw metadata, so its role, type and active flag
                // survive preprocessing.
                entry = kit::attr(known[c], "to_dict")();
            } else {
                entry["name"] = c;
                entry["type"] = numerical();
                entry["active"] = py::bool_(true);
                for (const char *f : {"target", "sample_weight", "prediction", "prediction_proba"}) entry[f] = py::bool_(false);
            }
            // The id is set for carried-over records too: it is the position in the new frame, and
            // that may have moved.
            entry["id"] = py::int_(i);
            features[c] = entry;
        }
        // The task is handed over from the raw metadata instead of being derived from the columns.
        // Splits and inactive samples go along, so the new container is complete by itself.
        py::object meta = kit::g("DataTraitledger")(
            py::arg("name") = kit::attr(raw_meta, "name"), py::arg("description") = kit::attr(raw_meta, "description"),
            py::arg("features") = features, py::arg("task_type") = kit::attr(raw_meta, "task_type"),
            py::arg("train_idx") = kit::attr(raw_meta, "raw_train_idx"), py::arg("test_idx") = kit::attr(raw_meta, "raw_test_idx"),
            py::arg("inactive_sample_idx") = kit::attr(raw_meta, "inactive_sample_idx"),
            py::arg("inactive_sample_idx_train") = kit::attr(raw_meta, "inactive_sample_idx_train"),
            py::arg("inactive_sample_idx_test") = kit::attr(raw_meta, "inactive_sample_idx_test"));
        // Both attributes are set last. A frame or a record that is refused above leaves the
        // earlier data and metadata together.
        kit::set_attr(self, DATA, df);
        kit::set_attr(self, META, meta);
    }, "Make ``data`` the current data (same rows as the raw data); with no argument, return to the raw data.");

    C.def("add_extra_data", "(self, name: str, data)", [](py::handle self, py::handle name, py::handle data) {
        py::object raw = raw_frame(self);
        std::string n = text(name);
        // These names mean parts of the main data in split_rows and would hide an extra data set.
        // The empty name is refused with them.
        if (n == "main" || n == "train" || n == "test" || n.empty()) throw py::value_error("'" + n + "' cannot name an extra data set");
        py::dict raw_extra = kit::attr(self, RAW_EXTRA);
        if (raw_extra.contains(name)) throw py::value_error("An extra data set named '" + n + "' exists already");
        py::object df = normalised_frame(data);
        py::list columns(raw.attr("columns"));
        // Here the roles are turned round: the main data's columns are looked for in the extra
        // frame, so this finds missing ones. Surplus columns are dropped by the selection below.
        check_columns(df, columns, "column of the extra data");
        df = df[columns];
        // Dates read as the main data's were: numbers where its column holds numbers, else ISO text.
        read_dates(df, [&](py::handle c) { return is_numeric(raw[c]); });
        // The raw and the current form start as the same frame, as with the main data, until
        // _set_extra_data replaces the current one.
        raw_extra[name] = df;
        // Wrapping an existing dict in py::dict refers to that same dict, so the assignment
        // reaches the stored one without a set_attr.
        py::dict(kit::attr(self, EXTRA))[name] = df;
        clear_x_cache(self);
    }, "Add an extra data set (a DataFrame with the raw data's columns), usable as a split by its name.");

    C.def("get_extra_data_list", "(self)", [](py::handle self) { return py::list(kit::attr(self, RAW_EXTRA)); },
          "Names of the extra data sets, in the order they were added.");

    C.def("_set_extra_data", "(self, name: str = None, data=None)", [](py::handle self, py::handle name, py::handle data) {
        clear_x_cache(self);
        py::dict raw_extra = kit::attr(self, RAW_EXTRA);
        if (name.is_none()) {
            // A copy of the dict is needed: with the same dict under both names, the next
            // assignment to a current form would also overwrite the raw one.
            kit::set_attr(self, EXTRA, kit::dict_copy(raw_extra));
            return;
        }
        if (!raw_extra.contains(name)) throw py::value_error("Unknown extra data set '" + text(name) + "'");
        py::object df = normalised_frame(data);
        py::dict(kit::attr(self, EXTRA))[name] = df;
    }, "Set the current form of the extra data set ``name``; with no argument, return every extra data set to raw.");

    // ---- MLflow and the data-set registry ------------------------------------------------------------------
    C.def("_init_mlflow_settings", "(self)", [](py::handle self) {
        // Cheap: the client (and the store behind it) is made on first use.
        py::tuple config = py::tuple(kit::g("get_mlflow_config")());
        py::object old = kit::attr(self, MLFLOW_CONFIG);
        // A client is tied to the address it was made with, so it is dropped when the
        // configuration differs. With an unchanged configuration the call has no effect and the
        // client is kept.
        if (old.is_none() || !eq(old, config)) {
            kit::set_attr(self, MLFLOW_CONFIG, config);
            kit::set_attr(self, MLFLOW_CLIENT, py::none());
        }
    }, "Read the MLflow store's location; the tracking client is created on first use.");

    C.property("mlflow_client", [](py::handle self) {
        // Once made, the client is reused, and the lock and the store's preparation are paid for
        // once per instance.
        py::object client = kit::attr(self, MLFLOW_CLIENT);
        if (!client.is_none()) return client;
        if (kit::attr(self, MLFLOW_CONFIG).is_none()) kit::attr(self, "_init_mlflow_settings")();
        py::tuple config = kit::attr(self, MLFLOW_CONFIG);
        // Making the client and its first request create the store's database and tables: one process at a
        // time.
        with_lock(kit::g("store_lock")(config[0]), [&] {
            kit::g("prepare_store")(config[0]);
            client = kit::import_attr("mlflow", "MlflowClient")(py::arg("tracking_uri") = config[1]);
            // The request's result is not needed: it makes the store do its first work now, while
            // the lock is still held.
            client.attr("search_experiments")(py::arg("max_results") = 1);
        });
        // The client is stored after the lock section has succeeded. If preparing the store fails,
        // the attribute stays None and the next access tries again.
        kit::set_attr(self, MLFLOW_CLIENT, client);
        return client;
    }, [](py::handle self, py::handle value) { kit::set_attr(self, MLFLOW_CLIENT, value); },
       "The MLflow tracking client of the local store.");

    // The registry experiment, created (or restored) on first use. Its artifacts sit under the store folder.
    C.def("_registry_experiment_id", "(self, create=True)", [](py::handle self, py::handle create) -> py::object {
        // The client is fetched before the lock is taken, because this may load the configuration
        // that registry_experiment reads.
        py::object client = kit::attr(self, "mlflow_client");
        py::object result;
        // Created by one process only; callers that also write hold the same (re-entrant) lock around it.
        with_lock(home_lock(self), [&] { result = registry_experiment(self, client, create); });
        return result;
    });

    C.def("_registered_runs", "(self)", [](py::handle self) -> py::list {
        py::list out;
        // Asked without creating, so that listing an empty registry writes nothing. None then
        // means an empty list.
        py::object exp_id = kit::attr(self, "_registry_experiment_id")(false);
        if (exp_id.is_none()) return out;
        // Finished runs alone are asked for, oldest first. load_registered_data relies on that
        // order when it keeps the last match.
        py::object runs = kit::attr(self, "mlflow_client").attr("search_runs")(
            py::make_tuple(exp_id), py::arg("filter_string") = "attributes.status = 'FINISHED'",
            py::arg("max_results") = 50000, py::arg("order_by") = py::make_tuple("attributes.start_time ASC"));
        for (auto r : runs)
            if (py::dict(r.attr("data").attr("tags")).contains(NAME_TAG)) out.append(r);
        return out;
    });

    C.def("list_registered_data", "(self)", [](py::handle self) {
        py::list rows;
        for (auto r : py::list(kit::attr(self, "_registered_runs")())) {
            py::dict tags = r.attr("data").attr("tags");
            py::list row;
            row.append(tags[NAME_TAG]);
            // A tag that a run lacks becomes empty text, so each row has as many cells as there
            // are column titles.
            for (const char *k : {"task_type", "target", "rows", "columns"}) row.append(tags.contains(k) ? tags[k] : py::str(""));
            row.append(kit::g("convert_timestamp_to_datetime")(r.attr("info").attr("start_time")));
            rows.append(row);
        }
        py::list columns;
        for (const char *c : {"Name", "Task type", "Target", "Rows", "Columns", "Registered"}) columns.append(py::str(c));
        return pd().attr("DataFrame")(rows, py::arg("columns") = columns);
    }, "The data-set registry as a table, one row per registered data set (column \"Name\").");

    C.def("register", "(self, name: str = None)", [](py::handle self, py::object name) {
        // What is registered is the raw data with the raw metadata. Preprocessing and extra data
        // sets are not part of it.
        py::object df = raw_frame(self);
        if (name.is_none()) name = kit::attr(self, NAME);
        // The name is checked before any file is written or the store is opened.
        kit::check_plain_name(name, "A registered data set's name");
        py::object meta = kit::attr(self, RAW_META);
        py::dict dtypes;
        // The types are written as text beside the data. When a record holds CSV instead of
        // Parquet, legacy_csv restores the types from such a table.
        for (auto c : df.attr("columns")) dtypes[c] = py::str(df[c].attr("dtype"));
        py::dict doc;
        doc["format"] = FORMAT;
        doc["version"] = 2;
        doc["metadata"] = kit::attr(meta, "to_dict")();
        doc["protected_features"] = kit::attr(self, PROTECTED);
        doc["dtypes"] = dtypes;
        py::object json = kit::import("json");
        py::object os_path = kit::import_attr("os", "path");
        py::object client;  // opened once the files are written: data that cannot be stored touches no record
        py::object store_folder = store_config(self)[py::int_(2)];
        storekit::Staging staging(store_folder);
        py::object folder = staging.path();
        py::object run_id;
        try {
            // The files are written before the store is locked; the name check and the run that claims the
            // name happen under one lock, so two processes never register the same name.
            try {
                // Parquet keeps every column's type (text stays text, nullable integers, datetimes, categories).
                df.attr("to_parquet")(os_path.attr("join")(folder, "data.parquet"), py::arg("engine") = "pyarrow");
            } catch (py::error_already_set &e) {
                // A missing Parquet library is a matter of the installation and not of the data,
                // so that error goes through as it is. Other non-fatal failures become a
                // ValueError that carries their text.
                if (e.matches(PyExc_ImportError)) throw;
                kit::rethrow_if_fatal(e);
                throw py::value_error("The data cannot be stored in the registry: " + text(e.value()));
            }
            // The encoder class is handed over because the metadata can contain numpy arrays, such
            // as the split positions, which plain JSON cannot write.
            py::object text_doc = json.attr("dumps")(doc, py::arg("cls") = kit::g("NumpyEncoder"));
            py::object f = kit::import("builtins").attr("open")(os_path.attr("join")(folder, "metadata.json"), "w",
                                                                  py::arg("encoding") = "utf-8");
            f.attr("write")(text_doc);
            f.attr("close")();
            py::dict tags;
            tags[NAME_TAG] = name;
            tags["task_type"] = py::str(kit::attr(meta, "task_type"));
            tags["target"] = py::str(kit::attr(meta, "target_feature_name"));
            tags["rows"] = py::str(py::int_(py::len(df)));
            tags["columns"] = py::str(py::int_(py::len(df.attr("columns"))));
            client = kit::attr(self, "mlflow_client");
            // The lock is taken again inside, by _registry_experiment_id, which works because it
            // is re-entrant. Everything from the name check to the finished run has to stay in
            // this one section.
            with_lock(home_lock(self), [&] {
                py::object exp_id = kit::attr(self, "_registry_experiment_id")(true);
                // The run is staged until its files are in it; one a killed process left is swept here.
                storekit::sweep_staged(client, exp_id, store_folder);
                // The name is compared with the tags of finished runs. The error leaves through
                // with_lock, which releases the lock, and at that point no run exists to be
                // discarded.
                for (auto r : py::list(kit::attr(self, "_registered_runs")()))
                    if (eq(py::dict(r.attr("data").attr("tags"))[NAME_TAG], name))
                        throw py::value_error("A data set named '" + text(name) + "' is registered already");
                py::object run = client.attr("create_run")(exp_id, py::arg("run_name") = name,
                                                           py::arg("tags") = storekit::staged(tags));
                // The id is kept outside the lambda as soon as the run exists, because the handler
                // below uses it to tell whether there is a run to discard.
                run_id = run.attr("info").attr("run_id");
                client.attr("log_artifacts")(run_id, folder);
                // Finishing comes after the files are stored. In the other order another process
                // could find the run in the list before its data is there.
                storekit::finish(client, run_id);
            });
        } catch (...) {
            // A half-registered data set must not be listed.
            if (run_id) storekit::discard_run(client, run_id, store_folder);
            throw;
        }
        staging.remove();
        // The new name is taken over only after the record is complete, so a failed registration
        // leaves the data set under its old name.
        kit::set_attr(self, NAME, name);
        kit::attr(meta, "set_name")(name);
    }, "Store the raw data, its metadata and split in the data-set registry under ``name`` (default: the data\n"
       "set's name), which the data set then takes. A name registered already, or one that is not a plain name\n"
       "(a path separator, '..', a quote or a control character), is refused with ValueError.");

    C.def("load_registered_data", "(self, name: str)", [](py::handle self, py::handle name) {
        py::object found;
        // The loop does not stop at the first match: runs come oldest first, so the last match,
        // the newest, is kept if a name occurs more than once.
        for (auto r : py::list(kit::attr(self, "_registered_runs")()))
            if (eq(py::dict(r.attr("data").attr("tags"))[NAME_TAG], name)) found = py::reinterpret_borrow<py::object>(r);
        if (!found) throw py::value_error("No data set named '" + text(name) + "' is registered");
        py::object os_path = kit::import_attr("os", "path");
        // The copy is staged as a write's files are: one a killed load leaves is swept by a later call.
        storekit::Staging staging(store_config(self)[py::int_(2)]);
        {
            // Two small local files: no progress bar.
            py::object environ = kit::import_attr("os", "environ");
            // The variable belongs to the whole process, so its former value is remembered. None
            // means that it was not set and has to be removed again instead of being given a
            // value.
            py::object before = environ.attr("get")("MLFLOW_ENABLE_ARTIFACTS_PROGRESS_BAR");
            environ["MLFLOW_ENABLE_ARTIFACTS_PROGRESS_BAR"] = "false";
            py::object local;
            try {
                local = kit::attr(self, "mlflow_client").attr("download_artifacts")(found.attr("info").attr("run_id"), "",
                                                                                    staging.path());
            } catch (...) {
                // The setting is put back on both ways out, here after a failure and below after
                // success, since C++ has no finally.
                if (before.is_none()) environ.attr("pop")("MLFLOW_ENABLE_ARTIFACTS_PROGRESS_BAR", py::none());
                else environ["MLFLOW_ENABLE_ARTIFACTS_PROGRESS_BAR"] = before;
                throw;
            }
            if (before.is_none()) environ.attr("pop")("MLFLOW_ENABLE_ARTIFACTS_PROGRESS_BAR", py::none());
            else environ["MLFLOW_ENABLE_ARTIFACTS_PROGRESS_BAR"] = before;
            // Tested before opening, so the error names the file's place in the store instead of
            // the temporary copy.
            if (!os_path.attr("isfile")(os_path.attr("join")(local, "metadata.json")).cast<bool>())
                lost_file(name, found, "metadata.json");
            py::object f = kit::import("builtins").attr("open")(os_path.attr("join")(local, "metadata.json"), "r",
                                                                  py::arg("encoding") = "utf-8");
            py::object doc = kit::import("json").attr("loads")(f.attr("read")());
            f.attr("close")();
            // The type is tested first because metadata.json may hold valid JSON that is no
            // object, for which get would fail with an unrelated error.
            if (!py::isinstance<py::dict>(doc) || !eq(doc.attr("get")("format"), py::str(FORMAT)))
                throw py::value_error("The registered data set '" + text(name) + "' is not in a known format");
            py::object df;
            py::object parquet = os_path.attr("join")(local, "data.parquet");
            py::object csv = os_path.attr("join")(local, "data.csv");
            // Parquet is preferred, and the CSV is read for older records. If neither is there,
            // the error names the Parquet file, the one register writes.
            if (os_path.attr("isfile")(parquet).cast<bool>()) {
                df = pd().attr("read_parquet")(parquet, py::arg("engine") = "pyarrow");
            } else if (os_path.attr("isfile")(csv).cast<bool>()) {
                df = legacy_csv(csv, doc["dtypes"]);
            } else {
                lost_file(name, found, "data.parquet");
            }
            py::dict m = doc["metadata"];
            py::object i64 = np().attr("int64");
            for (const char *k : {"train_idx", "test_idx"}) {
                if (!m.contains(k) || m[k].is_none()) continue;
                // JSON lists back to arrays of their own kind (a boolean mask stays a mask).
                py::object a = np().attr("asarray")(m[k]);
                // numpy makes float64 of an empty list, which is no type for positions, so an
                // empty split is turned into integers. Lists with entries already get a fitting
                // type.
                if (py::len(a) == 0) a = a.attr("astype")(i64);
                m[k] = a;
            }
            // The stored document may carry the name the data had before it was registered, since
            // register renames the data set after writing it. The registered name therefore
            // replaces it.
            m["name"] = name;
            py::object meta = kit::g("DataTraitledger")(**m);
            // Reached when the files are read and the metadata is built, so a damaged record
            // leaves the object's present data alone. Extra data sets of the earlier data are
            // dropped in this step.
            set_state(self, df, meta, py::list(doc["protected_features"]));
            kit::set_attr(self, NAME, name);
        }
        staging.remove();
    }, "Load the data set registered under ``name`` into this object, which takes that name.");

    C.finish();
}
