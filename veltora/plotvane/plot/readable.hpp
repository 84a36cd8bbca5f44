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

// A value axis' end labels that would read as noise: off the label grid (left out, unless the axis' own step
// leaves a short end clear of its neighbour), or a short number up to a rounding error (written short where the
// labels can be `listed`, else left out).
void tidy_end_labels(py::dict axis, bool listed);

// The plotting area the defaults plan for, in pixels: a 600 x 400 px chart less its margins, title and axis
// labels; a subplot plans for its share of it.
struct Area {
    double width = 480, height = 300;
};

// What the figure knows of the ends of one 2-D axis. `settled`: the figure chooses its ends and step (an axis
// object whose caller set no step). `given_lo`/`given_hi`: that end is a limit the caller gave (set on the axis
// or a series' own limit) and stays as given; the other ends were found from the data.
struct Ends {
    bool settled = false, given_lo = false, given_hi = false;
};

// The 2-D option's series entries and axes, adjusted in place. `ends[0]` and `ends[1]` describe, per x and per
// y axis, the ends the figure settles: found ends move out to labels of the grid, given ones stay and the step
// is chosen so that they are labels too.
void apply(py::dict parts, Area area = {}, const std::vector<std::vector<Ends>> &ends = {});
}  // namespace readable
