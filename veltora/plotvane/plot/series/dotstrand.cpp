// The scatter series: rows [x, y, extra columns...], or labelled points in text mode.
#include "strand.hpp"

namespace py = pybind11;
using kit::C;
using kit::I;
using kit::O;

namespace {

// Shared by the module setup, which binds it, and get_axis, which asks it whether the native
// shortcut may be used.
strand::AutoLim g_auto_lim;

py::dict value_entry(py::tuple lim, py::handle ignored) {
    py::dict e;
    e["axis_type"] = "value";
    e["lim"] = lim;
    e["ignored"] = ignored;
    return e;
}

// Tries three routes in order: native reading of rows, native reading of a numeric array, then
// numpy with auto_lim. The first that can handle both columns returns, and each gives entries of
// the same form.
py::object get_axis(py::handle self) {
    py::object np = kit::np();
    py::dict axis;
    py::object data = kit::attr(self, "data");
    py::object ignored = kit::attr(self, "ignore_axis");
    const char *keys[2] = {"x", "y"};
    // Labelled points: the axes hold every point, each coordinate typed by itself as for rows.
    if (kit::truth(kit::attr(self, "is_text"))) {
        // Only the "value" of each item is kept, so label settings cannot affect the axes and the
        // rest of the method sees ordinary rows.
        py::list points;
        for (py::handle item : data) points.append(item[py::str("value")]);
        if (points.size() == 0) throw py::index_error("a text series needs at least one labelled point");
        data = points;
    }

    // Plain numeric rows: both columns read natively (the common case, and the big one).
    if (g_auto_lim.native()) {
        // This block runs only while auto_lim is the built-in one; a replacement has to be really
        // called, which happens in the numpy route below.
        std::vector<double> x, y;
        bool ix = false, iy = false;
        // Both columns must be readable before anything is written to axis. With numeric x and
        // text y, the x already read is dropped and the later routes start clean.
        if (chart::numeric_column(data, 0, x, ix) && chart::numeric_column(data, 1, y, iy)) {
            // The 4 matches round_num=4 in the numpy route; change them together, or the limits
            // would depend on which route handled the data.
            axis["x"] = value_entry(chart::axis_limits(x.data(), x.size(), false, 4), ignored);
            axis["y"] = value_entry(chart::axis_limits(y.data(), y.size(), false, 4), ignored);
            return std::move(axis);
        }
        py::object cx = chart::numeric_array_column(data, 0), cy = chart::numeric_array_column(data, 1);
        if (!cx.is_none() && !cy.is_none()) {
            chart::Doubles dx(cx), dy(cy);
            axis["x"] = value_entry(chart::axis_limits(dx.data(), dx.size(), false, 4), ignored);
            axis["y"] = value_entry(chart::axis_limits(dy.data(), dy.size(), false, 4), ignored);
            return std::move(axis);
        }
    }
    // The object dtype keeps every cell's own type. For [["a", 1], ["b", 2]] a plain array would
    // turn 1 and 2 into text and make y a category axis too.
    py::object use = np.attr("array")(data, py::arg("dtype") = kit::import_attr("builtins", "object"));
    // A flat pair such as [3, 5] becomes one row of shape (1, 2), so that column 0 is x = 3 and
    // column 1 is y = 5.
    if (kit::attr(use, "ndim").cast<long>() == 1) use = use.attr("reshape")(1, -1);
    for (Py_ssize_t col = 0; col < 2; ++col) {
        py::object column = strand::column_array(use, col);
        if (strand::is_text(column)) {
            py::dict e;
            e["axis_type"] = "category";
            // unique both sorts and removes duplicates, so ["b", "a", "b"] gives ["a", "b"]; the
            // order of the rows is not kept.
            e["data"] = np.attr("unique")(column).attr("tolist")();
            e["ignored"] = ignored;
            axis[keys[col]] = e;
        } else {
            axis[keys[col]] = value_entry(strand::unpack2(kit::g("auto_lim")(column, py::arg("round_num") = 4)), ignored);
        }
    }
    return std::move(axis);
}

}  // namespace

KIT_MODULE(dotstrand, m) {
    strand::bind_base(m);
    strand::bind_property(m);
    // Binding has to happen before the first get_axis call, since that call consults this same
    // object.
    g_auto_lim.bind(m);

    // Parameters: the leading block (type "scatter"), the scatter's own options, `color`, then the options
    // that only the series and the figure read.
    std::vector<kit::SeriesParam> params = strand::leading("'scatter'", "'cubicOut'");
    for (auto p : {O("geoIndex"), O("calendarIndex"), O("symbol", "'circle'"), O("symbolSize", "10"),
                   O("symbolRotate"), O("symbolKeepAspect"), O("symbolOffset", "[0, 0]"), O("large"),
                   O("largeThreshold", "2000"), O("progressive", "400"), O("progressiveThreshold", "3000"),
                   C("color"), I("data_dict"), I("is_text", "False"), I("ignore_axis", "False")})
        params.push_back(p);

    kit::make_series({
        "Dotstrand",
        "Scatter series: rows [x, y, ...] (a single point may be a flat pair). A text column gives a category\n"
        "axis of its sorted distinct values, any other column a value axis from ``auto_lim``. With ``is_text``\n"
        "the items are labelled points {\"value\": [x, y], \"label\": {...}}, whose values place the axes.\n"
        "``ignore_axis`` marks both axis entries as \"ignored\". ``symbolSize`` \"array_size\" and ``label``\n"
        "\"show_label\" take each point's size or label text from the row columns that ``data_dict`` names.",
        params,
        {"geoIndex", "calendarIndex", "coordinateSystem", "symbol", "symbolSize", "symbolRotate", "symbolKeepAspect",
         "symbolOffset", "large", "largeThreshold", "progressive", "progressiveThreshold", "data_dict", "is_text",
         "ignore_axis"},
        get_axis,
        [](py::handle self) { return strand::tooltip_property(py::str("item"), "line"); },
    });
}
