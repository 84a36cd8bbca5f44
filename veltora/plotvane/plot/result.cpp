// The chart figures: Figure (2-D cartesian and layout charts), Figure3D and SubPlots. A figure holds its
// series and its chart-level settings; render() turns them into a JSON-safe chart option dictionary.
//
// Axes are objects whose attributes are the chart engine's axis options. Their content comes from three
// places, strongest first: what the caller set with set_xaxis/set_yaxis/set_zaxis, what the caller assigned
// to an attribute directly, and what the series report through get_axis(), which is refreshed from the
// current series at every add() and render().
#include <kit/counts.hpp>
#include <kit/kit.hpp>

#include "chartcore.hpp"
#include "readable.hpp"

#include <kernels/axislabels.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace py = pybind11;

namespace {

const char *const kAxisLetters[3] = {"x", "y", "z"};
const char *const kAxisLists[3] = {"xAxis", "yAxis", "zAxis"};

// ---------------------------------------------------------------------------------------------------------
// Option blocks: attributes in, dict out.

py::dict block_params(py::handle block) {
    py::dict out;
    py::object d = kit::attr(block, "__dict__");
    PyObject *key, *value;
    Py_ssize_t pos = 0;
    while (PyDict_Next(d.ptr(), &pos, &key, &value)) {
        if (value == Py_None) continue;
        if (PyUnicode_Check(key) && PyUnicode_READ_CHAR(key, 0) == '_') continue;
        out[key] = value;
    }
    return out;
}

// Axis options by path: "name" or "axisLabel.rotate" (a key of a nested dict, which is copied on write so a
// dict the caller handed in is never changed).
std::pair<std::string, std::string> split_path(const std::string &path) {
    size_t dot = path.find('.');
    if (dot == std::string::npos) return {path, ""};
    return {path.substr(0, dot), path.substr(dot + 1)};
}

py::object get_path(py::handle axis, const std::string &path) {
    auto [head, sub] = split_path(path);
    py::object v = kit::attr_or(axis, head.c_str(), py::none());
    if (sub.empty()) return v;
    if (!PyDict_Check(v.ptr())) return py::none();
    PyObject *item = PyDict_GetItemString(v.ptr(), sub.c_str());
    return item ? py::reinterpret_borrow<py::object>(item) : py::object(py::none());
}

void set_path(py::handle axis, const std::string &path, py::handle value) {
    auto [head, sub] = split_path(path);
    if (sub.empty()) {
        py::setattr(axis, head.c_str(), value);
        return;
    }
    py::object old = kit::attr_or(axis, head.c_str(), py::none());
    py::dict nested = PyDict_Check(old.ptr()) ? py::dict(py::reinterpret_borrow<py::dict>(old)) : py::dict();
    nested[py::str(sub)] = value;
    py::setattr(axis, head.c_str(), nested);
}

void del_path(py::handle axis, const std::string &path) {
    auto [head, sub] = split_path(path);
    if (sub.empty()) {
        if (kit::has_attr(axis, head.c_str())) py::delattr(axis, head.c_str());
        return;
    }
    py::object old = kit::attr_or(axis, head.c_str(), py::none());
    if (!PyDict_Check(old.ptr())) return;
    py::dict nested(py::reinterpret_borrow<py::dict>(old));
    if (nested.contains(py::str(sub))) PyDict_DelItemString(nested.ptr(), sub.c_str());
    if (nested.size() == 0) py::delattr(axis, head.c_str());
    else py::setattr(axis, head.c_str(), nested);
}

// Private bookkeeping of an axis: the paths the caller set, and what the series gave last time.
py::set user_paths(py::handle axis) {
    py::object u = kit::attr_or(axis, "_user", py::none());
    if (!PySet_Check(u.ptr())) {
        u = py::set();
        py::setattr(axis, "_user", u);
    }
    return py::reinterpret_borrow<py::set>(u);
}

py::dict derived_paths(py::handle axis) {
    py::object d = kit::attr_or(axis, "_derived", py::none());
    if (!PyDict_Check(d.ptr())) return py::dict();
    return py::reinterpret_borrow<py::dict>(d);
}

// A caller's axis keyword as a path: axis_name -> name, axis_type -> type, axisLabel_rotate -> axisLabel.rotate.
std::string keyword_path(const std::string &key) {
    if (key == "axis_name") return "name";
    if (key == "axis_type") return "type";
    size_t us = key.find('_');
    if (us == std::string::npos || us == 0 || us + 1 == key.size()) return key;
    return key.substr(0, us) + "." + key.substr(us + 1);
}

void set_user(py::handle axis, const std::string &path, py::handle value) {
    set_path(axis, path, value);
    user_paths(axis).add(py::str(path));
}

// set_xaxis(...) on one axis. `lim` None leaves the limits as they are; `axis_name` also places the name,
// unless the caller does.
void apply_axis_settings(py::handle axis, py::dict settings, const char *letter) {
    for (auto kv : settings) {
        const std::string key = kv.first.cast<std::string>();
        if (key == "lim") {
            if (kv.second.is_none()) continue;
            py::tuple pair = py::tuple(py::reinterpret_borrow<py::object>(kv.second));
            if (pair.size() != 2) throw py::value_error("lim must be a pair (lower, upper)");
            set_user(axis, "min", pair[0]);
            set_user(axis, "max", pair[1]);
            continue;
        }
        set_user(axis, keyword_path(key), kv.second);
    }
    if (settings.contains("axis_name")) {
        // x: centred below the labels; y: at the top of the axis, clear of labels of any width.
        const bool y = std::string(letter) == "y";
        py::set user = user_paths(axis);
        if (!user.contains(py::str("nameLocation"))) set_path(axis, "nameLocation", py::str(y ? "end" : "middle"));
        if (!user.contains(py::str("nameGap"))) set_path(axis, "nameGap", py::int_(y ? 12 : 30));
    }
}

// ---------------------------------------------------------------------------------------------------------
// Axis information of the series, merged per axis.

struct Merged {
    py::object type;
    py::dict labels;  // ordered set of category labels
    py::list unhashable;
    bool has_data = false;
    double lo = INFINITY, hi = -INFINITY;
    bool lo_given = false, hi_given = false;  // the end is a series' own limit (its xlim/ylim), not auto_lim's
    py::object show, split_line, split_area, inverse, boundary_gap, interval, tick_align;
    bool any = false;
};

void keep_first(py::object &slot, py::handle entry, const char *key) {
    PyObject *v = PyDict_GetItemString(entry.ptr(), key);
    if (v && slot.ptr() == nullptr) slot = py::reinterpret_borrow<py::object>(v);
}

void merge_entry(Merged &m, py::handle entry, bool given) {
    if (!PyDict_Check(entry.ptr()) || PyDict_GET_SIZE(entry.ptr()) == 0) return;  // {} says nothing
    PyObject *ignored = PyDict_GetItemString(entry.ptr(), "ignored");
    if (ignored && PyObject_IsTrue(ignored) == 1) return;
    m.any = true;
    keep_first(m.type, entry, "axis_type");
    PyObject *data = PyDict_GetItemString(entry.ptr(), "data");
    const bool category = m.type && kit::eq(m.type, py::str("category"));
    if (data && data != Py_None && category) {
        m.has_data = true;
        py::object items = kit::has_attr(data, "tolist") ? kit::attr(data, "tolist")()
                                                           : py::reinterpret_borrow<py::object>(data);
        for (py::handle label : items) {
            if (PyObject_Hash(label.ptr()) == -1) {
                kit::clear_unless_fatal();
                m.unhashable.append(label);
            } else if (!m.labels.contains(label)) {
                m.labels[label] = py::none();
            }
        }
    }
    PyObject *lim = PyDict_GetItemString(entry.ptr(), "lim");
    if (lim && lim != Py_None) {
        py::tuple pair = py::tuple(py::reinterpret_borrow<py::object>(lim));
        if (pair.size() == 2) {
            const double a = chart::number_of(pair[0].ptr()), b = chart::number_of(pair[1].ptr());
            if (a == a && a <= m.lo) m.lo_given = (a == m.lo && m.lo_given) || given, m.lo = a;
            if (b == b && b >= m.hi) m.hi_given = (b == m.hi && m.hi_given) || given, m.hi = b;
        }
    }
    keep_first(m.show, entry, "show");
    keep_first(m.split_line, entry, "splitLine_show");
    keep_first(m.split_area, entry, "splitArea_show");
    keep_first(m.inverse, entry, "inverse");
    keep_first(m.boundary_gap, entry, "boundaryGap");
    keep_first(m.interval, entry, "axisLabel_interval");
    keep_first(m.tick_align, entry, "axisTick_align");
}

// `fixed`: limits the figure was built with (a 3-D figure's traitledger), which win over the series' on a
// value axis and never touch a category axis.
// `own_type`: the type the caller gave the axis (None if none), which decides what of the series' report fits
// it: a category axis takes no limits (they would add rows: a second category axis beside it would drift),
// a value axis no labels.
std::vector<std::pair<std::string, py::object>> derived_of(const Merged &m, py::handle fixed, py::handle own_type) {
    std::vector<std::pair<std::string, py::object>> out;
    if (m.type) out.emplace_back("type", m.type);
    const bool category = own_type.is_none() ? m.type && kit::eq(m.type, py::str("category"))
                                             : kit::eq(own_type, py::str("category"));
    if (category && m.has_data) {
        py::list labels;
        for (auto kv : m.labels) labels.append(kv.first);
        for (py::handle l : m.unhashable) labels.append(l);
        out.emplace_back("data", labels);
    }
    if (!category && PyTuple_Check(fixed.ptr())) {
        out.emplace_back("min", py::reinterpret_borrow<py::tuple>(fixed)[0]);
        out.emplace_back("max", py::reinterpret_borrow<py::tuple>(fixed)[1]);
    } else if (!category && m.lo <= m.hi) {
        out.emplace_back("min", py::float_(m.lo));
        out.emplace_back("max", py::float_(m.hi));
    }
    if (m.show) out.emplace_back("show", m.show);
    if (m.split_line) out.emplace_back("splitLine.show", m.split_line);
    if (m.split_area) out.emplace_back("splitArea.show", m.split_area);
    if (m.inverse) out.emplace_back("inverse", m.inverse);
    if (m.boundary_gap) out.emplace_back("boundaryGap", m.boundary_gap);
    if (m.interval) out.emplace_back("axisLabel.interval", m.interval);
    if (m.tick_align) out.emplace_back("axisTick.alignWithLabel", m.tick_align);
    return out;
}

// Put the series' view of one axis into the axis object, leaving alone what the caller set or changed.
void apply_derived(py::handle axis, const std::vector<std::pair<std::string, py::object>> &derived) {
    py::dict old = derived_paths(axis);
    py::set user = user_paths(axis);
    py::dict now;
    for (const auto &[path, value] : derived) {
        py::str key(path);
        if (user.contains(key)) continue;
        py::object current = get_path(axis, path);
        PyObject *before = PyDict_GetItem(old.ptr(), key.ptr());
        if (before ? current.ptr() != before : !current.is_none()) continue;  // changed or set by hand
        set_path(axis, path, value);
        now[key] = value;
    }
    for (auto kv : old) {
        if (now.contains(kv.first)) continue;
        const std::string path = kv.first.cast<std::string>();
        if (get_path(axis, path).ptr() == kv.second.ptr()) del_path(axis, path);
    }
    py::setattr(axis, "_derived", now);
}

// An axis entry that only shows or hides the axis (layout series): it holds for a series of any data.
bool is_layout_entry(py::handle entry) {
    if (!PyDict_Check(entry.ptr())) return false;
    for (const char *key : {"axis_type", "data", "lim"})
        if (PyDict_GetItemString(entry.ptr(), key)) return false;
    return true;
}

// Placement of series i: (x axis, y axis) indices.
std::pair<Py_ssize_t, Py_ssize_t> placement_of(py::handle fig, Py_ssize_t i) {
    py::object p = kit::attr_or(fig, "_placement", py::none());
    if (PyList_Check(p.ptr()) && i < PyList_GET_SIZE(p.ptr())) {
        py::tuple t = py::tuple(py::reinterpret_borrow<py::object>(PyList_GET_ITEM(p.ptr(), i)));
        return {t[0].cast<Py_ssize_t>(), t[1].cast<Py_ssize_t>()};
    }
    return {0, 0};
}

void refresh_axes(py::handle fig, int n_letters) {
    py::list series = kit::attr(fig, "series");
    std::vector<py::list> lists;
    std::vector<std::vector<Merged>> merged(n_letters);
    for (int a = 0; a < n_letters; ++a) {
        py::object l = kit::attr_or(fig, kAxisLists[a], py::none());
        lists.push_back(PyList_Check(l.ptr()) ? py::reinterpret_borrow<py::list>(l) : py::list());
        merged[a].resize(lists[a].size());
    }
    for (Py_ssize_t i = 0; i < static_cast<Py_ssize_t>(series.size()); ++i) {
        py::handle s = series[i];
        if (!kit::has_attr(s, "get_axis")) continue;
        // A series without data still hides what it hides; the axes it would type or bound it cannot.
        const bool empty = readable::has_empty_data(s);
        py::object info;
        if (empty) {
            try {
                info = kit::attr(s, "get_axis")();
            } catch (py::error_already_set &e) {
                kit::rethrow_if_fatal(e);
                continue;
            }
        } else {
            info = kit::attr(s, "get_axis")();
        }
        auto [xi, yi] = placement_of(fig, i);
        const Py_ssize_t idx[3] = {xi, yi, 0};
        for (int a = 0; a < n_letters; ++a) {
            if (!PyDict_Check(info.ptr())) break;
            PyObject *entry = PyDict_GetItemString(info.ptr(), kAxisLetters[a]);
            if (!entry || idx[a] >= static_cast<Py_ssize_t>(merged[a].size())) continue;
            if (empty && !is_layout_entry(entry)) continue;
            // A line's xlim/ylim is a limit its caller gave; every other series' limits are found from its data.
            const bool given = a < 2 && !kit::attr_or(s, a == 0 ? "xlim" : "ylim", py::none()).is_none();
            merge_entry(merged[a][idx[a]], entry, given);
        }
    }
    for (int a = 0; a < n_letters; ++a)
        for (size_t k = 0; k < merged[a].size(); ++k) {
            py::handle axis = lists[a][k];
            if (!kit::has_attr(axis, "__dict__")) continue;  // a plain dict put there by hand: taken as is
            py::object own_type = user_paths(axis).contains(py::str("type")) ? get_path(axis, "type") : py::object(py::none());
            auto derived = derived_of(merged[a][k], kit::attr_or(axis, "_fixed_lim", py::none()), own_type);
            if (derived.empty() && !merged[a][k].any) derived.emplace_back("type", py::str("value"));
            apply_derived(axis, derived);
            py::setattr(axis, "_given_ends", py::make_tuple(merged[a][k].lo_given, merged[a][k].hi_given));
        }
}

// ---------------------------------------------------------------------------------------------------------
// Chart-level blocks. Each is built by one small function from a chart component class.

// A component (a class of veltora.plotvane.plot.component, bound in this module's globals) holding the given
// settings, option key -> value in the chart engine's vocabulary, and nothing else: every other option of the
// class is unset, so the figure emits no default it did not choose. A setting the class has no parameter for
// is added as an attribute; the "changed_name_key" entry is left out, the chart engine does not know it.
py::dict component_block(const char *cls_name, py::dict settings) {
    py::object cls = kit::g(cls_name);
    py::object params = kit::attr(kit::import_attr("inspect", "signature")(cls), "parameters");
    py::dict kwargs;
    for (py::handle name : params) kwargs[name] = py::none();
    std::vector<std::pair<py::object, py::object>> added;
    for (auto kv : settings) {
        py::object reserved = py::str(kv.first) + py::str("_");  // id -> id_, type -> type_, ...
        if (params.contains(kv.first)) kwargs[kv.first] = kv.second;
        else if (params.contains(reserved)) kwargs[reserved] = kv.second;
        else added.emplace_back(py::reinterpret_borrow<py::object>(kv.first), py::reinterpret_borrow<py::object>(kv.second));
    }
    py::object block = cls(**kwargs);
    for (auto &kv : added) py::setattr(block, kv.first, kv.second);
    py::dict out = kit::attr(block, "get_params")();
    if (out.contains("changed_name_key")) PyDict_DelItemString(out.ptr(), "changed_name_key");
    return out;
}

py::dict with_extra(py::dict b, py::dict extra) {
    for (auto kv : extra) b[kv.first] = kv.second;
    return b;
}

py::dict title_block(py::handle text, py::dict extra) {
    py::dict b;
    b["text"] = text;
    b["left"] = "center";
    return component_block("Title", with_extra(b, extra));
}

py::dict tooltip_block(py::handle show, py::handle trigger, py::handle precision, py::dict extra) {
    py::dict b;
    b["show"] = show;
    if (!trigger.is_none()) b["trigger"] = trigger;
    if (!precision.is_none()) b["precision"] = precision;
    return component_block("Tooltip", with_extra(b, extra));
}

py::dict legend_block(py::handle orient, py::handle title, py::dict extra) {
    py::dict b;
    b["show"] = true;
    b["type"] = "scroll";
    b["orient"] = orient;
    if (kit::eq(orient, py::str("vertical"))) {
        b["right"] = 0;
        b["top"] = "middle";
    } else {
        b["top"] = "bottom";
    }
    if (!title.is_none()) b["title"] = title;
    return component_block("Legend", with_extra(b, extra));
}

py::dict grid_block() {
    py::dict b;
    b["containLabel"] = true;
    b["left"] = 30;
    b["right"] = 40;
    b["top"] = 60;
    b["bottom"] = 40;
    return component_block("Grid", b);
}

py::dict grid3d_block() {
    py::dict b;
    b["boxWidth"] = 100;
    b["boxHeight"] = 100;
    b["boxDepth"] = 100;
    return component_block("Grid3D", b);
}

// The caller's colour scale settings, in the series' Property vocabulary (map_min, map_max).
py::dict huescale_block(py::handle map_min, py::handle map_max, py::dict extra) {
    py::dict b;
    b["type"] = "continuous";
    if (!map_min.is_none()) b["map_min"] = map_min;
    if (!map_max.is_none()) b["map_max"] = map_max;
    for (auto kv : extra) b[kv.first] = kv.second;
    return b;
}

// A colour scale in the chart engine's visual-map vocabulary.
py::dict visual_map_of(py::dict huescale, int dimension) {
    py::dict v;
    v["type"] = huescale.contains("type") ? py::object(huescale["type"]) : py::object(py::str("continuous"));
    for (const char *k : {"map_min", "map_max"}) {
        if (!huescale.contains(k)) continue;
        py::object x = huescale[k];
        const double d = chart::number_of(x.ptr());
        if (std::isfinite(d)) v[std::string(k) == "map_min" ? "min" : "max"] = py::float_(d);
    }
    v["calculable"] = true;
    v["orient"] = "vertical";
    v["right"] = 0;
    v["top"] = "center";
    v["dimension"] = dimension;
    py::object palette = kit::import_attr("veltora.plotvane.plot.config", "DEFAULT_SQUENCIAL_PALETTE");
    for (auto kv : huescale) {
        const std::string k = kv.first.cast<std::string>();
        if (k == "map_min" || k == "map_max" || k == "type") continue;
        if (k == "color") {
            palette = py::reinterpret_borrow<py::object>(kv.second);
        } else if (k == "title") {
            if (!kv.second.is_none()) {
                py::list text;
                text.append(kv.second);
                v["text"] = text;
            }
        } else {
            v[kv.first] = kv.second;
        }
    }
    py::dict in_range;
    in_range["color"] = palette;
    v["inRange"] = in_range;
    return component_block(kit::eq(v["type"], py::str("piecewise")) ? "PiecewiseHuescale" : "ContinuousHuescale", v);
}

// The engine has a handful of tools: a longer list is a runaway input (an endless iterator), refused before it
// fills the memory.
constexpr size_t kMaxTools = 1000;

py::dict toolbox_block(py::handle tool_list, py::dict extra) {
    py::dict b, feature;
    b["show"] = true;
    py::object tools = tool_list.is_none() ? py::object(py::make_tuple("saveAsImage"))
                                           : py::object(kit::items(tool_list, "tool_list", kMaxTools));
    for (py::handle t : tools) feature[t] = py::dict();
    b["feature"] = feature;
    return component_block("Toolbox", with_extra(b, extra));
}

py::dict radar_block(py::handle values, py::dict extra) {
    py::dict b;
    py::list indicator;
    // A radar has a spoke per indicator: past the kit's floor for counts the input is a runaway (an endless
    // iterator), refused before it fills the memory. An array is measured first, then read as plain values.
    py::list read = kit::items(values, "indicator", kit::kCountFloor);
    py::object items = kit::has_attr(values, "tolist") ? kit::attr(values, "tolist")() : py::object(read);
    for (py::handle v : items) {
        py::dict one;
        one["name"] = PyUnicode_Check(v.ptr()) ? py::reinterpret_borrow<py::object>(v) : py::object(py::str(v));
        indicator.append(one);
    }
    b["indicator"] = indicator;
    for (auto kv : extra) b[kv.first] = kv.second;
    return b;
}

// ---------------------------------------------------------------------------------------------------------
// Series entries.

const char *option_key(const std::string &attr) {
    if (attr == "type_") return "type";
    if (attr == "id_") return "id";
    if (attr == "name_") return "name";
    return nullptr;
}

// Per-point sizes ("array_size") and labels ("show_label") come from the row columns `data_dict` names.
py::list marked_items(py::handle data, py::handle data_dict, bool sizes, bool labels) {
    Py_ssize_t size_col = -1, label_col = -1;
    if (PyDict_Check(data_dict.ptr())) {
        PyObject *s = PyDict_GetItemString(data_dict.ptr(), "size");
        PyObject *l = PyDict_GetItemString(data_dict.ptr(), "label");
        if (sizes && s) size_col = py::cast<Py_ssize_t>(py::handle(s));
        if (labels && l) label_col = py::cast<Py_ssize_t>(py::handle(l));
    }
    if (sizes && size_col < 0) throw py::value_error("symbolSize \"array_size\" needs data_dict[\"size\"]");
    if (labels && label_col < 0) throw py::value_error("label \"show_label\" needs data_dict[\"label\"]");
    py::list out;
    py::object rows = kit::has_attr(data, "tolist") ? kit::attr(data, "tolist")() : py::reinterpret_borrow<py::object>(data);
    for (py::handle row : rows) {
        py::dict item;
        item["value"] = row;
        if (size_col >= 0) item["symbolSize"] = row[py::int_(size_col)];
        if (label_col >= 0) {
            py::dict label;
            label["show"] = true;
            label["position"] = "top";
            // The text is the item's name, drawn by "{b}": as a formatter its braces would be a template.
            label["formatter"] = "{b}";
            py::object text = row[py::int_(label_col)];
            item["name"] = PyUnicode_Check(text.ptr()) ? text : py::object(py::str(text));
            item["label"] = label;
        }
        out.append(item);
    }
    return out;
}

py::dict series_entry(py::handle s, py::handle internal) {
    py::dict entry;
    py::object d = kit::attr(s, "__dict__");
    PyObject *key, *value;
    Py_ssize_t pos = 0;
    while (PyDict_Next(d.ptr(), &pos, &key, &value)) {
        if (value == Py_None || !PyUnicode_Check(key)) continue;
        if (PyUnicode_READ_CHAR(key, 0) == '_' || PySequence_Contains(internal.ptr(), key) == 1) continue;
        const std::string k = py::reinterpret_borrow<py::str>(key).cast<std::string>();
        const char *mapped = option_key(k);
        if (mapped) entry[mapped] = value;
        else entry[key] = value;
    }
    // An empty colour is no colour: the engine's palette applies.
    if (entry.contains("color") && PyUnicode_Check(entry["color"].ptr()) && py::len(entry["color"]) == 0)
        PyDict_DelItemString(entry.ptr(), "color");
    const bool sizes = entry.contains("symbolSize") && kit::eq(entry["symbolSize"], py::str("array_size"));
    const bool labels = entry.contains("label") && kit::eq(entry["label"], py::str("show_label"));
    if ((sizes || labels) && entry.contains("data")) {
        entry["data"] = marked_items(entry["data"], kit::attr_or(s, "data_dict", py::none()), sizes, labels);
        if (sizes) PyDict_DelItemString(entry.ptr(), "symbolSize");
        if (labels) PyDict_DelItemString(entry.ptr(), "label");
    }
    return entry;
}

// ---------------------------------------------------------------------------------------------------------
// The option of one figure, before the JSON-safe copy.

// Chart-level settings the series ask for, merged in series order (earlier series win, key by key).
py::dict series_properties(py::list series) {
    py::dict slots;
    for (py::handle s : series) {
        if (!kit::has_attr(s, "get_property")) continue;
        py::object p = kit::attr(s, "get_property")();
        if (p.is_none()) continue;
        py::object d = kit::attr(p, "__dict__");
        for (auto kv : py::reinterpret_borrow<py::dict>(d)) {
            if (kv.second.is_none()) continue;
            if (!slots.contains(kv.first)) {
                slots[kv.first] = PyDict_Check(kv.second.ptr()) ? py::object(py::dict(py::reinterpret_borrow<py::dict>(kv.second)))
                                                                : py::reinterpret_borrow<py::object>(kv.second);
                continue;
            }
            py::object have = slots[kv.first];
            if (PyDict_Check(have.ptr()) && PyDict_Check(kv.second.ptr()))
                for (auto sub : py::reinterpret_borrow<py::dict>(kv.second))
                    if (!py::reinterpret_borrow<py::dict>(have).contains(sub.first)) have[sub.first] = sub.second;
        }
    }
    return slots;
}

// A series' tooltip request in the engine's vocabulary: "type" is the axis pointer's.
py::dict engine_tooltip(py::handle requested) {
    py::dict t;
    for (auto kv : py::reinterpret_borrow<py::dict>(requested)) {
        if (kit::eq(kv.first, py::str("type"))) {
            py::dict pointer;
            pointer["type"] = kv.second;
            t["axisPointer"] = pointer;
        } else {
            t[kv.first] = kv.second;
        }
    }
    return t;
}

py::object overlay(py::object base, py::handle top) {
    // The figure's own settings win over what the series asked for.
    if (top.is_none()) return base;
    if (base.is_none() || !PyDict_Check(base.ptr()) || !PyDict_Check(top.ptr()))
        return py::reinterpret_borrow<py::object>(top);
    py::dict out(py::reinterpret_borrow<py::dict>(base));
    for (auto kv : py::reinterpret_borrow<py::dict>(top)) out[kv.first] = kv.second;
    return std::move(out);
}

py::object params_of(py::handle block) {
    if (block.is_none()) return py::none();
    if (kit::has_attr(block, "get_params")) return kit::attr(block, "get_params")();
    return py::reinterpret_borrow<py::object>(block);
}

py::list axis_params(py::handle list) {
    py::list out;
    if (!PyList_Check(list.ptr()) && !PyTuple_Check(list.ptr())) return out;
    for (py::handle a : list) {
        py::object p = params_of(a);
        py::dict d = PyDict_Check(p.ptr()) ? kit::dict_copy(p) : py::dict();  // a hand-placed dict stays as it is
        out.append(d);
    }
    return out;
}

// ---- 3-D charts in their canvas -----------------------------------------------------------------------
// A 3-D axis name's gap from its axis line, in box units: the engine's default 20, and per character of the
// widest tick label the box units a character takes where the canvas shows the whole box (seen at 600 x 600).
constexpr double kNameGap = 20, kUnitsPerChar = 3.5, kLabelMargin = 8, kUnitsPerLine = 5;

// The finite numbers of column `dimension` over the rows of the series that draw data: a series of one or two
// rows (a group's name and the line to its centre) marks a place, it holds no data.
struct Extent {
    double lo = INFINITY, hi = -INFINITY;
};

Extent data_extent(py::list series, Py_ssize_t dimension) {
    Extent e;
    for (py::handle s : series) {
        py::object data = kit::attr_or(s, "data", py::none());
        if (kit::has_attr(data, "tolist")) data = kit::attr(data, "tolist")();
        if (!PyList_Check(data.ptr()) || PyList_GET_SIZE(data.ptr()) <= 2) continue;
        for (py::handle item : data) {
            PyObject *row = item.ptr();
            if (PyDict_Check(row)) row = PyDict_GetItemString(row, "value");
            if (!row || !(PyList_Check(row) || PyTuple_Check(row)) || PySequence_Fast_GET_SIZE(row) <= dimension) continue;
            const double v = chart::number_of(PySequence_Fast_ITEMS(row)[dimension]);
            if (std::isfinite(v)) e.lo = std::min(e.lo, v), e.hi = std::max(e.hi, v);
        }
    }
    return e;
}

// The 3-D axes label both ends of a value axis whatever the ticks and ignore showMinLabel/showMaxLabel, so an
// end between ticks prints over its neighbour: the limits the figure found itself are widened to the ticks
// around them, with the interval fixed so that the engine keeps those ticks. The widening stays on the data's
// side of 0: the margin beyond non-negative data ends at 0 (no -100,000 under balances). Limits the caller
// set stay.
void ends_on_ticks(py::dict axis, py::handle axis_object, const Extent &data) {
    if (!axis.contains("min") || !axis.contains("max") || axis.contains("interval")) return;
    if (axis.contains("type") && !kit::eq(axis["type"], py::str("value"))) return;
    if (kit::has_attr(axis_object, "__dict__")) {
        py::set user = user_paths(axis_object);
        for (const char *path : {"min", "max", "interval"})
            if (user.contains(py::str(path))) return;
    }
    if (!PyNumber_Check(axis["min"].ptr()) || !PyNumber_Check(axis["max"].ptr())) return;  // "dataMin" and the like
    double lo = chart::number_of(axis["min"].ptr()), hi = chart::number_of(axis["max"].ptr()), step = NAN;
    if (!chart::ends_on_ticks(lo, hi, data.lo, data.hi, step)) return;
    // Written to 12 significant digits, so a rounding error does not reach the labels ("0.30000000000000004").
    auto tidy = [](double v) {
        char buf[40];
        std::snprintf(buf, sizeof buf, "%.12g", v);
        return py::float_(std::strtod(buf, nullptr));
    };
    axis["min"] = tidy(lo);
    axis["max"] = tidy(hi);
    axis["interval"] = tidy(step);
    if (axis.contains("axisLabel") && PyDict_Check(axis["axisLabel"].ptr())) {
        py::dict label = kit::dict_copy(axis["axisLabel"]);
        if (PyDict_DelItemString(label.ptr(), "showMinLabel") < 0) PyErr_Clear();
        if (PyDict_DelItemString(label.ptr(), "showMaxLabel") < 0) PyErr_Clear();
        axis["axisLabel"] = label;
    }
}

// The box seen from far enough for its axis names and labels to stay inside the canvas, whatever the box's
// size, and the viewport kept clear of the title at the top, the legend at the foot and the colour scale at
// the right. Settings the caller made win.
void box_in_canvas(py::dict parts) {
    if (!parts.contains("grid3D") || !PyDict_Check(parts["grid3D"].ptr())) return;
    py::dict grid = kit::dict_copy(parts["grid3D"]);
    double side = 100;
    for (const char *k : {"boxWidth", "boxHeight", "boxDepth"})
        if (grid.contains(k) && PyNumber_Check(grid[k].ptr())) side = std::max(side, chart::number_of(grid[k].ptr()));
    py::dict view = grid.contains("viewControl") && PyDict_Check(grid["viewControl"].ptr())
                        ? kit::dict_copy(grid["viewControl"])
                        : py::dict();
    if (!view.contains("distance")) view["distance"] = 3.4 * side;
    grid["viewControl"] = view;
    auto keep_clear = [&](const char *edge, int pixels) {
        if (!grid.contains(edge)) grid[edge] = pixels;
    };
    if (parts.contains("title")) keep_clear("top", 40);
    if (parts.contains("legend")) keep_clear("bottom", 40);
    if (parts.contains("visualMap")) keep_clear("right", 70);
    for (const char *edge : {"top", "bottom", "right"})
        if (!grid.contains(edge)) grid[edge] = 10;
    if (!grid.contains("left")) grid["left"] = 10;
    parts["grid3D"] = grid;
    // The colour scale's handles clear of the canvas edge.
    if (parts.contains("visualMap") && PyList_Check(parts["visualMap"].ptr()))
        for (py::handle v : py::reinterpret_borrow<py::list>(parts["visualMap"]))
            if (PyDict_Check(v.ptr()) && py::reinterpret_borrow<py::dict>(v).contains("right") &&
                kit::eq(v["right"], py::int_(0)))
                v["right"] = 10;
}

// The characters of the widest tick label of a 3-D axis: its longest category, or its longest end as the engine
// writes it ("-100,000": thousands separated, the step's decimals).
size_t widest_tick_label(py::dict axis, bool lower_end_only = false) {
    size_t chars = 1;
    if (axis.contains("data") && PyList_Check(axis["data"].ptr())) {
        for (py::handle v : axis["data"]) {
            chars = std::max(chars, kit::text(v).size());
            if (lower_end_only) break;
        }
        return chars;
    }
    if (!axis.contains("min") || !axis.contains("max")) return chars;
    const double step = axis.contains("interval") ? chart::number_of(axis["interval"].ptr()) : NAN;
    const int decimals = std::isfinite(step) && step > 0 ? veltora::kernels::step_decimals(step) : 0;
    for (const char *end : {"min", "max"}) {
        if (lower_end_only && std::string(end) == "max") break;
        const double v = chart::number_of(axis[end].ptr());
        if (!std::isfinite(v)) continue;
        const double whole = std::floor(std::fabs(v));
        const size_t digits = whole < 1 ? 1 : static_cast<size_t>(std::floor(std::log10(whole))) + 1;
        chars = std::max(chars, (v < 0 ? 1 : 0) + digits + (digits - 1) / 3 + (decimals ? decimals + 1 : 0));
    }
    return chars;
}

// The engine draws a 3-D axis name `nameGap` box units out from its axis line (20 by default) and the tick
// labels 8 units out, each label running on away from the box: a name whose gap the caller did not set (the
// engine's own "X", "Y", "Z" too) stands beyond the widest label (the 2-D default gap of a named axis does not).
// A name of several lines stands centred on the middle of its axis, so on a slanted axis its first and last
// lines reach out to the labels beside the middle: it stands further out by kUnitsPerLine per line past the first.
void name_clear_of_labels(py::dict axis, py::handle axis_object) {
    if (kit::has_attr(axis_object, "__dict__") && user_paths(axis_object).contains(py::str("nameGap"))) return;
    size_t extra_lines = 0;
    if (axis.contains("name") && PyUnicode_Check(axis["name"].ptr())) {
        const std::string name = kit::text(axis["name"]);
        extra_lines = static_cast<size_t>(std::count(name.begin(), name.end(), '\n'));
    }
    axis["nameGap"] = static_cast<long>(std::ceil(kNameGap + kUnitsPerChar * static_cast<double>(widest_tick_label(axis)) +
                                                  kUnitsPerLine * static_cast<double>(extra_lines)));
}

// The first labels of the x and z axes meet at the box's corner ("-15" over "-60"): the z labels, and a name
// placed for them, stand further out by the width of that x label, unless the caller placed them.
void corner_labels_apart(py::dict parts) {
    if (!parts.contains("xAxis3D") || !parts.contains("zAxis3D")) return;
    py::dict x = parts["xAxis3D"], z = parts["zAxis3D"];
    py::dict label = z.contains("axisLabel") && PyDict_Check(z["axisLabel"].ptr()) ? kit::dict_copy(z["axisLabel"]) : py::dict();
    if (label.contains("margin")) return;
    const double out = kUnitsPerChar * static_cast<double>(widest_tick_label(x, true));
    label["margin"] = static_cast<long>(std::ceil(kLabelMargin + out));
    z["axisLabel"] = label;
    const double gap = z.contains("nameGap") && PyNumber_Check(z["nameGap"].ptr()) ? chart::number_of(z["nameGap"].ptr()) : kNameGap;
    z["nameGap"] = static_cast<long>(std::ceil(gap + out));
}

// A 3-D axis name stands beside the middle of its axis, on one line unless it holds line breaks: a long name
// is broken between words into lines of about 12 letters, so that it does not run off the canvas.
void wrap_axis_name(py::dict axis) {
    if (!axis.contains("name") || !PyUnicode_Check(axis["name"].ptr())) return;
    const std::string name = kit::text(axis["name"]);
    constexpr size_t kLine = 12;
    if (name.size() <= kLine || name.find('\n') != std::string::npos) return;
    std::string out, line, word;
    auto flush_word = [&]() {
        if (word.empty()) return;
        if (!line.empty() && line.size() + 1 + word.size() > kLine) {
            out += (out.empty() ? "" : "\n") + line;
            line.clear();
        }
        line += (line.empty() ? "" : " ") + word;
        word.clear();
    };
    for (char c : name) {
        if (c == ' ') flush_word();
        else word += c;
    }
    flush_word();
    out += (out.empty() ? "" : "\n") + line;
    axis["name"] = py::str(out);
    // Lines of the engine's default height overlap one another in the 3-D name sprites.
    py::dict style = axis.contains("nameTextStyle") && PyDict_Check(axis["nameTextStyle"].ptr())
                         ? kit::dict_copy(axis["nameTextStyle"])
                         : py::dict();
    if (!style.contains("fontSize")) style["fontSize"] = 13;
    if (!style.contains("lineHeight")) style["lineHeight"] = 16;
    axis["nameTextStyle"] = style;
}

// The engine draws each 3-D axis text into a texture cell of the text's line height, which by default is the
// font size: ascenders and descenders fall outside the cell and are cut ("hum" reads "num", "Z" an angle).
// Tick labels and names the caller did not give a line height get one of 1.5 font sizes, which holds them.
void glyphs_whole(py::dict axis) {
    auto hold = [&](const char *key, double engine_size) {
        py::dict style = axis.contains(key) && PyDict_Check(axis[key].ptr()) ? kit::dict_copy(axis[key]) : py::dict();
        if (style.contains("lineHeight")) return;
        double size = style.contains("fontSize") ? chart::number_of(style["fontSize"].ptr()) : engine_size;
        if (!(size > 0) || !std::isfinite(size)) size = engine_size;
        style["lineHeight"] = static_cast<long>(std::ceil(1.5 * size));
        axis[key] = style;
    };
    hold("axisLabel", 12);
    hold("nameTextStyle", 16);
}

// Does the first data item of a series entry carry a value in column `dimension`?
bool has_column(py::dict entry, Py_ssize_t dimension) {
    if (!entry.contains("data")) return false;
    py::object data = entry["data"];
    if (kit::has_attr(data, "shape")) {
        py::tuple shape = kit::attr(data, "shape");
        return shape.size() == 2 && shape[1].cast<Py_ssize_t>() > dimension;
    }
    if (!PyList_Check(data.ptr()) && !PyTuple_Check(data.ptr())) return false;
    if (chart::matrix_cells(data.ptr())) return dimension < 3 && PyObject_Length(data.ptr()) > 0;
    if (PySequence_Fast_GET_SIZE(data.ptr()) == 0) return false;
    py::handle first = PySequence_Fast_ITEMS(data.ptr())[0];
    if (PyDict_Check(first.ptr())) {
        PyObject *value = PyDict_GetItemString(first.ptr(), "value");
        if (!value) return false;
        first = value;
    }
    const Py_ssize_t n = PyObject_Length(first.ptr());
    if (n < 0) kit::clear_unless_fatal();
    return n > dimension;
}

// A colour scale colours only the series whose points carry its dimension (not a smoother line, say),
// unless the caller chose the series.
void limit_colour_scale(py::list maps, py::list entries) {
    for (py::handle v : maps) {
        if (!PyDict_Check(v.ptr())) continue;
        py::dict vm = py::reinterpret_borrow<py::dict>(v);
        if (vm.contains("seriesIndex") || !vm.contains("dimension")) continue;
        const Py_ssize_t dimension = chart::number_of(vm["dimension"].ptr()) >= 0
                                         ? static_cast<Py_ssize_t>(chart::number_of(vm["dimension"].ptr()))
                                         : 0;
        py::list idx;
        for (size_t i = 0; i < entries.size(); ++i)
            if (has_column(entries[i], dimension)) idx.append(i);
        if (idx.size() && idx.size() < entries.size()) vm["seriesIndex"] = idx;
    }
}

// A legend at the foot of the chart keeps clear of the series placed in boxes of their own (trees): a box that
// reaches into the legend's row (bottom under 40 px of a 400 px chart) ends above it, as a grid's does.
void legend_clear_of_boxes(py::handle legend, py::list entries) {
    if (!PyDict_Check(legend.ptr())) return;
    py::dict l = py::reinterpret_borrow<py::dict>(legend);
    if (!l.contains("top") || !kit::eq(l["top"], py::str("bottom"))) return;
    if (l.contains("show") && !kit::truth(l["show"])) return;
    constexpr double kRoom = 40, kPlanHeight = 400;
    for (py::handle e : entries) {
        if (!PyDict_Check(e.ptr())) continue;
        py::dict entry = py::reinterpret_borrow<py::dict>(e);
        if (!entry.contains("type") || !kit::eq(entry["type"], py::str("tree")) || !entry.contains("bottom")) continue;
        py::object bottom = entry["bottom"];
        double px = NAN;
        if (PyUnicode_Check(bottom.ptr())) {
            const std::string text = kit::text(bottom);
            char *end = nullptr;
            const double v = std::strtod(text.c_str(), &end);
            if (end && *end == '%' && end[1] == '\0') px = v / 100 * kPlanHeight;
            else if (end && (*end == '\0' || std::string(end) == "px")) px = v;
        } else {
            px = chart::number_of(bottom.ptr());
        }
        if (std::isfinite(px) && px < kRoom) entry["bottom"] = static_cast<long>(kRoom);
    }
}

// Everything of the option but "chart_id", as plain containers that still share the figure's leaves.
py::dict figure_parts(py::handle fig, bool three_d, readable::Area area = {}) {
    refresh_axes(fig, three_d ? 3 : 2);
    py::list series = kit::attr(fig, "series");
    py::object internal_of = kit::import_attr("veltora.plotvane.plot.series.base", "internal_options");
    py::dict parts;

    py::dict props = series_properties(series);
    py::object title = overlay(props.contains("title") ? py::object(props["title"]) : py::object(py::none()),
                               params_of(kit::attr(fig, "title")));
    if (!title.is_none()) parts["title"] = title;

    py::object tip = props.contains("tooltip") ? py::object(engine_tooltip(props["tooltip"])) : py::object(py::none());
    if (tip.is_none()) {
        py::dict d;
        d["show"] = true;
        tip = component_block("Tooltip", d);
    }
    parts["tooltip"] = overlay(tip, params_of(kit::attr(fig, "tooltip")));

    py::object legend = overlay(props.contains("legend") ? py::object(props["legend"]) : py::object(py::none()),
                                params_of(kit::attr(fig, "legend")));
    // Several groups: their names are the chart's key, so a legend shows them unless the caller chose one.
    if (legend.is_none() && py::len(readable::group_names(series)) > 1)
        legend = legend_block(py::str("horizontal"), py::none(), py::dict());
    if (!legend.is_none()) parts["legend"] = legend;

    py::object toolbox = overlay(props.contains("toolbox") ? py::object(props["toolbox"]) : py::object(py::none()),
                                 params_of(kit::attr(fig, "toolbox")));
    if (!toolbox.is_none()) parts["toolbox"] = toolbox;

    py::object hue = overlay(props.contains("huescale") ? py::object(props["huescale"]) : py::object(py::none()),
                             params_of(kit::attr(fig, "huescale")));
    if (!hue.is_none()) {
        py::list maps;
        maps.append(PyDict_Check(hue.ptr()) ? py::object(visual_map_of(py::reinterpret_borrow<py::dict>(hue), three_d ? 3 : 2))
                                            : hue);
        parts["visualMap"] = maps;
    }

    for (const char *slot : {"radar", "dataZoom", "brush", "graphic", "animation", "canvasdim"}) {
        py::object v = overlay(props.contains(slot) ? py::object(props[slot]) : py::object(py::none()),
                               params_of(kit::attr_or(fig, slot, py::none())));
        if (!v.is_none()) parts[slot] = v;
    }

    py::object grid = overlay(props.contains("grid") ? py::object(props["grid"]) : py::object(py::none()),
                              params_of(kit::attr(fig, "grid")));
    if (!grid.is_none() && !three_d && PyDict_Check(grid.ptr()) && parts.contains("legend")) {
        // A legend at the foot of the chart needs the room below the x axis and its name.
        py::dict g(py::reinterpret_borrow<py::dict>(grid));
        py::dict l = parts["legend"];
        if (l.contains("top") && kit::eq(l["top"], py::str("bottom")) && g.contains("bottom") &&
            kit::eq(g["bottom"], py::int_(40)))
            g["bottom"] = 70;
        grid = g;
    }
    if (!grid.is_none()) parts[three_d ? "grid3D" : "grid"] = grid;

    std::vector<std::vector<readable::Ends>> ends(2);

    if (three_d) {
        const char *names[3] = {"xAxis3D", "yAxis3D", "zAxis3D"};
        for (int a = 0; a < 3; ++a) {
            py::object list = kit::attr_or(fig, kAxisLists[a], py::none());
            py::list axes = axis_params(list);
            py::dict one = axes.size() ? py::dict(py::reinterpret_borrow<py::dict>(axes[0])) : py::dict();
            if (axes.size()) ends_on_ticks(one, list[py::int_(0)], data_extent(series, a));
            wrap_axis_name(one);
            if (axes.size()) name_clear_of_labels(one, list[py::int_(0)]);
            readable::tidy_end_labels(one, false);  // the 3-D engine draws no listed labels
            glyphs_whole(one);
            parts[names[a]] = one;
        }
        corner_labels_apart(parts);
        box_in_canvas(parts);
    } else {
        for (int a = 0; a < 2; ++a) {
            py::object list = kit::attr_or(fig, kAxisLists[a], py::none());
            py::list axes = axis_params(list);
            // The axes whose ends and step the figure settles: axis objects whose caller set no step. An end the
            // caller set (set_xaxis(lim=...), or by hand) or a series' own limit is given; the others are found.
            if (PyList_Check(list.ptr()) || PyTuple_Check(list.ptr()))
                for (py::handle axis : list) {
                    readable::Ends e;
                    if (kit::has_attr(axis, "__dict__")) {
                        py::set user = user_paths(axis);
                        py::dict derived = derived_paths(axis);
                        py::object series_given = kit::attr_or(axis, "_given_ends", py::none());
                        e.settled = !user.contains(py::str("interval")) && get_path(axis, "interval").is_none();
                        auto given = [&](const char *end, int k) {
                            py::object now = get_path(axis, end);
                            if (user.contains(py::str(end))) return true;
                            PyObject *was = PyDict_GetItemString(derived.ptr(), end);
                            if (!was) return !now.is_none();  // set by hand
                            if (now.ptr() != was) return true;  // changed by hand
                            return PyTuple_Check(series_given.ptr()) && kit::truth(series_given[py::int_(k)]);
                        };
                        e.given_lo = given("min", 0);
                        e.given_hi = given("max", 1);
                    }
                    ends[a].push_back(e);
                }
            const char *slot = a == 0 ? "xAxis" : "yAxis";
            if (props.contains(slot) && axes.size() && PyDict_Check(props[slot].ptr())) {
                py::dict first = axes[0];
                for (auto kv : py::reinterpret_borrow<py::dict>(props[slot]))
                    if (!first.contains(kv.first)) first[kv.first] = kv.second;
            }
            parts[slot] = axes;
        }
        py::object parallel = kit::attr_or(fig, "parallelAxis", py::none());
        if (!parallel.is_none()) parts["parallelAxis"] = parallel;
    }

    py::list entries;
    const Py_ssize_t n_x = PyObject_Length(kit::attr_or(fig, "xAxis", py::list()).ptr());
    for (Py_ssize_t i = 0; i < static_cast<Py_ssize_t>(series.size()); ++i) {
        py::handle s = series[i];
        py::dict entry = kit::has_attr(s, "__dict__") ? series_entry(s, internal_of(s)) : py::dict(params_of(s));
        auto [xi, yi] = placement_of(fig, i);
        if (!three_d && n_x > 0) {
            if (xi && !entry.contains("xAxisIndex")) entry["xAxisIndex"] = xi;
            if (yi && !entry.contains("yAxisIndex")) entry["yAxisIndex"] = yi;
        }
        entries.append(entry);
    }
    parts["series"] = entries;
    if (!three_d && parts.contains("legend")) legend_clear_of_boxes(parts["legend"], entries);
    if (parts.contains("visualMap")) limit_colour_scale(parts["visualMap"], entries);
    if (!three_d) readable::apply(parts, area, ends);
    return parts;
}

std::string new_chart_id() {
    static std::mt19937_64 rng{std::random_device{}()};
    char buf[40];
    std::snprintf(buf, sizeof buf, "chart-%016llx", static_cast<unsigned long long>(rng()));
    return buf;
}

py::dict with_id(py::dict parts) {
    py::dict option;
    option["chart_id"] = new_chart_id();
    for (auto kv : parts) option[kv.first] = kv.second;
    return option;
}

// ---------------------------------------------------------------------------------------------------------
// Figure state.

void init_figure(py::handle self, py::handle series, bool three_d) {
    py::list list;
    if (!series.is_none()) {
        if (!PyList_Check(series.ptr()) && !PyTuple_Check(series.ptr()))
            throw py::type_error("series must be a list of series objects");
        for (py::handle s : series) list.append(s);
    }
    py::list placement;
    for (size_t i = 0; i < list.size(); ++i) placement.append(py::make_tuple(0, 0));
    py::object Axis = kit::g("Axis");
    kit::set_attr(self, "series", list);
    kit::set_attr(self, "_placement", placement);
    for (int a = 0; a < (three_d ? 3 : 2); ++a) {
        py::list axes;
        axes.append(Axis());
        kit::set_attr(self, kAxisLists[a], axes);
    }
    kit::set_attr(self, "grid", kit::g("Block")(**(three_d ? grid3d_block() : grid_block())));
    for (const char *slot : {"title", "tooltip", "legend", "toolbox", "huescale", "radar", "dataZoom"})
        kit::set_attr(self, slot, py::none());
    if (!three_d) kit::set_attr(self, "parallelAxis", py::none());
}

// set_xaxis and the like: the settings go to the first axis, which becomes the only one.
void set_axis(py::handle self, int a, py::dict settings) {
    py::object l = kit::attr_or(self, kAxisLists[a], py::none());
    py::object first;
    if (PyList_Check(l.ptr()) && PyList_GET_SIZE(l.ptr()) > 0) first = py::reinterpret_borrow<py::object>(PyList_GET_ITEM(l.ptr(), 0));
    else first = kit::g("Axis")();
    py::list axes;
    axes.append(first);
    kit::set_attr(self, kAxisLists[a], axes);
    apply_axis_settings(first, settings, kAxisLetters[a]);
}

// Merge another figure into this one: its series join on the given axes; an axis the figure does not have
// yet is taken over (a copy) with the caller's settings on it.
void add_figure(py::handle self, py::handle other, Py_ssize_t xaxis_idx, Py_ssize_t yaxis_idx, bool three_d) {
    if (!kit::has_attr(other, "series")) {
        // A single series object.
        kit::attr(self, "series").attr("append")(other);
        kit::attr(self, "_placement").attr("append")(py::make_tuple(xaxis_idx, yaxis_idx));
        refresh_axes(self, three_d ? 3 : 2);
        return;
    }
    py::list theirs = kit::attr(other, "series");
    py::list series = kit::attr(self, "series");
    py::list placement = kit::attr(self, "_placement");
    while (static_cast<Py_ssize_t>(placement.size()) < static_cast<Py_ssize_t>(series.size()))
        placement.append(py::make_tuple(0, 0));
    for (Py_ssize_t i = 0; i < static_cast<Py_ssize_t>(theirs.size()); ++i) {
        auto [xi, yi] = placement_of(other, i);
        series.append(theirs[i]);
        placement.append(py::make_tuple(xi + xaxis_idx, yi + yaxis_idx));
    }
    py::object deepcopy = kit::import_attr("copy", "deepcopy");
    const Py_ssize_t offsets[3] = {xaxis_idx, yaxis_idx, 0};
    for (int a = 0; a < (three_d ? 3 : 2); ++a) {
        py::object mine = kit::attr_or(self, kAxisLists[a], py::none());
        py::object their = kit::attr_or(other, kAxisLists[a], py::none());
        if (!PyList_Check(mine.ptr()) || !PyList_Check(their.ptr())) continue;
        py::list m = py::reinterpret_borrow<py::list>(mine), t = py::reinterpret_borrow<py::list>(their);
        for (Py_ssize_t k = 0; k < static_cast<Py_ssize_t>(t.size()); ++k) {
            const Py_ssize_t target = k + offsets[a];
            if (target >= static_cast<Py_ssize_t>(m.size())) {
                while (static_cast<Py_ssize_t>(m.size()) < target) m.append(kit::g("Axis")());
                m.append(deepcopy(t[k]));
                continue;
            }
            // Same axis: the other figure's caller settings fill what this figure's caller left open.
            py::handle dst = m[target], src = t[k];
            if (!kit::has_attr(dst, "__dict__") || !kit::has_attr(src, "__dict__")) continue;
            py::set mine_user = user_paths(dst);
            for (py::handle path : user_paths(src)) {
                if (mine_user.contains(path)) continue;
                const std::string p = kit::str_arg(path, "path");
                set_user(dst, p, get_path(src, p));
            }
        }
    }
    refresh_axes(self, three_d ? 3 : 2);
}


// ---------------------------------------------------------------------------------------------------------
// Subplots: several figures on one canvas, each in its own grid.

std::string percent(double x) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.4g%%", x);
    return buf;
}

struct Cell {
    double top, height, left, width;  // fractions of the canvas
};

std::vector<Cell> subplot_cells(py::handle self, size_t n) {
    py::object shape = kit::attr(self, "subplots_grid");
    double rows = 1, cols = static_cast<double>(std::max<size_t>(n, 1));
    if (!shape.is_none()) {
        py::list rc = kit::items(shape, "subplots_grid");
        if (rc.size() != 2) throw py::value_error("subplots_grid must be [rows, columns]");
        rows = kit::float_arg(rc[0], "subplots_grid");
        cols = kit::float_arg(rc[1], "subplots_grid");
        if (!(rows > 0 && cols > 0)) throw py::value_error("subplots_grid must hold positive numbers");
    }
    std::vector<Cell> cells;
    py::object where = kit::attr(self, "subplots_position");
    if (where.is_none()) {
        for (size_t k = 0; k < n; ++k) {
            const double r = std::floor(k / cols), c = static_cast<double>(k) - r * cols;
            cells.push_back({r / rows, 1 / rows, c / cols, 1 / cols});
        }
        return cells;
    }
    py::list spots = kit::items(where, "subplots_position");
    if (spots.size() != n) throw py::value_error("subplots_position must hold one position per figure");
    for (py::handle spot : spots) {
        py::list rc = kit::items(spot, "subplots_position");
        if (rc.size() != 2) throw py::value_error("a subplot position is [[row_from, row_to], [col_from, col_to]]");
        py::list r = kit::items(rc[0], "subplots_position"), c = kit::items(rc[1], "subplots_position");
        if (r.size() != 2 || c.size() != 2) throw py::value_error("a subplot position is [[row_from, row_to], [col_from, col_to]]");
        const char *arg = "subplots_position";
        const double r0 = kit::float_arg(r[0], arg), r1 = kit::float_arg(r[1], arg), c0 = kit::float_arg(c[0], arg),
                     c1 = kit::float_arg(c[1], arg);
        if (!(r0 >= 0 && r1 > r0 && r1 <= rows && c0 >= 0 && c1 > c0 && c1 <= cols))
            throw py::value_error("subplot position outside the subplots grid");
        cells.push_back({r0 / rows, (r1 - r0) / rows, c0 / cols, (c1 - c0) / cols});
    }
    return cells;
}

// Group key of subplot k for an axis sharing mode ("all"/True, "row", "col"); -1: not shared.
double share_key(py::handle mode, const Cell &c) {
    if (mode.is_none() || mode.ptr() == Py_False) return -1;
    if (mode.ptr() == Py_True || kit::eq(mode, py::str("all"))) return 0;
    if (kit::eq(mode, py::str("row"))) return c.top + 1;
    if (kit::eq(mode, py::str("col"))) return c.left + 1;
    throw py::value_error("sharex/sharey must be \"all\", \"row\", \"col\", True or None");
}

// Shared axes: one value range, and the labels drawn once per group.
void share_axes(py::list axes, const std::vector<double> &keys) {
    for (size_t k = 0; k < axes.size(); ++k) {
        if (keys[k] < 0) continue;
        double lo = INFINITY, hi = -INFINITY;
        std::vector<size_t> group;
        for (size_t j = 0; j < axes.size(); ++j)
            if (keys[j] == keys[k]) group.push_back(j);
        if (group.front() != k) continue;
        for (size_t j : group) {
            py::dict a = axes[j];
            if (a.contains("min")) lo = std::min(lo, chart::number_of(a["min"].ptr()));
            if (a.contains("max")) hi = std::max(hi, chart::number_of(a["max"].ptr()));
        }
        // Axes that end on their grid share the widest step, and end on its multiples.
        double step = 0;
        for (size_t j : group) {
            py::dict a = axes[j];
            if (a.contains("interval") && PyNumber_Check(a["interval"].ptr()))
                step = std::max(step, chart::number_of(a["interval"].ptr()));
        }
        if (step > 0 && lo <= hi && std::isfinite(lo) && std::isfinite(hi)) {
            lo = veltora::kernels::grid_value(std::floor(lo / step + 1e-9), step) + 0.0;
            hi = veltora::kernels::grid_value(std::ceil(hi / step - 1e-9), step) + 0.0;
        }
        for (size_t j : group) {
            py::dict a = axes[j];
            if (lo <= hi && a.contains("min") && a.contains("max")) {
                a["min"] = lo;
                a["max"] = hi;
                if (step > 0 && a.contains("interval")) a["interval"] = step;
            }
            if (j != group.front()) {
                py::dict label = a.contains("axisLabel") ? py::dict(py::reinterpret_borrow<py::dict>(a["axisLabel"])) : py::dict();
                label["show"] = false;
                a["axisLabel"] = label;
            }
        }
    }
}

py::dict subplots_option(py::handle self) {
    py::list figures = kit::attr(self, "figures");
    std::vector<Cell> cells = subplot_cells(self, figures.size());
    py::list grids, xs, ys, series, maps, titles;
    std::vector<double> xkeys, ykeys;
    py::object first_tooltip = py::none(), first_legend = py::none();
    for (size_t k = 0; k < figures.size(); ++k) {
        const Cell &c = cells[k];
        // Each figure's labels are planned for its grid (below), its share of a 600 x 400 px canvas less the
        // room of its axis labels.
        readable::Area area;
        area.width = std::max(600 * std::max(c.width - 0.06, 0.05) - 40, 40.0);
        area.height = std::max(400 * std::max(c.height - 0.14, 0.05) - 30, 40.0);
        py::dict parts = figure_parts(figures[k], false, area);
        py::dict grid;
        grid["containLabel"] = true;
        grid["top"] = percent(c.top * 100 + 8);
        grid["height"] = percent(std::max(c.height * 100 - 14, 5.0));
        grid["left"] = percent(c.left * 100 + 2);
        grid["width"] = percent(std::max(c.width * 100 - 6, 5.0));
        grids.append(component_block("Grid", grid));
        const Py_ssize_t gx = xs.size(), gy = ys.size(), ns = series.size();
        for (py::handle a : py::reinterpret_borrow<py::list>(parts["xAxis"])) {
            a["gridIndex"] = k;
            xs.append(a);
            xkeys.push_back(share_key(kit::attr(self, "sharex"), c));
        }
        for (py::handle a : py::reinterpret_borrow<py::list>(parts["yAxis"])) {
            a["gridIndex"] = k;
            ys.append(a);
            ykeys.push_back(share_key(kit::attr(self, "sharey"), c));
        }
        py::list mine = parts["series"];
        for (py::handle e : mine) {
            py::dict entry = py::reinterpret_borrow<py::dict>(e);
            const Py_ssize_t xi = entry.contains("xAxisIndex") ? entry["xAxisIndex"].cast<Py_ssize_t>() : 0;
            const Py_ssize_t yi = entry.contains("yAxisIndex") ? entry["yAxisIndex"].cast<Py_ssize_t>() : 0;
            entry["xAxisIndex"] = xi + gx;
            entry["yAxisIndex"] = yi + gy;
            series.append(entry);
        }
        if (parts.contains("visualMap")) {
            for (py::handle v : py::reinterpret_borrow<py::list>(parts["visualMap"])) {
                py::dict vm(py::reinterpret_borrow<py::dict>(v));
                py::list idx;
                for (size_t j = 0; j < mine.size(); ++j) idx.append(ns + j);
                vm["seriesIndex"] = idx;
                if (vm.contains("right")) PyDict_DelItemString(vm.ptr(), "right");
                vm["left"] = percent((c.left + c.width) * 100 - 4);
                vm["top"] = percent(c.top * 100 + 8);
                maps.append(vm);
            }
        }
        if (parts.contains("title")) {
            py::dict t(py::reinterpret_borrow<py::dict>(parts["title"]));
            t["left"] = percent(c.left * 100 + 2);
            t["top"] = percent(c.top * 100 + 2);
            titles.append(t);
        }
        if (first_tooltip.is_none() && parts.contains("tooltip")) first_tooltip = parts["tooltip"];
        if (first_legend.is_none() && parts.contains("legend")) first_legend = parts["legend"];
    }
    share_axes(xs, xkeys);
    share_axes(ys, ykeys);
    py::dict option;
    option["chart_id"] = new_chart_id();
    py::object title = params_of(kit::attr(self, "title"));
    if (!title.is_none()) titles.insert(0, title);
    if (titles.size()) option["title"] = titles;
    option["tooltip"] = overlay(first_tooltip, params_of(kit::attr(self, "tooltip")));
    py::object legend = overlay(first_legend, params_of(kit::attr(self, "legend")));
    if (!legend.is_none()) option["legend"] = legend;
    py::object toolbox = params_of(kit::attr(self, "toolbox"));
    if (!toolbox.is_none()) option["toolbox"] = toolbox;
    py::object hue = params_of(kit::attr(self, "huescale"));
    if (!hue.is_none() && PyDict_Check(hue.ptr())) {
        if (maps.size() == 0) {
            maps.append(visual_map_of(py::reinterpret_borrow<py::dict>(hue), 2));
        } else {
            for (py::handle v : maps)
                for (auto kv : py::reinterpret_borrow<py::dict>(hue)) {
                    const std::string key = kv.first.cast<std::string>();
                    if (key == "map_min" || key == "map_max" || key == "type") {
                        if (key != "type") v[key == "map_min" ? "min" : "max"] = kv.second;
                    } else {
                        v[kv.first] = kv.second;
                    }
                }
        }
    }
    if (maps.size()) option["visualMap"] = maps;
    option["grid"] = grids;
    option["xAxis"] = xs;
    option["yAxis"] = ys;
    option["series"] = series;
    return option;
}

// The chart-level setters shared by Figure, Figure3D and SubPlots.
void define_block_setters(kit::Class &F) {
    F.def("set_title", "(self, text=None, **kwargs)",
          [](py::handle self, py::handle text, py::dict kwargs) { kit::set_attr(self, "title", title_block(text, kwargs)); },
          "Set the chart title (`text`), with further title options by keyword.");
    F.def("set_tooltip", "(self, show=True, trigger=None, precision=None, **kwargs)",
          [](py::handle self, py::handle show, py::handle trigger, py::handle precision, py::dict kwargs) {
              kit::set_attr(self, "tooltip", tooltip_block(show, trigger, precision, kwargs));
          },
          "Set the tooltip: `show` False hides it; `precision` is the number of decimals of its values.");
    F.def("set_legend", "(self, orient='horizontal', title=None, **kwargs)",
          [](py::handle self, py::handle orient, py::handle title, py::dict kwargs) {
              kit::set_attr(self, "legend", legend_block(orient, title, kwargs));
          },
          "Show a legend of the series names (`orient` \"horizontal\" or \"vertical\").");
    F.def("set_huescale", "(self, map_min=None, map_max=None, **kwargs)",
          [](py::handle self, py::handle map_min, py::handle map_max, py::dict kwargs) {
              kit::set_attr(self, "huescale", huescale_block(map_min, map_max, kwargs));
          },
          "Colour the points by value with a continuous colour scale over [map_min, map_max]; further keywords\n"
          "(calculable, precision, title, dimension, color, ...) are colour-scale options. On subplots, they\n"
          "apply to the figures' colour scales (or make one when no figure has one).");
    F.def("set_toolbox", "(self, tool_list=None, **kwargs)",
          [](py::handle self, py::handle tools, py::dict kwargs) { kit::set_attr(self, "toolbox", toolbox_block(tools, kwargs)); },
          "Show the toolbox with the tools named in `tool_list` (default [\"saveAsImage\"]).");
}

void define_axis_setters(kit::Class &F, int n_axes) {
    F.def("set_xaxis", "(self, **kwargs)", [](py::handle self, py::dict kw) { set_axis(self, 0, kw); },
          "Settings of the x axis, in place of what the series report: axis_type, data, lim (lower, upper),\n"
          "axis_name, and any axis option, nested ones written with an underscore (axisLabel_rotate=45).\n\n"
          "A limit (``lim``, ``min``/``max``, or a line's ``xlim``/``ylim``) is kept as given; unless an\n"
          "``interval`` is set, the label step is one that has the ends among its labels, or keeps them clear of\n"
          "the labels beside them. Ends the figure finds stop at 0 for data on one side of it and at 1 for data\n"
          "within [-1, 1].");
    F.def("set_yaxis", "(self, **kwargs)", [](py::handle self, py::dict kw) { set_axis(self, 1, kw); },
          "Settings of the y axis (see set_xaxis).");
    if (n_axes == 3)
        F.def("set_zaxis", "(self, **kwargs)", [](py::handle self, py::dict kw) { set_axis(self, 2, kw); },
              "Settings of the z axis (see set_xaxis).");
}

}  // namespace

KIT_MODULE(result, m) {
    // The chart components that build the chart-level blocks.
    const char *const components[][2] = {
        {"title", "Title"}, {"tooltip", "Tooltip"}, {"legend", "Legend"}, {"grid", "Grid"}, {"grid", "Grid3D"},
        {"toolbox", "Toolbox"}, {"huescale", "ContinuousHuescale"}, {"huescale", "PiecewiseHuescale"}};
    for (auto &c : components)
        m.attr(c[1]) = kit::import_attr((std::string("veltora.plotvane.plot.component.") + c[0]).c_str(), c[1]);

    // ---- option blocks -------------------------------------------------------------------------------
    kit::Class B("Block", kit::bases(),
                 "A chart option block: its attributes are the chart engine's options; get_params() gives those\n"
                 "that are set (not None) as a dict.");
    B.def("__init__", "(self, **options)", [](py::handle self, py::dict options) {
        for (auto kv : options) py::setattr(self, kv.first, kv.second);
    });
    B.def("get_params", "(self) -> dict", [](py::handle self) { return block_params(self); },
          "The options that are set, as a new dict.");
    B.def("__repr__", "(self)", [](py::handle self) {
        return py::str("{}({})").format(kit::attr(py::handle(reinterpret_cast<PyObject *>(Py_TYPE(self.ptr()))), "__name__"),
                                       py::repr(block_params(self)));
    });
    py::object block = B.finish();

    kit::Class A("Axis", kit::bases(block),
                 "One axis of a figure. Assigning an attribute sets that axis option (fig.xAxis[0].splitNumber = 3).");
    A.finish();

    // ---- Figure --------------------------------------------------------------------------------------
    kit::Class F("Figure", kit::bases(),
                 "A 2-D chart: its series (drawn in list order) and chart-level settings.\n\n"
                 "The axes (``xAxis``, ``yAxis``: lists of axis objects) come from the series' ``get_axis()`` and\n"
                 "what ``set_xaxis``/``set_yaxis`` and attribute assignments put on them; chart-level settings\n"
                 "from the series' ``get_property()`` and the ``set_*`` methods. ``render()`` gives the chart\n"
                 "option dictionary.");
    F.def("__init__", "(self, series=None)", [](py::handle self, py::handle series) {
        init_figure(self, series, false);
        refresh_axes(self, 2);
    });
    F.def("add", "(self, figure, xaxis_idx: int = 0, yaxis_idx: int = 0)",
          [](py::handle self, py::handle other, long xi, long yi) {
              if (xi < 0 || yi < 0) throw py::value_error("axis indices must be non-negative");
              add_figure(self, other, xi, yi, false);
          },
          "Add the series of another figure (or one series), drawn on x axis `xaxis_idx` and y axis\n"
          "`yaxis_idx` of this figure. An axis this figure does not have yet comes from the other figure.");
    F.def("add_vline", "(self, x, line_type='dashed', color='red', name=None)",
          [](py::handle self, py::handle x, py::handle line_type, py::handle color, py::handle name) {
              py::dict point, style;
              point["xAxis"] = x;
              style["type"] = line_type;
              style["color"] = color;
              kit::attr(self, "_add_line")(point, style, name);
          },
          "Draw a vertical reference line at `x`.");
    F.def("add_hline", "(self, y, line_type='dashed', color='red', name=None)",
          [](py::handle self, py::handle y, py::handle line_type, py::handle color, py::handle name) {
              py::dict point, style;
              point["yAxis"] = y;
              style["type"] = line_type;
              style["color"] = color;
              kit::attr(self, "_add_line")(point, style, name);
          },
          "Draw a horizontal reference line at `y`.");
    F.def("_add_line", "(self, point, style, name)",
          [](py::handle self, py::handle point, py::handle style, py::handle name) {
              // A reference line is a series of its own: a mark line on an empty line series.
              py::dict mark, label, emphasis, emphasis_label;
              py::list data;
              data.append(point);
              mark["symbol"] = "none";
              mark["data"] = data;
              mark["lineStyle"] = style;
              label["show"] = !name.is_none();
              chart::reference_line_label(label);
              if (!name.is_none()) {
                  // The line's name is its point's name, drawn by "{b}": as a formatter it would be a template.
                  py::dict own = kit::dict_copy(point);
                  own["name"] = name;
                  data[0] = own;
                  label["formatter"] = "{b}";
              }
              mark["label"] = label;
              mark["silent"] = true;
              py::dict entry;
              entry["type"] = "line";
              if (!name.is_none()) entry["name"] = name;
              entry["data"] = py::list();
              entry["markLine"] = mark;
              entry["tooltip"] = py::dict(py::arg("show") = false);
              kit::attr(self, "series").attr("append")(kit::g("Block")(**entry));
              kit::attr(self, "_placement").attr("append")(py::make_tuple(0, 0));
          });
    define_block_setters(F);
    define_axis_setters(F, 2);
    F.def("set_radar", "(self, indicator, **kwargs)",
          [](py::handle self, py::handle indicator, py::dict kwargs) { kit::set_attr(self, "radar", radar_block(indicator, kwargs)); },
          "One radar axis per item of `indicator`, in order.");
    F.def("render", "(self) -> dict",
          [](py::handle self) {
              chart::GcPause paused;
              return chart::json_safe(with_id(figure_parts(self, false)));
          },
          "The chart option dictionary (with \"chart_id\"): plain JSON values, NaN and infinities as None.");
    F.finish();

    // ---- Figure3D ------------------------------------------------------------------------------------
    kit::Class G("Figure3D", kit::bases(),
                 "A 3-D chart: series on x, y and z axes (``xAxis``, ``yAxis``, ``zAxis``) in a box (``grid``:\n"
                 "boxWidth, boxHeight, boxDepth). ``traitledger`` may fix the limits: {\"lim_x\": (lower, upper),\n"
                 "\"lim_y\": ..., \"lim_z\": ...}.");
    G.def("__init__", "(self, series=None, traitledger=None)", [](py::handle self, py::handle series, py::handle limits) {
        init_figure(self, series, true);
        if (!limits.is_none()) {
            if (!PyDict_Check(limits.ptr())) throw py::type_error("traitledger must be a dict of axis limits");
            for (int a = 0; a < 3; ++a) {
                PyObject *lim = PyDict_GetItemString(limits.ptr(), (std::string("lim_") + kAxisLetters[a]).c_str());
                if (!lim || lim == Py_None) continue;
                py::tuple pair = py::tuple(py::reinterpret_borrow<py::object>(lim));
                if (pair.size() != 2) throw py::value_error("lim must be a pair (lower, upper)");
                // Kept beside the axis, not set on it: they bound a value axis, whatever the series report.
                py::setattr(kit::attr(self, kAxisLists[a])[py::int_(0)], "_fixed_lim", pair);
            }
        }
        refresh_axes(self, 3);
    });
    G.def("add", "(self, figure)", [](py::handle self, py::handle other) { add_figure(self, other, 0, 0, true); },
          "Add the series of another 3-D figure (or one series).");
    define_block_setters(G);
    define_axis_setters(G, 3);
    G.def("render", "(self) -> dict",
          [](py::handle self) {
              chart::GcPause paused;
              return chart::json_safe(with_id(figure_parts(self, true)));
          },
          "The chart option dictionary (with \"chart_id\"): plain JSON values, NaN and infinities as None.");
    G.finish();

    // ---- SubPlots ------------------------------------------------------------------------------------
    kit::Class S("SubPlots", kit::bases(),
                 "Several figures on one canvas. ``subplots_grid`` [rows, columns] divides the canvas; each\n"
                 "figure takes the cells of its ``subplots_position`` [[row_from, row_to], [col_from, col_to]]\n"
                 "(boundaries on that grid), or one cell each in reading order. ``sharex``/``sharey`` (\"all\",\n"
                 "\"row\" or \"col\") give the axes of a group one range and draw their labels once. The set_*\n"
                 "methods set the canvas' title, tooltip, legend, toolbox and colour scale; set_xaxis and\n"
                 "set_yaxis apply to every figure.");
    S.def("__init__", "(self, figures, subplots_grid=None, sharex=None, sharey=None, subplots_position=None)",
          [](py::handle self, py::handle figures, py::handle grid, py::handle sharex, py::handle sharey, py::handle where) {
              if (!PyList_Check(figures.ptr()) && !PyTuple_Check(figures.ptr()))
                  throw py::type_error("SubPlots takes a list of figures");
              py::list list;
              for (py::handle f : figures) {
                  if (!kit::has_attr(f, "series")) throw py::type_error("SubPlots takes a list of figures");
                  list.append(f);
              }
              kit::set_attr(self, "figures", list);
              kit::set_attr(self, "subplots_grid", grid);
              kit::set_attr(self, "sharex", sharex);
              kit::set_attr(self, "sharey", sharey);
              kit::set_attr(self, "subplots_position", where);
              for (const char *slot : {"title", "tooltip", "legend", "toolbox", "huescale"}) kit::set_attr(self, slot, py::none());
              subplot_cells(self, list.size());  // bad layouts fail here, not at render
          });
    define_block_setters(S);
    S.def("set_xaxis", "(self, **kwargs)",
          [](py::handle self, py::dict kw) { for (py::handle f : kit::attr(self, "figures")) kit::attr(f, "set_xaxis")(**kw); },
          "set_xaxis on every figure.");
    S.def("set_yaxis", "(self, **kwargs)",
          [](py::handle self, py::dict kw) { for (py::handle f : kit::attr(self, "figures")) kit::attr(f, "set_yaxis")(**kw); },
          "set_yaxis on every figure.");
    S.def("render", "(self) -> dict",
          [](py::handle self) {
              chart::GcPause paused;
              return chart::json_safe(subplots_option(self));
          },
          "The chart option dictionary of the canvas (with \"chart_id\").");
    S.finish();
}
