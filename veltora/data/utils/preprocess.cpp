// The detectors' preprocessing: one-hot encode the categorical columns, then standardise every column.
#include <kit/kit.hpp>

#include <unistd.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>

namespace py = pybind11;

namespace {

using kit::np;

// Bytes the machine can still hand out: MemAvailable from /proc/meminfo, else free physical pages.
double available_bytes() {
    std::ifstream meminfo("/proc/meminfo");
    std::string key;
    double kib;
    std::string unit;
    // A line such as "MemAvailable: 2048 kB" splits into the key with its colon, the number, and a
    // rest that getline discards. The loop ends at the first line that doesn't fit this pattern or
    // at the end of the file; if the file can't be opened, it never runs.
    while (meminfo >> key >> kib) {
        std::getline(meminfo, unit);
        if (key == "MemAvailable:") return kib * 1024.0;
    }
    // sysconf returns -1 when it can't tell. The result is then infinity, so the size check lets
    // every encoding through instead of refusing on a guess.
    const long pages = sysconf(_SC_AVPHYS_PAGES), page = sysconf(_SC_PAGESIZE);
    return pages > 0 && page > 0 ? double(pages) * double(page) : INFINITY;
}

std::string gib(double bytes) {
    std::ostringstream s;
    // Sizes below 10 GiB show two decimals and larger ones none: 1.5 GiB prints as "1.50 GiB",
    // 12.3 GiB as "12 GiB".
    s.precision(bytes < 10.0 * (1 << 30) ? 2 : 0);
    s << std::fixed << bytes / double(1 << 30) << " GiB";
    return s.str();
}

// The dense encoded block, the stacked matrix and the scaled result are alive at once: refuse an encoding
// that cannot fit rather than let the process run out of memory half-way.
void check_dense_size(py::handle ohe, py::ssize_t rows, py::ssize_t numerical) {
    py::ssize_t width = numerical;
    // The encoder drops the first category of each feature, so one with k categories adds k - 1
    // columns and one with a single category adds none.
    for (py::handle cats : kit::attr(ohe, "categories_")) width += std::max<py::ssize_t>(py::len(cats) - 1, 0);
    // Three matrices of 8-byte values: 1,000,000 rows by 500 columns need 12,000,000,000 bytes,
    // about 11 GiB. Working in double keeps the product from overflowing an integer.
    const double need = 3.0 * 8.0 * double(rows) * double(width);
    const double have = available_bytes();
    if (need > have)
        throw py::value_error("One-hot encoding the categorical features gives " + std::to_string(rows) + " x " +
                              std::to_string(width) + " values, about " + gib(need) +
                              " of working memory, more than the " + gib(have) +
                              " available; drop or group high-cardinality categorical features first");
}

// Indexing with a list keeps the result two-dimensional even for one column. An empty list gives a
// block of zero columns, which still stacks, so a table without numerical features works.
py::object columns(py::handle X, py::handle idx) {
    return py::reinterpret_borrow<py::object>(X)[py::make_tuple(py::slice(py::none(), py::none(), py::none()), idx)];
}

// numerical block then the dense one-hot block, as the encoder fitted them.
py::object stack(py::handle X, py::handle num, py::handle cat, py::handle ohe) {
    const py::ssize_t rows = py::tuple(kit::attr(X, "shape"))[0].cast<py::ssize_t>();
    // The check comes before the transform because toarray is the step that allocates the full
    // dense block.
    check_dense_size(ohe, rows, py::len(num));
    py::object encoded = kit::attr(ohe, "transform")(columns(X, cat)).attr("toarray")();
    // The output doesn't follow the input's column order: with types categorical, numerical,
    // numerical, columns 1 and 2 come first, then the encoding of column 0. The scaler is fitted
    // on this layout, so fitting and later calls must both build it here.
    return np().attr("hstack")(py::make_tuple(columns(X, num), encoded));
}

py::object apply(py::handle X, py::handle num, py::handle cat, py::handle ohe, py::handle scaler) {
    py::object arr = np().attr("asarray")(X);
    // Without categorical columns `ohe` is None and must not be touched; the array goes to the
    // scaler unchanged. This mirrors the branch taken when fitting.
    py::object XX = py::len(cat) ? stack(arr, num, cat, ohe) : arr;
    return kit::attr(scaler, "transform")(XX);
}

}  // namespace

KIT_MODULE(preprocess, m) {
    m.attr("np") = kit::import("numpy");
    m.attr("NUMERICAL") = kit::import_attr("veltora.utils.constants", "NUMERICAL");
    m.attr("CATEGORICAL") = kit::import_attr("veltora.utils.constants", "CATEGORICAL");

    kit::def("preprocess_data", "(X, feature_types)", [](py::handle X, py::handle feature_types) {
        // asarray: the rows are only read, so an array passes through without a copy
        py::object arr = np().attr("asarray")(X);
        py::list types = kit::items(feature_types, "feature_types");
        py::list num, cat;
        py::object N = kit::g("NUMERICAL"), C = kit::g("CATEGORICAL");
        long i = 0;
        for (py::handle ft : types) {
            if (kit::eq(ft, N)) num.append(i);
            ++i;
        }
        i = 0;
        for (py::handle ft : types) {
            if (kit::eq(ft, C)) cat.append(i);
            ++i;
        }
        py::object ohe = py::none();
        py::object XX = arr;
        if (py::len(cat)) {
            // Dropping one category per feature avoids columns that always add up to 1. The
            // encoder keeps its default of raising an error on a category it did not see when
            // fitted.
            ohe = kit::import_attr("sklearn.preprocessing", "OneHotEncoder")(py::arg("drop") = "first");
            // Fitting has to come before `stack`, whose size check reads the categories the
            // encoder learned.
            kit::attr(ohe, "fit")(columns(arr, cat));
            XX = stack(arr, num, cat, ohe);
        }
        py::object scaler = kit::import_attr("sklearn.preprocessing", "StandardScaler")();
        // The scaler learns from the stacked matrix, so the one-hot columns are centred and scaled
        // like the numerical ones.
        kit::attr(scaler, "fit")(XX);
        py::object scaled = kit::attr(scaler, "transform")(XX);
        // The lambda holds its own references to the index lists and the fitted objects, so they
        // live as long as the returned function does. Calling it only transforms: new rows are
        // scaled with the mean and deviation learned here, not with their own.
        py::object transform = kit::function(
            "transform", "(X)",
            [num, cat, ohe, scaler](py::handle rows) { return apply(rows, num, cat, ohe, scaler); },
            "Apply the fitted encoding and scaling to raw rows with the same columns.",
            "preprocess_data.<locals>.transform");
        return py::make_tuple(scaled, transform);
    }, R"DOC(Onehot encode categorical features first and then standardize all features.

Parameters
----------
X : np.ndarray or pd.DataFrame
    The raw feature matrix.
feature_types : list or tuple
    The feature type of each column, NUMERICAL or CATEGORICAL.

Returns
-------
tuple
    The standardized matrix and a function ``transform(X)`` that applies the same fitted steps to new raw
    rows.)DOC");
}
