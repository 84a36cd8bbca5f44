// ALEExplainer: first-order accumulated local effects of one numerical feature (quantile bins, centred).
#include "explainkit.hpp"

#include <kit/counts.hpp>

#include <algorithm>

namespace py = pybind11;

namespace {

using vtest::Doubles;

const char *RUN_DOC = R"DOC(Get the accumulated local effects (ALE) of one numerical feature.

The feature's range is cut at its quantiles; within each interval the model's response is compared at the two
ends for the rows that fall in it, and the mean differences are accumulated and centred on the data.

Parameters
----------
features : str or tuple of str
    The numerical feature to explain (one name).
dataset : str, default="test"
    The data set to explain: "main", "train" or "test".
sample_size : int, default=5000
    Number of random samples for speeding up the calculation; None uses every row.
grid_resolution : int, default=20
    The number of quantile intervals.
response_method : str, default="auto"
    The response of a classifier that is explained: "auto", "decision_function" or "predict_proba".
random_state : int, default=0
    The random seed of the row sample.

Returns
-------
ValidationResult
    The interval edges ("Value") and the centred accumulated effect at each edge ("Effect"), a table and a line
    chart.)DOC";

// Accumulate the mean local differences of each interval and centre the curve on the rows: the mean over
// rows of the effect interpolated at each row's interval (the average of the interval's two ends).
py::object accumulate(py::handle diffs, py::handle bins, std::size_t nbins) {
    // The two arrays run in parallel, one entry per row: the change in response across the row's
    // interval, and the number of that interval.
    Doubles d(py::reinterpret_borrow<py::object>(diffs));
    vtest::Ints b(py::reinterpret_borrow<py::object>(bins));
    std::vector<double> sum(nbins, 0.0);
    std::vector<long> count(nbins, 0);
    const py::ssize_t n = d.size();
    for (py::ssize_t i = 0; i < n; ++i) {
        const std::int64_t k = b.data()[i];
        // The interval number indexes sum and count directly, so one outside 0 to nbins - 1 would
        // write beyond the vectors; it raises IndexError instead.
        if (k < 0 || static_cast<std::size_t>(k) >= nbins) throw py::index_error("row outside the feature's intervals");
        sum[k] += d.data()[i];
        ++count[k];
    }
    // There is one more edge than there are intervals. The curve starts at 0 on the first edge,
    // and each later edge adds the mean difference of the interval before it.
    std::vector<double> ale(nbins + 1, 0.0);
    // An interval without rows adds 0 and leaves the curve flat there, rather than dividing by
    // zero. Differences 1 and 3 in the first interval and 4 in the second have means 2 and 4, so
    // the curve is 0, 2, 6.
    for (std::size_t k = 0; k < nbins; ++k) ale[k + 1] = ale[k] + (count[k] ? sum[k] / count[k] : 0.0);
    double centre = 0;
    long total = 0;
    for (std::size_t k = 0; k < nbins; ++k) {
        // Each interval counts by its rows, so crowded parts of the range weigh more than sparse
        // ones. For the curve 0, 2, 6 with two rows and one row, the centre is (2 x 1 + 1 x 4) / 3
        // = 2, and the result is -2, 0, 4.
        centre += count[k] * (ale[k] + ale[k + 1]) / 2.0;
        total += count[k];
    }
    // Without rows there is nothing to centre on, and the curve stays at 0.
    centre = total ? centre / total : 0.0;
    Doubles out(static_cast<py::ssize_t>(nbins + 1));
    for (std::size_t k = 0; k <= nbins; ++k) out.mutable_data()[k] = ale[k] - centre;
    return std::move(out);
}

}  // namespace

KIT_MODULE(ale, m) {
    explain::import_names(m);
    kit::Class C("ALEExplainer", kit::bases(kit::g("TestBase")), "Accumulated local effects of one numerical feature.");
    // Captured by the constructor below so that super starts from this class. Starting from the
    // type of self would make a subclass call this same constructor again without end.
    const kit::ClassRef cls = C.ref();
    C.def("__init__", "(self, dataset, model)", [cls](py::handle self, py::handle dataset, py::handle model) {
        kit::super(cls, self).attr("__init__")(dataset, model);
        // Set after the base constructor has run, so that a key assigned there cannot replace it.
        kit::set_attr(self, "key", py::str("explain_ale"));
    });
    C.def("run",
          "(self, features: Union[str, Tuple[str]], dataset: str = 'test', sample_size: Optional[int] = 5000, "
          "grid_resolution: int = 20, response_method: str = 'auto', random_state: int = 0)",
          [](py::handle self, py::handle features, py::handle dataset, py::handle sample_size, py::handle grid_resolution,
             py::handle response_method, py::handle random_state) {
        py::dict inputs = vtest::inputs({{"features", features}, {"dataset", dataset}, {"sample_size", sample_size},
                                         {"grid_resolution", grid_resolution}, {"response_method", response_method},
                                         {"random_state", random_state}});
        py::object ds = kit::attr(self, "dataset"), model = kit::attr(self, "model");
        const vtest::Task task = vtest::task_for(self, ds);
        py::list named = explain::named_features(features, ds);
        if (py::len(named) != 1) throw py::value_error("features must name exactly one numerical feature");
        const int64_t grid = kit::count_arg(grid_resolution, "grid_resolution", 1);
        py::list names = kit::attr(ds, "feature_names");
        const long p = static_cast<long>(vtest::feature_index(ds, named[0]));
        // Quantiles and interval ends need ordered numbers, so a categorical feature is refused
        // even if its codes happen to be numeric.
        if (!kit::eq(py::list(kit::attr(ds, "feature_types"))[p], kit::g("NUMERICAL")))
            throw py::value_error("accumulated local effects need a numerical feature; " + kit::text(named[0]) + " is not");
        vtest::Split s = vtest::read_split(ds, dataset);
        py::object np = kit::np();
        if (task == vtest::Task::Classification) explain::ensure_classes(model, s.y);
        // Only the explained feature must be numbers: a numeric matrix is read as float64, one with text columns
        // stays as it is, so the rest of each row reaches the model unchanged.
        py::object X = np.attr("asarray")(s.X)[explain::row_cap(s.X, sample_size, random_state)];
        // The letters are numpy's kinds for float, signed integer, unsigned integer and bool.
        // Converting matters beyond reading: the edges are written into this matrix later, and an
        // integer matrix would cut an edge of 2.5 down to 2.
        if (kit::text(X.attr("dtype").attr("kind")).find_first_of("fiub") != std::string::npos) X = X.attr("astype")("float64");
        py::object column = np.attr("asarray")(X[py::make_tuple(py::slice(py::none(), py::none(), py::none()), p)],
                                               py::arg("dtype") = "float64");
        // A grid finer than the rows is capped at the distinct values, one point each, before any quantile is
        // asked for: a larger count only adds points between the same values.
        py::object edges = grid > std::max<int64_t>(static_cast<int64_t>(py::len(column)), kit::kCountFloor)
                               ? np.attr("unique")(column)
                               : np.attr("unique")(np.attr("quantile")(column, np.attr("linspace")(0, 1, grid + 1)));
        // A constant feature leaves a single edge. It still counts as one interval, and the next
        // line repeats the edge so that both ends exist; the two copies of the data are then
        // equal.
        const std::size_t nbins = std::max<std::size_t>(py::len(edges), 2) - 1;
        if (py::len(edges) < 2) edges = np.attr("array")(py::make_tuple(edges[py::int_(0)], edges[py::int_(0)]));
        // interval of each row: (z_{k-1}, z_k], the first interval closed on the left
        py::object bins = np.attr("clip")(np.attr("searchsorted")(edges, column, py::arg("side") = "left").attr("__sub__")(1), 0, nbins - 1);
        py::object f = explain::response(model, task, response_method);
        // Two separate copies that differ from X only in the explained column. Each row keeps its
        // own other features, so the difference in response comes from moving this one feature
        // across the row's interval.
        py::object lower = X.attr("copy")(), upper = X.attr("copy")();
        lower[py::make_tuple(py::slice(py::none(), py::none(), py::none()), p)] = edges[bins];
        upper[py::make_tuple(py::slice(py::none(), py::none(), py::none()), p)] = edges[bins.attr("__add__")(1)];
        // Upper end minus lower end, so a response that rises with the feature gives positive
        // differences and a rising curve.
        py::object diffs = np.attr("asarray")(f(upper), py::arg("dtype") = "float64").attr("__sub__")(
            np.attr("asarray")(f(lower), py::arg("dtype") = "float64"));
        // The interval numbers must be those used to pick the two ends above, or the differences
        // would be added to the wrong intervals.
        py::object effect = accumulate(diffs, np.attr("asarray")(bins, py::arg("dtype") = "int64"), nbins);
        py::object fig = explain::plot("traceview")(py::arg("x") = edges, py::arg("y") = effect);
        kit::attr(fig, "set_xaxis")(py::arg("axis_name") = named[0]);
        explain::hide_y_axis_line(fig);
        py::object options = explain::finish(fig, "Accumulated Local Effects");
        py::dict value;
        // Edges and effect both have nbins + 1 entries, one per edge, which lets the same dict
        // serve as the result and as the columns of the table.
        value["Value"] = edges;
        value["Effect"] = effect;
        return vtest::result(self, vtest::model_name(model), inputs, value, kit::pd().attr("DataFrame")(value), options);
    }, RUN_DOC);
    C.finish();
}
