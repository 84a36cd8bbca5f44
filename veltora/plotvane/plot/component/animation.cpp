// The chart-level animation options; `duration` and `easing` together make the `stateAnimation` dictionary.
#include <kit/optionclass.hpp>

using kit::ChangedNameKey;
using kit::Emit;

// Registers one Python option class from a table in which each row gives a parameter's place, its
// name, its default as Python source text and, where needed, a separate attribute path.
KIT_MODULE(animation, m) {
    // Row numbers run straight from 1 to 10, so parameter order and store order agree. The dotted
    // paths put two flat parameters under one key: with the defaults, `stateAnimation` holds
    // duration 300 and easing 'cubicOut'.
    kit::option_class("Animation", "The chart-level animation options of a chart option (`animation` ... "
                      "`animationDelayUpdate`, `stateAnimation`).", Emit::Expanding, ChangedNameKey::No, {
        //  #  parameter                  default       attribute
        {  1, "animation",               "True"},
        {  2, "animationThreshold",      "2000"},
        {  3, "animationDuration",       "1000"},
        {  4, "animationEasing",         "'cubicOut'"},
        {  5, "animationDelay",          "0"},
        {  6, "animationDurationUpdate", "300"},
        {  7, "animationEasingUpdate",   "'cubicOut'"},
        {  8, "animationDelayUpdate",    "0"},
        {  9, "duration",                "300",         "stateAnimation.duration"},
        { 10, "easing",                  "'cubicOut'",  "stateAnimation.easing"},
    });
}
