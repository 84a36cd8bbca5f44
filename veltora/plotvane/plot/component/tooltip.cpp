// The `tooltip` block of a chart option. `precision` is the package's own setting, carried like the others.
#include <kit/optionclass.hpp>

using kit::ChangedNameKey;
using kit::Emit;

// Declares the option class for a chart's tooltip from a single table of names and default
// expressions. It pairs the Expanding mode of the title and toolbox blocks with the
// ChangedNameKey::No of the text styles.
KIT_MODULE(tooltip, m) {
    // The triggerOn default is one text naming two events joined by a bar, not a list. A None row
    // such as showDelay states no value of its own, unlike hideDelay, whose default is the number
    // 100.
    kit::option_class("Tooltip", "The `tooltip` block of a chart option.", Emit::Expanding, ChangedNameKey::No, {
        //  #  parameter             default
        {  1, "show",               "True"},
        {  2, "trigger",            "'item'"},
        {  3, "axisPointer",        "None"},
        {  4, "showContent",        "True"},
        {  5, "alwaysShowContent",  "None"},
        {  6, "triggerOn",          "'mousemove|click'"},
        {  7, "showDelay",          "None"},
        {  8, "hideDelay",          "100"},
        {  9, "enterable",          "True"},
        { 10, "renderMode",         "'html'"},
        { 11, "confine",            "None"},
        { 12, "appendToBody",       "None"},
        { 13, "className",          "None"},
        { 14, "transitionDuration", "0.4"},
        { 15, "position",           "None"},
        { 16, "formatter",          "None"},
        { 17, "valueFormatter",     "None"},
        { 18, "precision",          "None"},
        { 19, "borderColor",        "'#333'"},
        { 20, "borderWidth",        "None"},
        { 21, "padding",            "5"},
        { 22, "textStyle",          "None"},
        { 23, "extraCssText",       "None"},
        { 24, "order",              "'seriesAsc'"},
    });
}
