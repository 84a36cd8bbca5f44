// The figure size: the height is stored, and so emitted, before the width.
#include <kit/optionclass.hpp>

using kit::ChangedNameKey;
using kit::Emit;

KIT_MODULE(canvasdim, m) {
    kit::option_class("Canvasdim", "The figure size of a chart (`width`, `height`).", Emit::Expanding,
                      ChangedNameKey::No, {
        //  #  parameter  default   (rows in store order)
        {  2, "height",  "600"},
        {  1, "width",   "800"},
    });
}
