// Shared by the plot-function modules: input normalisation, label groups (in order of first appearance,
// with each group's rows found in one pass by a native kernel) and the small numpy idioms the plots share.
#pragma once

#include <kernels/chartgrid.hpp>
#include <kit/kit.hpp>

#include <pybind11/numpy.h>

#include <cstdint>
#include <initializer_list>
#include <stdexcept>
#include <utility>
#include <string>
#include <vector>

namespace plots {
namespace py = pybind11;
using kit::np;

using Ints = py::array_t<std::int64_t, py::array::c_style | py::array::forcecast>;
using Doubles = py::array_t<double, py::array::c_style | py::array::forcecast>;

inline py::object own(py::handle h) { return py::reinterpret_borrow<py::object>(h); }

// Binds numpy as `np` and the chart-library names a plot module uses as its globals; the bodies look them up
// at call time (kit::g), so users and tests can replace them.
inline void bind(py::object &m, std::initializer_list<const char *> names) {
    static const std::pair<const char *, const char *> kWhere[] = {
        {"Figure", "veltora.plotvane.plot.result"},
        {"Columnstrand", "veltora.plotvane.plot.series"},
        {"Dotstrand", "veltora.plotvane.plot.series"},
        {"Tracestrand", "veltora.plotvane.plot.series"},
        {"Whiskerstrand", "veltora.plotvane.plot.series"},
        {"PictorialColumnstrand", "veltora.plotvane.plot.series"},
        {"Glowgrid", "veltora.plotvane.plot.series"},
        {"Figure3D", "veltora.plotvane.plot.result"},
        {"Railstrand", "veltora.plotvane.plot.series"},
        {"Webstrand", "veltora.plotvane.plot.series"},
        {"Spokestrand", "veltora.plotvane.plot.series.spokestrand"},
        {"Branchstrand", "veltora.plotvane.plot.series"},
        {"Lexistrand", "veltora.plotvane.plot.series"},
        {"Terrainstrand", "veltora.plotvane.plot.series"},
        {"check_input", "veltora.plotvane.plot.utils"},
        {"auto_round", "veltora.plotvane.plot.utils"},
        {"auto_lim", "veltora.plotvane.plot.utils"},
        {"DEFAULT_OPACITY_PALETTE", "veltora.plotvane.plot.config"},
        {"DEFAULT_QUALITATIVE_PALETTE", "veltora.plotvane.plot.config"},
        {"Sampler", "veltora.plotvane.calculation.sampler"},
        {"smooth_fit", "veltora.plotvane.calculation.plugin"},
        {"hierarchical_heatmap", "veltora.plotvane.calculation.plugin"},
        {"cal_hist", "veltora.plotvane.calculation.utils"},
        {"calculate_density_curve", "veltora.plotvane.calculation.utils"},
    };
    m.attr("np") = kit::import("numpy");
    for (const char *name : names) {
        const char *module = nullptr;
        for (const auto &w : kWhere)
            if (std::string(w.first) == name) module = w.second;
        if (!module) throw std::logic_error(std::string("no chart-library module known for ") + name);
        m.attr(name) = kit::import_attr(module, name);
    }
}
inline py::handle object_dtype() { return py::handle(reinterpret_cast<PyObject *>(&PyBaseObject_Type)); }

// Python's `a, b, c = result`: exactly n items, else the interpreter's unpacking error.
inline std::vector<py::object> unpack(py::handle result, std::size_t n) {
    std::vector<py::object> out;
    for (py::handle item : py::reinterpret_borrow<py::iterable>(result)) {
        if (out.size() == n) throw py::value_error("too many values to unpack (expected " + std::to_string(n) + ")");
        out.push_back(own(item));
    }
    if (out.size() < n)
        throw py::value_error("not enough values to unpack (expected " + std::to_string(n) + ", got " +
                              std::to_string(out.size()) + ")");
    return out;
}

// check_input (looked up in the module's globals) on one list of the items, taken apart item by item.
inline std::vector<py::object> normalise(std::initializer_list<py::handle> items) {
    py::list l;
    for (py::handle h : items) l.append(h);
    return unpack(kit::g("check_input")(l), items.size());
}

// A single text as label: that text once per element of x, counted by the length of x as passed.
inline py::object expand_label(py::handle label, py::handle x) {
    if (!PyUnicode_Check(label.ptr())) return own(label);
    return np().attr("full")(py::len(x), label);
}

// The text form of a group value: a str as it is, anything else through str() (1 gives "1").
inline py::object group_text(py::handle v) { return PyUnicode_CheckExact(v.ptr()) ? own(v) : py::str(v); }

// One column of numpy's generic object type, so each value keeps its own type when columns are joined.
inline py::object column(py::handle a) { return own(a).attr("reshape")(-1, 1).attr("astype")(object_dtype()); }

inline py::object hjoin(const py::list &cols) { return np().attr("concatenate")(cols, 1); }

inline std::int64_t length(py::handle a) { return static_cast<std::int64_t>(py::len(a)); }

// Row positions of `label` equal to `value`; a NaN value selects the NaN labels (NaN equals nothing).
inline py::object rows_equal(py::handle label, py::handle value) {
    py::object mask;
    if (kit::eq(value, value))
        mask = py::reinterpret_steal<py::object>(PyObject_RichCompare(label.ptr(), value.ptr(), Py_EQ));
    else
        mask = py::reinterpret_steal<py::object>(PyObject_RichCompare(label.ptr(), label.ptr(), Py_NE));
    if (!mask) throw py::error_already_set();
    return np().attr("flatnonzero")(mask);
}

// Label groups: the distinct label values in order of first appearance, and each group's rows in row order.
// Rows whose label is NaN form one group (numpy's unique gathers them), instead of matching no row.
struct Groups {
    py::object values;  // numpy array of the group values, as elements of the label array
    Ints codes;         // group of each row
    Ints start, order;  // rows of group g: order[start[g]:start[g + 1]]
    std::size_t size() const { return static_cast<std::size_t>(start.size() - 1); }
    py::object value(std::size_t g) const { return values[py::int_(g)]; }
    py::object rows(std::size_t g) const {
        return order[py::slice(static_cast<py::ssize_t>(start.at(g)), static_cast<py::ssize_t>(start.at(g + 1)), 1)];
    }
};

inline Groups label_groups(py::handle label_in) {
    py::object npm = np();
    py::object label = npm.attr("asarray")(label_in);
    py::tuple r = npm.attr("unique")(label, py::arg("return_index") = true, py::arg("return_inverse") = true);
    py::object idx = r[1], inv = r[2];
    py::object first = npm.attr("argsort")(idx, py::arg("kind") = "stable");
    const std::int64_t k = length(idx);
    py::object rank = npm.attr("empty")(k, py::arg("dtype") = "int64");
    rank[first] = npm.attr("arange")(k);
    Groups gr;
    gr.values = label[idx[first]];
    gr.codes = Ints(rank[inv.attr("reshape")(-1)]);
    gr.start = Ints(k + 1);
    gr.order = Ints(static_cast<py::ssize_t>(gr.codes.size()));
    {
        const std::int64_t *c = gr.codes.data();
        std::int64_t *s = gr.start.mutable_data(), *o = gr.order.mutable_data();
        const std::size_t n = static_cast<std::size_t>(gr.codes.size());
        kit::nogil guard;
        veltora::kernels::group_rows(c, n, static_cast<std::size_t>(k), s, o);
    }
    return gr;
}

// Distinct values (ascending) and the code of each row.
inline std::pair<py::object, Ints> codes_of(py::handle a) {
    py::tuple r = np().attr("unique")(a, py::arg("return_inverse") = true);
    return {r[0], Ints(r[1].attr("reshape")(-1))};
}

// The first row, in row order, of each (group, x value) cell: at(g) holds, per code of x, that row or -1.
struct FirstRows {
    Ints table, xc;  // table: groups x distinct x values; xc: the code of each row's x
    std::size_t ng = 0, nx = 0;
    py::object at(std::size_t g) const { return table.attr("reshape")(ng, nx)[py::int_(g)]; }
};

inline FirstRows first_rows(const Groups &gr, py::handle x) {
    FirstRows f;
    auto [ux, xc] = codes_of(x);
    f.xc = xc, f.ng = gr.size(), f.nx = py::len(ux);
    f.table = Ints(static_cast<py::ssize_t>(f.ng * f.nx));
    const std::int64_t *pg = gr.codes.data(), *px = f.xc.data();
    std::int64_t *pf = f.table.mutable_data();
    const std::size_t n = static_cast<std::size_t>(f.xc.size()), ng = f.ng, nx = f.nx;
    kit::nogil guard;
    veltora::kernels::first_row_per_cell(pg, px, n, ng, nx, pf);
    return f;
}

// {"show": True, "color": "black", "position": show_label}, or {} when show_label is None.
inline py::dict value_labels(py::handle show_label) {
    py::dict d;
    if (show_label.is_none()) return d;
    d["show"] = true;
    d["color"] = "black";
    d["position"] = show_label;
    return d;
}

// Bar width of side-by-side groups: the integer part of 90 / n, as a percentage text.
inline std::string dodge_width(std::size_t n) { return std::to_string(static_cast<long>(90.0 / static_cast<double>(n))) + "%"; }

}  // namespace plots
