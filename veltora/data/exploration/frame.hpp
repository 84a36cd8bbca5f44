// The frame shared by the exploration classes (Spanprobe, Kinprobe, Cubeprobe, Axisprobe, Manifoldlens):
//
//   KIT_MODULE(spanprobe, m) {
//       explore::bind_names(m);                             // np, plotvane, ValidationResult, the type constants
//       kit::Class C("Spanprobe", kit::bases(), "...");
//       explore::def_init(C, "data_spanprobe");              // dataset, key
//       C.def("run", "(self, feature: str, ..., sample_size: int = None, random_state: int = 0)", [](...) {
//           py::dict inputs = vtest::inputs({...});            // keys sorted, arguments as passed
//           const long fidx = explore::position(ds, feature, "feature");  // ValueError naming it, before the read
//           py::object data = explore::read(ds, dataset);
//           explore::Rows rows = explore::sample_rows(data, sample_size, random_state);
//           ...
//           return explore::result(self, inputs, table, options);
//       }, DOC);
//       C.finish();
//   }
//
// The kit checks the declared types, in parameter order, before a body runs. Sampling: only when sample_size is
// not None and the split has more rows, numpy's process-wide generator is seeded with random_state and
// np.random.choice(n, sample_size, replace=False) draws the rows, in the order drawn; otherwise all rows in
// stored order and the generator is left alone.
#pragma once

#include "../../factsheet/testkit.hpp"
#include <kit/counts.hpp>

#include <kit/counts.hpp>

#include <string>

namespace explore {
namespace py = pybind11;

// The names the views read through their module globals at call time (so tests and users can replace them).
inline void bind_names(py::object &m) {
    m.attr("np") = kit::np();
    m.attr("plotvane") = kit::import("veltora.plotvane");
    m.attr("auto_round_num") = kit::import_attr("veltora.plotvane.plot.utils", "auto_round_num");
    m.attr("ValidationResult") = kit::import_attr("veltora.utils.results", "ValidationResult");
    for (const char *n : {"NUMERICAL", "CATEGORICAL"}) m.attr(n) = kit::import_attr("veltora.utils.constants", n);
}

// The constructor: the data set held by reference, then the class's result key. Nothing is read.
inline void def_init(kit::Class &C, const char *key) {
    const std::string k = key;
    C.def("__init__", "(self, dataset)", [k](py::handle self, py::handle dataset) {
        kit::set_attr(self, "dataset", dataset);
        kit::set_attr(self, "key", py::str(k));
    });
}

// A plot function of the chart package, looked up when it is called.
inline py::object plot(const char *name) { return kit::attr(kit::g("plotvane"), name); }

// Position of a column: the first equal entry of all_feature_names; otherwise a ValueError naming the argument
// `arg`, the name and the data set's columns.
inline long position(py::handle ds, py::handle name, const char *arg) {
    return static_cast<long>(vtest::position_in(kit::attr(ds, "all_feature_names"), name, arg));
}

// A `features` argument as a new list of names: None takes every column of the data set. More names than the
// kit's rule allows among the columns (an endless iterator) are refused before they fill the memory.
inline py::list feature_list(py::handle ds, py::handle features) {
    py::object all = kit::attr(ds, "all_feature_names");
    return features.is_none() ? kit::list_copy(all) : kit::items(features, "features", kit::items_limit(py::len(all)));
}

enum class Type { Numerical, Categorical, Other };

inline Type type_at(py::handle ds, long pos) {
    py::object t = kit::attr(ds, "all_feature_types")[py::int_(pos)];
    if (kit::eq(t, kit::g("NUMERICAL"))) return Type::Numerical;
    if (kit::eq(t, kit::g("CATEGORICAL"))) return Type::Categorical;
    return Type::Other;
}

inline std::string quoted(py::handle o) { return kit::text(py::repr(o)); }

// A column whose type is neither numerical nor categorical cannot be drawn.
[[noreturn]] inline void refuse_type(py::handle ds, py::handle name, long pos, const char *role) {
    throw py::value_error(std::string(role) + " " + quoted(name) + " has the type " +
                          quoted(kit::attr(ds, "all_feature_types")[py::int_(pos)]) +
                          ", neither numerical nor categorical: it cannot be drawn.");
}

inline py::object read(py::handle ds, py::handle split) { return kit::attr(ds, "get_data")(py::arg("dataset") = split); }

struct Rows {
    py::object positions;  // row positions, in the order used (None when every row is used)
    bool all = true;       // every row in stored order (no sample drawn)
};

// The sampling rule, over n rows. `method` (the views with a sample_method) is read only when rows are drawn.
inline Rows sample_rows(py::ssize_t n, py::handle sample_size, py::handle random_state, py::handle method = py::handle()) {
    py::object np = kit::np();
    Rows r;
    kit::rows_arg(sample_size, "sample_size");
    if (!sample_size.is_none() && py::int_(n) > py::reinterpret_borrow<py::object>(sample_size)) {
        if (method && !kit::eq(method, py::str("random")))
            throw py::value_error("sample_method must be 'random' (the one sampling method), not " + quoted(method) + ".");
        np.attr("random").attr("seed")(random_state);
        r.positions = np.attr("random").attr("choice")(n, sample_size, py::arg("replace") = false);
        r.all = false;
    }
    return r;
}

inline py::ssize_t row_count(py::handle data) { return data.attr("shape")[py::int_(0)].cast<py::ssize_t>(); }

// The chosen rows with all their columns (the array itself when every row is kept in order).
inline py::object take_rows(py::handle data, const Rows &rows) {
    return rows.all ? py::reinterpret_borrow<py::object>(data) : py::object(data[rows.positions]);
}

// One column of the chosen rows, in their order.
inline py::object column(py::handle data, const Rows &rows, long pos) {
    if (rows.all) return data[py::make_tuple(py::slice(py::none(), py::none(), py::none()), pos)];
    return data[py::make_tuple(rows.positions, pos)];
}

// Missing values (None, NaN, pandas' NA) of an array, as a boolean array.
inline py::object missing(py::handle values) { return kit::pd().attr("isna")(values); }

// A numerical colour column as floats, and the ends of its finite values (none finite: no colour scale).
struct Colours {
    py::object values;
    bool any = false;
    py::object lo, hi;
};

inline Colours colours(py::handle values) {
    py::object np = kit::np();
    Colours c;
    c.values = np.attr("asarray")(values, py::arg("dtype") = np.attr("float64"));
    py::object finite = c.values[np.attr("isfinite")(c.values)];
    c.any = py::len(finite) > 0;
    if (c.any) {
        c.lo = py::float_(np.attr("min")(finite).cast<double>());
        c.hi = py::float_(np.attr("max")(finite).cast<double>());
    }
    return c;
}

// The 3-D scatter of the chosen points, coloured by a numerical column (continuous scale) or grouped by a
// categorical one (legend titled with its name). `source` gives the array the colour column is read from.
template <class Source>
py::object cloud(py::dict xyz, py::handle ds, py::handle feature_color, const Rows &rows, Source source) {
    if (feature_color.is_none()) return plot("cloudtrio")(**xyz);
    const long pos = position(ds, feature_color, "feature_color");
    const Type t = type_at(ds, pos);
    if (t == Type::Other) refuse_type(ds, feature_color, pos, "Colour feature");
    py::object v = column(source(), rows, pos);
    if (t == Type::Numerical) {
        Colours c = colours(v);
        if (!c.any) return plot("cloudtrio")(**xyz);
        xyz["colors"] = c.values;
        py::object fig = plot("cloudtrio")(**xyz);
        fig.attr("set_huescale")(py::arg("map_min") = c.lo, py::arg("map_max") = c.hi, py::arg("calculable") = true,
                                 py::arg("title") = feature_color,
                                 py::arg("precision") = kit::g("auto_round_num")(c.values));
        return fig;
    }
    xyz["label"] = v;  // the plot gathers the missing values (None, NaN) into one group "nan"
    py::object fig = plot("cloudtrio")(**xyz);
    fig.attr("set_legend")(py::arg("title") = feature_color);
    return fig;
}

// Axis names without fixed limits and the 120-wide 3-D box.
inline void cloud_axes(py::handle fig, py::handle x_name, py::handle y_name, py::handle z_name) {
    fig.attr("set_xaxis")(py::arg("axis_name") = x_name, py::arg("lim") = py::none());
    fig.attr("set_yaxis")(py::arg("axis_name") = y_name, py::arg("lim") = py::none());
    fig.attr("set_zaxis")(py::arg("axis_name") = z_name, py::arg("lim") = py::none());
    py::object grid = kit::attr(fig, "grid");
    for (const char *side : {"boxWidth", "boxHeight", "boxDepth"}) py::setattr(grid, side, py::int_(120));
}

// The result: key, data-set name and inputs, then the table and the options of the views that have them.
inline py::object result(py::handle self, py::dict inputs, py::handle table, py::handle options) {
    py::dict kw;
    kw["key"] = kit::attr(self, "key");
    kw["data"] = kit::attr(kit::attr(self, "dataset"), "name");
    kw["inputs"] = inputs;
    if (table) kw["table"] = table;
    if (options) kw["options"] = options;
    return kit::g("ValidationResult")(**kw);
}

}  // namespace explore
