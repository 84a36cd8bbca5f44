// The `toolbox` block of a chart option. `popup` is the package's own flag, carried like the others.
#include <kit/optionclass.hpp>

using kit::ChangedNameKey;
using kit::Emit;

// Declares the option class for a chart's toolbox from a single table of names and default
// expressions, with the same two flags as the title block.
KIT_MODULE(toolbox, m) {
    // The feature default is None, so the table itself names no tool. ChangedNameKey::Yes goes
    // with the tables that list id_, here and in Title; the tables without such a name pass No.
    kit::option_class("Toolbox", "The `toolbox` block of a chart option: its tools are given as `feature`.",
                      Emit::Expanding, ChangedNameKey::Yes, {
        //  #  parameter     default
        {  1, "id_",        "None"},
        {  2, "show",       "True"},
        {  3, "orient",     "'horizontal'"},
        {  4, "itemSize",   "15"},
        {  5, "itemGap",    "8"},
        {  6, "showTitle",  "True"},
        {  7, "feature",    "None"},
        {  8, "iconStyle",  "None"},
        {  9, "emphasis",   "None"},
        { 10, "zlevel",     "None"},
        { 11, "z",          "2"},
        { 12, "left",       "'auto'"},
        { 13, "top",        "'auto'"},
        { 14, "right",      "'auto'"},
        { 15, "bottom",     "'auto'"},
        { 16, "width",      "'auto'"},
        { 17, "height",     "'auto'"},
        { 18, "tooltip",    "None"},
        { 19, "popup",      "True"},
    });
}
