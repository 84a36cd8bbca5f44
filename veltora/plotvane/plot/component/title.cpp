// The `title` block of a chart option.
#include <kit/optionclass.hpp>

using kit::ChangedNameKey;
using kit::Emit;

// Declares the option class for a chart's title from one table of parameter names and default
// expressions. The two style parameters are the places where the text styles of the main text and
// the subtext plug in, and the rest are plain settings of the block itself.
KIT_MODULE(title, m) {
    // Both textStyle and subtextStyle default to None, so this table does not repeat the colours
    // and sizes that TextStyle and SubTextStyle define. All four sides start at 'auto', which
    // leaves the placement open until a caller sets one.
    kit::option_class("Title", "The `title` block of a chart option: main text, subtext, their links and styles.",
                      Emit::Expanding, ChangedNameKey::Yes, {
        //  #  parameter            default
        {  1, "id_",               "None"},
        {  2, "show",              "True"},
        {  3, "text",              "''"},
        {  4, "link",              "''"},
        {  5, "target",            "'blank'"},
        {  6, "textStyle",         "None"},
        {  7, "subtext",           "''"},
        {  8, "sublink",           "''"},
        {  9, "subtarget",         "'blank'"},
        { 10, "subtextStyle",      "None"},
        { 11, "textAlign",         "'auto'"},
        { 12, "textVerticalAlign", "'auto'"},
        { 13, "triggerEvent",      "None"},
        { 14, "padding",           "0"},
        { 15, "itemGap",           "10"},
        { 16, "zlevel",            "None"},
        { 17, "z",                 "2"},
        { 18, "left",              "'auto'"},
        { 19, "top",               "'auto'"},
        { 20, "right",             "'auto'"},
        { 21, "bottom",            "'auto'"},
        { 22, "backgroundColor",   "'transparent'"},
        { 23, "borderColor",       "'#ccc'"},
        { 24, "borderWidth",       "None"},
        { 25, "borderRadius",      "None"},
        { 26, "shadowBlur",        "None"},
        { 27, "shadowColor",       "None"},
        { 28, "shadowOffsetX",     "None"},
        { 29, "shadowOffsetY",     "None"},
    });
}
