// Text styles of a title's main text and subtext. Their get_params() emits values as they are.
#include <kit/optionclass.hpp>

using kit::ChangedNameKey;
using kit::Emit;

// Declares two option classes, one for each text of a chart title, from tables that pair a
// numbered parameter name with the text of its default. Nothing is computed here, so the behaviour
// rests on the table rows and the two flags passed ahead of them. The tables share no rows, so a
// change to a parameter that both list has to be made twice.
KIT_MODULE(style, m) {
    // Defaults are Python expressions held in C++ strings, so a text value needs its own inner
    // quotes: "'#333'" stands for the text #333, while "18" is a number and "None" is None.
    kit::option_class("TextStyle", "Text style of a chart title's main text (`title.textStyle`).", Emit::Plain,
                      ChangedNameKey::No, {
        //  #  parameter               default
        {  1, "color",                "'#333'"},
        {  2, "fontStyle",            "'normal'"},
        {  3, "fontWeight",           "'bolder'"},
        {  4, "fontFamily",           "'sans-serif'"},
        {  5, "fontSize",             "18"},
        {  6, "lineHeight",           "None"},
        {  7, "width",                "None"},
        {  8, "height",               "None"},
        {  9, "textBorderColor",      "None"},
        { 10, "textBorderWidth",      "None"},
        { 11, "textBorderType",       "'solid'"},
        { 12, "textBorderDashOffset", "None"},
        { 13, "textShadowColor",      "'transparent'"},
        { 14, "textShadowBlur",       "None"},
        { 15, "textShadowOffsetX",    "None"},
        { 16, "textShadowOffsetY",    "None"},
        { 17, "overflow",             "'none'"},
        { 18, "ellipsis",             "'...'"},
    });

    // Differs from TextStyle in three defaults (colour #aaa, weight normal, size 12) and in two
    // extra rows, align and verticalAlign. These sit at 6 and 7, so lineHeight is number 8 here
    // but 6 above.
    kit::option_class("SubTextStyle", "Text style of a chart title's subtext (`title.subtextStyle`).", Emit::Plain,
                      ChangedNameKey::No, {
        //  #  parameter               default
        {  1, "color",                "'#aaa'"},
        {  2, "fontStyle",            "'normal'"},
        {  3, "fontWeight",           "'normal'"},
        {  4, "fontFamily",           "'sans-serif'"},
        {  5, "fontSize",             "12"},
        {  6, "align",                "None"},
        {  7, "verticalAlign",        "None"},
        {  8, "lineHeight",           "None"},
        {  9, "width",                "None"},
        { 10, "height",               "None"},
        { 11, "textBorderColor",      "None"},
        { 12, "textBorderWidth",      "None"},
        { 13, "textBorderType",       "'solid'"},
        { 14, "textBorderDashOffset", "None"},
        { 15, "textShadowColor",      "'transparent'"},
        { 16, "textShadowBlur",       "None"},
        { 17, "textShadowOffsetX",    "None"},
        { 18, "textShadowOffsetY",    "None"},
        { 19, "overflow",             "'none'"},
        { 20, "ellipsis",             "'...'"},
    });
}
