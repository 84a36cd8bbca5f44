// The encoded matrix shared by Axisprobe and Manifoldlens: the categorical block (ordinal codes, or one-hot
// indicators without each feature's first category) followed by the standardised numerical block, each block
// in the order of the selection, with the output names gathered from the encoder and the scaler.
//
// A missing categorical value (None, NaN) is a category of its own, named "nan", under both encodings; a
// numerical feature with missing values is refused, since neither PCA nor UMAP take them.
#pragma once

#include "frame.hpp"

#include <kernels/tabular.hpp>
#include <pybind11/numpy.h>

#include <cstdint>
#include <exception>
#include <initializer_list>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace explore {

struct Selection {
    std::vector<long> categorical, numerical;  // column positions, in the order of the selection
};

// Resolve the features to positions (each name's first entry in all_feature_names) and split them by type;
// a feature of any other type is left out.
inline Selection select(py::handle ds, py::handle features) {
    Selection s;
    std::vector<long> pos;
    for (py::handle f : feature_list(ds, features)) pos.push_back(position(ds, f, "features"));
    for (long p : pos)
        if (type_at(ds, p) == Type::Categorical) s.categorical.push_back(p);
    for (long p : pos)
        if (type_at(ds, p) == Type::Numerical) s.numerical.push_back(p);
    return s;
}

// What can be refused before the split is read.
inline void check_selection(const Selection &s, py::handle encoding) {
    if (s.categorical.empty() && s.numerical.empty())
        throw py::value_error("The selection holds no numerical or categorical feature: there is nothing to encode.");
    if (!s.categorical.empty() && !kit::eq(encoding, py::str("ordinal")) && !kit::eq(encoding, py::str("onehot")))
        throw py::value_error("categorical_encoding must be 'ordinal' or 'onehot', not " + quoted(encoding) + ".");
}

struct Encoded {
    py::object matrix;
    py::list names;
};

inline py::list names_at(py::handle ds, const std::vector<long> &pos) {
    py::list all = kit::attr(ds, "all_feature_names"), out;
    for (long p : pos) out.append(all[p]);
    return out;
}

[[noreturn]] inline void refuse_gaps(py::handle name) {
    throw py::value_error("Numerical feature " + quoted(name) +
                          " has missing values, which principal components and UMAP do not take: impute them or leave "
                          "the feature out.");
}

// A DataFrame of some columns of the working block, named after them (repeats kept): one gather into a block the
// frame keeps without copying, so the library reads it as it is.
inline py::object column_frame(py::handle ds, py::handle working, const std::vector<long> &pos, bool numbers) {
    py::object np = kit::np();
    py::list names = names_at(ds, pos), idx;
    for (long p : pos) idx.append(p);
    py::object block = working[py::make_tuple(py::slice(py::none(), py::none(), py::none()), idx)];
    if (numbers) {
        block = np.attr("asarray")(block, py::arg("dtype") = np.attr("float64"));
        py::object gaps = np.attr("isnan")(block).attr("any")(py::arg("axis") = 0);
        for (std::size_t c = 0; c < pos.size(); ++c)
            if (kit::truth(gaps[py::int_(c)])) refuse_gaps(names[c]);
    }
    return kit::pd().attr("DataFrame")(block, py::arg("columns") = names, py::arg("copy") = false);
}

// A new column-major n x k matrix: each column contiguous, the layout a DataFrame keeps its columns in and the
// library's column sums run fastest on.
inline py::array_t<double> column_major(py::ssize_t n, py::ssize_t k) {
    return py::array_t<double, py::array::f_style>({n, k});
}

// Where picked columns go: `count` columns of the column-major `into`, from column `at` on.
struct Target {
    py::array_t<double> *into;
    py::ssize_t at, count;
};

// A copy of columns `pos` of the plain block `src` into the columns the targets name, checked while the GIL is
// held and then run without it (one pass over the rows).
class Picking {
  public:
    Picking(const py::array_t<double> &src, const std::vector<long> &pos, std::initializer_list<Target> targets)
        : in_(src.data()), n_(static_cast<std::size_t>(src.shape(0))), w_(static_cast<std::size_t>(src.shape(1))) {
        for (const Target &t : targets) {
            if (t.count == 0) continue;
            py::array_t<double> &a = *t.into;
            if (a.ndim() != 2 || a.shape(0) != src.shape(0) || t.at < 0 || t.at + t.count > a.shape(1) ||
                a.strides(0) != static_cast<py::ssize_t>(sizeof(double)) || !(a.flags() & py::array::f_style))
                throw py::value_error("The encoded block does not fit the matrix it is copied into.");
            for (py::ssize_t c = 0; c < t.count; ++c) out_.push_back(a.mutable_data() + (t.at + c) * src.shape(0));
        }
        if (out_.size() != pos.size()) throw py::value_error("The encoded block does not fit the matrix it is copied into.");
        for (long c : pos) {
            if (c < 0 || static_cast<std::size_t>(c) >= w_)
                throw py::index_error("Column position " + std::to_string(c) + " outside the split's " +
                                      std::to_string(w_) + " columns.");
            pos_.push_back(c);
        }
        gaps_.reset(new bool[pos_.size() + 1]);
    }
    void run() { veltora::kernels::pick_columns(in_, n_, w_, pos_.data(), pos_.size(), out_.data(), gaps_.get()); }
    // The index in `pos` of the first column that held a NaN, or -1 (once run).
    long first_gap() const {
        for (std::size_t c = 0; c < pos_.size(); ++c)
            if (gaps_[c]) return static_cast<long>(c);
        return -1;
    }

  private:
    const double *in_;
    std::size_t n_, w_;
    std::vector<std::int64_t> pos_;
    std::vector<double *> out_;
    std::unique_ptr<bool[]> gaps_;
};

// The copy done now, without the GIL. Returns its first gap (see Picking::first_gap).
inline long pick(const py::array_t<double> &src, const std::vector<long> &pos, std::initializer_list<Target> targets) {
    Picking p(src, pos, targets);
    {
        py::gil_scoped_release release;
        p.run();
    }
    return p.first_gap();
}

// The copy run on a thread of its own while the caller goes on (with the GIL); `finish` waits for it and rethrows
// what the copy threw (a failed allocation: MemoryError). The source and target arrays must outlive it.
class PickingAside {
  public:
    PickingAside(const py::array_t<double> &src, const std::vector<long> &pos, std::initializer_list<Target> targets)
        : picking_(src, pos, targets), thread_([this] {
              try {
                  picking_.run();
              } catch (...) {
                  failed_ = std::current_exception();
              }
          }) {}
    PickingAside(const PickingAside &) = delete;
    PickingAside &operator=(const PickingAside &) = delete;
    ~PickingAside() {  // an error on the caller's side still waits: the copy writes into the caller's arrays
        if (thread_.joinable()) thread_.join();
    }
    long finish() {
        {
            py::gil_scoped_release release;
            thread_.join();
        }
        if (failed_) std::rethrow_exception(failed_);
        return picking_.first_gap();
    }

  private:
    Picking picking_;
    std::exception_ptr failed_;
    std::thread thread_;
};

// The categorical block: the encoder's fit_transform of a DataFrame of the categorical columns (`frame`, with
// `gaps` telling whether a value is missing), dense.
inline py::object encode_categorical(py::object frame, bool gaps, const Selection &s, py::handle encoding, Encoded &e) {
    py::object np = kit::np();
    const bool onehot = kit::eq(encoding, py::str("onehot"));
    if (gaps) {  // one missing marker (NaN), which the encoders keep as a category of its own
        py::object miss = frame.attr("isna")();
        frame = frame.attr("astype")(py::module_::import("builtins").attr("object")).attr("mask")(miss, np.attr("nan"));
    }
    py::object pre = kit::import("sklearn.preprocessing");
    py::object encoder = onehot ? pre.attr("OneHotEncoder")(py::arg("drop") = "first") : pre.attr("OrdinalEncoder")();
    py::object block = encoder.attr("fit_transform")(frame);
    if (kit::import("scipy.sparse").attr("issparse")(block).cast<bool>()) block = block.attr("toarray")();
    if (gaps && !onehot) {
        // The ordinal encoder leaves NaN where the value is missing: give it the code of its category, the last of
        // the column's sorted categories.
        py::list cats = kit::attr(encoder, "categories_");
        for (std::size_t c = 0; c < s.categorical.size(); ++c) {
            py::object col = block[py::make_tuple(py::slice(py::none(), py::none(), py::none()), c)];
            py::object nan_rows = np.attr("isnan")(col);
            if (!kit::truth(np.attr("any")(nan_rows))) continue;
            col[nan_rows] = py::float_(static_cast<double>(py::len(cats[c]) - 1));
        }
    }
    for (py::handle n : encoder.attr("get_feature_names_out")()) e.names.append(n);
    return block;
}

// Any working block: the columns through the library's indexing, the blocks joined by np.hstack.
inline Encoded encode_general(py::handle ds, py::handle working, const Selection &s, py::handle encoding) {
    py::object np = kit::np();
    Encoded e;
    py::object cat_block;
    if (!s.categorical.empty()) {
        py::object frame = column_frame(ds, working, s.categorical, false);
        const bool gaps = kit::truth(frame.attr("isna")().attr("to_numpy")().attr("any")());
        cat_block = encode_categorical(frame, gaps, s, encoding, e);
    }
    if (s.numerical.empty()) {
        e.matrix = cat_block;
        return e;
    }
    py::object scaler = kit::import_attr("sklearn.preprocessing", "StandardScaler")();
    py::object block = scaler.attr("fit_transform")(column_frame(ds, working, s.numerical, true));
    for (py::handle n : scaler.attr("get_feature_names_out")()) e.names.append(n);
    e.matrix = cat_block ? np.attr("hstack")(py::make_tuple(cat_block, block)) : block;
    return e;
}

// A plain block (float64, C-contiguous): the columns copied natively, each once, straight to where the library
// reads them. The encoded matrix is column-major: the numerical columns land in their place in it and are
// standardised there, the categorical block is copied in beside them, and no blocks are joined afterwards. When
// the categorical block's width is known before encoding (ordinal codes, or no categorical feature), the
// numerical columns are copied while the encoder runs.
inline Encoded encode_plain(py::handle ds, const py::array_t<double> &src, const Selection &s, py::handle encoding) {
    const py::ssize_t n = src.shape(0), kc = static_cast<py::ssize_t>(s.categorical.size()),
                      kn = static_cast<py::ssize_t>(s.numerical.size());
    const bool onehot = kit::eq(encoding, py::str("onehot"));
    py::list num_names = names_at(ds, s.numerical);
    auto refuse_numerical_gap = [&](long gap) {
        if (gap >= 0) refuse_gaps(num_names[static_cast<std::size_t>(gap)]);
    };

    Encoded e;
    py::array_t<double> cat_in, matrix;
    std::unique_ptr<PickingAside> numbers;  // declared after the matrix it writes into, so it ends first
    bool cat_gaps = false;
    const bool have_matrix = kn > 0 && (kc == 0 || !onehot);
    if (have_matrix) {
        // The raw categorical columns go where their codes will be: the encoder reads them there, and its codes
        // are copied over them. The numerical columns are copied beside the encoder's run, which does not read
        // them.
        matrix = column_major(n, kc + kn);
        if (kc > 0) cat_gaps = pick(src, s.categorical, {{&matrix, 0, kc}}) >= 0;
        numbers.reset(new PickingAside(src, s.numerical, {{&matrix, kc, kn}}));
    } else {
        cat_in = column_major(n, kc);
        cat_gaps = pick(src, s.categorical, {{&cat_in, 0, kc}}) >= 0;
    }
    py::object cat_block;
    if (kc > 0) {
        py::object raw = have_matrix ? py::object(matrix[py::make_tuple(py::slice(py::none(), py::none(), py::none()),
                                                                        py::slice(py::none(), py::int_(kc), py::none()))])
                                     : py::object(cat_in);
        py::object frame =
            kit::pd().attr("DataFrame")(raw, py::arg("columns") = names_at(ds, s.categorical), py::arg("copy") = false);
        cat_block = encode_categorical(frame, cat_gaps, s, encoding, e);
        cat_in = py::array_t<double>();  // let the encoder's input go before the matrix grows
    }
    if (numbers) refuse_numerical_gap(numbers->finish());
    if (kn == 0) {
        e.matrix = cat_block;
        return e;
    }
    py::array_t<double, py::array::c_style | py::array::forcecast> cats;
    py::ssize_t width_cat = 0;
    if (cat_block) {
        cats = py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(cat_block);
        if (!cats || cats.ndim() != 2 || cats.shape(0) != n) throw py::value_error("The encoder gave a block of another shape.");
        width_cat = cats.shape(1);
        if (have_matrix && width_cat != kc) throw py::value_error("The encoder gave a block of another shape.");
    }
    if (!have_matrix) {  // one-hot indicators beside numerical columns: the width is known now
        matrix = column_major(n, width_cat + kn);
        refuse_numerical_gap(pick(src, s.numerical, {{&matrix, width_cat, kn}}));
    }
    // The codes are copied into their columns while the scaler works on the others.
    std::unique_ptr<PickingAside> codes;
    if (cat_block) {
        std::vector<long> all;
        for (long c = 0; c < static_cast<long>(width_cat); ++c) all.push_back(c);
        codes.reset(new PickingAside(cats, all, {{&matrix, 0, width_cat}}));
    }
    py::object nums = matrix[py::make_tuple(py::slice(py::none(), py::none(), py::none()),
                                            py::slice(py::int_(width_cat), py::none(), py::none()))];
    py::object scaler = kit::import_attr("sklearn.preprocessing", "StandardScaler")(py::arg("copy") = false);
    scaler.attr("fit_transform")(nums);
    for (py::handle nm : scaler.attr("get_feature_names_out")(num_names)) e.names.append(nm);
    if (codes) codes->finish();
    e.matrix = std::move(matrix);
    return e;
}

inline Encoded encode(py::handle ds, py::handle working, const Selection &s, py::handle encoding) {
    if (py::isinstance<py::array_t<double>>(working)) {
        py::array a = py::reinterpret_borrow<py::array>(working);
        if (a.ndim() == 2 && (a.flags() & py::array::c_style))
            return encode_plain(ds, py::reinterpret_borrow<py::array_t<double>>(working), s, encoding);
    }
    return encode_general(ds, working, s, encoding);
}

// The rows a view works on (a sample of the split) and its selected features encoded, checked and read in this
// order: the selection first, so a bad feature list fails before the data is read.
struct Prepared {
    py::object working;
    Encoded enc;
};

inline Prepared prepare(py::handle ds, py::handle features, py::handle dataset, py::handle sample_size,
                        py::handle random_state, py::handle categorical_encoding) {
    Selection sel = select(ds, features);
    check_selection(sel, categorical_encoding);
    py::object data = read(ds, dataset);
    Rows rows = sample_rows(row_count(data), sample_size, random_state);
    Prepared p;
    p.working = take_rows(data, rows);
    p.enc = encode(ds, p.working, sel, categorical_encoding);
    return p;
}

// Column names of k components: prefix1 .. prefixk.
inline py::list component_labels(const char *prefix, long k) {
    py::list out;
    for (long i = 1; i <= k; ++i) out.append(py::str(prefix + std::to_string(i)));
    return out;
}

}  // namespace explore
