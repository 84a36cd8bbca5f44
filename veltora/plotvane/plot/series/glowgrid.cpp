// The heat-map series: cells [row, column, value]; named or value-labelled grid axes and a colour scale.
#include "strand.hpp"

#include <kernels/chart.hpp>

#include <vector>

namespace py = pybind11;
using kit::C;
using kit::I;
using kit::O;

namespace {

// Labels in cluster order (through a numpy array), or the names themselves.
py::object ordered(py::handle names, py::handle order) {
    if (order.is_none()) return py::reinterpret_borrow<py::object>(names);
    return kit::np().attr("array")(names)[order].attr("tolist")();
}

// One axis of a value grid: `length` distinct positions, `count` labels spaced evenly over [start, stop].
py::dict value_axis(Py_ssize_t length, py::object count, py::handle start, py::handle stop, bool inverse) {
    py::dict e;
    e["axis_type"] = "category";
    e["splitArea_show"] = false;
    if (length > 5) e["axisLabel_interval"] = py::int_(length / 4);
    if (inverse) e["inverse"] = true;
    py::object marks = kit::np().attr("linspace")(start, stop, count);
    e["data"] = kit::g("auto_round")(marks, 4).attr("tolist")();
    return e;
}

// The same from one column of the cells: its distinct positions, and labels up to its largest position.
py::dict value_axis(py::handle cells, Py_ssize_t col, py::handle start, py::handle stop, bool inverse) {
    py::object np = kit::np();
    const auto all = py::slice(py::none(), py::none(), py::none());
    py::object column = cells[py::make_tuple(all, col)];
    const Py_ssize_t length = py::len(np.attr("unique")(column));
    py::object count = kit::import_attr("builtins", "int")(column.attr("max")() + py::int_(1));
    return value_axis(length, count, start, stop, inverse);
}

py::object get_axis(py::handle self) {
    py::dict axis;
    py::object extent = kit::attr(self, "extent");
    if (extent.is_none()) {
        py::dict x, y;
        x["axis_type"] = "category";
        x["splitArea_show"] = false;
        y["axis_type"] = "category";
        y["splitArea_show"] = false;
        y["inverse"] = true;
        axis["x"] = x;
        axis["y"] = y;
        py::object order = kit::attr(self, "hierarchical_sorted_idx");
        py::object rows = kit::attr(self, "row_names");
        if (!rows.is_none()) x["data"] = ordered(rows, order);
        py::object cols = kit::attr(self, "col_names");
        if (!cols.is_none()) y["data"] = ordered(cols, order);
        return std::move(axis);
    }
    py::object data = kit::attr(self, "data");
    if (chart::matrix_cells(data.ptr())) {
        // Cells kept as their matrix: every row and column position is there, from 0.
        py::tuple shape = kit::attr(kit::attr(data, "_matrix"), "shape");
        const Py_ssize_t rows = shape[0].cast<Py_ssize_t>(), cols = shape[1].cast<Py_ssize_t>();
        axis["x"] = value_axis(rows, py::int_(rows), extent[py::int_(0)], extent[py::int_(1)], false);
        axis["y"] = value_axis(cols, py::int_(cols), extent[py::int_(2)], extent[py::int_(3)], true);
        return std::move(axis);
    }
    py::object cells = kit::np().attr("array")(data);
    // Both label counts are taken before any label is made, so bad cells fail before a bad extent does.
    const auto all = py::slice(py::none(), py::none(), py::none());
    (void)cells[py::make_tuple(all, 0)];
    (void)cells[py::make_tuple(all, 1)];
    axis["x"] = value_axis(cells, 0, extent[py::int_(0)], extent[py::int_(1)], false);
    axis["y"] = value_axis(cells, 1, extent[py::int_(2)], extent[py::int_(3)], true);
    return std::move(axis);
}

// The decimals that show every number of the cells, indices and values alike. Cells of plain numbers are read
// natively a column at a time: a numpy copy of millions of cells took seconds and several times their memory.
py::object cell_precision(py::handle data) {
    std::vector<double> all, col;
    if (chart::matrix_cells(data.ptr())) {
        // Cells kept as their matrix: its values, and the row and column positions from 0 to the last.
        py::object matrix = kit::attr(data, "_matrix");
        py::tuple shape = kit::attr(matrix, "shape");
        chart::Doubles values(matrix);
        all.reserve(static_cast<size_t>(values.size()) + 3);
        all.assign(values.data(), values.data() + values.size());
        all.push_back(0);
        all.push_back(static_cast<double>(shape[0].cast<Py_ssize_t>() - 1));
        all.push_back(static_cast<double>(shape[1].cast<Py_ssize_t>() - 1));
        int d;
        {
            kit::nogil unlocked;
            d = veltora::kernels::display_decimals(all.data(), static_cast<int64_t>(all.size()));
        }
        return py::int_(d);
    }
    bool all_int = false;
    for (Py_ssize_t c = 0; c < 3; ++c) {
        if (!chart::numeric_column(data, c, col, all_int)) return kit::g("auto_round_num")(kit::np().attr("array")(data));
        all.insert(all.end(), col.begin(), col.end());
    }
    if (chart::numeric_column(data, 3, col, all_int)) return kit::g("auto_round_num")(kit::np().attr("array")(data));
    int d;
    {
        kit::nogil unlocked;
        d = veltora::kernels::display_decimals(all.data(), static_cast<int64_t>(all.size()));
    }
    return py::int_(d);
}

py::object get_property(py::handle self) {
    py::object precision = cell_precision(kit::attr(self, "data"));
    py::object range = kit::attr(self, "map_range");
    py::dict block;
    block["type"] = kit::attr(self, "huescale_type");
    block["map_min"] = range[py::int_(0)];
    block["map_max"] = range[py::int_(1)];
    block["calculable"] = true;
    block["orient"] = "vertical";
    block["top"] = "10%";
    block["left"] = "auto";
    block["precision"] = precision;
    block["color"] = kit::g("DEFAULT_SQUENCIAL_PALETTE");
    return kit::g("Property")(py::arg("huescale") = block);
}

}  // namespace

KIT_MODULE(glowgrid, m) {
    strand::bind_base(m);
    strand::bind_property(m);
    m.attr("DEFAULT_SQUENCIAL_PALETTE") = kit::import_attr("veltora.plotvane.plot.config", "DEFAULT_SQUENCIAL_PALETTE");
    m.attr("auto_round") = kit::import_attr("veltora.plotvane.plot.utils", "auto_round");
    m.attr("auto_round_num") = kit::import_attr("veltora.plotvane.plot.utils", "auto_round_num");

    // Parameters: the leading block (type "heatmap", no `color`), then the heat map's own options.
    std::vector<kit::SeriesParam> params = strand::leading("'heatmap'", "'cubicOut'");
    for (auto p : {O("geoIndex"), O("calendarIndex"), O("pointSize", "20"), O("blurSize", "10"), O("minOpacity"),
                   O("maxOpacity", "1"), O("progressive", "400"), O("progressiveThreshold", "3000"), I("colsize"),
                   I("extent"), I("map_range"), I("hierarchical_sorted_idx"), I("row_names"), I("col_names"),
                   I("huescale_type", "'continuous'")})
        params.push_back(p);

    kit::make_series({
        "Glowgrid",
        "Heat-map series: ``data`` holds the cells [row, column, value] row by row. Without ``extent`` the axes\n"
        "are labelled by ``row_names`` (x) and ``col_names`` (y, drawn top down), in ``hierarchical_sorted_idx``\n"
        "order when given; with ``extent`` [x0, x1, y0, y1] by evenly spaced numbers. ``map_range`` and\n"
        "``huescale_type`` set the colour scale that ``get_property`` asks for.",
        params,
        {"geoIndex", "coordinateSystem", "calendarIndex", "pointSize", "blurSize", "minOpacity", "maxOpacity",
         "progressive", "progressiveThreshold", "colsize", "extent", "huescale_type", "map_range",
         "hierarchical_sorted_idx", "row_names", "col_names"},
        get_axis,
        get_property,
    });
}
