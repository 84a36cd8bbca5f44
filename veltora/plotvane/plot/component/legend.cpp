// The `legend` block of a chart option. Its store order (the order of the emitted keys) is not its
// parameter order; `type_` is stored as `type` and the class keeps no changed_name_key.
#include <kit/optionclass.hpp>

using kit::ChangedNameKey;
using kit::Emit;

// Registers a single option class from a table of 51 rows, where the number fixes a parameter's
// place in the signature and the row's position fixes when it is stored. The two orders part in
// several blocks, so the table has to be read both ways: by number for how callers pass arguments,
// from top to bottom for how the keys come out.
KIT_MODULE(legend, m) {
    // The second row is `data`, parameter 3, and the third is `type_`, parameter 2: a caller
    // passing by position gives the type first, while the emitted block has `data` first. In the
    // same way `padding` and `itemGap` (14 and 15) follow `selectedMode` (22), and the border and
    // shadow rows (30 to 36) precede `inactiveColor` (23). A new parameter therefore needs two
    // choices, a free number and a row position; giving it a number in the middle shifts the later
    // ones and changes what positional arguments mean.
    kit::option_class("Legend", "The `legend` block of a chart option.", Emit::Expanding, ChangedNameKey::No, {
        //  #  parameter                default   (rows in store order)
        {  1, "show",                  "True"},
        {  3, "data",                  "None"},
        {  2, "type_",                 "'plain'"},
        { 10, "width",                 "'auto'"},
        { 11, "height",                "'auto'"},
        { 12, "orient",                "'horizontal'"},
        { 13, "align",                 "'auto'"},
        { 16, "itemWidth",             "25"},
        { 17, "itemHeight",            "14"},
        { 18, "itemStyle",             "None"},
        { 19, "lineStyle",             "None"},
        { 20, "symbolRotate",          "'inherit'"},
        { 21, "formatter",             "None"},
        { 22, "selectedMode",          "True"},
        { 14, "padding",               "5"},
        { 15, "itemGap",               "10"},
        {  4, "zlevel",                "None"},
        {  5, "z",                     "2"},
        {  6, "left",                  "'auto'"},
        {  7, "top",                   "'auto'"},
        {  8, "right",                 "'auto'"},
        {  9, "bottom",                "'auto'"},
        { 30, "borderColor",           "'#ccc'"},
        { 31, "borderWidth",           "1"},
        { 32, "borderRadius",          "None"},
        { 33, "shadowBlur",            "None"},
        { 34, "shadowColor",           "None"},
        { 35, "shadowOffsetX",         "None"},
        { 36, "shadowOffsetY",         "None"},
        { 23, "inactiveColor",         "'#ccc'"},
        { 24, "inactiveBorderColor",   "'#ccc'"},
        { 25, "inactiveBorderWidth",   "'auto'"},
        { 26, "selected",              "None"},
        { 27, "textStyle",             "None"},
        { 28, "tooltip",               "None"},
        { 29, "icon",                  "None"},
        { 37, "scrollDataIndex",       "None"},
        { 38, "pageButtonItemGap",     "5"},
        { 39, "pageButtonGap",         "None"},
        { 40, "pageButtonPosition",    "'end'"},
        { 41, "pageFormatter",         "'{current}/{total}'"},
        { 42, "pageIcons",             "None"},
        { 43, "pageIconColor",         "'#2f4554'"},
        { 44, "pageIconInactiveColor", "'#aaa'"},
        { 45, "pageIconSize",          "15"},
        { 46, "pageTextStyle",         "None"},
        { 47, "animationDurationUpdate", "800"},
        { 48, "emphasis",              "None"},
        { 49, "selectorLabel",         "None"},
        { 50, "selectorItemGap",       "7"},
        { 51, "selectorButtonGap",     "10"},
    });
}
