// Shared by the series modules: the leading parameter block of the cartesian series and numpy's column
// rules for axis inference, with a native route for numeric data rows.
#pragma once

#include <kit/series.hpp>

#include "../chartcore.hpp"

#include <string>
#include <vector>

namespace strand {
namespace py = pybind11;
using kit::C;
using kit::O;

// Parameters 1 to 46 of the line series, which the other cartesian series share (with their own type and
// easing defaults): the 45 common options before `color` in declaration order, and `coordinateSystem` fifth.
inline std::vector<kit::SeriesParam> leading(const char *type, const char *easing,
                                             const char *coordinate_system = "'cartesian2d'") {
    return {C("type_", type), C("id_"), C("name_"), C("colorBy", "'series'"), O("coordinateSystem", coordinate_system),
            C("xAxisIndex"), C("yAxisIndex"), C("polarIndex"),
            C("legendHoverLink", "True"), C("stack"), C("stackStrategy", "'samesign'"), C("cursor", "'pointer'"),
            C("clip", "True"),
            C("label"), C("labelLine"), C("labelLayout"), C("itemStyle"), C("lineStyle"), C("areaStyle"),
            C("emphasis"), C("blur"), C("select"), C("selectedMode"),
            C("sampling"), C("dimensions"), C("encode"), C("seriesLayoutBy", "'column'"), C("datasetIndex"),
            C("dataGroupId"), C("data"),
            C("markPoint"), C("markLine"), C("markArea"), C("zlevel"), C("z", "2"), C("silent"),
            C("animation", "True"), C("animationThreshold", "2000"), C("animationDuration", "1000"),
            C("animationEasing", easing), C("animationDelay"), C("animationDurationUpdate", "300"),
            C("animationEasingUpdate", "'cubicOut'"), C("animationDelayUpdate"), C("universalTransition"),
            C("tooltip")};
}

// Bind the names every series module uses, as its module globals.
inline void bind_base(py::object &m) {
    m.attr("SeriesBase") = kit::import_attr("veltora.plotvane.plot.series.base", "SeriesBase");
}
inline void bind_property(py::object &m) {
    m.attr("Property") = kit::import_attr("veltora.plotvane.plot.series.property", "Property");
}

// Axis information of the layout series, new on every call: both cartesian axes and their split lines
// hidden, or two entries that say nothing.
inline py::object hidden_axes() {
    py::dict axis;
    for (const char *letter : {"x", "y"}) {
        py::dict e;
        e["splitLine_show"] = false;
        e["show"] = false;
        axis[letter] = e;
    }
    return std::move(axis);
}
inline py::object blank_axes() {
    py::dict axis;
    axis["x"] = py::dict();
    axis["y"] = py::dict();
    return std::move(axis);
}

// A new Property whose only filled slot is the tooltip {"trigger": trigger, "type": type}.
inline py::object tooltip_property(py::handle trigger, const char *type) {
    py::dict tooltip;
    tooltip["trigger"] = trigger;
    tooltip["type"] = type;
    return kit::g("Property")(py::arg("tooltip") = tooltip);
}

// `a, b = value` with the unpacking errors of the interpreter's extension modules.
inline py::tuple unpack2(py::handle value) {
    py::object it = py::reinterpret_steal<py::object>(PyObject_GetIter(value.ptr()));
    if (!it) throw py::error_already_set();
    PyObject *got[3] = {nullptr, nullptr, nullptr};
    Py_ssize_t n = 0;
    for (; n < 3; ++n) {
        got[n] = PyIter_Next(it.ptr());
        if (!got[n]) break;
    }
    py::object a = py::reinterpret_steal<py::object>(got[0]), b = py::reinterpret_steal<py::object>(got[1]);
    py::object c = py::reinterpret_steal<py::object>(got[2]);
    if (PyErr_Occurred()) throw py::error_already_set();
    if (n > 2) throw py::value_error("too many values to unpack (expected 2)");
    if (n < 2)
        throw py::value_error("need more than " + std::to_string(n) + " value" + (n == 1 ? "" : "s") + " to unpack");
    return py::make_tuple(a, b);
}

// numpy's own typing of one column of data rows: np.array(np.array(data, dtype=object)[:, col].tolist()).
inline py::object column_array(py::handle object_rows, Py_ssize_t col) {
    py::object np = kit::np();
    py::object column = object_rows[py::make_tuple(py::slice(py::none(), py::none(), py::none()), col)];
    return np.attr("array")(kit::attr(column, "tolist")());
}

inline py::object object_rows(py::handle data) {
    py::object np = kit::np();
    return np.attr("array")(data, py::arg("dtype") = kit::import_attr("builtins", "object"));
}

inline bool is_text(py::handle array) {
    return kit::attr(kit::attr(array, "dtype"), "type").ptr() == kit::attr(kit::np(), "str_").ptr();
}

// The module's `auto_lim`, looked up at call time; `native` says it is still the chart utility itself (so a
// numeric column may skip numpy and go to the kernel directly).
struct AutoLim {
    PyObject *original = nullptr;  // utils.auto_lim, kept alive by the utils module
    void bind(py::object &m) {
        py::object f = kit::import_attr("veltora.plotvane.plot.utils", "auto_lim");
        original = f.ptr();
        m.attr("auto_lim") = f;
    }
    bool native() const { return kit::g("auto_lim").ptr() == original; }
};

// A list of the column's values as numpy's tolist would give them for a column read natively: integers
// stay integers only when the whole column is integral.
inline py::list values_list(py::handle data, Py_ssize_t col, const std::vector<double> &v, bool all_int) {
    const Py_ssize_t n = static_cast<Py_ssize_t>(v.size());
    PyObject **rows = PySequence_Fast_ITEMS(data.ptr());
    py::list out(n);
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject *item = PySequence_Fast_ITEMS(rows[i])[col];
        if (all_int || PyFloat_CheckExact(item)) {
            Py_INCREF(item);
            PyList_SET_ITEM(out.ptr(), i, item);
        } else {
            PyObject *f = PyFloat_FromDouble(v[i]);
            if (!f) throw py::error_already_set();
            PyList_SET_ITEM(out.ptr(), i, f);
        }
    }
    return out;
}

}  // namespace strand
