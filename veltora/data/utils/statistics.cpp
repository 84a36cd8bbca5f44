// Per-feature statistics of a table as plain dictionaries.
#include <kit/kit.hpp>

namespace py = pybind11;

namespace {

using kit::np;

// Counts the entries equal to the named constant. An absent list counts as 0, while an entry of
// some other type is passed over and adds to neither count.
py::object count_type(py::handle types, const char *constant) {
    long n = 0;
    if (types.is_none()) return py::int_(0);
    py::object c = kit::g(constant);
    for (py::handle t : kit::iterate(types, "feature_types"))
        if (kit::eq(t, c)) ++n;
    return py::int_(n);
}

// The values of one feature: a 1-D array, or a table of one column (checked before the masks, which would
// otherwise be paired with the wrong number of values).
void check_one_feature(py::handle data, const char *fn) {
    // An object without a shape, such as a plain list, yields None here and is refused as a wrong
    // argument type instead of failing on a missing attribute.
    py::object shape = kit::attr_or(data, "shape", py::none());
    if (!PyTuple_Check(shape.ptr())) kit::raise_arg_type("data", "numpy array or DataFrame", data);
    const Py_ssize_t nd = py::len(shape);
    // Shapes (n,) and (n, 1) pass. Either way the flattened masks of the callers have exactly one
    // flag per row.
    if (nd == 1 || (nd == 2 && kit::eq(shape[py::int_(1)], py::int_(1)))) return;
    throw py::value_error(std::string(fn) + ": data must hold one feature (a 1-D array or a table of one column), got shape " +
                          kit::text(shape));
}

}  // namespace

KIT_MODULE(statistics, m) {
    m.attr("np") = kit::import("numpy");
    m.attr("check_nan") = kit::import_attr("veltora.data.utils.checks", "check_nan");
    m.attr("check_inf") = kit::import_attr("veltora.data.utils.checks", "check_inf");
    m.attr("check_duplicate") = kit::import_attr("veltora.data.utils.checks", "check_duplicate");
    m.attr("NUMERICAL") = kit::import_attr("veltora.utils.constants", "NUMERICAL");
    m.attr("CATEGORICAL") = kit::import_attr("veltora.utils.constants", "CATEGORICAL");

    kit::def("analyze_overview", "(data, feature_types=None)", [](py::handle data, py::handle feature_types) {
        py::object table_shape = kit::attr_or(data, "shape", py::none());
        if (!PyTuple_Check(table_shape.ptr())) kit::raise_arg_type("data", "numpy array or DataFrame", data);
        // The two-dimensional shape is settled before the checks run, so unpacking it into rows
        // and columns below can't fail.
        if (py::len(table_shape) != 2)
            throw py::value_error("analyze_overview: data must be a table (a 2-D array or DataFrame, one column per "
                                  "feature), got shape " + kit::text(table_shape));
        py::object inf = kit::g("check_inf")(data);
        py::object nan = kit::g("check_nan")(data);
        py::object dup = kit::g("check_duplicate")(data);
        py::tuple shape = py::tuple(kit::attr(data, "shape"));
        py::object rows = shape[0], cols = shape[1];
        py::dict out;
        out["samples"] = rows;
        out["features"] = cols;
        out["numerical"] = count_type(feature_types, "NUMERICAL");
        out["categorical"] = count_type(feature_types, "CATEGORICAL");
        // `dup` holds only the repeats, so its row count leaves out first occurrences: three
        // identical rows count as 2.
        out["duplicated"] = py::tuple(kit::attr(dup, "shape"))[0];
        // Summing booleans counts the true ones, here over all rows and columns together.
        out["missing cells"] = nan.attr("sum")();
        out["missing cells (%)"] = nan.attr("mean")();
        out["infinite cells"] = inf.attr("sum")();
        out["infinite cells (%)"] = inf.attr("mean")();
        return out;
    }, R"DOC(Analyze the whole dataset.

Parameters
----------
data : np.ndarray or pd.DataFrame
    The table, one row per sample and one column per feature.
feature_types : list or tuple, default None
    One feature type per column; with None both type counts are 0.)DOC");

    kit::def("analyze_numerical", "(name, data)", [](py::handle name, py::handle data) {
        check_one_feature(data, "analyze_numerical");
        py::object npm = np();
        // Flattening turns the mask of a one-column table into one flag per row, the form that
        // selects whole rows from an array and a DataFrame alike.
        py::object inf = kit::g("check_inf")(data).attr("ravel")();
        py::object nan = kit::g("check_nan")(data).attr("ravel")();
        // A value is kept only if it is neither missing nor infinite: 1, NaN, inf, 3 keeps 1 and
        // 3, and the result reports one missing and one infinite value.
        py::object keep = npm.attr("logical_and")(npm.attr("logical_not")(nan), npm.attr("logical_not")(inf));
        py::object kept = py::reinterpret_borrow<py::object>(data)[keep];
        py::dict out;
        out["type"] = kit::g("NUMERICAL");
        out["name"] = name;
        out["missing"] = nan.attr("sum")();
        out["inf"] = inf.attr("sum")();
        // any() over no values is false, so empty input takes this branch just like input where
        // every value was filtered out.
        const bool empty = !kit::truth(keep.attr("any")());
        if (empty) {
            // Nothing left to describe: NaN statistics rather than numpy's error on an empty quantile.
            py::object na = npm.attr("float64")(npm.attr("nan"));
            out["unique"] = 0;
            // The keys are the same, in the same order, as those of the normal path, so a reader
            // of the dictionary needs no special case.
            for (const char *k : {"mean", "std", "min", "25%", "median", "75%", "max"}) out[k] = na;
            return out;
        }
        // The quantiles at 0 and 1 are the minimum and maximum, so one call gives all five
        // figures. Numpy interpolates between neighbours: 1, 2, 3, 4 give 1.75, 2.5 and 3.25 for
        // the inner three.
        py::object q = npm.attr("quantile")(kept, py::arg("q") = py::make_tuple(0.0, 0.25, 0.5, 0.75, 1.0));
        out["unique"] = py::len(npm.attr("unique")(kept));
        out["mean"] = npm.attr("mean")(kept);
        // For an array, numpy divides by the count and not by the count less one: 1, 2, 3, 4 give
        // about 1.118.
        out["std"] = npm.attr("std")(kept);
        // These names pair by position with the fractions passed to quantile above; a change to
        // one list needs the same change in the other.
        const char *names[] = {"min", "25%", "median", "75%", "max"};
        for (int i = 0; i < 5; ++i) out[names[i]] = q[py::int_(i)];
        return out;
    }, R"DOC(Analyze one numerical feature.

Parameters
----------
name : str
    The feature's name.
data : np.ndarray or pd.DataFrame
    The feature's values: a 1-D array, or a table with one column.)DOC");

    kit::def("analyze_categorical", "(name, data)", [](py::handle name, py::handle data) {
        check_one_feature(data, "analyze_categorical");
        py::object npm = np();
        py::object nan = kit::g("check_nan")(data).attr("ravel")();
        // Only missing cells are dropped. An infinite value stays and counts as a category of its
        // own.
        py::object kept = py::reinterpret_borrow<py::object>(data)[npm.attr("logical_not")(nan)];
        // unique sorts the categories and returns the counts in parallel, so the kept values must
        // be comparable with one another.
        py::tuple uc = npm.attr("unique")(kept, py::arg("return_counts") = true);
        py::object categories = uc[0], counts = uc[1];
        // argsort is ascending and the slice reverses it: counts 2, 5, 3 give 0, 2, 1 and then 1,
        // 2, 0, the most frequent first. The default sort makes no promise about the order of
        // equal counts.
        py::object order = npm.attr("argsort")(counts)[py::slice(py::none(), py::none(), py::int_(-1))];
        py::dict out;
        out["type"] = kit::g("CATEGORICAL");
        out["name"] = name;
        out["missing"] = nan.attr("sum")();
        const auto k = py::len(categories);
        out["unique"] = k;
        // Categories and counts are stored in the sorted order of the categories; `order` serves
        // only the top entries below.
        out["categories"] = categories;
        out["counts"] = counts;
        // Shares of the values that are present, so missing cells don't lower them: counts 2, 5, 3
        // give 0.2, 0.5, 0.3.
        out["percentage"] = counts.attr("__truediv__")(counts.attr("sum")());
        const char *top[] = {"top1", "top2", "top3"};
        // With fewer than three categories the remaining top keys are left out, not filled with
        // blanks, so a reader must test for them. If every value is missing, none is written.
        for (std::size_t r = 0; r < 3 && r < k; ++r) {
            py::object pos = order[py::int_(r)];
            out[top[r]] = categories[pos];
            out[(std::string(top[r]) + "-counts").c_str()] = counts[pos];
        }
        return out;
    }, R"DOC(Analyze one categorical feature.

Parameters
----------
name : str
    The feature's name.
data : np.ndarray or pd.DataFrame
    The feature's values: a 1-D array, or a table with one column.)DOC");
}
