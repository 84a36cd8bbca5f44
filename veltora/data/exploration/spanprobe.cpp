// Spanprobe: the distribution of one feature, as a density curve or a histogram of counts (numerical) or as
// bars of category shares in percent (categorical).
#include "frame.hpp"

namespace py = pybind11;

namespace {

// Category shares in percent: the categories present in ascending order, then one "nan" bar for the missing
// values, so the shares of all rows sum to 100. A column of objects may also hold its gaps written out as
// "nan": they are that same bar.
std::pair<py::object, py::object> category_shares(py::handle values) {
    py::object np = kit::np();
    py::object miss = explore::missing(values);
    // Only object arrays are compared with the text, because np.equal has no loop for numbers
    // against strings.
    if (kit::eq(kit::attr(kit::attr(values, "dtype"), "kind"), py::str("O")))
        miss = np.attr("logical_or")(miss, np.attr("equal")(values, py::str("nan")));
    const long n_missing = np.attr("sum")(miss).cast<long>();
    // The gaps are removed before np.unique, which sorts: None cannot be ordered against text and
    // would raise an error.
    py::object present = n_missing ? py::object(values[np.attr("logical_not")(miss)]) : py::reinterpret_borrow<py::object>(values);
    py::tuple u = np.attr("unique")(present, py::arg("return_counts") = true);
    py::object vals = u[0], counts = u[1];
    if (n_missing) {
        // The label "nan" is text, so the array is built with the object type. Without it, numpy
        // would turn numeric categories such as 1 and 2 into the strings "1" and "2".
        py::list labels = vals.attr("tolist")();
        labels.append(py::str("nan"));
        vals = np.attr("array")(labels, py::arg("dtype") = py::module_::import("builtins").attr("object"));
        // Appended last, as the label was, so labels and counts stay paired by position.
        counts = np.attr("append")(counts, n_missing);
    }
    // The divisor includes the gaps: the values a, b, a, None give the counts 2, 1, 1 and the
    // shares 50, 25, 25. A column with nothing but gaps gives one bar of 100, and an empty column
    // gives no bars.
    py::object shares = np.attr("multiply")(np.attr("divide")(counts, np.attr("sum")(counts)), 100);
    return {vals, shares};
}

}  // namespace

// The run settles the column, its type and the plot type first, then reads and samples, then
// builds one of three figures. The three branches set only the title and the y axis name; the
// styling after them applies to whichever figure was built.
KIT_MODULE(spanprobe, m) {
    explore::bind_names(m);
    kit::Class C("Spanprobe", kit::bases(), "The distribution of one feature of a data set.");
    explore::def_init(C, "data_spanprobe");
    C.def("run",
          "(self, feature: str, dataset: str = 'main', plot_type: str = 'density', bins: int = 10, sample_size: int = None, "
          "random_state: int = 0)",
          [](py::handle self, py::handle feature, py::handle dataset, py::handle plot_type, py::handle bins,
             py::handle sample_size, py::handle random_state) {
        py::dict inputs = vtest::inputs({{"feature", feature}, {"dataset", dataset}, {"plot_type", plot_type}, {"bins", bins},
                                         {"sample_size", sample_size}, {"random_state", random_state}});
        py::object ds = kit::attr(self, "dataset");
        // This and the type checks below use only the data set's names and types, so a refused
        // request reads no data and leaves numpy's generator untouched.
        const long fidx = explore::position(ds, feature, "feature");
        const explore::Type type = explore::type_at(ds, fidx);
        const bool density = kit::eq(plot_type, py::str("density"));
        if (type == explore::Type::Other) explore::refuse_type(ds, feature, fidx, "Feature");
        // A categorical feature skips this check, since its branch never looks at plot_type.
        if (type == explore::Type::Numerical && !density && !kit::eq(plot_type, py::str("histogram")))
            throw py::value_error("plot_type must be 'density' or 'histogram' for a numerical feature, not " +
                                  explore::quoted(plot_type) + ".");

        py::object data = explore::read(ds, dataset);
        explore::Rows rows = explore::sample_rows(explore::row_count(data), sample_size, random_state);
        // The position found in all_feature_names is used as the column number, so the array's
        // columns must be in that order.
        py::object values = explore::column(data, rows, fidx);

        py::object fig;
        const std::string name = kit::text(feature);
        if (type == explore::Type::Numerical) {
            // A split that mixes text and numbers can arrive as an object array. The cast makes
            // this column floats, with None becoming NaN, and raises an error for text that is not
            // a number.
            py::object x = values.attr("astype")(py::module_::import("builtins").attr("float"));
            if (density) {
                fig = explore::plot("smoothview")(py::arg("x") = x, py::arg("common_norm") = false, py::arg("fill_area") = true);
                fig.attr("set_yaxis")(py::arg("axis_name") = "Density");
                fig.attr("set_title")("Density of " + name);
            } else {
                fig = explore::plot("histplot")(py::arg("x") = x, py::arg("bins") = bins, py::arg("show_label") = py::none());
                fig.attr("set_yaxis")(py::arg("axis_name") = "Counts");
                fig.attr("set_title")("Histogram of " + name);
            }
        } else {
            // The shares feed the chart only; the result carries no table of them.
            auto shares = category_shares(values);
            fig = explore::plot("columnview")(py::arg("x") = shares.first, py::arg("y") = shares.second,
                                              py::arg("orient") = "vertical");
            fig.attr("set_yaxis")(py::arg("axis_name") = "Percentage");
            fig.attr("set_title")("Histogram of " + name);
        }
        fig.attr("set_tooltip")(py::arg("precision") = 4);
        py::dict hidden;
        hidden["show"] = false;
        // The setting goes on the first y axis of the figure itself, so it must be made before
        // render below.
        py::setattr(kit::attr(fig, "yAxis")[py::int_(0)], "axisLine", hidden);
        fig.attr("set_xaxis")(py::arg("axis_name") = feature, py::arg("axisLabel_rotate") = 20);
        // render comes last, so that what it returns reflects all the settings above.
        return explore::result(self, inputs, py::handle(), fig.attr("render")());
    }, R"DOC(Draw the univariate plot of a given feature.

Parameters
----------
feature : str
    The name of the feature; one of the data set's features.
dataset : str, default "main"
    The data split to use, one of {"main", "train", "test"}.
plot_type : str, default "density"
    The plot type for numerical features. One of {"density", "histogram"}. A categorical feature is drawn
    as bars of its category shares in percent, whatever the plot type; missing values form one category "nan".
bins : int, default 10
    The number of histogram bins, used when plot_type is "histogram".
sample_size : int, default None
    Number of random samples for speeding up the visualization. None uses every row.
random_state : int, default 0
    The random seed of the row sample.

Returns
-------
ValidationResult
    1D visualization result.)DOC");
    C.finish();
}
