// The plot area of a 2-D chart (`grid`) and the box of a 3-D chart (`grid3D`). Both store their options in
// an order of their own, which is the order of the emitted keys.
#include <kit/optionclass.hpp>

using kit::ChangedNameKey;
using kit::Emit;

// Registers two independent option classes in one module, each from its own table. A row carries
// two orders at once: its number is the parameter's place in the signature, its position in the
// table the place where the option is stored. The two calls share no rows, so a change to one
// table leaves the other class as it was.
KIT_MODULE(grid, m) {
    // The size rows show the split: `width` is parameter 9 but the third row, so it is stored
    // before `zlevel`, which is parameter 3. The numbers must still cover 1 to 19 once each,
    // whatever order the rows take.
    kit::option_class("Grid", "The `grid` block of a chart option: the plot area of a 2-D cartesian chart.",
                      Emit::Expanding, ChangedNameKey::Yes, {
        //  #  parameter          default   (rows in store order)
        {  1, "id_",             "None"},
        {  2, "show",            "True"},
        {  9, "width",           "'auto'"},
        { 10, "height",          "'auto'"},
        {  3, "zlevel",          "None"},
        {  4, "z",               "2"},
        {  5, "left",            "'5%'"},
        {  6, "top",             "'10%'"},
        {  7, "right",           "'5%'"},
        {  8, "bottom",          "'5%'"},
        { 13, "borderColor",     "'#ccc'"},
        { 14, "borderWidth",     "1"},
        { 15, "shadowBlur",      "None"},
        { 16, "shadowColor",     "None"},
        { 17, "shadowOffsetX",   "None"},
        { 18, "shadowOffsetY",   "None"},
        { 11, "containLabel",    "True"},
        { 12, "backgroundColor", "'transparent'"},
        { 19, "tooltip",         "None"},
    });

    // Here `width` and `height` are the last parameters, 21 and 22, yet are stored right after
    // `show`; `light` (12) likewise comes before `environment` (11). Sorting the rows by number
    // would leave the signature alone but change the order of the emitted keys.
    kit::option_class("Grid3D", "The `grid3D` block of a chart option: the box of a 3-D chart.", Emit::Expanding,
                      ChangedNameKey::Yes, {
        //  #  parameter                default   (rows in store order)
        {  1, "show",                  "True"},
        { 21, "width",                 "'auto'"},
        { 22, "height",                "'auto'"},
        { 16, "zlevel",                "-10"},
        { 17, "left",                  "'10%'"},
        { 18, "top",                   "'10%'"},
        { 19, "right",                 "'10%'"},
        { 20, "bottom",                "'auto'"},
        {  2, "boxWidth",              "100"},
        {  3, "boxHeight",             "100"},
        {  4, "boxDepth",              "100"},
        {  5, "axisLine",              "None"},
        {  6, "axisTick",              "None"},
        {  7, "axisLabel",             "None"},
        {  8, "splitLine",             "None"},
        {  9, "splitArea",             "None"},
        { 10, "axisPointer",           "None"},
        { 12, "light",                 "None"},
        { 11, "environment",           "'auto'"},
        { 13, "postEffect",            "None"},
        { 14, "temporalSuperSampling", "None"},
        { 15, "viewControl",           "None"},
    });
}
