// Defaults for reading: what a figure adds to its chart option where the caller set nothing, so that every
// chart reads as its numbers mean (bars from 0, legends for groups, labels that fit and do not overlap).
#pragma once

#include <kit/kit.hpp>

#include <vector>

namespace readable {
namespace py = pybind11;

// A series whose data is None or empty (a reference line, a hidden helper).
bool has_empty_data(py::handle series);

// The names of the groups a chart shows (two or more call for a legend).
py::list group_names(py::list series);

// A value axis' end labels that would read as noise: off the label grid (left out), or a short number up to a
// rounding error (written short where the labels can be `listed`, else left out).
void tidy_end_labels(py::dict axis, bool listed);

// The plotting area the defaults plan for, in pixels: a 600 x 400 px chart less its margins, title and axis
// labels; a subplot plans for its share of it.
struct Area {
    double width = 480, height = 300;
};

// The 2-D option's series entries and axes, adjusted in place. `found[0]` and `found[1]` mark, per x and per y
// axis, those whose ends the figure found itself (the caller set none): they end on labels of the grid.
void apply(py::dict parts, Area area = {}, const std::vector<std::vector<bool>> &found = {});
}  // namespace readable
