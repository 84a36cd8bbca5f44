// Series classes from tables. A chart series is its parameter list more than code: each class is declared
// as one table (name, parameters with defaults in order, which of them go to the series base, the order in
// which the rest are stored, the attributes only the series and the figure read, and its methods) and
// made by `kit::make_series`. See native/kit/README.md.
#pragma once

#include "kit.hpp"

#include <functional>
#include <string>
#include <vector>

namespace kit {

// The common series options in the order a series hands them to SeriesBase.__init__.
inline const std::vector<std::string> &series_common_keys() {
    static const std::vector<std::string> keys = {
        "type_", "id_", "name_", "colorBy", "xAxisIndex", "yAxisIndex", "polarIndex", "blur", "legendHoverLink",
        "stack", "stackStrategy", "cursor", "clip", "label", "labelLine", "labelLayout", "itemStyle", "lineStyle",
        "areaStyle", "emphasis", "select", "selectedMode", "sampling", "dimensions", "encode", "seriesLayoutBy",
        "datasetIndex", "dataGroupId", "data", "markPoint", "markArea", "markLine", "z", "zlevel", "silent",
        "animation", "animationThreshold", "animationDelay", "animationDuration", "animationEasing",
        "animationDelayUpdate", "animationDurationUpdate", "animationEasingUpdate", "universalTransition",
        "tooltip", "color"};
    return keys;
}

struct SeriesParam {
    enum Kind { Common, Own, Internal, Dropped };
    const char *name;
    const char *default_;  // Python source, evaluated once in the module's globals when the class is made
    Kind kind;             // Common: handed to the base; Own: kept as an attribute that the figure emits;
                           // Internal: kept as an attribute that only the series and the figure read;
                           // Dropped: accepted (a caller may pass it) and then used nowhere
};

using SeriesMethod = std::function<py::object(py::handle self)>;

struct SeriesTable {
    const char *name;
    const char *doc;
    std::vector<SeriesParam> params;    // declaration order
    std::vector<const char *> store;    // order of the own attributes (empty: declaration order)
    SeriesMethod get_axis;              // required
    SeriesMethod get_property;          // optional: a class without it asks for no chart-level settings
};

// Shorthands for tables: C("data") is a common option with default None, C("type_", "'line'") with one.
inline SeriesParam C(const char *name, const char *def = "None") { return {name, def, SeriesParam::Common}; }
inline SeriesParam O(const char *name, const char *def = "None") { return {name, def, SeriesParam::Own}; }
inline SeriesParam I(const char *name, const char *def = "None") { return {name, def, SeriesParam::Internal}; }
inline SeriesParam D(const char *name, const char *def = "None") { return {name, def, SeriesParam::Dropped}; }

// Make the class on the module being initialised: it derives from the module global `SeriesBase`, whose
// `__init__` it calls explicitly (looked up at call time) with the common options by keyword, in the order
// of series_common_keys(); then it stores the own options. Its Internal names are registered with the
// series base module (`register_internal`), so the figure leaves them out of the chart option.
py::object make_series(const SeriesTable &table);

}  // namespace kit
