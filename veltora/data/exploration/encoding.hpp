// The encoded matrix shared by Axisprobe and Manifoldlens: the categorical block (ordinal codes, or one-hot
// indicators without each feature's first category) followed by the standardised numerical block, each block
// in the order of the selection, with the output names gathered from the encoder and the scaler.
//
// A missing categorical value (None, NaN) is a category of its own, named "nan", under both encodings; a
// numerical feature with missing values is refused, since neither PCA nor UMAP take them.
#pragma once

#include "frame.hpp"

#include <kernels/parallel.hpp>

#include <pybind11/numpy.h>

#include <algorithm>
#include <cstring>
#include <string>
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
    for (py::handle f : feature_list(ds, features)) pos.push_back(position(ds, f));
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
            if (kit::truth(gaps[py::int_(c)]))
                throw py::value_error("Numerical feature " + quoted(names[c]) +
                                      " has missing values, which principal components and UMAP do not take: impute "
                                      "them or leave the feature out.");
    }
    return kit::pd().attr("DataFrame")(block, py::arg("columns") = names, py::arg("copy") = false);
}

// The copies below run over blocks of rows on a few threads: most of their time is the first touch of new memory.
constexpr py::ssize_t chunk_rows = 32768;
constexpr unsigned copy_threads = 4;
inline std::size_t row_chunks(py::ssize_t n) { return static_cast<std::size_t>((n + chunk_rows - 1) / chunk_rows); }

// Columns `pos` of a float64 C-contiguous block, copied into `out` (float64, any layout) in one pass over the rows,
// without the GIL. Returns the index in `pos` of the first column holding a NaN, or -1.
inline long gather_into(const py::array_t<double> &src, py::array &out, const std::vector<long> &pos) {
    const py::ssize_t n = src.shape(0), w = src.shape(1), k = static_cast<py::ssize_t>(pos.size());
    const py::ssize_t rs = out.strides(0) / static_cast<py::ssize_t>(sizeof(double)),
                      cs = out.strides(1) / static_cast<py::ssize_t>(sizeof(double));
    const double *in = src.data();
    double *dst = static_cast<double *>(out.mutable_data());
    const std::size_t chunks = row_chunks(n);
    std::vector<char> gap(chunks * static_cast<std::size_t>(k), 0);  // per chunk and column
    {
        py::gil_scoped_release release;
        veltora::kernels::for_each_task(chunks, copy_threads, [&](std::size_t t, std::size_t) {
            char *g = gap.data() + t * static_cast<std::size_t>(k);
            const py::ssize_t end = std::min(n, static_cast<py::ssize_t>(t + 1) * chunk_rows);
            for (py::ssize_t i = static_cast<py::ssize_t>(t) * chunk_rows; i < end; ++i) {
                const double *row = in + i * w;
                double *o = dst + i * rs;
                for (py::ssize_t c = 0; c < k; ++c) {
                    const double v = row[pos[static_cast<std::size_t>(c)]];
                    o[c * cs] = v;
                    g[c] |= static_cast<char>(v != v);
                }
            }
        });
    }
    for (py::ssize_t c = 0; c < k; ++c)
        for (std::size_t t = 0; t < chunks; ++t)
            if (gap[t * static_cast<std::size_t>(k) + static_cast<std::size_t>(c)]) return static_cast<long>(c);
    return -1;
}

// Blocks of equal height (float64, any layout) side by side in one new C-contiguous matrix, in one pass.
inline py::array_t<double> side_by_side(const std::vector<py::array_t<double>> &blocks) {
    const py::ssize_t n = blocks.front().shape(0);
    py::ssize_t width = 0;
    for (const auto &b : blocks) width += b.shape(1);
    py::array_t<double> out({n, width});
    struct View { const char *p; py::ssize_t rs, cs, k; };
    std::vector<View> views;
    for (const auto &b : blocks) views.push_back({reinterpret_cast<const char *>(b.data()), b.strides(0), b.strides(1), b.shape(1)});
    double *dst = out.mutable_data();
    {
        py::gil_scoped_release release;
        veltora::kernels::for_each_task(row_chunks(n), copy_threads, [&](std::size_t t, std::size_t) {
            const py::ssize_t end = std::min(n, static_cast<py::ssize_t>(t + 1) * chunk_rows);
            for (py::ssize_t i = static_cast<py::ssize_t>(t) * chunk_rows; i < end; ++i) {
                double *o = dst + i * width;
                for (const View &v : views) {
                    const char *row = v.p + i * v.rs;
                    for (py::ssize_t c = 0; c < v.k; ++c) *o++ = *reinterpret_cast<const double *>(row + c * v.cs);
                }
            }
        });
    }
    return out;
}

[[noreturn]] inline void refuse_gaps(py::handle name) {
    throw py::value_error("Numerical feature " + quoted(name) +
                          " has missing values, which principal components and UMAP do not take: impute them or leave "
                          "the feature out.");
}

// The names the scaler gives its output columns: the column names when they are all text, x0, x1, ... otherwise.
inline py::list scaler_names(const py::list &names) {
    bool text = true;
    for (py::handle n : names) text = text && py::isinstance<py::str>(n);
    if (text) return names;
    py::list out;
    for (std::size_t i = 0; i < py::len(names); ++i) out.append(py::str("x" + std::to_string(i)));
    return out;
}

inline Encoded encode(py::handle ds, py::handle working, const Selection &s, py::handle encoding) {
    py::object np = kit::np(), pd = kit::pd();
    py::object pre = kit::import("sklearn.preprocessing");
    // A numeric split (float64, C-contiguous) is gathered natively straight into the final matrix; anything else
    // (object columns) goes through the library's indexing.
    const bool native = py::isinstance<py::array_t<double>>(working) &&
                        (py::reinterpret_borrow<py::array>(working).flags() & py::array::c_style) &&
                        py::reinterpret_borrow<py::array>(working).ndim() == 2;
    Encoded e;
    py::object cat_block;
    if (!s.categorical.empty()) {
        const bool onehot = kit::eq(encoding, py::str("onehot"));
        py::object frame;
        bool gaps;
        if (native) {
            py::array_t<double> src = py::reinterpret_borrow<py::array_t<double>>(working);
            py::array_t<double> block({src.shape(0), static_cast<py::ssize_t>(s.categorical.size())});
            gaps = gather_into(src, block, s.categorical) >= 0;
            frame = pd.attr("DataFrame")(block, py::arg("columns") = names_at(ds, s.categorical), py::arg("copy") = false);
        } else {
            frame = column_frame(ds, working, s.categorical, false);
            gaps = kit::truth(frame.attr("isna")().attr("to_numpy")().attr("any")());
        }
        // One missing marker (NaN), which the encoders keep as a category of its own.
        if (gaps) {
            py::object miss = frame.attr("isna")();
            frame = frame.attr("astype")(py::module_::import("builtins").attr("object")).attr("mask")(miss, np.attr("nan"));
        }
        py::object encoder = onehot ? pre.attr("OneHotEncoder")(py::arg("drop") = "first") : pre.attr("OrdinalEncoder")();
        py::object block = encoder.attr("fit_transform")(frame);
        if (kit::import("scipy.sparse").attr("issparse")(block).cast<bool>()) block = block.attr("toarray")();
        if (gaps && !onehot) {
            // The ordinal encoder leaves NaN where the value is missing: give it the code of its category, the
            // last of the column's sorted categories.
            py::list cats = kit::attr(encoder, "categories_");
            for (std::size_t c = 0; c < s.categorical.size(); ++c) {
                py::object col = block[py::make_tuple(py::slice(py::none(), py::none(), py::none()), c)];
                py::object nan_rows = np.attr("isnan")(col);
                if (!kit::truth(np.attr("any")(nan_rows))) continue;
                col[nan_rows] = py::float_(static_cast<double>(py::len(cats[c]) - 1));
            }
        }
        cat_block = block;
        for (py::handle n : encoder.attr("get_feature_names_out")()) e.names.append(n);
    }
    if (s.numerical.empty()) {
        e.matrix = cat_block;
        return e;
    }
    if (!native) {
        py::object scaler = pre.attr("StandardScaler")();
        py::object block = scaler.attr("fit_transform")(column_frame(ds, working, s.numerical, true));
        for (py::handle n : scaler.attr("get_feature_names_out")()) e.names.append(n);
        e.matrix = cat_block ? np.attr("hstack")(py::make_tuple(cat_block, block)) : block;
        return e;
    }
    // The numerical columns gathered (and checked for gaps) in one pass into a column-major block, the layout the
    // scaler has always been given (its sums, and so the result, depend on it), and standardised where they lie;
    // then the blocks side by side in one C-contiguous matrix.
    py::array_t<double> src = py::reinterpret_borrow<py::array_t<double>>(working);
    py::array_t<double, py::array::f_style> nums({src.shape(0), static_cast<py::ssize_t>(s.numerical.size())});
    py::list num_names = names_at(ds, s.numerical);
    const long gap = gather_into(src, nums, s.numerical);
    if (gap >= 0) refuse_gaps(num_names[static_cast<std::size_t>(gap)]);
    pre.attr("StandardScaler")(py::arg("copy") = false).attr("fit_transform")(nums);
    for (py::handle nm : scaler_names(num_names)) e.names.append(nm);
    if (!cat_block) {
        e.matrix = std::move(nums);
        return e;
    }
    std::vector<py::array_t<double>> parts;
    parts.push_back(py::array_t<double>::ensure(cat_block));
    parts.push_back(nums);
    e.matrix = side_by_side(parts);
    return e;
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
