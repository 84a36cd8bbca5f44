// The data set's preprocessing helper: imputation, scaling, binning and categorical encoding with scikit-learn
// transformers. The operations record steps; `preprocess` fits them in order on the raw data and sets the
// data set's current data; `transform` and `inverse_transform` apply the fitted steps to other data.
//
// The saved state is data only: a zip archive (numpy's .npz layout, written under the caller's file name)
// holding one JSON document and plain numeric arrays. Loading never unpickles: arrays are read with
// allow_pickle=False and transformers are rebuilt from a fixed list of scikit-learn classes.
#include <kit/counts.hpp>
#include <kit/kit.hpp>

#include "../utils/encodable.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace py = pybind11;

namespace {

using kit::eq;
using kit::contains;
using kit::text;
using kit::np;
using kit::pd;

// These are the instance attributes in Python's private spelling for a class called Preprocessing.
// The step list and the fitted list run in parallel: entry i of one belongs to entry i of the
// other. None as the fitted value means that the steps still have to be fitted.
constexpr const char *STEPS = "_Preprocessing__steps";
constexpr const char *FITTED = "_Preprocessing__fitted";
// The column names of the raw frame given to preprocess, in its order. as_frame uses them to label
// a plain 2-D array.
constexpr const char *COLUMNS_IN = "_Preprocessing__columns_in";
// Written into the state record by save and compared by load, so changing it makes files saved
// earlier unreadable.
constexpr const char *FORMAT = "veltora-preprocessing";


// The scikit-learn classes a saved state may name.
const std::vector<std::pair<std::string, std::string>> &transformer_classes() {
    // The list has to cover every class that make_transformer can build; a class left out here
    // could still be saved, but load would refuse the file.
    static const std::vector<std::pair<std::string, std::string>> all = {
        {"SimpleImputer", "sklearn.impute"},          {"MinMaxScaler", "sklearn.preprocessing"},
        {"StandardScaler", "sklearn.preprocessing"},   {"QuantileTransformer", "sklearn.preprocessing"},
        {"KBinsDiscretizer", "sklearn.preprocessing"}, {"OrdinalEncoder", "sklearn.preprocessing"},
        {"OneHotEncoder", "sklearn.preprocessing"},
    };
    return all;
}

// ---------------------------------------------------------------------------------------------------
// Data-only encoding: JSON nodes, numeric arrays set aside by key.

// The containers being encoded, outermost first: a container met again inside itself is a cycle.
struct EncodePath {
    // The comparison is by object identity, not by equality. When it throws, nothing has been
    // pushed and the destructor does not run, so the path stays balanced.
    EncodePath(std::vector<PyObject *> &o, PyObject *obj) : ref(o) {
        if (std::find(ref.begin(), ref.end(), obj) != ref.end())
            throw py::value_error("The preprocessing state holds a value that contains itself (type " +
                                  std::string(Py_TYPE(obj)->tp_name) + "): it cannot be stored");
        ref.push_back(obj);
    }
    // Popping on scope exit keeps the path to the open containers alone. A list that occurs twice
    // side by side, as in [a, a], is therefore encoded twice and not taken for a cycle.
    ~EncodePath() { ref.pop_back(); }
    // The vector belongs to encode and outlives the guards that the nested encode_value calls put
    // on it.
    std::vector<PyObject *> &ref;
};

// Declared ahead because encode starts the recursion that encode_value then carries on with
// itself.
py::object encode_value(py::handle v, py::dict &arrays, std::vector<PyObject *> &path);

// Encodes one value with a fresh path, while the array dictionary comes from the caller. save
// passes the same dictionary to all its calls, so the array keys stay unique across the whole
// file.
py::object encode(py::handle v, py::dict &arrays) {
    std::vector<PyObject *> path;
    try {
        return encode_value(v, arrays, path);
    } catch (py::error_already_set &e) {
        // A value nested beyond the recursion limit becomes a ValueError like other values that
        // cannot be stored; other Python errors pass through unchanged.
        if (!e.matches(PyExc_RecursionError)) throw;
        throw py::value_error("The preprocessing state holds a value nested too deeply: it cannot be stored");
    }
}

// Plain scalars stand for themselves and everything else becomes an object with a tag key starting
// with a dollar sign. Since dictionaries are tagged too, a user's dictionary with a key such as
// "$a" cannot be mistaken for a node.
py::object encode_value(py::handle v, py::dict &arrays, std::vector<PyObject *> &path) {
    kit::recursion_guard guard(" while encoding the preprocessing state");
    PyObject *p = v.ptr();
    // The exact type checks matter: numpy.float64 derives from Python's float and numpy.str_ from
    // str, and both must go on to the numpy scalar branch below to keep their dtype. Booleans need
    // a check of their own because the exact integer check rejects them.
    if (v.is_none() || PyBool_Check(p) || PyLong_CheckExact(p) || PyUnicode_CheckExact(p)) return py::reinterpret_borrow<py::object>(v);
    if (PyFloat_CheckExact(p)) {
        const double d = PyFloat_AS_DOUBLE(p);
        // JSON has no notation for NaN or infinity, and save dumps with allow_nan off, so these
        // values are stored as text under "$f".
        if (std::isfinite(d)) return py::reinterpret_borrow<py::object>(v);
        py::dict node;
        node["$f"] = std::isnan(d) ? "nan" : (d > 0 ? "inf" : "-inf");
        return std::move(node);
    }
    py::object npm = np();
    py::dict node;
    if (py::isinstance(v, npm.attr("ndarray"))) {
        const std::string kind = text(v.attr("dtype").attr("kind"));
        // Boolean, signed, unsigned and floating arrays are stored as they are in the archive.
        // Other kinds, such as object or text arrays, are spelled out item by item in the JSON.
        if (kind == "b" || kind == "i" || kind == "u" || kind == "f") {
            // The number of arrays collected so far gives the next key: a0, then a1 and so on.
            // This stays unique because entries are only added during encoding.
            py::str key("a" + std::to_string(py::len(arrays)));
            arrays[key] = v;
            node["$a"] = key;
        } else {
            // An object array can hold itself or a list that leads back to it, so it counts as an
            // open container just as a list does.
            EncodePath open(path, p);
            py::list items;
            // ravel lays the items out in row-major order, the order in which decode's reshape
            // reads them again. It also makes a zero-dimensional array iterable, whose shape is
            // then stored as an empty list.
            for (auto x : v.attr("ravel")().attr("tolist")()) items.append(encode_value(x, arrays, path));
            node["$o"] = items;
            node["shape"] = py::list(v.attr("shape"));
            node["dtype"] = v.attr("dtype").attr("str");
        }
        return std::move(node);
    }
    // A numpy scalar keeps its dtype beside its plain value. On a little-endian machine
    // numpy.float64(2.5) becomes "$s": "<f8" with "v": 2.5. The inner call also takes care of a
    // NaN held in such a scalar.
    if (py::isinstance(v, npm.attr("generic"))) {
        node["$s"] = v.attr("dtype").attr("str");
        node["v"] = encode_value(v.attr("item")(), arrays, path);
        return std::move(node);
    }
    if (py::isinstance(v, npm.attr("dtype"))) {
        node["$dtype"] = v.attr("str");
        return std::move(node);
    }
    // Scalar classes such as numpy.float64 occur as dtype parameters of the encoders and are
    // stored by name. Comparing with 1 keeps an error result of -1 from counting as a match.
    if (PyType_Check(p) && PyObject_IsSubclass(p, npm.attr("generic").ptr()) == 1) {
        node["$type"] = v.attr("__name__");
        return std::move(node);
    }
    if (PyList_CheckExact(p) || PyTuple_CheckExact(p)) {
        // The guard lives until the node is returned, so it covers the encoding of all the items.
        EncodePath open(path, p);
        py::list items;
        for (auto x : v) items.append(encode_value(x, arrays, path));
        // Lists and tuples get different tags because JSON has a single array type; without them a
        // feature range (0, 1) would come back as a list.
        node[PyList_CheckExact(p) ? "$l" : "$t"] = items;
        return std::move(node);
    }
    if (PyDict_CheckExact(p)) {
        EncodePath open(path, p);
        // A list of key and value pairs, not a JSON object, because JSON object keys must be text.
        // Integer or tuple keys thus keep their type, and the order of entries is kept as well.
        py::list items;
        for (auto kv : py::reinterpret_borrow<py::dict>(v))
            items.append(py::make_tuple(encode_value(kv.first, arrays, path), encode_value(kv.second, arrays, path)));
        node["$d"] = items;
        return std::move(node);
    }
    // Subclasses of the built-in containers end up here too, since the checks above ask for the
    // exact type. Refusing them at save time avoids a file that would come back with different
    // types.
    throw py::value_error("The preprocessing state holds a value that cannot be saved (type " +
                          std::string(Py_TYPE(p)->tp_name) + ")");
}

// load searches error messages for the fixed opening of this text to recognise a refusal that is
// already worded, so the two places must be changed together.
[[noreturn]] void bad_file(const std::string &why) { throw py::value_error("Not a veltora preprocessing file: " + why); }

// The inverse of encode_value: it looks for one tag after another and rebuilds the value,
// recursing into nested nodes. Parsed JSON is a tree, so no check for cycles is needed, only the
// depth guard.
py::object decode(py::handle node, py::handle arrays) {
    kit::recursion_guard guard(" while reading the preprocessing state");
    PyObject *p = node.ptr();
    if (node.is_none() || PyBool_Check(p) || PyLong_CheckExact(p) || PyFloat_CheckExact(p) || PyUnicode_CheckExact(p))
        return py::reinterpret_borrow<py::object>(node);
    // A bare JSON array is refused because encode_value tags its containers. An empty object is
    // refused as well: an empty Python dictionary is stored as "$d" with an empty list.
    if (!PyDict_CheckExact(p) || py::len(node) == 0) bad_file("unexpected JSON value");
    py::dict d = py::reinterpret_borrow<py::dict>(node);
    py::object npm = np();
    // numpy.float64 parses the stored text "nan", "inf" or "-inf", and the cast turns the result
    // into a plain Python float again.
    if (d.contains("$f")) return py::float_(npm.attr("float64")(d["$f"]).cast<double>());
    if (d.contains("$a")) {
        // Asking for the key first gives the file error in place of a bare KeyError from the
        // archive.
        if (!contains(arrays.attr("files"), d["$a"])) bad_file("missing array");
        return arrays[d["$a"]];
    }
    if (d.contains("$o")) {
        py::list items;
        for (auto x : d["$o"]) items.append(decode(x, arrays));
        py::object dtype = npm.attr("dtype")(d["dtype"]);
        py::object out;
        if (text(dtype.attr("kind")) == "O") {
            // Object arrays are filled slot by slot. Handing the list to numpy.array would turn
            // items that are lists of equal length into a further dimension: two lists of three
            // items would give shape (2, 3) and not two slots.
            out = npm.attr("empty")(py::len(items), py::arg("dtype") = dtype);
            for (size_t i = 0; i < py::len(items); ++i) out[py::int_(i)] = items[i];
        } else {
            out = npm.attr("array")(items, py::arg("dtype") = dtype);
        }
        // The items are flat up to here. A stored shape that does not fit their number makes
        // reshape raise a ValueError, which load reports as a malformed state.
        return out.attr("reshape")(py::tuple(d["shape"]));
    }
    // The dtype's scalar class is called on the decoded value, so "<f8" with 2.5 gives
    // numpy.float64(2.5) and not a Python float.
    if (d.contains("$s")) return npm.attr("dtype")(d["$s"]).attr("type")(decode(d["v"], arrays));
    if (d.contains("$dtype")) return npm.attr("dtype")(d["$dtype"]);
    if (d.contains("$type")) {
        // The name is looked up in numpy's module dictionary and must then prove to be a scalar
        // class, so a file cannot name other functions or classes of numpy here.
        py::object t = npm.attr("__dict__").attr("get")(d["$type"]);
        if (t.is_none() || !PyType_Check(t.ptr()) || PyObject_IsSubclass(t.ptr(), npm.attr("generic").ptr()) != 1)
            bad_file("unknown numpy type");
        return t;
    }
    if (d.contains("$l") || d.contains("$t")) {
        py::list items;
        for (auto x : d.contains("$l") ? d["$l"] : d["$t"]) items.append(decode(x, arrays));
        if (d.contains("$l")) return std::move(items);
        return py::tuple(items);
    }
    if (d.contains("$d")) {
        py::dict out;
        for (auto kv : d["$d"]) {
            // JSON turned the pair written by save into a list, so it is read as one and its
            // length is checked before indexing.
            py::list pair = py::list(py::reinterpret_borrow<py::object>(kv));
            if (py::len(pair) != 2) bad_file("malformed mapping");
            // The key is decoded like any other value. One that cannot be hashed, such as a list,
            // raises a TypeError that load turns into the file error.
            out[decode(pair[0], arrays)] = decode(pair[1], arrays);
        }
        return std::move(out);
    }
    // Reached when the object has none of the known tags.
    bad_file("unknown JSON node");
}

// ---------------------------------------------------------------------------------------------------
// Steps

// The names `features` gives (one text, or an iterable of texts) among `n` columns: past the kit's rule for such
// inputs (an endless iterator) they are refused before they fill the memory.
py::list name_list(py::handle features, std::size_t n) {
    py::list out;
    // A text is iterable itself, so it has to be taken whole; otherwise "age" would be read as the
    // three features "a", "g" and "e".
    if (PyUnicode_Check(features.ptr())) {
        out.append(features);
        return out;
    }
    // The limit is derived from the number of columns, so the length accepted grows with the width
    // of the data.
    for (py::handle f : kit::items(features, "features", kit::items_limit(n))) {
        if (!PyUnicode_Check(f.ptr())) throw py::type_error("Feature names must be text, got " + std::string(Py_TYPE(f.ptr())->tp_name));
        out.append(f);
    }
    return out;
}

// The features a step works on: the given ones (checked against the raw columns), or by default the model
// inputs of the wanted type (None: all model inputs). `rows`, when given, gets the number of raw rows.
py::list step_features(py::handle self, py::handle features, py::handle dataset, const char *wanted_type,
                       int64_t *rows = nullptr) {
    // Validation runs before anything is recorded: the recording methods call this while they
    // build the step, so an error here leaves the step list as it was.
    py::object ds = kit::attr(self, "dataset");
    py::object raw = kit::attr(ds, "to_df")(py::arg("raw_data") = true);
    if (raw.is_none()) throw py::value_error("The data set is empty: load data first.");
    // This counts all raw rows, not just those of the chosen split.
    if (rows) *rows = static_cast<int64_t>(py::len(raw));
    const std::string split = text(dataset);
    if (split != "main" && split != "train" && split != "test")
        throw py::value_error("Unknown data split '" + split + "': preprocessing steps are fitted on 'main', 'train' or 'test'.");
    py::object meta = kit::attr(ds, "metadata");
    // The two lists are parallel: types[i] is the type of names[i].
    py::list names = kit::attr(meta, "all_feature_names"), types = kit::attr(meta, "all_feature_types");
    py::list out;
    if (features.is_none()) {
        py::list active = kit::attr(ds, "feature_names");
        // Walking the metadata and not the active list puts the default features in metadata
        // order. Columns that are not among the data set's current feature names are skipped.
        for (size_t i = 0; i < py::len(names); ++i) {
            if (!contains(active, names[i])) continue;
            if (wanted_type && !eq(types[i], kit::g(wanted_type))) continue;
            out.append(names[i]);
        }
        if (py::len(out) == 0) throw py::value_error("No feature of the kind this step needs: name the features.");
        return out;
    }
    // Named features need to be raw columns, but unlike the defaults they need not be among the
    // active model inputs.
    out = name_list(features, py::len(names));
    // An empty list is an error and does not mean "all features"; None has that meaning.
    if (py::len(out) == 0) throw py::value_error("The list of features is empty.");
    for (auto f : out) {
        if (!contains(raw.attr("columns"), f)) throw py::value_error("Unknown feature '" + text(f) + "'");
        if (wanted_type) {
            // The position of the feature in the name list selects its type. The check is left out
            // when the step takes any type, as imputation by "most_frequent" or "constant" does.
            py::object t = types[names.attr("index")(f)];
            if (!eq(t, kit::g(wanted_type)))
                throw py::value_error("Feature '" + text(f) + "' is " + text(t) + ": this step needs " +
                                      (std::string(wanted_type) == "NUMERICAL" ? "numerical" : "categorical") + " features.");
        }
    }
    return out;
}

void add_step(py::handle self, py::dict step) {
    // Wrapping an object that is a list already gives another reference to the same list, so the
    // append reaches the stored one.
    py::list(kit::attr(self, STEPS)).append(step);
    kit::set_attr(self, FITTED, py::none());  // the steps changed: preprocess fits them again
}

// Builds the unfitted transformer from the recorded settings. Method names were checked when the
// step was recorded, so the last choice of each operation is reached without a further test.
py::object make_transformer(py::dict step) {
    const std::string op = text(step["operation"]), method = text(step["method"]);
    py::object npm = np();
    // fill_value is passed for every strategy, but it takes effect with "constant".
    if (op == "impute")
        return kit::import_attr("sklearn.impute", "SimpleImputer")(py::arg("strategy") = method,
                                                                   py::arg("missing_values") = step["missing_values"],
                                                                   py::arg("fill_value") = step["fill_value"]);
    if (op == "scale") {
        py::object pre = kit::import("sklearn.preprocessing");
        if (method == "minmax") {
            // A recorded None stands for the default range (0, 1).
            py::object range = step["minmax_range"].is_none() ? py::object(py::make_tuple(0, 1)) : py::object(step["minmax_range"]);
            return pre.attr("MinMaxScaler")(py::arg("feature_range") = range);
        }
        if (method == "standardize") return pre.attr("StandardScaler")();
        // The fixed random_state makes repeated fits on the same data give the same result, here
        // and in the binning below.
        return pre.attr("QuantileTransformer")(py::arg("n_quantiles") = step["n_quantiles"], py::arg("random_state") = 0);
    }
    if (op == "bin") {
        py::list counts;
        py::object bins = step["bins"];
        // The counts must follow the order of the features, not that of the dictionary: features
        // [a, b] with bins {b: 4, a: 3} give [3, 4], and a single count of 10 gives [10, 10].
        for (auto f : step["features"]) counts.append(PyDict_Check(bins.ptr()) ? bins[f] : bins);
        // Ordinal encoding yields one column of bin indices per feature, so apply_step can write
        // the result back into the same columns.
        return kit::import_attr("sklearn.preprocessing", "KBinsDiscretizer")(
            py::arg("n_bins") = npm.attr("asarray")(counts, py::arg("dtype") = npm.attr("int64")), py::arg("encode") = "ordinal",
            py::arg("strategy") = method, py::arg("random_state") = 0);
    }
    py::object pre = kit::import("sklearn.preprocessing");
    // Dense output is needed because apply_step builds a DataFrame from it directly. A category
    // not seen at fit gets zeros in all indicator columns of its feature.
    if (method == "onehot")
        return pre.attr("OneHotEncoder")(py::arg("sparse_output") = false, py::arg("handle_unknown") = "ignore");
    // An unseen category becomes -1, which cannot clash with the real codes because these start at
    // 0.
    return pre.attr("OrdinalEncoder")(py::arg("handle_unknown") = "use_encoded_value", py::arg("unknown_value") = -1);
}

// The imputer leaves out a column with no observed value; name it instead of failing on the shapes later.
void check_imputable(py::dict step, py::handle tr, py::list features) {
    // A constant does not depend on observed values, so there is nothing to check for it.
    if (text(step["operation"]) != "impute" || text(step["method"]) == "constant") return;
    py::object stats = kit::attr(tr, "statistics_");
    // The imputer keeps one statistic per column in the order of the fit, so position i belongs to
    // features[i]. A missing statistic means that the fitted rows held no value for that column.
    for (size_t i = 0; i < py::len(features); ++i) {
        py::object v = stats[py::int_(i)];
        if (kit::truth(kit::pd().attr("isna")(v)))
            throw py::value_error("Feature '" + text(features[i]) + "' has no observed value in the '" + text(step["dataset"]) +
                                  "' split: its " + text(step["method"]) + " cannot be imputed.");
    }
}

// One-hot encoding is the one step that changes the set of columns, which is why applying and
// inverting have a separate path for it.
bool is_onehot(py::dict step) { return text(step["operation"]) == "encode" && text(step["method"]) == "onehot"; }

void require_columns(py::handle frame, py::handle names) {
    // Checking first gives an error that names the missing column, before any transformer is
    // called.
    for (auto c : names)
        if (!contains(frame.attr("columns"), c)) throw py::value_error("The data lacks the column '" + text(c) + "'");
}

// The indicator columns of each one-hot encoded feature: the encoder names them feature by feature, one per
// category seen at fit.
py::dict onehot_groups(py::handle tr, py::list features, py::list produced) {
    // Names are assigned by position and not by splitting them at the underscore, since feature
    // and category names can contain one too. With two categories for the first feature and three
    // for the second, names 0 to 1 go to the first and 2 to 4 to the second.
    py::dict groups;
    py::list categories = tr.attr("categories_");
    size_t at = 0;
    for (size_t i = 0; i < py::len(features); ++i) {
        const size_t k = py::len(categories[i]);
        py::list names;
        // The running position carries on from one feature to the next; the bound keeps it inside
        // the list if there are fewer names than categories.
        for (size_t j = 0; j < k && at < py::len(produced); ++j) names.append(produced[at++]);
        groups[features[i]] = names;
    }
    return groups;
}

// One fitted step applied to a frame (a new frame is returned; the input is left alone).
py::object apply_step(py::object frame, py::dict step, py::dict fitted) {
    py::list features = step["features"];
    // The frame has the columns that the steps before left behind, so a feature replaced by an
    // earlier one-hot step is reported here as missing.
    require_columns(frame, features);
    py::object tr = fitted["transformer"];
    py::object out = tr.attr("transform")(frame[features]);
    if (!is_onehot(step)) {
        // The shallow copy lets the new columns go into a separate frame without duplicating the
        // data of the columns that stay as they are.
        frame = frame.attr("copy")(py::arg("deep") = false);
        frame[features] = out;
        return frame;
    }
    // Each encoded column is replaced, in place, by its indicator columns.
    py::list produced = fitted["columns_out"];
    // The indicators take over the frame's index; concat aligns rows by index, and a fresh 0 to
    // n-1 index would not match a frame whose rows were filtered or reordered.
    py::object encoded = pd().attr("DataFrame")(out, py::arg("columns") = produced, py::arg("index") = frame.attr("index"));
    py::dict groups = onehot_groups(tr, features, produced);
    // Columns [age, city, pay], where city has the categories a and b, give the order [age,
    // city_a, city_b, pay].
    py::list order;
    for (auto c : frame.attr("columns")) {
        if (!contains(features, c)) order.append(c);
        else
            for (auto n : groups[c]) order.append(n);
    }
    // concat puts the indicators at the end, so the selection by the list built above is what
    // moves them to their place.
    py::object joined = pd().attr("concat")(py::make_tuple(frame.attr("drop")(py::arg("columns") = features), encoded), py::arg("axis") = 1);
    return joined[order];
}

py::object invert_step(py::object frame, py::dict step, py::dict fitted, py::list columns_in) {
    const std::string op = text(step["operation"]);
    if (op == "impute") return frame;  // imputed values cannot be told from observed ones
    py::list features = step["features"];
    py::object tr = fitted["transformer"];
    // Scaling, binning and ordinal encoding keep their column names, so the inverse is written
    // back over the same columns of a shallow copy.
    if (!is_onehot(step)) {
        require_columns(frame, features);
        frame = frame.attr("copy")(py::arg("deep") = false);
        frame[features] = tr.attr("inverse_transform")(frame[features]);
        return frame;
    }
    py::list produced = fitted["columns_out"];
    // All indicator columns are needed, because the encoder inverts them together.
    require_columns(frame, produced);
    // The decoded columns carry the original feature names and the frame's index, so that concat
    // lines the rows up.
    py::object back = pd().attr("DataFrame")(tr.attr("inverse_transform")(frame[produced]), py::arg("columns") = features,
                                            py::arg("index") = frame.attr("index"));
    py::object joined = pd().attr("concat")(py::make_tuple(frame.attr("drop")(py::arg("columns") = produced), back), py::arg("axis") = 1);
    // Put each decoded column back where its first indicator was.
    py::dict owner;
    py::dict groups = onehot_groups(tr, features, produced);
    // Maps each indicator column to the feature it came from, the reverse of the groups.
    for (auto g : groups)
        for (auto n : g.second) owner[n] = g.first;
    // The first indicator met brings in its feature and the later ones are skipped: [age, city_a,
    // city_b, pay] becomes [age, city, pay].
    py::list order;
    for (auto c : frame.attr("columns")) {
        if (!owner.contains(c)) order.append(c);
        else if (!contains(order, owner[c])) order.append(owner[c]);
    }
    return joined[order];
}

// Tells two cases without fitted state apart: with steps recorded it is an error, and without
// steps it gives an empty list, on which transform and inverse_transform return their input
// unchanged.
py::list fitted_steps(py::handle self) {
    py::object fitted = kit::attr(self, FITTED);
    if (fitted.is_none()) {
        if (py::len(kit::attr(self, STEPS))) throw py::value_error("The preprocessing steps are not fitted yet: call preprocess() first.");
        return py::list();
    }
    return fitted;
}

// A frame from what the user passes: a DataFrame as is, a 2-D array with the raw columns.
py::object as_frame(py::handle self, py::handle data, bool &was_array) {
    was_array = false;
    if (py::isinstance(data, pd().attr("DataFrame"))) return py::reinterpret_borrow<py::object>(data);
    // Nested lists are accepted as well, since asarray turns them into an array first.
    py::object arr = np().attr("asarray")(data);
    if (arr.attr("ndim").cast<int>() != 2) throw py::value_error("transform expects a DataFrame or a 2-D array");
    // transform gets here only with fitted steps, and preprocess stores the raw columns together
    // with those.
    py::list columns = kit::attr(self, COLUMNS_IN);
    // An array has no column names, so its columns are matched by position and the width is all
    // that can be compared.
    if (py::len(columns) != arr.attr("shape")[py::int_(1)].cast<size_t>())
        throw py::value_error("A 2-D array must have one column per column of the data (" + std::to_string(py::len(columns)) + ")");
    // Tells transform to hand back an array as well.
    was_array = true;
    return pd().attr("DataFrame")(arr, py::arg("columns") = columns);
}

void check_method(const std::string &method, std::initializer_list<const char *> allowed, const char *what) {
    std::string list;
    // The list of allowed names is built while searching and is used if no name matches; for
    // encoding it reads 'ordinal', 'onehot'.
    for (const char *a : allowed) {
        if (method == a) return;
        list += std::string(list.empty() ? "'" : ", '") + a + "'";
    }
    throw py::value_error("Unknown " + std::string(what) + " method '" + method + "': use " + list);
}


// Signatures shared by the helper and the documented classes.
const char *IMPUTE_SIG =
    "(self, features: Union[str, Tuple, List] = None, dataset: str = 'main', method: str = 'mean', "
    "missing_values: Union[int, float, str] = np.nan, fill_value: Union[int, float, str] = None)";
const char *SCALE_SIG =
    "(self, features: Union[str, Tuple, List] = None, dataset: str = 'main', method: str = 'minmax', "
    "minmax_range: Optional[tuple] = (0, 1), n_quantiles: int = 1000)";
const char *BIN_SIG =
    "(self, features: Union[str, Tuple, List] = None, dataset: str = 'main', method: str = 'uniform', bins: Union[int, Dict] = 10)";
const char *ENCODE_SIG = "(self, features: Union[str, Tuple, List] = None, dataset: str = 'main', method: str = 'ordinal')";

const char *IMPUTE_DOC = R"DOC(Add an imputation step for missing values.

Parameters
----------
features : str, tuple or list of str, default None
    The features to impute; None takes every numerical model input for "mean" and "median", and every
    model input otherwise.
dataset : str, default "main"
    The split the imputer is fitted on: "main", "train" or "test".
method : str, default "mean"
    "mean", "median", "most_frequent" or "constant" (uses fill_value).
missing_values : int, float or str, default numpy.nan
    The value that marks a missing entry.
fill_value : int, float or str, default None
    The replacement for method "constant".

The step is fitted and applied by ``preprocess()``.)DOC";

const char *SCALE_DOC = R"DOC(Add a scaling step for numerical features.

Parameters
----------
features : str, tuple or list of str, default None
    The features to scale; None takes every numerical model input.
dataset : str, default "main"
    The split the scaler is fitted on: "main", "train" or "test".
method : str, default "minmax"
    "minmax" (into minmax_range), "standardize" (zero mean, unit variance) or "quantile" (uniform
    quantile transform).
minmax_range : tuple, default (0, 1)
    The target range of "minmax"; None means (0, 1).
n_quantiles : int, default 1000
    Number of quantiles of "quantile".

The step is fitted and applied by ``preprocess()``.)DOC";

const char *BIN_DOC = R"DOC(Add a binning step for numerical features (each value becomes its bin's index).

Parameters
----------
features : str, tuple or list of str, default None
    The features to bin; None takes every numerical model input (or the keys of bins when it is a dict).
dataset : str, default "main"
    The split the bins are fitted on: "main", "train" or "test".
method : str, default "uniform"
    "uniform" (equal widths), "quantile" (equal counts) or "kmeans" (one-dimensional k-means).
bins : int or dict, default 10
    Number of bins, for all features or per feature name (at least 2).

The step is fitted and applied by ``preprocess()``.)DOC";

const char *ENCODE_DOC = R"DOC(Add an encoding step for categorical features.

Parameters
----------
features : str, tuple or list of str, default None
    The features to encode; None takes every categorical model input.
dataset : str, default "main"
    The split the encoder is fitted on: "main", "train" or "test".
method : str, default "ordinal"
    "ordinal" (category codes, -1 for a category not seen at fit) or "onehot" (one indicator column
    per category, named "<feature>_<category>", in place of the feature).

The step is fitted and applied by ``preprocess()``.)DOC";

// Steps, fitted transformers and input columns from a parsed state record; the helper changes only once
// everything has been read.
void load_state(py::handle self, py::dict state, py::handle arrays) {
    // A missing entry raises a KeyError here, which load turns into the file error.
    py::object steps = decode(state["steps"], arrays);
    if (!PyList_CheckExact(steps.ptr())) bad_file("malformed steps");
    py::object fitted = py::none();
    // A null means that the steps were saved before fitting. It differs from an empty list, which
    // stands for a preprocess run without steps.
    if (!state["fitted"].is_none()) {
        py::list out;
        for (auto one : state["fitted"]) {
            std::string cls = text(one["class"]);
            py::object klass;
            // The class name from the file is only compared with the fixed list; the module to
            // import comes from the list and not from the file.
            for (auto &c : transformer_classes())
                if (c.first == cls) klass = kit::import_attr(c.second.c_str(), c.first.c_str());
            if (!klass) bad_file("unknown transformer '" + cls + "'");
            py::object attributes = decode(one["attributes"], arrays);
            if (!PyDict_CheckExact(attributes.ptr())) bad_file("malformed transformer state");
            // The instance is made with default settings, then its attributes are overwritten with
            // the saved ones. These include both the settings and the results of the fit, so no
            // new fit is needed.
            py::object tr = klass();
            tr.attr("__dict__").attr("update")(attributes);
            py::dict entry;
            entry["transformer"] = tr;
            entry["columns_out"] = decode(one["columns_out"], arrays);
            out.append(entry);
        }
        // transform and inverse_transform read both lists with the same index, so their lengths
        // have to agree.
        if (py::len(out) != py::len(steps)) bad_file("steps and fitted state disagree");
        fitted = out;
    }
    py::object columns_in = decode(state["columns_in"], arrays);
    // Decoding is finished at this point, so a damaged file has thrown before the first of these
    // three assignments.
    kit::set_attr(self, STEPS, steps);
    kit::set_attr(self, FITTED, fitted);
    kit::set_attr(self, COLUMNS_IN, columns_in);
}

}  // namespace

KIT_MODULE(base, m) {
    m.attr("np") = kit::import("numpy");  // the default of missing_values
    for (const char *n : {"NUMERICAL", "CATEGORICAL"}) m.attr(n) = kit::import_attr("veltora.utils.constants", n);

    kit::Class P("Preprocessing", kit::bases(), "Preprocessing helper of a data set: records, fits and applies its steps.");
    P.def("__init__", "(self, dataset)", [](py::handle self, py::handle dataset) {
        kit::set_attr(self, "dataset", dataset);
        kit::set_attr(self, STEPS, py::list());
        kit::set_attr(self, FITTED, py::none());
        kit::set_attr(self, COLUMNS_IN, py::none());
    });
    P.property("steps", [](py::handle self) {
        // A deep copy keeps callers from editing a recorded step, which would leave the fitted
        // transformers out of step with it.
        return kit::attr(kit::import("copy"), "deepcopy")(kit::attr(self, STEPS));
    }, "The recorded steps, in order (copies).");
    // True also after preprocess ran with no steps recorded, because the fitted value is then an
    // empty list and not None.
    P.property("is_fitted", [](py::handle self) { return !kit::attr(self, FITTED).is_none(); },
               "Whether the steps have been fitted by preprocess (or loaded).");

    P.def("impute_missing", IMPUTE_SIG,
          [](py::handle self, py::handle features, py::handle dataset, py::handle method, py::handle missing_values, py::handle fill_value) {
              const std::string how = text(method);
              check_method(how, {"mean", "median", "most_frequent", "constant"}, "imputation");
              py::dict step;
              step["operation"] = "impute";
              // Mean and median need numbers, so they are limited to numerical features; the other
              // two methods work on any type.
              step["features"] = step_features(self, features, dataset, (how == "mean" || how == "median") ? "NUMERICAL" : nullptr);
              step["dataset"] = dataset;
              step["method"] = method;
              step["missing_values"] = missing_values;
              step["fill_value"] = fill_value;
              add_step(self, step);
          }, IMPUTE_DOC);

    {
        py::object f = kit::function("scale_numerical", SCALE_SIG,
            [](py::handle self, py::handle features, py::handle dataset, py::handle method, py::handle minmax_range, py::handle n_quantiles) {
                check_method(text(method), {"minmax", "standardize", "quantile"}, "scaling");
                // The range and the quantile count are checked for every method, including those
                // that do not use them, since both are recorded in the step.
                if (!minmax_range.is_none() && py::len(minmax_range) != 2) throw py::value_error("minmax_range must hold two numbers");
                if (kit::int_arg(n_quantiles, "n_quantiles") < 2) throw py::value_error("n_quantiles must be at least 2");
                py::dict step;
                step["operation"] = "scale";
                step["features"] = step_features(self, features, dataset, "NUMERICAL");
                step["dataset"] = dataset;
                step["method"] = method;
                step["minmax_range"] = minmax_range;
                step["n_quantiles"] = n_quantiles;
                add_step(self, step);
            }, SCALE_DOC, "Preprocessing.scale_numerical");
        P.attr("scale_numerical", f);
    }

    P.def("bin_numerical", BIN_SIG, [](py::handle self, py::handle features, py::handle dataset, py::handle method, py::handle bins) {
        check_method(text(method), {"uniform", "quantile", "kmeans"}, "binning");
        py::object chosen = py::reinterpret_borrow<py::object>(features);
        if (PyDict_Check(bins.ptr())) {
            // Without named features the keys of the dictionary decide which features are binned,
            // in the dictionary's order.
            if (chosen.is_none()) chosen = py::list(py::reinterpret_borrow<py::object>(bins));
            py::object meta = kit::attr(kit::attr(self, "dataset"), "metadata");
            py::object columns = meta.is_none() ? meta : kit::attr(meta, "all_feature_names");
            // Turns a single text or an iterator into a list, because the names are needed twice:
            // for the check below and again in step_features.
            chosen = name_list(chosen, columns.is_none() ? 0 : py::len(columns));
            for (auto f : chosen)  // read once: a one-shot iterator still gives the step its features
                if (!py::reinterpret_borrow<py::dict>(bins).contains(f)) throw py::value_error("bins names no count for '" + text(f) + "'");
            for (auto kv : py::reinterpret_borrow<py::dict>(bins))
                if (!PyLong_CheckExact(kv.second.ptr()) || kit::int_arg(kv.second, "bins") < 2)
                    throw py::value_error("Each bin count must be an integer of at least 2");
        } else if (!PyLong_CheckExact(bins.ptr()) || kit::int_arg(bins, "bins") < 2) {
            throw py::value_error("bins must be an integer of at least 2 or a dict of such integers");
        }
        py::dict step;
        step["operation"] = "bin";
        int64_t rows = 0;
        // Also fills in the number of raw rows, which the count checks below need; they must
        // therefore come after this call.
        step["features"] = step_features(self, chosen, dataset, "NUMERICAL", &rows);
        // A count no split of the rows can fill is refused here, before a fit would allocate its edges.
        if (PyDict_Check(bins.ptr())) {
            for (auto kv : py::reinterpret_borrow<py::dict>(bins))
                kit::count_arg(kv.second, ("bins[" + kit::text(py::repr(kv.first)) + "]").c_str(), 2, rows);
        } else {
            kit::count_arg(bins, "bins", 2, rows);
        }
        step["dataset"] = dataset;
        step["method"] = method;
        // The dictionary is copied so that later changes by the caller do not reach the recorded
        // step.
        step["bins"] = PyDict_Check(bins.ptr()) ? py::object(kit::dict_copy(bins)) : py::reinterpret_borrow<py::object>(bins);
        add_step(self, step);
    }, BIN_DOC);

    P.def("encode_categorical", ENCODE_SIG, [](py::handle self, py::handle features, py::handle dataset, py::handle method) {
        check_method(text(method), {"ordinal", "onehot"}, "encoding");
        py::dict step;
        step["operation"] = "encode";
        // The type check refuses numerical features, even when they are named explicitly.
        step["features"] = step_features(self, features, dataset, "CATEGORICAL");
        step["dataset"] = dataset;
        step["method"] = method;
        add_step(self, step);
    }, ENCODE_DOC);

    P.def("preprocess", "(self, df)", [](py::handle self, py::handle df) {
        if (df.is_none() || !py::isinstance(df, pd().attr("DataFrame"))) throw py::value_error("preprocess needs the raw data as a DataFrame");
        py::object ds = kit::attr(self, "dataset");
        // The steps work on a frame of their own, so the caller's raw data keeps its columns.
        py::object frame = df.attr("copy")(py::arg("deep") = false);
        py::list fitted;
        // Each step is fitted on the output of the steps before it. With imputation first and
        // scaling second, the scaler sees the imputed values.
        for (auto s : kit::attr(self, STEPS)) {
            py::dict step = py::reinterpret_borrow<py::dict>(s);
            py::list features = step["features"];
            // The check is made against the current frame, so a step that names a feature already
            // one-hot encoded stops here.
            require_columns(frame, features);
            // The rows of the split as the data set reads them: checked positions, inactive samples left out.
            py::object positions = py::tuple(kit::attr(ds, "_split_rows")(step["dataset"]))[1];
            py::object rows = frame[features];
            // Only the fit is limited to the rows of the split; apply_step further down works on
            // the whole frame. None as positions means that all rows are used.
            if (!positions.is_none()) rows = rows.attr("iloc")[positions];
            // The raw arrays of the categorical columns are checked before the encoder sees them,
            // so a refusal comes ahead of the fit.
            if (text(step["operation"]) == "encode") {
                std::vector<std::pair<py::object, py::object>> columns;
                for (auto f : features) columns.emplace_back(py::reinterpret_borrow<py::object>(f), rows[f].attr("to_numpy")());
                encodable::refuse_mixed(columns);
            }
            py::object tr = make_transformer(step);
            tr.attr("fit")(rows);
            // Must run between fit and apply: the imputer drops a column without observed values,
            // and assigning its narrower output to the features would then fail on the shape.
            check_imputable(step, tr, features);
            py::dict entry;
            entry["transformer"] = tr;
            // For one-hot encoding these are the generated indicator names, needed to label the
            // output and to find the columns again when inverting. Other steps keep their feature
            // names.
            entry["columns_out"] = is_onehot(step) ? py::object(py::list(tr.attr("get_feature_names_out")(features))) : py::object(features);
            frame = apply_step(frame, step, entry);
            fitted.append(entry);
        }
        // Stored after the loop, so an error in any step leaves the earlier fitted state in place.
        kit::set_attr(self, FITTED, fitted);
        // Taken from the raw input and not from the processed frame, because transform expects
        // data in the raw layout.
        kit::set_attr(self, COLUMNS_IN, py::list(df.attr("columns")));
        kit::attr(ds, "_set_data")(frame);
    }, "Fit the steps in order on ``df`` (the raw data) and make the result the data set's current data.");

    P.def("transform", "(self, data)", [](py::handle self, py::handle data) -> py::object {
        bool was_array = false;
        py::list fitted = fitted_steps(self);
        // Without steps the input object itself is returned, with no copy and no check of its
        // type.
        if (py::len(fitted) == 0) return py::reinterpret_borrow<py::object>(data);
        py::object frame = as_frame(self, data, was_array);
        py::list steps = kit::attr(self, STEPS);
        for (size_t i = 0; i < py::len(steps); ++i) frame = apply_step(frame, steps[i], fitted[i]);
        // An array goes back as an array. It can be wider than the input, since one-hot encoding
        // replaces one column by several.
        return was_array ? frame.attr("to_numpy")() : frame;
    }, "Apply the fitted steps to ``data`` (a DataFrame with the raw columns, or a 2-D array of them).");

    P.def("inverse_transform", "(self, data)", [](py::handle self, py::handle data) -> py::object {
        py::list fitted = fitted_steps(self);
        if (py::len(fitted) == 0) return py::reinterpret_borrow<py::object>(data);
        // An array is not accepted here, because the steps find their output columns by name.
        if (!py::isinstance(data, pd().attr("DataFrame"))) throw py::value_error("inverse_transform expects a DataFrame");
        py::object frame = py::reinterpret_borrow<py::object>(data);
        py::list steps = kit::attr(self, STEPS);
        py::list columns_in = kit::attr(self, COLUMNS_IN);
        // The last step has to be undone first, since its output is what the frame holds. The
        // counter is unsigned, so it is tested before it is lowered: three steps run as 2, 1, 0
        // and the loop ends without wrapping around.
        for (size_t i = py::len(steps); i-- > 0;) frame = invert_step(frame, steps[i], fitted[i], columns_in);
        return frame;
    }, "Undo the fitted steps in reverse order (imputation is kept; binned values become their bin centres).");

    P.def("reset", "(self)", [](py::handle self) {
        // A new list is stored and the old one is not emptied. The data set's current data is not
        // touched.
        kit::set_attr(self, STEPS, py::list());
        kit::set_attr(self, FITTED, py::none());
        kit::set_attr(self, COLUMNS_IN, py::none());
    }, "Forget every step.");

    P.def("save", "(self, path)", [](py::handle self, py::handle path) {
        // Shared by all encode calls below, which add the numeric arrays here while the JSON
        // refers to them by key.
        py::dict arrays;
        py::dict state;
        state["format"] = FORMAT;
        state["version"] = 1;
        state["steps"] = encode(kit::attr(self, STEPS), arrays);
        py::object fitted = kit::attr(self, FITTED);
        py::list fitted_state;
        if (!fitted.is_none()) {
            for (auto e : fitted) {
                py::object tr = e["transformer"];
                py::dict one;
                one["class"] = tr.attr("__class__").attr("__name__");
                // The instance dictionary holds the settings as well as the fitted attributes,
                // which is all that load_state needs to rebuild the transformer.
                one["attributes"] = encode(py::dict(tr.attr("__dict__")), arrays);
                one["columns_out"] = encode(e["columns_out"], arrays);
                fitted_state.append(one);
            }
        }
        // Keeps unfitted steps (null) apart from a fit with no steps (an empty list).
        state["fitted"] = fitted.is_none() ? py::object(py::none()) : py::object(fitted_state);
        state["columns_in"] = encode(kit::attr(self, COLUMNS_IN), arrays);
        py::object npm = np();
        // Non-finite floats have become "$f" nodes by now; with allow_nan off, dumps would raise
        // an error on a bare one instead of writing invalid JSON.
        py::object payload = kit::import("json").attr("dumps")(state, py::arg("allow_nan") = false).attr("encode")("utf-8");
        // The archive holds arrays, so the JSON bytes go in as an array of bytes. The key cannot
        // clash with those of the encoded arrays, which consist of the letter a and a number.
        arrays["__state__"] = npm.attr("frombuffer")(payload, py::arg("dtype") = npm.attr("uint8"));
        // Written next to the target and renamed into place: a reader never sees half a file.
        py::object os = kit::import("os");
        py::object target = os.attr("fspath")(path);
        // The temporary file has to be in the target's folder, because a rename works only within
        // one file system.
        py::object folder = os.attr("path").attr("dirname")(os.attr("path").attr("abspath")(target));
        py::tuple made = kit::import("tempfile").attr("mkstemp")(py::arg("dir") = folder, py::arg("suffix") = ".tmp");
        // mkstemp returns an open descriptor along with the path. It is closed here because the
        // file is opened again by name below.
        os.attr("close")(made[0]);
        py::object tmp = made[1];
        try {
            py::object f = kit::import("builtins").attr("open")(tmp, "wb");
            try {
                // Passing an open file keeps the caller's name as it is; given a path, savez would
                // append .npz when that ending is missing.
                npm.attr("savez")(f, **arrays);
            } catch (...) {
                // Closed before the outer handler deletes the file, since Windows does not remove
                // a file that is still open.
                f.attr("close")();
                throw;
            }
            // Closing writes out the buffered data, so it has to happen before the rename makes
            // the file visible under its final name.
            f.attr("close")();
            os.attr("replace")(tmp, target);
        } catch (...) {
            // The file is gone once the rename has succeeded, hence the test. The original error
            // is then passed on.
            if (os.attr("path").attr("exists")(tmp).cast<bool>()) os.attr("remove")(tmp);
            throw;
        }
    }, "Write the steps and their fitted state to ``path`` (JSON and numeric arrays only).");

    P.def("load", "(self, path_or_buf)", [](py::handle self, py::handle path_or_buf) {
        py::object raw;
        // Anything with a read method is taken as an open file. It is read from its current
        // position and left open for the caller.
        if (kit::has_attr(path_or_buf, "read")) {
            raw = path_or_buf.attr("read")();
        } else {
            py::object f = kit::import("builtins").attr("open")(kit::import("os").attr("fspath")(path_or_buf), "rb");
            try {
                raw = f.attr("read")();
            } catch (...) {
                f.attr("close")();
                throw;
            }
            f.attr("close")();
        }
        // A file object opened in text mode returns str and is refused here.
        if (!PyBytes_Check(raw.ptr())) bad_file("expected binary content");
        py::object npm = np();
        py::object arrays;
        py::dict state;
        try {
            arrays = npm.attr("load")(kit::import("io").attr("BytesIO")(raw), py::arg("allow_pickle") = false);
            // numpy.load returns a plain array for a .npy file, and that has no list of files; it
            // is refused in the same way as an archive without the state record.
            if (!kit::has_attr(arrays, "files") || !contains(arrays.attr("files"), py::str("__state__"))) bad_file("no state record");
            py::object doc = kit::import("json").attr("loads")(arrays["__state__"].attr("tobytes")().attr("decode")("utf-8"));
            if (!PyDict_CheckExact(doc.ptr())) bad_file("unexpected state record");
            state = doc;
        } catch (py::error_already_set &e) {
            // An error that already carries the wording of bad_file is passed on, so that its
            // reason is not replaced by the general one below.
            if (e.matches(PyExc_ValueError) && std::string(e.what()).find("Not a veltora preprocessing file") != std::string::npos) throw;
            // Placed ahead of the general refusal so that whatever it rethrows is not reported as
            // a bad file.
            kit::rethrow_if_fatal(e);
            bad_file("the file is not in the saved-state format");
        }
        // get returns None for a missing entry, so a record without format or version is refused
        // just like one with other values.
        if (!eq(state.attr("get")("format"), py::str(FORMAT)) || !eq(state.attr("get")("version"), py::int_(1)))
            bad_file("unknown format or version");
        try {
            load_state(self, state, arrays);
        } catch (py::error_already_set &e) {
            // A crafted or damaged record: the promised ValueError, whatever step of the reading noticed it.
            if (e.matches(PyExc_ValueError) && std::string(e.what()).find("Not a veltora preprocessing file") != std::string::npos) throw;
            // Damaged content shows up as one of these kinds, for example a KeyError for a missing
            // entry or a ValueError for a shape that does not fit. Errors of other kinds go on
            // unchanged.
            if (e.matches(PyExc_TypeError) || e.matches(PyExc_KeyError) || e.matches(PyExc_IndexError) ||
                e.matches(PyExc_AttributeError) || e.matches(PyExc_ValueError) || e.matches(PyExc_RecursionError))
                bad_file(std::string("malformed state (") + e.what() + ")");
            throw;
        }
    }, "Restore the steps and their fitted state from a file written by ``save`` (a path or a binary file\n"
       "object). Anything else is refused with ValueError; nothing is ever unpickled.");
    P.finish();

    // ---- the documented preprocessing classes: run goes to the data set's own operation ----------------
    struct Doc {
        const char *cls, *summary, *method, *sig, *doc;
        // The names must stand in the order of the signature without self, because run pairs them
        // with its arguments by position.
        std::vector<std::string> params;
    };
    const std::vector<Doc> docs = {
        {"DataImputation", "Imputation of missing values.", "impute_missing", IMPUTE_SIG, IMPUTE_DOC,
         {"features", "dataset", "method", "missing_values", "fill_value"}},
        {"NumericalScaling", "Scaling of numerical features.", "scale_numerical", SCALE_SIG, SCALE_DOC,
         {"features", "dataset", "method", "minmax_range", "n_quantiles"}},
        {"NumericalBinning", "Binning of numerical features.", "bin_numerical", BIN_SIG, BIN_DOC, {"features", "dataset", "method", "bins"}},
        {"CategoricalEncoding", "Encoding of categorical features.", "encode_categorical", ENCODE_SIG, ENCODE_DOC,
         {"features", "dataset", "method"}},
    };
    for (const auto &d : docs) {
        kit::Class C(d.cls, kit::bases(), d.summary);
        C.def("__init__", "(self, dataset)", [](py::handle self, py::handle dataset) { kit::set_attr(self, "dataset", dataset); });
        // Copies are taken for the lambda, which lives on in the class after the table of this
        // function has been destroyed.
        std::string method = d.method;
        std::vector<std::string> params = d.params;
        py::object run = kit::function("run", d.sig, [method, params](kit::Args a) {
            py::dict kw;
            // Argument 0 is the instance, so parameter i is argument i + 1: "bins", at index 3 of
            // its list, is read from a[4].
            for (size_t i = 0; i < params.size(); ++i) kw[py::str(params[i])] = a[static_cast<Py_ssize_t>(i) + 1];
            // The call goes to the data set held by the instance and not to a Preprocessing
            // object. Passing keywords makes it independent of the order in which that method
            // declares its parameters.
            return kit::attr(a[0], "dataset").attr(method.c_str())(**kw);
        }, d.doc, std::string(d.cls) + ".run");
        C.attr("run", run);
        C.finish();
    }
}
