// 3-D scatter chart: one point cloud per label group, optional colour values with a colour scale, optional
// sampling, and each group's name written beside its cloud at the end of a line from the group's centre.
//
// The labels are grouped once (plotgroups.hpp) and every pass reuses the groups' rows; each group's points
// are ordered by x with numpy's default argsort, and its rows, centre and name point are computed from those
// x-ordered slices.
#include "plotgroups.hpp"

#include <kit/gcpause.hpp>

#include "../chartcore.hpp"

#include <array>
#include <cmath>
#include <vector>

namespace py = pybind11;
using namespace plots;

namespace {

const char *kDoc = R"(Draw 3D scatter plot.

Parameters
----------
x, y, z : np.ndarray or list
    The three coordinates of each point.
label : np.ndarray, list or str, default=None
    Group label of each point; a single text puts every point in that group. Points without a label (None
    or NaN) form one group named "nan".
label_order : list, default=None
    The groups to draw, in order; by order of first appearance when None.
symbol_size : int, default=10
    Symbol size of the points.
symbol : str, default="circle"
    Symbol shape of the points.
colors : np.ndarray or list, default=None
    Numeric colour value of each point, shown through a continuous colour scale.
sampling : bool or sampler, default=False
    False draws every point; True thins them with the default 3-D sampler; any other object is used as the
    sampler (its ``sample`` gets the rows [x, y, z, label, colour] and returns the rows kept).
show_label : bool, default=False
    Whether to write each group's name beside its cloud, joined to the group's centre by a line. The names
    stay inside the axis box (a name placed beyond a face stands on it), and a name that would print over
    another moves up or down the z axis to a free place.
label_distance_ratio : float, default=None
    How far a group's name stands out from its centre, in units of the mean distance of the group centres
    from the centre of all points; None finds the smallest ratio (in steps of 0.05) at which the first
    group's name leaves the axis box on one side.

Returns
-------
Figure3D
    The figure object.
)";

constexpr int kCandidates = 40;
constexpr double kStep = 0.05;
constexpr double kLine = 0.15;  // a name's height, as a share of the z axis
constexpr double kWide = 0.25;  // a name's width, as a share of the box's side

// A group's points, ordered by x, and its centre over the points with three finite coordinates.
struct Cloud {
    py::object x, y, z, colors;  // x-ordered slices (None colours when there are none)
    bool has_centre = false;
    double c[3] = {0, 0, 0};
};

// Rows with three finite coordinates, as a boolean array, or None when every row qualifies (then the
// slices are used as they are, exactly as numpy would see them). Text coordinates are left to np.mean.
py::object finite_rows(py::handle x, py::handle y, py::handle z) {
    py::object npm = np();
    py::object keep = py::none();
    for (py::handle a : {x, y, z}) {
        const std::string kind = kit::attr(kit::attr(a, "dtype"), "kind").cast<std::string>();
        py::object ok;
        if (kind == "f" || kind == "c") {
            ok = npm.attr("isfinite")(a);
        } else if (kind == "O") {
            py::list items = a.attr("tolist")();
            const Py_ssize_t n = PyList_GET_SIZE(items.ptr());
            py::list flags(n);
            for (Py_ssize_t i = 0; i < n; ++i) {
                PyObject *v = PyList_GET_ITEM(items.ptr(), i);
                // Numbers count when finite; anything else is left for np.mean to judge.
                bool finite = true;
                if (PyFloat_Check(v) || PyLong_Check(v)) finite = std::isfinite(chart::number_of(v));
                else if (v == Py_None) finite = false;
                PyObject *b = finite ? Py_True : Py_False;
                Py_INCREF(b);
                PyList_SET_ITEM(flags.ptr(), i, b);
            }
            ok = npm.attr("array")(flags, py::arg("dtype") = "bool");
        } else {
            continue;
        }
        keep = keep.is_none() ? ok : npm.attr("logical_and")(keep, ok);
    }
    if (keep.is_none() || kit::truth(kit::attr(keep, "all")())) return py::none();
    return keep;
}

// The centre of three coordinate arrays over their finite rows; false when no row is finite.
bool centre_of(py::handle x, py::handle y, py::handle z, double out[3]) {
    py::object npm = np();
    py::object keep = finite_rows(x, y, z);
    py::handle axes[3] = {x, y, z};
    for (int a = 0; a < 3; ++a) {
        py::object values = keep.is_none() ? py::reinterpret_borrow<py::object>(axes[a]) : axes[a][keep];
        if (py::len(values) == 0) return false;
        out[a] = py::float_(npm.attr("mean")(values)).cast<double>();
    }
    return true;
}

// The name point of a group at ratio r: C + ((C - T) / ratio) * r per axis, in that order of operations;
// the centre itself when the group has no direction (it sits at T, or every group does).
void name_point(const double c[3], const double t[3], double ratio, double r, double out[3]) {
    for (int a = 0; a < 3; ++a) {
        if (!(ratio != 0) || !std::isfinite(ratio)) {
            out[a] = c[a];
            continue;
        }
        out[a] = c[a] + ((c[a] - t[a]) / ratio) * r;
    }
}

// Euclidean distance of two centres, as numpy sums the squared differences.
double distance(const double c[3], const double t[3]) {
    py::object npm = np();
    py::object p1 = npm.attr("array")(py::make_tuple(c[0], c[1], c[2]));
    py::object p2 = npm.attr("array")(py::make_tuple(t[0], t[1], t[2]));
    py::object diff = p1 - p2;
    py::object sq = npm.attr("sum")(diff * diff, py::arg("axis") = 0);
    return py::float_(npm.attr("sqrt")(sq)).cast<double>();
}

// The axis box the names stay in: the limits as the figure's value axes draw them (on the data's side of 0,
// widened to their ticks); per axis NaN where a limit is not a number.
struct Box {
    double lo[3], hi[3];
};

Box names_box(const py::object lim[3], py::handle x, py::handle y, py::handle z) {
    Box box;
    py::handle coords[3] = {x, y, z};
    for (int a = 0; a < 3; ++a) {
        box.lo[a] = chart::number_of(py::object(lim[a][py::int_(0)]).ptr());
        box.hi[a] = chart::number_of(py::object(lim[a][py::int_(1)]).ptr());
        double lo = INFINITY, hi = -INFINITY;
        for (double v : chart::numbers_of(coords[a]))
            if (std::isfinite(v)) lo = std::min(lo, v), hi = std::max(hi, v);
        if (!(lo <= hi)) continue;  // no number: a category axis keeps its limits
        double step = NAN;
        chart::ends_on_ticks(box.lo[a], box.hi[a], lo, hi, step);
    }
    return box;
}

// A name point stays inside the axis box, so that the engine draws its name where the box is: a name the
// search put beyond a face stands on that face.
void inside_box(double p[3], const Box &box) {
    for (int a = 0; a < 3; ++a) {
        if (std::isfinite(box.lo[a]) && p[a] < box.lo[a]) p[a] = box.lo[a];
        if (std::isfinite(box.hi[a]) && p[a] > box.hi[a]) p[a] = box.hi[a];
    }
}

// Names near one another would print over one another (groups about one centre, or names pushed onto the same
// face): a name within a name's width of one placed before it across the box (x and y) and within a line of it
// up the box (z) moves up or down the z axis, a line at a time, to the nearest free place inside the box.
void keep_apart(double p[3], const std::vector<std::array<double, 3>> &placed, const Box &box) {
    double span[3];
    for (int a = 0; a < 3; ++a) span[a] = std::isfinite(box.hi[a] - box.lo[a]) && box.hi[a] > box.lo[a] ? box.hi[a] - box.lo[a] : 1.0;
    auto crowded = [&](const double q[3]) {
        for (const auto &o : placed) {
            const double across = std::hypot((q[0] - o[0]) / span[0], (q[1] - o[1]) / span[1]);
            if (across < kWide && std::fabs(q[2] - o[2]) < (kLine - 1e-9) * span[2]) return true;
        }
        return false;
    };
    if (!std::isfinite(p[0] + p[1] + p[2]) || !crowded(p)) return;
    const double z = p[2], slack = 1e-9 * span[2];
    const int lines = static_cast<int>(std::floor(1 / kLine + 1e-9));
    for (int k = 1; k <= 2 * lines; ++k) {
        const double moved = z + ((k + 1) / 2) * (k % 2 ? 1 : -1) * kLine * span[2];
        if (moved < box.lo[2] - slack || moved > box.hi[2] + slack) continue;
        p[2] = moved;
        if (!crowded(p)) return;
    }
    p[2] = z;  // no free place: more names than the box has room for
}

py::list point(const double p[3]) {
    py::list l;
    for (int a = 0; a < 3; ++a) l.append(p[a]);
    return l;
}

py::dict no_label_emphasis() {
    py::dict label, emphasis;
    label["show"] = false;
    emphasis["label"] = label;
    return emphasis;
}

py::object body(py::object x, py::object y, py::object z, py::object label, py::handle label_order,
                py::handle symbol_size, py::handle symbol, py::object colors, py::object sampling,
                py::handle show_label, py::handle label_distance_ratio) {
    // Checked before anything runs: None or exactly a float (an int or a numpy float is refused).
    if (!label_distance_ratio.is_none() && !PyFloat_CheckExact(label_distance_ratio.ptr()))
        kit::raise_arg_type("label_distance_ratio", "float", label_distance_ratio);
    if (detail::no_cell_value(symbol_size.ptr(), kit::attr(np(), "ndarray").ptr()))  // one size, not one per point
        throw py::type_error("cloudtrio: argument 'symbol_size' must be one size for every point, got " +
                             std::string(Py_TYPE(symbol_size.ptr())->tp_name));
    one_option("cloudtrio", symbol, "symbol");
    const bool names = flag("cloudtrio", show_label, "show_label");
    py::object npm = np();
    kit::GcPause paused;  // the rows of every cloud are many small lists

    // 1-2. A text label once per point, then the inputs as arrays.
    label = expand_label(label, x);
    {
        auto v = normalise("cloudtrio", {{"x", x}, {"y", y}, {"z", z}, {"label", label, kOptional}, {"colors", colors, kOptional}});
        x = v[0], y = v[1], z = v[2], label = v[3], colors = v[4];
    }

    // 3-4. Sampling, by identity with the booleans; labels and colours travel with their rows.
    check_sampling(sampling);
    if (sampling.ptr() != Py_False) {
        if (sampling.ptr() == Py_True)
            sampling = kit::g("Sampler")(py::arg("sample_ratio") = 0.1, py::arg("sample_max") = 500,
                                         py::arg("sample_min") = 100, py::arg("bins") = 50, py::arg("random_state") = 0,
                                         py::arg("sample_method") = "random", py::arg("dimension") = 3);
        py::list cols;
        cols.append(column(x));
        cols.append(column(y));
        cols.append(column(z));
        if (!label.is_none()) cols.append(label.attr("reshape")(-1, 1));
        if (!colors.is_none()) cols.append(colors.attr("reshape")(-1, 1));
        py::object kept = kit::attr(sampling, "sample")(hjoin(cols));
        auto col = [&](long j) {
            return kept[py::make_tuple(py::slice(py::none(), py::none(), py::none()), j)].attr("ravel")();
        };
        x = col(0), y = col(1), z = col(2);
        if (!label.is_none()) label = col(3);
        if (!colors.is_none()) colors = col(label.is_none() ? 3 : 4);
    }

    // 5. Axis limits from the coordinates drawn.
    py::object lim[3] = {kit::g("auto_lim")(x), kit::g("auto_lim")(y), kit::g("auto_lim")(z)};
    py::dict limits;
    limits["lim_x"] = lim[0];
    limits["lim_y"] = lim[1];
    limits["lim_z"] = lim[2];

    // 6-7. The unnamed group.
    const bool without_name = label.is_none();
    if (without_name) label = npm.attr("full")(py::len(x), py::str("Serie 0"));

    // 8. Groups, once: in order of first appearance, or as label_order lists them.
    Groups gr = label_groups(label);
    std::vector<py::object> names_of;  // the group values, in drawing order
    std::vector<py::object> rows_of;
    if (label_order.is_none()) {
        for (std::size_t g = 0; g < gr.size(); ++g) names_of.push_back(gr.value(g)), rows_of.push_back(gr.rows(g));
    } else {
        for (py::handle v : kit::items(label_order, "label_order", items_limit(py::len(x)))) {
            const std::int64_t g = gr.find(v);
            names_of.push_back(own(v));
            rows_of.push_back(g < 0 ? gr.no_rows() : gr.rows(static_cast<std::size_t>(g)));
        }
    }

    // Each group's points ordered by x (numpy's default sort, as the chart always ordered them).
    std::vector<Cloud> clouds(names_of.size());
    for (std::size_t i = 0; i < clouds.size(); ++i) {
        Cloud &c = clouds[i];
        py::object at = rows_of[i];
        py::object gx = x[at];
        py::object sort_ind = npm.attr("argsort")(gx);
        c.x = gx[sort_ind];
        c.y = y[at][sort_ind];
        c.z = z[at][sort_ind];
        c.colors = colors.is_none() ? py::object(py::none()) : py::object(colors[at][sort_ind]);
    }

    // 9. Centres and distances (only for shown names).
    double total[3] = {0, 0, 0};
    double mean_dist = 0;
    std::vector<double> dist(clouds.size(), 0.0);
    if (names) {
        if (!centre_of(x, y, z, total))
            for (int a = 0; a < 3; ++a) {  // no finite point: the middle of the axis box
                const double lo = chart::number_of(py::object(lim[a][py::int_(0)]).ptr());
                const double hi = chart::number_of(py::object(lim[a][py::int_(1)]).ptr());
                total[a] = std::isfinite(lo + hi) ? (lo + hi) / 2 : 0.0;
            }
        py::list counted;
        for (std::size_t i = 0; i < clouds.size(); ++i) {
            Cloud &c = clouds[i];
            c.has_centre = centre_of(c.x, c.y, c.z, c.c);
            if (!c.has_centre) continue;  // a group without points has no centre and no distance
            dist[i] = distance(c.c, total);
            counted.append(dist[i]);
        }
        if (py::len(counted)) mean_dist = py::float_(npm.attr("mean")(counted)).cast<double>();
    }

    // 10-11. Clouds, and for shown names a marker and a line per group.
    const bool silent = py::len(x) > 5000;
    py::object ratio_given = own(label_distance_ratio);
    std::vector<std::array<double, 3>> placed;  // the name points so far
    const Box box = names ? names_box(lim, x, y, z) : Box{};
    py::list series;
    for (std::size_t i = 0; i < clouds.size(); ++i) {
        Cloud &c = clouds[i];
        // The missing labels' group is "nan", whichever of None or NaN names it.
        py::object uni_name = without_name ? py::object(py::none()) : group_text(names_of[i]);
        py::list cols;
        cols.append(c.x.attr("reshape")(-1, 1));
        cols.append(c.y.attr("reshape")(-1, 1));
        cols.append(c.z.attr("reshape")(-1, 1));
        if (!c.colors.is_none()) cols.append(c.colors.attr("reshape")(-1, 1));
        py::object data_list = hjoin(cols).attr("tolist")();
        series.append(kit::g("Cloudstrand")(py::arg("symbolSize") = symbol_size, py::arg("symbol") = symbol,
                                            py::arg("data") = data_list, py::arg("silent") = silent,
                                            py::arg("name_") = uni_name, py::arg("emphasis") = no_label_emphasis(),
                                            py::arg("legendHoverLink") = false));
        if (!names) continue;

        const double *centre = c.has_centre ? c.c : total;  // an empty group marks the overall centre
        const double ratio = c.has_centre && mean_dist > 0 ? dist[i] / mean_dist : NAN;
        double p[3];
        if (!ratio_given.is_none()) {
            name_point(centre, total, ratio, ratio_given.cast<double>(), p);
        } else if (!(ratio != 0) || !std::isfinite(ratio)) {
            ratio_given = py::float_((kCandidates - 1) * kStep);  // no direction: no candidate stops the search
            name_point(centre, total, ratio, 0, p);
        } else {
            // The smallest candidate at which the name leaves the box on exactly one axis; a group without
            // a direction never leaves it, and the search ends at the last candidate.
            double r = (kCandidates - 1) * kStep;
            for (int k = 0; k < kCandidates; ++k) {
                const double cand = k * kStep;
                name_point(centre, total, ratio, cand, p);
                int out = 0;
                for (int a = 0; a < 3; ++a) {
                    const double lo = chart::number_of(py::object(lim[a][py::int_(0)]).ptr());
                    const double hi = chart::number_of(py::object(lim[a][py::int_(1)]).ptr());
                    if (-(p[a] - lo) > 0 || p[a] - hi > 0) ++out;
                }
                if (out == 1) {
                    r = cand;
                    break;
                }
            }
            ratio_given = py::float_(r);  // every later group uses it
            name_point(centre, total, ratio, r, p);
        }
        inside_box(p, box);
        keep_apart(p, placed, box);
        placed.push_back({p[0], p[1], p[2]});
        py::list marker;
        marker.append(point(p));
        py::dict text;
        text["show"] = true;
        // The name is the marker series' own, drawn by "{a}": as a formatter it would be a template ("{c}").
        text["formatter"] = uni_name.is_none() ? py::object(py::none()) : py::object(py::str("{a}"));
        text["fontSize"] = 15;
        // Dark on a light plate, readable over the points of its own colour.
        text["color"] = "#222";
        text["backgroundColor"] = "rgba(255,255,255,0.8)";
        text["padding"] = 3;
        text["borderRadius"] = 3;
        series.append(kit::g("Cloudstrand")(py::arg("symbolSize") = 1, py::arg("symbol") = symbol,
                                            py::arg("data") = marker, py::arg("name_") = uni_name,
                                            py::arg("emphasis") = no_label_emphasis(),
                                            py::arg("legendHoverLink") = false, py::arg("label") = text));
        py::list line;
        line.append(point(p));
        line.append(point(centre));
        series.append(kit::g("Helixstrand")(py::arg("data") = line, py::arg("name_") = uni_name));
    }

    // 12. The figure, with a colour scale over the finite colour values.
    py::object fig = kit::g("Figure3D")(py::arg("series") = series, py::arg("traitledger") = limits);
    if (!colors.is_none()) {
        std::vector<double> v = chart::numbers_of(colors);
        double lo = INFINITY, hi = -INFINITY;
        for (double d : v)
            if (std::isfinite(d)) lo = std::min(lo, d), hi = std::max(hi, d);
        const bool any = lo <= hi;
        kit::attr(fig, "set_huescale")(py::arg("map_min") = any ? py::object(py::float_(lo)) : py::object(py::none()),
                                       py::arg("map_max") = any ? py::object(py::float_(hi)) : py::object(py::none()));
    }
    return fig;
}

}  // namespace

KIT_MODULE(cloudtrio, m) {
    bind(m, {"Figure3D", "Sampler", "Cloudstrand", "Helixstrand", "auto_lim", "check_input"});
    // The ratio is checked in the body (None or exactly a float), so the parameter text carries no annotation
    // for the kit to convert by; the annotations are set afterwards.
    py::object f = kit::def("cloudtrio",
                            "(x, y, z, label=None, label_order=None, symbol_size=10, symbol='circle', colors=None, "
                            "sampling=False, show_label: bool = False, label_distance_ratio=None)",
                            &body, kDoc);
    py::dict annotations;
    annotations["show_label"] = "bool";
    annotations["label_distance_ratio"] = "float";
    py::setattr(f, "__annotations__", annotations);
}
