// Linear models over mixed numerical and categorical columns.
//
// Each categorical feature is one-hot encoded with one column per category seen at fit, the first column
// always 0 (the first category is the reference level; unseen values encode to zeros). The encoding runs on
// every prediction, so it is done natively in one pass over float matrices; other inputs take a per-block
// path with the same output.
#include <kit/quietwarnings.hpp>
#include <kit/kit.hpp>
#include <kernels/onehot.hpp>

#include "../../../factsheet/testkit.hpp"

#include <pybind11/numpy.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

namespace py = pybind11;
namespace vk = veltora::kernels;

namespace {

using kit::np;
using kit::pd;


// One record of the encoder table, in table order.
struct Block {
    // Key of the encoder table: the input feature's name, as opposed to the names of its encoded
    // columns in names_out.
    py::object name;
    // Column position in the raw matrix, before encoding; offset is the matching position after
    // encoding.
    int64_t fidx = 0;
    py::object encoder;  // None for a raw column
    // One name per encoded column. Its length defines width, so the names and the numeric layout
    // cannot disagree.
    py::list names_out;
    int64_t width = 1;
    int64_t offset = 0;  // first column in the encoded matrix
};

// The shape of a feature matrix given as `arg`: rows x features, as an array or a data frame has it.
std::pair<int64_t, int64_t> matrix_shape(py::handle X, const char *arg) {
    // Objects with no shape, such as plain nested lists, end in the TypeError below instead of
    // failing later inside numpy.
    py::object shape = kit::attr_or(X, "shape", py::none());
    if (shape.is_none() || !PyTuple_Check(shape.ptr()))
        throw py::type_error(std::string("Argument '") + arg + "' must be a two-dimensional array or data frame " +
                             "(rows x features), not " + Py_TYPE(X.ptr())->tp_name);
    py::tuple t = py::reinterpret_borrow<py::tuple>(shape);
    // A shape of (5,) is refused with the reshape hint, while (2, 3, 4) is refused without it.
    if (t.size() != 2)
        throw py::value_error(std::string("Argument '") + arg + "' must be two-dimensional (rows x features), got shape " +
                              kit::text(shape) + (t.size() == 1 ? "; reshape a single feature with X.reshape(-1, 1)" : ""));
    return {kit::int_arg(t[0], arg), kit::int_arg(t[1], arg)};
}

// The encoder table of a fitted model; before fit, scikit-learn's NotFittedError says so.
py::object encoders_of(py::handle self) {
    // fit stores encoders_ before it calls the estimator, because encoding the training matrix
    // goes through this same lookup.
    if (!kit::has_attr(self, "encoders_"))
        kit::raise(kit::import_attr("sklearn.exceptions", "NotFittedError"),
                   std::string("This ") + Py_TYPE(self.ptr())->tp_name +
                       " instance is not fitted yet (it has no encoders_). Call 'fit' with appropriate arguments before "
                       "using this estimator.");
    return kit::attr(self, "encoders_");
}

// Flattens the table into blocks and lays them side by side in dict order, which is the order the
// features were inserted at fit. Widths 1, 3, 1 give offsets 0, 1, 4 and five encoded columns. The
// coefficients follow the same layout, so a change of order here would pair them with the wrong
// columns.
std::vector<Block> read_table(py::handle encoders) {
    std::vector<Block> out;
    int64_t offset = 0;
    for (auto item : py::reinterpret_borrow<py::dict>(encoders)) {
        py::dict rec = py::reinterpret_borrow<py::dict>(item.second);
        Block b;
        b.name = py::reinterpret_borrow<py::object>(item.first);
        b.fidx = kit::int_arg(rec["fidx"], "fidx");
        b.encoder = rec["encoder"];
        b.names_out = py::list(rec["feature_names_out"]);
        b.width = static_cast<int64_t>(py::len(b.names_out));
        b.offset = offset;
        offset += b.width;
        out.push_back(std::move(b));
    }
    return out;
}

// Categories of a fitted one-column encoder as sorted doubles, when they are numeric.
struct NumericCategories {
    // Owns the numbers that cats points into. Moving the struct keeps the buffer and so the
    // pointer; a copy would still point at the source's buffer.
    std::vector<double> values;
    vk::Categories cats;
    // Stays false when the categories do not fit the native lookup; callers then take the pandas
    // or encoder path.
    bool ok = false;
};

// Turns the encoder's categories into a table the kernels can search without Python. Any reason
// not to do so is reported through ok = false, not as an exception, because the callers have a
// slower path for those encoders.
NumericCategories numeric_categories(py::handle encoder) {
    NumericCategories r;
    py::object arr = np().attr("asarray")(kit::attr(encoder, "categories_")[py::int_(0)]);
    std::string kind = py::str(arr.attr("dtype").attr("kind"));
    // Checked before the cast, since a forced cast would also turn text such as "1" into 1.0 and
    // text categories would then match numbers.
    if (kind != "f" && kind != "i" && kind != "u" && kind != "b") return r;
    auto a = py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(arr);
    if (!a) {
        kit::clear_unless_fatal();
        return r;
    }
    r.values.assign(a.data(), a.data() + a.size());
    const int64_t k = static_cast<int64_t>(r.values.size());
    // A trailing NaN is kept out of the sorted range because it has no order. Categories {1, 2,
    // NaN} give k = 3, n_sorted = 2 and nan_code = 2; {1, 2} give n_sorted = 2 and nan_code = -1.
    int64_t n_sorted = k;
    if (k > 0 && std::isnan(r.values[k - 1])) n_sorted = k - 1;
    for (int64_t i = 0; i < n_sorted; ++i) {
        if (std::isnan(r.values[i])) return r;                       // NaN only as the last category
        // Also catches large integers that become equal as doubles: 2^53 and 2^53 + 1 both turn
        // into 2^53, so such an encoder is left to the other path.
        if (i > 0 && !(r.values[i - 1] < r.values[i])) return r;     // strictly ascending
    }
    // Taken after values has its final size; growing the vector later would leave this pointer
    // dangling.
    r.cats.values = r.values.data();
    r.cats.n_sorted = n_sorted;
    r.cats.nan_code = n_sorted < k ? n_sorted : -1;
    r.ok = true;
    return r;
}

// Is `data` a 2-D float64 ndarray whose strides are whole elements?
bool is_float_matrix(py::handle data) {
    if (!py::isinstance<py::array>(data)) return false;
    py::array a = py::reinterpret_borrow<py::array>(data);
    // The dtype is compared by identity, so float32, integer or byte-swapped arrays are turned
    // away and handled through numpy and pandas instead.
    if (a.ndim() != 2 || !a.dtype().is(py::dtype::of<double>())) return false;
    // The kernels step through memory in units of double. A float64 field of a packed record array
    // can have a stride of 12 bytes, which no whole number of doubles expresses.
    return a.strides(0) % static_cast<py::ssize_t>(sizeof(double)) == 0 &&
           a.strides(1) % static_cast<py::ssize_t>(sizeof(double)) == 0;
}

// Category codes of the values of a one-column selection (-1 unseen), or None when the categories hold a
// missing value, whose matching is left to the encoder itself.
py::object category_codes(py::handle encoder, py::handle column) {
    // The encoder was fitted on a single column, so its one category array is at index 0.
    py::object cats = kit::attr(encoder, "categories_")[py::int_(0)];
    py::object pandas = pd();
    if (py::bool_(pandas.attr("isna")(cats).attr("any")()).cast<bool>()) return py::none();
    py::object values = np().attr("asarray")(column).attr("reshape")(-1);
    py::object codes;
    try {
        // get_indexer gives the position of each value in the categories and -1 for the rest:
        // categories [a, b, c] and values [c, x, a] give [2, -1, 0].
        codes = pandas.attr("Index")(cats).attr("get_indexer")(values);
    } catch (py::error_already_set &e) {
        kit::rethrow_if_fatal(e);
        // A lookup that pandas refuses is not an error for the caller: None sends encode_block to
        // the encoder's own transform.
        return py::none();
    }
    return np().attr("asarray")(codes, py::arg("dtype") = np().attr("int64"));
}

// Dense one-hot block of one categorical feature for a one-column selection, first column cleared.
py::object encode_block(const Block &b, py::handle selection) {
    // Two routes to the same matrix: codes expanded by the kernel, or the encoder's own transform
    // when there are no codes.
    py::object codes = category_codes(b.encoder, selection);
    if (!codes.is_none()) {
        auto c = py::array_t<int64_t, py::array::c_style | py::array::forcecast>::ensure(codes);
        const int64_t n = static_cast<int64_t>(c.size());
        py::array_t<double> out({n, b.width});
        {
            // The kernel gets raw buffers and plain integers, so other Python threads may run
            // meanwhile; c and out stay in scope and keep the buffers alive.
            py::gil_scoped_release nogil;
            vk::onehot_from_codes(c.data(), n, b.width, out.mutable_data());
        }
        return std::move(out);
    }
    // The encoder was fitted on a named frame; the selection has no names, which is expected here.
    py::object dense;
    {
        kit::QuietWarnings quiet({"X does not have valid feature names"});
        // OneHotEncoder returns a sparse matrix by default; it is made dense so that the first
        // column can be overwritten and the result put in a data frame.
        dense = b.encoder.attr("transform")(selection).attr("toarray")();
    }
    // The reference level must be all zeros, as on the code path: with three categories the first
    // encodes as [1, 0, 0] and becomes [0, 0, 0], the same row an unseen value gets.
    dense[py::make_tuple(py::slice(py::none(), py::none(), py::none()), 0)] = 0;
    return dense;
}

// data[:, [j]]: a one-column, two-dimensional selection.
py::object select_column(py::handle data, int64_t j) {
    // A list index keeps the result two-dimensional, which the encoder's transform requires; a
    // bare integer would give a flat vector.
    py::list idx;
    idx.append(py::int_(j));
    return data[py::make_tuple(py::slice(py::none(), py::none(), py::none()), idx)];
}

// Names in block order, which is also the column order given by the offsets, so they can label the
// native matrix directly.
py::list all_names(const std::vector<Block> &blocks) {
    py::list names;
    for (const auto &b : blocks)
        for (auto nm : b.names_out) names.append(nm);
    return names;
}

// Tries to encode the whole matrix in one kernel call. A single block that does not qualify sends
// all blocks down the per-block path, so the two are not mixed within one result.
py::object transform_impl(py::handle encoders, py::handle data) {
    std::vector<Block> blocks = read_table(encoders);
    py::object pandas = pd();

    if (is_float_matrix(data)) {
        py::array X = py::reinterpret_borrow<py::array>(data);
        const int64_t n = X.shape(0), p = X.shape(1);
        // Sized once up front. The specs hold pointers into these entries, so the vector must
        // neither grow nor go out of scope before encode_rows has returned.
        std::vector<NumericCategories> cats(blocks.size());
        std::vector<vk::EncodeBlock> specs(blocks.size());
        // With an empty table there is nothing to encode natively; the call reaches pandas'
        // concat, which raises on an empty list.
        bool native = !blocks.empty();
        int64_t width = 0;
        for (size_t i = 0; i < blocks.size() && native; ++i) {
            const Block &b = blocks[i];
            if (b.fidx < 0 || b.fidx >= p) native = false;  // the selection below raises the usual error
            specs[i].src_col = b.fidx;
            specs[i].out_col = b.offset;
            specs[i].width = b.width;
            if (!b.encoder.is_none()) {
                cats[i] = numeric_categories(b.encoder);
                // The kernel writes within a block of b.width columns, so the number of categories
                // must equal the number of output names.
                if (!cats[i].ok || static_cast<int64_t>(cats[i].values.size()) != b.width) native = false;
                specs[i].categorical = true;
                specs[i].cats = cats[i].cats;
            }
            // Ends as the full encoded width, because the last block has the largest offset:
            // offset 4 and width 1 give 5.
            width = b.offset + b.width;
        }
        if (native) {
            py::array_t<double> out({n, width});
            const double *src = static_cast<const double *>(X.data());
            // Strides are converted from bytes to elements, which lets slices and transposed views
            // be read without a copy. A C-ordered matrix with three columns has rs = 3 and cs = 1;
            // its transpose has rs = 1 and cs = 3.
            const int64_t rs = X.strides(0) / static_cast<int64_t>(sizeof(double));
            const int64_t cs = X.strides(1) / static_cast<int64_t>(sizeof(double));
            double *dst = out.mutable_data();
            {
                py::gil_scoped_release nogil;
                vk::encode_rows(src, n, rs, cs, specs.data(), static_cast<int64_t>(specs.size()), dst, width);
            }
            // The array was made for this call and is not used afterwards, so pandas is asked to
            // take it over without copying.
            return pandas.attr("DataFrame")(out, py::arg("columns") = all_names(blocks), py::arg("copy") = false);
        }
    }

    // Per block: raw columns pass unchanged, categorical blocks from their codes.
    py::list frames;
    for (const auto &b : blocks) {
        py::object selection = select_column(data, b.fidx);
        // Raw columns keep their own dtype here, whereas the native path writes float64
        // throughout.
        py::object values = b.encoder.is_none() ? selection : encode_block(b, selection);
        frames.append(pandas.attr("DataFrame")(values, py::arg("columns") = b.names_out));
    }
    return pandas.attr("concat")(frames, py::arg("axis") = 1);
}

// Main effects are defined for one coefficient per encoded column and one intercept only.
void check_single_output(py::handle self, const std::vector<Block> &blocks) {
    // Blocks are contiguous, so the end of the last one is the number of encoded columns.
    int64_t width = blocks.empty() ? 0 : blocks.back().offset + blocks.back().width;
    const int64_t n_coef = static_cast<int64_t>(py::len(kit::attr(self, "coef_")));
    // The intercept may be a scalar or an array; ravel makes both countable.
    const int64_t n_icpt = static_cast<int64_t>(py::len(np().attr("ravel")(kit::attr(self, "intercept_"))));
    if (n_coef == width && n_icpt == 1) return;
    // Several intercepts give the count directly: three classes over 5 encoded columns have 15
    // coefficients and 3 intercepts, so 3. With a single intercept the count comes from the
    // coefficients, as 10 / 5 = 2. The width test avoids dividing by zero.
    int64_t outputs = n_icpt > 1 ? n_icpt : (width > 0 ? n_coef / width : n_coef);
    throw py::value_error("main effects need a single-output regressor or a binary classifier; this model has " +
                          std::to_string(outputs) + " outputs");
}

// Effect of feature `fidx` per row of X, from its own block of coefficients only.
py::object effect_impl(py::handle self, py::handle fidx_obj, py::handle X) {
    // The table is read again on each call to find where this feature's coefficients start, since
    // fidx counts raw columns and coef_ is laid out by encoded columns.
    std::vector<Block> blocks = read_table(encoders_of(self));
    check_single_output(self, blocks);
    py::object numpy = np();
    const int64_t n = matrix_shape(X, "X").first;
    const int64_t fidx = kit::int_arg(fidx_obj, "fidx");
    // Points into blocks, which is not changed after this, so the pointer holds until the function
    // returns.
    const Block *blk = nullptr;
    for (const auto &b : blocks)
        if (b.fidx == fidx) blk = &b;
    if (!blk) throw py::index_error("No feature at column position " + std::to_string(fidx) + ".");
    py::array_t<double> out(n);
    auto coef = py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(
        kit::attr(self, "coef_")[py::slice(blk->offset, blk->offset + blk->width, 1)]);
    if (!coef) throw py::error_already_set();
    const double *c = coef.data();
    double *dst = out.mutable_data();

    // The range test comes before the pointer arithmetic below; a matrix too narrow for fidx goes
    // to select_column, where numpy raises its index error.
    if (is_float_matrix(X) && fidx >= 0 && fidx < py::reinterpret_borrow<py::array>(X).shape(1)) {
        py::array A = py::reinterpret_borrow<py::array>(X);
        const int64_t rs = A.strides(0) / static_cast<int64_t>(sizeof(double));
        const int64_t cs = A.strides(1) / static_cast<int64_t>(sizeof(double));
        // Start of the feature's column; the kernels then advance by rs from row to row.
        const double *col = static_cast<const double *>(A.data()) + fidx * cs;
        if (blk->encoder.is_none()) {
            py::gil_scoped_release nogil;
            // A raw feature has one encoded column, so its block holds a single coefficient.
            vk::effect_raw(col, n, rs, c[0], dst);
            return std::move(out);
        }
        NumericCategories cats = numeric_categories(blk->encoder);
        // Equal sizes keep a category's position inside the coefficient block that c points to.
        if (cats.ok && static_cast<int64_t>(cats.values.size()) == blk->width) {
            py::gil_scoped_release nogil;
            vk::effect_categorical(col, n, rs, cats.cats, c, dst);
            return std::move(out);
        }
    }
    py::object selection = select_column(X, fidx);
    if (blk->encoder.is_none()) {
        // Converts the column to contiguous doubles whatever its dtype was, hence the step of 1
        // passed to the kernel.
        auto col = py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(
            numpy.attr("asarray")(selection).attr("reshape")(-1));
        if (!col) throw py::error_already_set();
        py::gil_scoped_release nogil;
        vk::effect_raw(col.data(), n, 1, c[0], dst);
        return std::move(out);
    }
    // An n x width block times width coefficients gives one effect per row. With coefficients [9,
    // 1.5, -0.7], codes [2, 0, -1] give -0.7, 0 and 0: the first coefficient never counts because
    // its column is cleared.
    return numpy.attr("asarray")(encode_block(*blk, selection).attr("dot")(coef), py::arg("dtype") = numpy.attr("float64"));
}

// Runs first in fit, before any fitted attribute is replaced, so a mismatch of names, types and
// columns leaves an earlier fit intact.
void check_lengths(py::handle self, py::handle X) {
    const int64_t p = matrix_shape(X, "X").second;
    py::object given = kit::attr(self, "feature_names");
    // Names key the encoder table and the effects: a repeated name would drop a column silently.
    if (!given.is_none() && py::len(py::set(given)) != py::len(given)) throw py::value_error("feature_names must be unique.");
    for (const char *nm : {"feature_names", "feature_types"}) {
        py::object v = kit::attr(self, nm);
        // None is allowed: _encode_categorical then makes up the names or treats all columns as
        // numerical.
        if (v.is_none()) continue;
        const int64_t k = static_cast<int64_t>(py::len(v));
        // _encode_categorical stops at the shorter of the two lists, so a short one would
        // otherwise drop the trailing columns without a word.
        if (k != p)
            throw py::value_error(std::string(nm) + " has " + std::to_string(k) + " entries but X has " +
                                  std::to_string(p) + " columns");
    }
}

// Common entry for fit and the prediction methods, so training and prediction share one encoding.
// The shape is checked before the table is looked up, so a flat X is reported as such even on an
// unfitted model.
py::object encoded(py::handle self, py::handle X) {
    matrix_shape(X, "X");
    return kit::g("wrapper_func")(encoders_of(self))(X);
}

// The order matters: _encode_categorical reads n_features_in_, encoded reads encoders_, and the
// coefficients exist only after the estimator's fit.
py::object fit_impl(py::handle self, py::handle X, py::handle y, py::handle sample_weight) {
    check_lengths(self, X);
    kit::set_attr(self, "n_features_in_", py::tuple(X.attr("shape"))[1]);
    py::tuple res = kit::attr(self, "_encode_categorical")(X);
    kit::set_attr(self, "encoders_", res[0]);
    kit::set_attr(self, "feature_names_out_list_", res[1]);
    kit::set_attr(self, "categories_list_", res[2]);
    py::object est = kit::attr(self, "estimator");
    est.attr("fit")(encoded(self, X), y, sample_weight);
    // Flattened so that effects can slice one vector: a binary logistic regression has coef_ of
    // shape (1, p), a single-output regressor (p,). Multi-output models are flattened too, and
    // check_single_output refuses them later.
    kit::set_attr(self, "coef_", np().attr("ravel")(kit::attr(est, "coef_")));
    kit::set_attr(self, "intercept_", np().attr("ravel")(kit::attr(est, "intercept_")));
    return py::reinterpret_borrow<py::object>(self);
}

// Adds the constructor and fit that both public classes share. The class reference is captured so
// that super starts from the class being defined, even when self is an instance of a subclass.
template <class Ref>
void define_init(kit::Class &C, const Ref &ref, const char *estimator_class) {
    std::string est_name(estimator_class);
    C.def("__init__", "(self, name: str = None, feature_names=None, feature_types=None, *args, **kwargs)",
          [ref, est_name](py::handle self, py::handle name, py::handle feature_names, py::handle feature_types,
                          py::tuple args, py::dict kwargs) {
              // Called by name, because super below starts with the scikit-learn wrapper, the
              // first base; the names and types are thus stored without relying on that
              // constructor to pass them on.
              kit::g("VelLinearModelBase").attr("__init__")(self, py::arg("feature_names") = feature_names,
                                                            py::arg("feature_types") = feature_types);
              // Arguments beyond name, feature_names and feature_types belong to the library
              // estimator, which rejects those it does not know.
              py::object estimator = kit::g(est_name.c_str())(*args, **py::dict(kwargs));
              kit::super(ref, self).attr("__init__")(py::arg("name") = name, py::arg("estimator") = estimator);
          });
    C.def("fit", "(self, X, y, sample_weight=None)", &fit_impl,
          "Encode the categorical columns of X, fit the estimator on the encoded matrix and return the model.");
}

// The estimator was fitted on encoded columns, so raw rows must be encoded before its method sees
// them. The method name is a template argument, which gives each Python method a plain function
// pointer.
template <const char *Method> py::object forward(py::handle self, py::handle X) {
    return kit::attr(self, "estimator").attr(Method)(encoded(self, X));
}

// Named arrays with static storage, because a string literal cannot be a template argument.
constexpr char kPredict[] = "predict";
constexpr char kPredictProba[] = "predict_proba";
constexpr char kDecision[] = "decision_function";

}  // namespace

// Globals are set first, since the functions below look them up by name when called; the shared
// base is finished before the two classes that inherit from it.
KIT_MODULE(linear_model, m) {
    m.attr("deepcopy") = kit::import_attr("copy", "deepcopy");
    m.attr("np") = kit::import("numpy");
    m.attr("pd") = kit::import("pandas");
    py::object lm = kit::import("sklearn.linear_model");
    m.attr("LogisticRegression") = lm.attr("LogisticRegression");
    m.attr("ElasticNet") = lm.attr("ElasticNet");
    m.attr("OneHotEncoder") = kit::import_attr("sklearn.preprocessing", "OneHotEncoder");
    m.attr("VelSKLearnRegressor") = kit::import_attr("veltora.models.wrappers.sklearn", "VelSKLearnRegressor");
    m.attr("VelSKLearnClassifier") = kit::import_attr("veltora.models.wrappers.sklearn", "VelSKLearnClassifier");
    m.attr("InterpretLinearModel") =
        kit::import_attr("veltora.factsheet.interpret.linear_model.base", "InterpretLinearModel");
    m.attr("NUMERICAL") = kit::import_attr("veltora.utils.constants", "NUMERICAL");
    m.attr("CATEGORICAL") = kit::import_attr("veltora.utils.constants", "CATEGORICAL");
    m.attr("add_docs") = kit::import_attr("veltora.utils.helper", "add_docs");

    // The returned function holds a reference to the table it was given. A refit stores a new
    // table, so a transform obtained earlier keeps the old encoding.
    kit::def("wrapper_func", "(encoders)", [](py::object encoders) {
        return kit::function("transform", "(data)",
                             [encoders](py::handle data) { return transform_impl(encoders, data); },
                             "The encoded matrix of `data` as a data frame named by the encoded columns.",
                             "wrapper_func.<locals>.transform");
    }, "Return `transform(data)`, which encodes a raw matrix with the given encoder table.");

    kit::Class B("VelLinearModelBase", kit::bases());
    B.def("__init__", "(self, feature_names=None, feature_types=None)",
          [](py::handle self, py::handle feature_names, py::handle feature_types) {
              kit::set_attr(self, "feature_names", feature_names);
              kit::set_attr(self, "feature_types", feature_types);
          });
    // Fits one encoder per categorical column and describes the layout of the encoded matrix. It
    // needs n_features_in_ to be set and returns the table, the output names and the categories,
    // which fit stores on the model.
    B.def("_encode_categorical", "(self, X)", [](py::handle self, py::handle X) {
        const int64_t n = py::cast<int64_t>(kit::attr(self, "n_features_in_"));
        py::object deepcopy = kit::g("deepcopy");
        py::object names_given = kit::attr(self, "feature_names"), types_given = kit::attr(self, "feature_types");
        py::list names, types;
        if (names_given.is_none()) {
            for (int64_t i = 0; i < n; ++i) names.append(py::str("X" + std::to_string(i)));
        } else {
            // A deep copy, so that later edits to the caller's list do not rename a fitted model's
            // features.
            names = py::list(deepcopy(names_given));
        }
        if (types_given.is_none()) {
            for (int64_t i = 0; i < n; ++i) types.append(kit::g("NUMERICAL"));
        } else {
            types = py::list(deepcopy(types_given));
        }
        // The resolved names go under a separate attribute. feature_names keeps the caller's
        // value, and its being None is how extract_model_info knows that the names were made up.
        kit::set_attr(self, "feature_names_", names);
        kit::set_attr(self, "feature_types_", types);
        py::object categorical = kit::g("CATEGORICAL");
        py::dict table;
        py::list names_out_list, categories_list;
        const size_t k = std::min(py::len(names), py::len(types));
        for (size_t j = 0; j < k; ++j) {
            py::object name = names[j];
            py::object encoder = py::none(), categories = py::none();
            py::list names_out;
            // Any type other than CATEGORICAL is passed through as a raw column with no encoder.
            if (py::object(types[j]).equal(categorical)) {
                // Without "ignore" a category not seen at fit would raise at prediction; with it
                // the row gets zeros.
                encoder = kit::g("OneHotEncoder")(py::arg("handle_unknown") = "ignore");
                py::list cols;
                cols.append(name);
                // Fitted on a named one-column frame so that the output names carry the feature's
                // name: "city" with values A and B gives city_A and city_B.
                encoder.attr("fit")(kit::g("pd").attr("DataFrame")(select_column(X, static_cast<int64_t>(j)),
                                                                 py::arg("columns") = cols));
                for (auto nm : encoder.attr("get_feature_names_out")()) names_out.append(py::str(nm));
                // Plain Python values instead of a numpy array.
                categories = kit::attr(encoder, "categories_")[py::int_(0)].attr("tolist")();
            } else {
                names_out.append(name);
            }
            py::dict rec;
            rec["fidx"] = py::int_(j);
            rec["encoder"] = encoder;
            rec["feature_names_out"] = names_out;
            table[name] = rec;
            categories_list.append(categories);
            names_out_list.append(names_out);
        }
        return py::make_tuple(table, names_out_list, categories_list);
    });
    B.def("predict_effect", "(self, fidx, X)", &effect_impl,
          "Main effect of the feature at column `fidx` for each row of X: its own coefficients applied to its\n"
          "own encoded column(s), without the intercept.");
    // Describes each feature's effect and its mean over X. Everything is built in local variables
    // and stored at the end, so a refused input leaves the previous results in place.
    B.def("extract_model_info", "(self, X, feature_names=None)", [](py::handle self, py::handle X, py::handle given) {
        std::vector<Block> blocks = read_table(encoders_of(self));
        check_single_output(self, blocks);
        py::object numpy = np();
        const int64_t p = matrix_shape(X, "X").second;
        py::array_t<double> means(p);
        std::fill(means.mutable_data(), means.mutable_data() + p, 0.0);
        py::object coef = kit::attr(self, "coef_");
        py::list names = kit::attr(self, "feature_names_"), types = kit::attr(self, "feature_types_");
        py::list names_out = kit::attr(self, "feature_names_out_list_"), cats = kit::attr(self, "categories_list_");
        const size_t k = py::len(names);
        // A model built without names reads the effects under the names given (the data set's), its encoded
        // columns too: only the positional names it made up at fit are replaced.
        py::list shown = names;
        if (kit::attr(self, "feature_names").is_none() && !given.is_none()) {
            shown = kit::items(given, "feature_names");
            if (py::len(shown) != k)
                throw py::value_error("feature_names has " + std::to_string(py::len(shown)) + " entries but the model has " +
                                      std::to_string(k) + " features.");
        }
        // Looked up on the instance, so a subclass that overrides predict_effect also determines
        // the means.
        py::object predict_effect = kit::attr(self, "predict_effect");
        py::dict effects;
        // Advances by the number of output names, as the offsets in read_table do, so the slices
        // match those used by predict_effect.
        int64_t offset = 0;
        for (size_t j = 0; j < k; ++j) {
            const int64_t width = static_cast<int64_t>(py::len(names_out[j]));
            py::dict rec;
            py::list fidx;
            fidx.append(py::int_(j));
            rec["fidx"] = fidx;
            rec["type"] = types[j];
            rec["categories"] = cats[j];
            rec["coefs"] = coef[py::slice(offset, offset + width, 1)];
            py::list out_names;
            const std::string made = kit::text(names[j]), name = kit::text(py::str(shown[j]));
            for (py::handle nm : py::list(names_out[j])) {
                const std::string t = kit::text(nm);
                // Replaces the made-up prefix and keeps the category part: with X1 shown as city,
                // X1_A becomes city_A and a raw X1 becomes city.
                out_names.append(py::str(t.rfind(made, 0) == 0 ? name + t.substr(made.size()) : t));
            }
            rec["feature_names_out"] = out_names;
            effects[shown[j]] = rec;
            offset += width;
            // means has one entry per column of X, so features beyond its width are described but
            // get no mean.
            if (static_cast<int64_t>(j) < p) {
                // Coefficient 2 on values 1, 2, 3 gives effects 2, 4, 6 and a mean of 4. One NaN
                // in the column makes the mean NaN, so this single number also checks the whole
                // column.
                const double mean = py::cast<double>(numpy.attr("mean")(predict_effect(py::int_(j), X)));
                // A linear model has no effect at a missing value: refused by name before anything is set.
                if (!std::isfinite(mean))
                    throw py::value_error("Feature " + kit::text(py::repr(shown[j])) +
                                          " has missing or infinite values in X: a linear model cannot take them.");
                means.mutable_data()[j] = mean;
            }
        }
        py::dict out;
        out["main_effect"] = effects;
        kit::set_attr(self, "main_effect_mean_", means);
        kit::set_attr(self, "veltora_effects_", out);
    }, "Compute the main effects on X: `main_effect_mean_` and `veltora_effects_`, keyed by the model's feature\n"
       "names, or by `feature_names` when the model was built without names.");
    B.def("interpret", "(self, dataset)", [](py::handle self, py::handle dataset) {
        // A data set whose features are not the model's is refused before the model reads its training rows.
        vtest::check_features(self, dataset);
        // Must come before the interpretation object is made, so that the model handed over
        // already carries its effects and means.
        kit::attr(self, "extract_model_info")(py::arg("X") = vtest::dataset_attr(dataset, "train_x"),
                                              py::arg("feature_names") = vtest::dataset_attr(dataset, "feature_names"));
        return kit::g("InterpretLinearModel")(py::arg("model") = self, py::arg("dataset") = dataset);
    }, "Compute the main effects on the data set's training rows and return the linear-model interpretation.");
    py::object base = B.finish();

    // The scikit-learn wrapper comes first in the method resolution order, so where both bases
    // define a method, its version wins over the one in VelLinearModelBase.
    kit::Class E("VelElasticNet", kit::bases(m.attr("VelSKLearnRegressor"), base));
    define_init(E, E.ref(), "ElasticNet");
    E.def("predict", "(self, X)", &forward<kPredict>, "Predictions for the rows of X.");
    py::object en = E.finish();
    // The module name is bound to what add_docs returns, so users import the documented class.
    m.attr("VelElasticNet") = kit::g("add_docs")(kit::g("ElasticNet").attr("__doc__"))(en);

    kit::Class L("VelLogisticRegression", kit::bases(m.attr("VelSKLearnClassifier"), base));
    // Same constructor and fit as the regressor; the estimator class name is looked up when an
    // instance is created.
    define_init(L, L.ref(), "LogisticRegression");
    L.def("decision_function", "(self, X)", &forward<kDecision>, "Decision values for the rows of X.");
    // Passes on what the estimator returns, with columns in the order of the estimator's own
    // classes.
    L.def("predict_proba", "(self, X)", &forward<kPredictProba>, "Class probabilities for the rows of X.");
    L.def("predict", "(self, X)", &forward<kPredict>, "Predicted classes for the rows of X.");
    py::object lr = L.finish();
    m.attr("VelLogisticRegression") = kit::g("add_docs")(kit::g("LogisticRegression").attr("__doc__"))(lr);
}
