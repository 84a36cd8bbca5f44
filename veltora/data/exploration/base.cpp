// The data set's exploration helper: each operation builds the matching exploration class with the data set
// and returns its run. The data summary and the two-feature view are defined here too.
#include "frame.hpp"

#include <limits>
#include <string>

namespace py = pybind11;

namespace {

using kit::eq;
using kit::contains;

// Backs the seven DataExplorer methods. The class is looked up by its name and constructed afresh
// on every call, so no state carries over from one exploration to the next. The arguments reach
// run() exactly as the caller gave them, so a wrong or missing one is reported by that run() and
// not here.
py::object build_and_run(py::handle self, const char *cls, py::tuple args, py::dict kwargs) {
    py::object obj = kit::g(cls)(kit::attr(self, "dataset"));
    return kit::attr(obj, "run")(*args, **kwargs);
}


}  // namespace

KIT_MODULE(base, m) {
    explore::bind_names(m);
    for (const char *n : {"CLASSIFICATION", "REGRESSION"}) m.attr(n) = kit::import_attr("veltora.utils.constants", n);
    // These five attributes carry the names that DataExplorer passes to build_and_run as strings.
    // The other two it passes, DataSummary and EDA2D, are classes built further down. A name
    // changed here has to change in the matching D.def call as well.
    m.attr("Spanprobe") = kit::import_attr("veltora.data.exploration.spanprobe", "Spanprobe");
    m.attr("Cubeprobe") = kit::import_attr("veltora.data.exploration.cubeprobe", "Cubeprobe");
    m.attr("Kinprobe") = kit::import_attr("veltora.data.exploration.kinprobe", "Kinprobe");
    m.attr("Axisprobe") = kit::import_attr("veltora.data.exploration.axisprobe", "Axisprobe");
    m.attr("Manifoldlens") = kit::import_attr("veltora.data.exploration.manifoldlens", "Manifoldlens");

    // ---- DataSummary -------------------------------------------------------------------------------------
    kit::Class S("DataSummary", kit::bases(), "Summary statistics of every column of a data set.");
    S.def("__init__", "(self, dataset)", [](py::handle self, py::handle dataset) { kit::set_attr(self, "dataset", dataset); });
    // Reads the whole split once, then walks the columns by position and fills two views of the
    // same figures in one pass: value, a dict keyed by column name, and rows, the lines of the
    // table. A figure added to one has to be added to the other by hand.
    S.def("run", "(self, dataset: str = 'main')", [](py::handle self, py::handle dataset) {
        py::object ds = kit::attr(self, "dataset");
        py::object pd = kit::import("pandas");
        py::object values = kit::attr(ds, "get_data")(py::arg("dataset") = dataset);
        py::list names = kit::attr(ds, "all_feature_names");
        py::list types = kit::attr(ds, "all_feature_types");
        py::object frame = pd.attr("DataFrame")(values, py::arg("columns") = names);
        py::object target = kit::attr(ds, "target_feature_name");
        py::object weight = kit::attr(ds, "sample_weight_name");
        py::list active = kit::attr(ds, "feature_names");
        py::object numerical = kit::g("NUMERICAL");
        py::list rows;
        py::dict value;
        // The five statistics start as NaN for each column and are overwritten only for numerical
        // ones. A categorical column therefore still has every key in its entry and every cell in
        // its table row.
        const double nan = std::numeric_limits<double>::quiet_NaN();
        for (size_t j = 0; j < py::len(names); ++j) {
            py::object name = names[j];
            py::object col = frame[name];
            // The first match wins: target, then sample weight, then active feature. A column that
            // is the target and is also listed in feature_names is reported as "target".
            // "inactive" is what remains: a column of the data that is in none of the three.
            std::string role = eq(name, target) ? "target" : (eq(name, weight) ? "sample_weight" : (contains(active, name) ? "feature" : "inactive"));
            const long missing = col.attr("isna")().attr("sum")().cast<long>();
            // By default pandas leaves missing values out of nunique, so missing and unique don't
            // overlap: a column holding 1, 1, NaN gives missing 1 and unique 1. A column with
            // nothing but missing values gives unique 0.
            const long unique = col.attr("nunique")().cast<long>();
            py::dict entry;
            entry["type"] = types[j];
            entry["role"] = py::str(role);
            entry["missing"] = py::int_(missing);
            entry["unique"] = py::int_(unique);
            double mean = nan, std = nan, min = nan, median = nan, max = nan;
            if (eq(types[j], numerical)) {
                // Values that can't be parsed become NaN instead of raising, and the statistics
                // below skip NaN. The values "1", "x", "3" give a mean of 2. The missing count was
                // taken from the unconverted column, so "x" isn't counted there.
                py::object num = pd.attr("to_numeric")(col, py::arg("errors") = "coerce");
                mean = num.attr("mean")().cast<double>();
                // This is the sample standard deviation, the pandas default that divides by n - 1.
                // The values 1 and 3 give about 1.414, and a column with a single usable value
                // gives NaN.
                std = num.attr("std")().cast<double>();
                min = num.attr("min")().cast<double>();
                median = num.attr("median")().cast<double>();
                max = num.attr("max")().cast<double>();
            }
            for (auto kv : {std::make_pair("mean", mean), std::make_pair("std", std), std::make_pair("min", min),
                            std::make_pair("median", median), std::make_pair("max", max)})
                entry[kv.first] = py::float_(kv.second);
            value[name] = entry;
            // The order of this tuple is tied to the heading list built after the loop: ten cells,
            // ten headings, matched by position alone.
            rows.append(py::make_tuple(name, types[j], py::str(role), missing, unique, mean, std, min, median, max));
        }
        py::list columns;
        for (const char *c : {"Feature", "Type", "Role", "Missing", "Unique", "Mean", "Std", "Min", "Median", "Max"})
            columns.append(py::str(c));
        // The headings are passed explicitly, so a data set without columns still yields an empty
        // table with the ten headings.
        py::object table = pd.attr("DataFrame")(rows, py::arg("columns") = columns);
        py::dict inputs;
        inputs["dataset"] = dataset;
        return kit::g("ValidationResult")(
            "data_summary", py::arg("data") = kit::attr(ds, "name"), py::arg("inputs") = inputs, py::arg("value") = value,
            py::arg("table") = table);
    }, R"DOC(Summarise every column of a data split.

Parameters
----------
dataset : str, default "main"
    The data split: "main", "train" or "test".

Returns
-------
ValidationResult
    One table row per column: its type, its role (feature, target, sample_weight or inactive), the
    number of missing and of distinct values, and for numerical columns the mean, standard deviation,
    minimum, median and maximum. The value holds the same figures by column name.)DOC");
    S.finish();

    // ---- EDA2D -------------------------------------------------------------------------------------------
    kit::Class E("EDA2D", kit::bases(), "Exploration of two features of a data set.");
    explore::def_init(E, "data_eda_2d");
    // Every argument check that needs no rows runs first: smoother order, feature names, then
    // feature types. Only then is the split read, one row sample taken and the columns cut from
    // it. The chart and the table are both built from those same columns.
    E.def("run",
          "(self, feature_x: str, feature_y: str, feature_color: str = None, dataset: str = 'main', sample_size: int = None, "
          "smoother_order: int = None, random_state: int = 0)",
          [](py::handle self, py::handle feature_x, py::handle feature_y, py::handle feature_color, py::handle dataset,
             py::handle sample_size, py::handle smoother_order, py::handle random_state) {
              py::dict inputs = vtest::inputs({{"feature_x", feature_x}, {"feature_y", feature_y},
                                               {"feature_color", feature_color}, {"dataset", dataset},
                                               {"sample_size", sample_size}, {"smoother_order", smoother_order},
                                               {"random_state", random_state}});
              // None skips the check and means no smoother. Order 0 is accepted, and -1 raises the
              // ValueError.
              if (!smoother_order.is_none() && kit::int_arg(smoother_order, "smoother_order") < 0)
                  throw py::value_error("smoother_order must be a polynomial order of 0 or more (or None), not " +
                                        explore::quoted(smoother_order) + ".");
              py::object ds = kit::attr(self, "dataset");
              py::object np = kit::np();
              // The features first (a ValueError naming the argument), then their types, before any row is read.
              const long px = explore::position(ds, feature_x, "feature_x"), py_ = explore::position(ds, feature_y, "feature_y");
              // A position of -1 marks the absence of a colour feature. The code below tests pc
              // and not feature_color, so this value must stay outside the range of real
              // positions.
              const long pc = feature_color.is_none() ? -1 : explore::position(ds, feature_color, "feature_color");
              py::handle names[2] = {feature_x, feature_y};
              const long pos[2] = {px, py_};
              const char *roles[2] = {"Feature x", "Feature y"};
              // x is checked before y, so if both are categorical and a smoother is asked for, the
              // error names feature x. Without a smoother, categorical features are accepted on
              // either axis.
              for (int a = 0; a < 2; ++a) {
                  const explore::Type t = explore::type_at(ds, pos[a]);
                  if (t == explore::Type::Other) explore::refuse_type(ds, names[a], pos[a], roles[a]);
                  if (t != explore::Type::Numerical && !smoother_order.is_none())
                      throw py::value_error(std::string(roles[a]) + " " + explore::quoted(names[a]) +
                                            " is categorical: a smoother (smoother_order) needs two numerical features.");
              }
              // Without a colour feature the type falls back to Numerical just to have a value. It
              // says nothing on its own, which is why the tests of ct below are paired with a test
              // of pc.
              const explore::Type ct = pc < 0 ? explore::Type::Numerical : explore::type_at(ds, pc);
              if (pc >= 0 && ct == explore::Type::Other) explore::refuse_type(ds, feature_color, pc, "Colour feature");

              py::object data = explore::read(ds, dataset);
              // The rows are drawn once and reused for x, y and colour. Sampling per column would
              // pair values from different rows.
              explore::Rows rows = explore::sample_rows(explore::row_count(data), sample_size, random_state);
              py::object x = explore::column(data, rows, px), y = explore::column(data, rows, py_);
              py::object colour = pc < 0 ? py::object(py::none()) : explore::column(data, rows, pc);
              // Numerical columns are converted to float64 arrays, while categorical ones pass
              // through unchanged and keep their labels.
              auto numeric = [&](py::object v, long p) {
                  return explore::type_at(ds, p) == explore::Type::Numerical
                             ? np.attr("asarray")(v, py::arg("dtype") = np.attr("float64"))
                             : v;
              };
              x = numeric(x, px);
              y = numeric(y, py_);

              py::dict kw;
              kw["x"] = x;
              kw["y"] = y;
              kw["smoother_order"] = smoother_order;
              // c is filled only for a numerical colour feature. In the other cases it keeps its
              // default state, and the later test of c.any relies on that being false; otherwise a
              // colour scale would be added to a chart without one.
              explore::Colours c;
              if (pc >= 0 && ct == explore::Type::Numerical) {
                  c = explore::colours(colour);
                  // If a numerical colour feature leaves c.any false, the plot receives neither
                  // colors nor label, and further down neither a scale nor a legend is set. The
                  // points are still drawn and the colour column still goes into the table.
                  if (c.any) kw["colors"] = c.values;
              } else if (pc >= 0) {
                  kw["label"] = colour;  // the plot gathers the missing values into one group "nan"
              }
              py::object fig = explore::plot("dotfield")(**kw);
              // The limits, the precision and the colours handed to the plot all come from the
              // same c, so the scale matches the sampled points and not the whole split.
              if (c.any)
                  fig.attr("set_huescale")(py::arg("map_min") = c.lo, py::arg("map_max") = c.hi,
                                           py::arg("calculable") = true, py::arg("title") = feature_color,
                                           py::arg("precision") = kit::g("auto_round_num")(c.values));
              else if (pc >= 0 && ct != explore::Type::Numerical)
                  fig.attr("set_legend")(py::arg("title") = feature_color);
              fig.attr("set_xaxis")(py::arg("axis_name") = feature_x);
              fig.attr("set_yaxis")(py::arg("axis_name") = feature_y);
              fig.attr("set_tooltip")(py::arg("precision") = 4);

              // The drawn points, one column per feature (a feature named twice keeps both columns).
              py::list cols, heads;
              cols.append(x), heads.append(feature_x);
              cols.append(y), heads.append(feature_y);
              // The table takes the colour column as it was read, not c.values, which went to the
              // plot.
              if (pc >= 0) cols.append(colour), heads.append(feature_color);
              // The frame is built under the keys 0, 1, 2 and renamed afterwards. With the names
              // as dict keys, choosing "age" for both x and y would leave one column; this way
              // there are two, both headed "age".
              py::dict by_position;
              for (size_t k = 0; k < cols.size(); ++k) by_position[py::int_(k)] = cols[k];
              py::object table = kit::pd().attr("DataFrame")(by_position);
              table.attr("columns") = heads;
              return explore::result(self, inputs, table, fig.attr("render")());
          },
          R"DOC(Explore two features together in a scatter chart.

Parameters
----------
feature_x : str
    Feature on the x axis.
feature_y : str
    Feature on the y axis.
feature_color : str, default None
    Feature that colours the points; None draws one colour.
dataset : str, default "main"
    The data split: "main", "train" or "test".
sample_size : int, default None
    Number of rows drawn at random first; None uses every row.
smoother_order : int, default None
    Order of the polynomial smoother drawn through the points; None draws none.
random_state : int, default 0
    Seed of the row sample.

Returns
-------
ValidationResult
    The sampled points as the table and the scatter chart as the options.)DOC");
    E.finish();

    // ---- DataExplorer ------------------------------------------------------------------------------------
    kit::Class D("DataExplorer", kit::bases(), "Exploration helper of a data set: builds each exploration with the data set and runs it.");
    // Only the reference to the data set is kept. build_and_run reads the attribute again on each
    // call, so assigning another data set to it takes effect from the next exploration on.
    D.def("__init__", "(self, dataset)", [](py::handle self, py::handle dataset) { kit::set_attr(self, "dataset", dataset); });
    // Like the methods after it, this accepts any arguments and leaves names, defaults and checks
    // to the run() of the class it builds. A parameter added there needs no change here.
    D.def("summary", "(self, *args, **kwargs)", [](py::handle self, py::tuple a, py::dict k) { return build_and_run(self, "DataSummary", a, k); },
          "Run ``DataSummary(dataset).run(...)``.");
    D.def("spanprobe", "(self, *args, **kwargs)", [](py::handle self, py::tuple a, py::dict k) { return build_and_run(self, "Spanprobe", a, k); },
          "Run ``Spanprobe(dataset).run(...)``.");
    D.def("eda_2d", "(self, *args, **kwargs)", [](py::handle self, py::tuple a, py::dict k) { return build_and_run(self, "EDA2D", a, k); },
          "Run ``EDA2D(dataset).run(...)``.");
    D.def("cubeprobe", "(self, *args, **kwargs)", [](py::handle self, py::tuple a, py::dict k) { return build_and_run(self, "Cubeprobe", a, k); },
          "Run ``Cubeprobe(dataset).run(...)``.");
    D.def("kinprobe", "(self, *args, **kwargs)", [](py::handle self, py::tuple a, py::dict k) { return build_and_run(self, "Kinprobe", a, k); },
          "Run ``Kinprobe(dataset).run(...)``.");
    D.def("axisprobe", "(self, *args, **kwargs)", [](py::handle self, py::tuple a, py::dict k) { return build_and_run(self, "Axisprobe", a, k); },
          "Run ``Axisprobe(dataset).run(...)``.");
    D.def("manifoldlens", "(self, *args, **kwargs)",
          [](py::handle self, py::tuple a, py::dict k) { return build_and_run(self, "Manifoldlens", a, k); },
          "Run ``Manifoldlens(dataset).run(...)``.");
    D.finish();
}
