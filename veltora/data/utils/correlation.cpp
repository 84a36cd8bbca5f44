// Pairwise association of the features of a data set, numerical and categorical alike, as one square table.
// Each used column is turned into numbers once (float64, or integer codes with -1 for a missing value); the
// pairs then run in a native kernel with the GIL released.
#include <kit/kit.hpp>
#include <kernels/correlation.hpp>

#include <pybind11/numpy.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace py = pybind11;

namespace {

using Doubles = py::array_t<double, py::array::c_style | py::array::forcecast>;
using Codes = py::array_t<std::int32_t, py::array::c_style | py::array::forcecast>;

std::string quoted(py::handle name) { return kit::text(py::repr(name)); }

// Column j of the data: a pandas Series for a DataFrame (keeps its dtype), else a numpy column.
py::object column(py::handle data, bool frame, long j) {
    // iloc selects by position, so column labels that repeat or are integers can't pick the wrong
    // column.
    if (frame) return data.attr("iloc")[py::make_tuple(py::slice(py::none(), py::none(), py::none()), j)];
    return data[py::make_tuple(py::slice(py::none(), py::none(), py::none()), j)];
}

// Tries numpy's own conversion first and falls back to pandas only when that raises. Either way
// the result is a contiguous float64 array of one value per row, with missing cells as NaN.
Doubles numbers(py::handle col, py::handle name) {
    py::object np = kit::np();
    try {
        // A column sliced from a row-major array is strided. The c_style flag of Doubles makes it
        // contiguous, which the plain indexing of `values` later on depends on.
        return Doubles(np.attr("asarray")(col, py::arg("dtype") = np.attr("float64")));
    } catch (py::error_already_set &e) {
        kit::rethrow_if_fatal(e);
    }
    try {  // pandas' missing markers (pd.NA, NaT) and numeric text
        py::object s = kit::pd().attr("to_numeric")(kit::pd().attr("Series")(col));
        // float64 has no slot for pd.NA, so na_value turns it into NaN.
        return Doubles(s.attr("to_numpy")(py::arg("dtype") = np.attr("float64"), py::arg("na_value") = np.attr("nan")));
    } catch (py::error_already_set &e) {
        kit::rethrow_if_fatal(e);
        throw py::value_error("Feature " + quoted(name) + " is numerical but holds values that are not numbers.");
    }
}

// One converted column together with the owner of its memory. `col` holds bare pointers into the
// buffer of `keep`, so the two must live and move together; moving `keep` passes on a reference
// and leaves the buffer where it is.
struct Prepared {
    py::object keep;  // the array the column's buffer lives in
    veltora::kernels::AssocColumn col;
};

}  // namespace

KIT_MODULE(correlation, m) {
    for (const char *n : {"NUMERICAL", "CATEGORICAL"}) m.attr(n) = kit::import_attr("veltora.utils.constants", n);

    kit::def("calculate_corr", "(data, features, feature_names, feature_types)",
             [](py::handle data, py::handle features_in, py::handle names_in, py::handle types_in) {
        py::list features = kit::items(features_in, "features");
        py::list names = kit::items(names_in, "feature_names"), types = kit::items(types_in, "feature_types");
        // A feature's position in `names` is used to index `types`, so the two lists must run in
        // parallel.
        if (py::len(names) != py::len(types))
            throw py::value_error("feature_names and feature_types differ in length (" + std::to_string(py::len(names)) +
                                  " and " + std::to_string(py::len(types)) + ").");
        // Every name and type is checked before any column is read.
        py::object numerical = kit::g("NUMERICAL"), categorical = kit::g("CATEGORICAL");
        // `pos` and `is_num` have one entry per requested feature, in the order requested. A
        // feature asked for twice gets two entries with the same position.
        std::vector<long> pos;
        std::vector<bool> is_num;
        for (py::handle f : features) {
            if (!kit::contains(names, f))
                throw py::value_error("Unknown feature " + quoted(f) + ": it is not among the feature names.");
            // index gives the first match, so a name that occurs twice stands for its first
            // column.
            const long p = names.attr("index")(f).cast<long>();
            py::object t = types[p];
            if (!kit::eq(t, numerical) && !kit::eq(t, categorical))
                throw py::value_error("Feature " + quoted(f) + " has the type " + quoted(t) +
                                      ": only numerical and categorical features can be correlated.");
            pos.push_back(p);
            is_num.push_back(kit::eq(t, numerical));
        }
        // A DataFrame is kept as it is, because turning one with mixed dtypes into a single array
        // would force its columns into a common dtype.
        const bool frame = py::isinstance(data, kit::pd().attr("DataFrame"));
        py::object table = frame ? py::reinterpret_borrow<py::object>(data) : kit::np().attr("asarray")(data);
        py::tuple shape = table.attr("shape");
        if (py::len(shape) != 2)
            throw py::value_error("data must be two-dimensional: one row per sample, one column per feature name.");
        // Names are matched to columns by position alone; with unequal counts, a position could
        // point at the wrong column or past the last one.
        if (shape[1].cast<std::size_t>() != py::len(names))
            throw py::value_error("data has " + kit::text(shape[1]) + " columns for " + std::to_string(py::len(names)) +
                                  " feature names.");
        const std::size_t n = shape[0].cast<std::size_t>();

        // Each column the features use, converted once.
        std::map<long, Prepared> prepared;
        for (std::size_t k = 0; k < pos.size(); ++k) {
            // A repeated feature reuses the first conversion: features b, a, b at positions 1, 0,
            // 1 give two conversions but three rows and columns in the result.
            if (prepared.count(pos[k])) continue;
            py::object col = column(table, frame, pos[k]);
            Prepared p;
            if (is_num[k]) {
                Doubles v = numbers(col, features[k]);
                // The pointer goes into the buffer of `v`. Storing `v` in `keep` on the next line
                // is what stops that buffer from being freed at the end of this block.
                p.col.values = v.data();
                p.keep = v;
            } else {
                // factorize numbers the values by first appearance and marks missing ones with -1:
                // x, y, None, x becomes 0, 1, -1, 0 with two distinct values.
                py::tuple f = kit::pd().attr("factorize")(col);
                // The codes are converted to 32-bit integers, so the pointer must come from `c`,
                // the converted array, and not from the one factorize returned.
                Codes c(f[0]);
                p.col.codes = c.data();
                // Missing values aren't among the distinct ones, so valid codes run from 0 to
                // levels - 1.
                p.col.levels = static_cast<std::int64_t>(py::len(f[1]));
                p.keep = c;
            }
            prepared.emplace(pos[k], std::move(p));
        }
        std::vector<veltora::kernels::AssocColumn> cols;
        // These are copies of the column descriptions, not of the data. Their pointers still
        // belong to `prepared`, which therefore has to outlive the kernel call.
        for (long p : pos) cols.push_back(prepared.at(p).col);
        const std::size_t mcount = cols.size();
        // The result array is created, and its pointer taken, while the GIL is still held, since
        // creating a Python object needs it.
        Doubles out(std::vector<py::ssize_t>{static_cast<py::ssize_t>(mcount), static_cast<py::ssize_t>(mcount)});
        double *o = out.mutable_data();
        {
            // Until this scope ends, only raw buffers and C++ values may be used: no Python object
            // may be created, copied or released. The lock is back before the DataFrame is built.
            kit::nogil unlocked;
            for (auto &kv : prepared) {  // shift each numerical column by its mean: exact one-pass sums
                auto &c = kv.second.col;
                if (!c.numerical()) continue;
                double s = 0, cnt = 0;
                // Only finite values enter the mean, since one NaN or infinity would spoil the
                // shift for the whole column. Values 1, 2, NaN, 6 give 9 / 3 = 3, and a column
                // without finite values gets 0.
                for (std::size_t r = 0; r < n; ++r)
                    if (std::isfinite(c.values[r])) {
                        s += c.values[r];
                        cnt += 1;
                    }
                c.shift = cnt > 0 ? s / cnt : 0.0;
            }
            // `cols` was filled before the shifts were known, so they are copied over here.
            // Without this step the kernel would not see the means computed above.
            for (std::size_t k = 0; k < mcount; ++k) cols[k].shift = prepared.at(pos[k]).col.shift;
            veltora::kernels::pairwise_association(cols.data(), mcount, n, o, std::thread::hardware_concurrency());
        }
        py::list labels = kit::list_copy(features);
        return kit::pd().attr("DataFrame")(out, py::arg("index") = labels, py::arg("columns") = kit::list_copy(labels));
    }, R"DOC(Pairwise association of features, one number per pair.

- Pearson's correlation for two numerical features.
- Symmetric Theil's U for two categorical features: 2 I(X;Y) / (H(X) + H(Y)), I the mutual information and H
  the entropy.
- Correlation ratio (eta) of the numerical feature by the categories of the categorical one for a mixed pair.

Each pair uses the rows where both values are present. A pair is NaN when fewer than two rows are complete or
when either feature is constant over them; the diagonal is 1.

Parameters
----------
data : 2-D array or pandas.DataFrame
    One row per sample, one column per entry of ``feature_names``, in that order.
features : list or tuple of str
    The features to correlate, in the order of the table.
feature_names : list of str
    The names of the columns of ``data``.
feature_types : list of str
    The type of each column, "numerical" or "categorical".

Returns
-------
pandas.DataFrame
    A square table, index and columns the features in the order given.)DOC");
}
