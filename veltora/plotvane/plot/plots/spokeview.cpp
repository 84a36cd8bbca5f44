// spokeview: groups of rows as closed lines over a radar, whose axes are the x values of the first group.
#include "plotgroups.hpp"

#include <cstdint>
#include <string>

namespace py = pybind11;
using namespace plots;

namespace {

const char *kDoc = R"(Draw a radar chart: one closed line per group over one axis per x value.

Parameters
----------
x : np.ndarray or list
    The radar axis of each row. The axes are the x values of the first group's rows, in row order.
y : np.ndarray or list
    The value of each row.
label : np.ndarray or list
    The group of each row; groups are drawn in order of first appearance. Every group needs a row for each
    axis; its first row with that x value gives the value on that axis.
color : list, optional
    One line colour per group, in order of first appearance.

Returns
-------
Figure
    The figure object.
)";

// A value as a message shows it: numpy scalars as their plain Python value.
std::string shown(py::object v) {
    if (kit::has_attr(v, "item")) v = kit::attr(v, "item")();
    return py::repr(v).cast<std::string>();
}

py::object spokeview(py::handle x_in, py::handle y_in, py::handle label_in, py::handle color) {
    auto v = normalise("spokeview", {{"x", x_in}, {"y", y_in}, {"label", label_in}});
    py::object x = v[0], y = v[1], label = v[2];
    Groups groups = label_groups(label);
    if (groups.size() == 0) throw py::index_error("spokeview needs at least one row");
    FirstRows first = first_rows(groups, x);
    // The radar's axes: the first group's rows in row order; each group's value on axis k is the y of its
    // first row with that axis's x value.
    Ints axis_rows(groups.rows(0));
    const std::int64_t *ar = axis_rows.data(), *xc = first.xc.data(), *table = first.table.data();
    const std::size_t k = static_cast<std::size_t>(axis_rows.size()), ng = groups.size(),
                      n_x = static_cast<std::size_t>(first.xc.size());
    Ints picks(static_cast<py::ssize_t>(ng * k));
    std::int64_t *p = picks.mutable_data();
    for (std::size_t g = 0; g < ng; ++g)
        for (std::size_t a = 0; a < k; ++a) {
            if (ar[a] < 0 || static_cast<std::size_t>(ar[a]) >= n_x)  // label rows index x
                throw rows_differ("spokeview", "label", static_cast<std::size_t>(groups.codes.size()), "x", n_x);
            const std::int64_t row = table[g * first.nx + static_cast<std::size_t>(xc[ar[a]])];
            if (row < 0)
                throw py::index_error("spokeview: group " + shown(groups.value(g)) + " has no row for the axis " +
                                      shown(x[py::int_(ar[a])]) + " (each group of 'label' needs one row per axis of 'x')");
            p[g * k + a] = row;
        }
    if (!color.is_none() && py::len(color) < ng)
        throw py::value_error("spokeview: argument 'color' holds " + std::to_string(py::len(color)) + " colours for " +
                              std::to_string(ng) + " groups");
    py::object stand_x = x[axis_rows];
    py::list values = y[picks].attr("reshape")(static_cast<py::ssize_t>(ng), static_cast<py::ssize_t>(k)).attr("tolist")();
    py::list data;
    for (std::size_t g = 0; g < ng; ++g) {
        py::dict item, style;
        item["name"] = groups.value(g);
        item["value"] = values[g];
        if (!color.is_none()) style["color"] = own(color)[py::int_(g)];
        item["lineStyle"] = style;
        data.append(item);
    }
    py::object series = kit::g("Spokestrand")(py::arg("data") = data);
    py::object fig = one_series_figure(series);
    kit::attr(fig, "set_radar")(stand_x);
    return fig;
}

}  // namespace

KIT_MODULE(spokeview, m) {
    bind(m, {"Figure", "Spokestrand", "check_input"});
    kit::def("spokeview", "(x, y, label, color: list = None)", &spokeview, kDoc);
}
