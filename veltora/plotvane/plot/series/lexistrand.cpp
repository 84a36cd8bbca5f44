// The word-cloud series: weighted words laid out by the browser inside an outline; no cartesian axes.
#include "strand.hpp"

namespace py = pybind11;
using kit::C;
using kit::D;
using kit::O;

// Registers a word-cloud series whose axis answer does not depend on its data. The parameter table
// gives each option its default, and the name list after it holds the options particular to this
// series. Of the two callbacks, the first takes no account of the instance and returns a new dict
// from strand::hidden_axes() on each call, with `show` and `splitLine_show` false for both x and
// y. The second is null, so the series supplies no property function.
KIT_MODULE(lexistrand, m) {
    strand::bind_base(m);

    // The table is written out because strand::leading() would give another order: here `colorBy`
    // comes first and `type_`, `id_` and `name_` come after the animation options.
    // `coordinateSystem` is the one entry made with D, and it is absent from the name list below,
    // in keeping with its being ignored.
    kit::make_series({
        "Lexistrand",
        "Word-cloud series: ``data`` is a list of word items ({\"name\": word, \"value\": weight, ...}); font\n"
        "sizes follow the weights over ``sizeRange``. Colours travel inside the items (\"textStyle\"), so there is\n"
        "no ``color``; ``coordinateSystem`` is accepted and ignored. It hides the cartesian axes.",
        {C("colorBy", "'series'"), D("coordinateSystem", "'cartesian2d'"), C("xAxisIndex"), C("yAxisIndex"),
         C("polarIndex"), C("legendHoverLink", "True"), C("stack"), C("stackStrategy", "'samesign'"),
         C("cursor", "'pointer'"), C("clip", "True"), C("label"), C("labelLine"), C("labelLayout"), C("itemStyle"),
         C("lineStyle"), C("areaStyle"), C("blur"), C("select"), C("selectedMode"), C("sampling"), C("dimensions"),
         C("encode"), C("seriesLayoutBy", "'column'"), C("datasetIndex"), C("dataGroupId"), C("markPoint"),
         C("markLine"), C("markArea"), C("zlevel"), C("z", "2"), C("silent"), C("animation", "True"),
         C("animationThreshold", "2000"), C("animationDuration", "1000"), C("animationEasing", "'cubicOut'"),
         C("animationDelay"), C("animationDurationUpdate", "300"), C("animationEasingUpdate", "'cubicOut'"),
         C("animationDelayUpdate"), C("universalTransition"), C("type_", "'wordCloud'"), C("id_"), C("name_"),
         O("shape", "'circle'"), O("keepAspect", "False"), O("left", "'12%'"), O("top", "'12%'"),
         O("right", "'12%'"), O("bottom", "'12%'"), O("width"), O("height"), O("sizeRange", "[12, 60]"),
         O("rotationRange", "[-90, 90]"), O("rotationStep", "45"), O("gridSize", "8"), O("drawOutOfBound", "False"),
         O("shrinkToFit", "False"), O("layoutAnimation", "True"), O("textStyle"), C("emphasis"), C("data"),
         C("tooltip")},
        {"shape", "left", "top", "right", "bottom", "width", "height", "keepAspect", "sizeRange", "rotationRange",
         "rotationStep", "gridSize", "drawOutOfBound", "shrinkToFit", "layoutAnimation", "textStyle"},
        [](py::handle) { return strand::hidden_axes(); },
        nullptr,
    });
}
