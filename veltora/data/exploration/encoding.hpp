// The encoded matrix shared by Axisprobe and Manifoldlens: the categorical block (ordinal codes, or one-hot
// indicators without each feature's first category) followed by the standardised numerical block, each block
// in the order of the selection, with the output names gathered from the encoder and the scaler.
//
// A missing categorical value (None, NaN) is a category of its own, named "nan", under both encodings; a
// numerical feature with missing values is refused, since neither PCA nor UMAP take them.
#pragma once

#include "frame.hpp"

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

inline Encoded encode(py::handle ds, py::handle working, const Selection &s, py::handle encoding) {
    py::object np = kit::np(), pd = kit::pd();
    py::object pre = kit::import("sklearn.preprocessing");
    Encoded e;
    py::list blocks;
    if (!s.categorical.empty()) {
        const bool onehot = kit::eq(encoding, py::str("onehot"));
        py::object frame = column_frame(ds, working, s.categorical, false);
        // One missing marker (NaN), which the encoders keep as a category of its own.
        py::object miss = frame.attr("isna")();
        const bool gaps = kit::truth(miss.attr("to_numpy")().attr("any")());
        if (gaps) frame = frame.attr("astype")(py::module_::import("builtins").attr("object")).attr("mask")(miss, np.attr("nan"));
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
        blocks.append(block);
        for (py::handle n : encoder.attr("get_feature_names_out")()) e.names.append(n);
    }
    if (!s.numerical.empty()) {
        py::object scaler = pre.attr("StandardScaler")();
        blocks.append(scaler.attr("fit_transform")(column_frame(ds, working, s.numerical, true)));
        for (py::handle n : scaler.attr("get_feature_names_out")()) e.names.append(n);
    }
    e.matrix = py::len(blocks) == 1 ? py::object(blocks[0]) : np.attr("hstack")(blocks);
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
