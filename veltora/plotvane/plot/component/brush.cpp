// The `brush` block of a chart option: brush selection.
#include <kit/optionclass.hpp>

using kit::ChangedNameKey;
using kit::Emit;

// Builds the brush option class wholly from a table of parameter places, names and defaults, with
// no code of its own for any single option.
KIT_MODULE(brush, m) {
    // Defaults are Python expressions held in C++ strings, so a text default needs its own inner
    // quotes: "'rect'" is a string, while "None" and "10000" are the object and the number. Here
    // the numbers rise with the rows, so a row moved without its number parts the two orders.
    kit::option_class("Brush", "The `brush` block of a chart option: brush selection.", Emit::Expanding,
                      ChangedNameKey::Yes, {
        //  #  parameter         default
        {  1, "id_",            "None"},
        {  2, "toolbox",        "['rect', 'polygon', 'keep', 'clear']"},
        {  3, "brushLink",      "None"},
        {  4, "seriesIndex",    "'all'"},
        {  5, "geoIndex",       "None"},
        {  6, "xAxisIndex",     "None"},
        {  7, "yAxisIndex",     "None"},
        {  8, "brushType",      "'rect'"},
        {  9, "brushMode",      "'single'"},
        { 10, "transformable",  "True"},
        { 11, "brushStyle",     "None"},
        { 12, "throttleType",   "'fixRate'"},
        { 13, "throttleDelay",  "0"},
        { 14, "removeOnClick",  "True"},
        { 15, "inBrush",        "None"},
        { 16, "outOfBrush",     "None"},
        { 17, "z",              "10000"},
    });
}
