// InterpretDecisionTree: a fitted decision tree's nodes, and one sample's path through them, as tables and tree
// charts. The tree is read from the estimator's `tree_`; a path is the one `decision_path` reports, so missing
// values and float32 ties go where the tree itself sends them. Nodes are walked with explicit stacks.
#include "fanova/effectkit.hpp"

#include <kit/gcpause.hpp>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace py = pybind11;

namespace {

using Ints = py::array_t<int64_t, py::array::c_style | py::array::forcecast>;
using Doubles = py::array_t<double, py::array::c_style | py::array::forcecast>;

// The fitted tree of the model, read once per call.
struct Tree {
    py::object est;
    Ints left, right, feature, samples;
    Doubles threshold, value;  // value: a regressor's mean, a classifier's positive-class share
    int64_t n = 0;
    bool classifier = false;
    std::vector<int64_t> depth;
    std::vector<char> missing_left;  // where a missing value goes at each split (empty: the library does not say)
};

Tree read_tree(py::handle self) {
    py::object model = kit::attr(self, "model");
    Tree t;
    t.est = rawscore::resolve_estimator(model);
    if (!kit::has_attr(t.est, "tree_"))
        throw py::value_error("The model has no fitted tree (" + vtest::type_name(t.est) +
                              " has no tree_): fit it before interpreting it.");
    py::object tree = kit::attr(t.est, "tree_");
    py::object np = kit::np();
    t.left = Ints::ensure(np.attr("asarray")(kit::attr(tree, "children_left"), py::arg("dtype") = "int64"));
    t.right = Ints::ensure(np.attr("asarray")(kit::attr(tree, "children_right"), py::arg("dtype") = "int64"));
    t.feature = Ints::ensure(np.attr("asarray")(kit::attr(tree, "feature"), py::arg("dtype") = "int64"));
    t.samples = Ints::ensure(np.attr("asarray")(kit::attr(tree, "n_node_samples"), py::arg("dtype") = "int64"));
    t.threshold = Doubles::ensure(np.attr("asarray")(kit::attr(tree, "threshold"), py::arg("dtype") = "float64"));
    t.n = t.left.shape(0);
    py::object value = np.attr("asarray")(kit::attr(tree, "value"), py::arg("dtype") = "float64");
    py::tuple shape = value.attr("shape");
    t.classifier = rawscore::is_classifier(model) || rawscore::is_classifier(t.est);
    if (py::len(shape) != 3 || py::cast<int64_t>(shape[1]) != 1 || (t.classifier && py::cast<int64_t>(shape[2]) != 2))
        throw py::value_error("The tree views need a single-output regressor or a binary classifier.");
    const auto all = py::slice(py::none(), py::none(), py::none());
    py::object v;
    if (t.classifier) {
        // Counts or fractions, depending on the library's version: the share is the same.
        py::object per_class = value[py::make_tuple(all, 0)];
        py::object total = per_class.attr("sum")(py::arg("axis") = 1);
        v = np.attr("divide")(per_class[py::make_tuple(all, 1)], np.attr("where")(total.attr("__gt__")(0), total, 1.0));
    } else {
        v = value[py::make_tuple(all, 0, 0)];
    }
    t.value = Doubles::ensure(v);
    if (kit::has_attr(tree, "missing_go_to_left")) {
        Ints m = Ints::ensure(np.attr("asarray")(kit::attr(tree, "missing_go_to_left"), py::arg("dtype") = "int64"));
        if (m.shape(0) == t.n)
            for (int64_t i = 0; i < t.n; ++i) t.missing_left.push_back(m.at(i) != 0);
    }
    if (t.right.shape(0) != t.n || t.feature.shape(0) != t.n || t.samples.shape(0) != t.n ||
        t.threshold.shape(0) != t.n || t.value.shape(0) != t.n || t.n == 0)
        throw py::value_error("Malformed tree: its node arrays differ in length.");
    // Depths from the root down; every child index is checked before it is followed.
    t.depth.assign(static_cast<size_t>(t.n), -1);
    std::vector<int64_t> stack{0};
    t.depth[0] = 0;
    while (!stack.empty()) {
        const int64_t i = stack.back();
        stack.pop_back();
        for (int64_t c : {t.left.at(i), t.right.at(i)}) {
            if (c < 0) continue;
            if (c >= t.n || t.depth[c] >= 0) throw py::value_error("Malformed tree: a child index is out of range or repeated.");
            t.depth[c] = t.depth[i] + 1;
            stack.push_back(c);
        }
    }
    return t;
}

bool leaf(const Tree &t, int64_t i) { return t.left.at(i) < 0; }

py::object feature_name(const Tree &t, int64_t i, py::list names) {
    if (leaf(t, i)) return py::none();
    const int64_t f = t.feature.at(i);
    if (f >= 0 && f < static_cast<int64_t>(py::len(names))) return names[f];
    return py::str("X" + std::to_string(f));
}

// ---- the tree chart ------------------------------------------------------------------------------------
// The chart option nests two levels per tree level, so the drawing stops at kChartLevels levels (deeper
// nodes stay in the table); the chart layer and the notebook's JSON writer hold that nesting. Of those
// levels, the whole tree unfolds as many as its labels stand apart on the canvas the views plan for.
constexpr int64_t kChartLevels = 200;
const char *const kPathColour = "#e74c3c";

// A label as the chart writes it: long feature names shortened, so one label cannot fill the canvas.
std::string short_text(const std::string &s, size_t most = 24) {
    if (s.size() <= most) return s;
    size_t cut = most - 1;
    while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;  // not inside a UTF-8 letter
    return s.substr(0, cut) + "\u2026";
}

// Approximate width in pixels of a 9-pixel label with its padding and border (UTF-8 continuation bytes
// take no room of their own).
double label_pixels(const std::string &s, bool bold = false) {
    size_t letters = 0, longest = 0;
    for (unsigned char c : s) {
        if (c == '\n') letters = 0;
        else letters += (c & 0xC0) != 0x80;
        longest = std::max(longest, letters);
    }
    return (bold ? 6.2 : 5.6) * static_cast<double>(longest) + 10.0;
}

// A split whose threshold is infinite sends the rows with a value left and the missing ones right.
bool missing_only(const Tree &t, int64_t i) { return !leaf(t, i) && std::isinf(t.threshold.at(i)); }

// The split's question; the children's labels answer it ("yes: ..." / "no: ...").
std::string question(const Tree &t, int64_t i, py::list names) {
    const std::string f = short_text(kit::text(feature_name(t, i, names)));
    if (missing_only(t, i)) return f + " is missing";
    std::string q = f + " <= " + effectkit::fixed(t.threshold.at(i), 6);
    if (!t.missing_left.empty()) q += std::string(", missing: ") + (t.missing_left[i] ? "yes" : "no");
    return q;
}

// ---- the drawing, laid out as the chart engine lays it out -------------------------------------------------
// The engine places the shown nodes by the tidy-tree rule (Reingold-Tilford, in Walker's linear form):
// siblings one unit apart, other neighbours two, the units scaled to the series' box with half a neighbour's
// separation left at either end, one column per level. Following the same steps gives every label its box on
// the canvas the views plan for, so that how deep the tree unfolds and where its box goes follow from the
// labels' own sizes. A larger canvas only spreads the drawing: what stands apart here stands apart there.
constexpr double kPlanWidth = 600, kPlanHeight = 400;
// Labels as branchview draws them: 9-pixel text on 12-pixel lines, framed by 2 pixels of padding and a thin
// border (4.6 pixels over both edges), 5 pixels from their node's symbol (7 pixels across, 11 on a path, each
// with a 1-pixel outline).
constexpr double kLineHeight = 12, kFrame = 4.6, kLabelGap = 5, kSymbol = 7, kPathSymbol = 11;
// Where the title ends, or the title and the note under it; the margin kept at the canvas' edges.
constexpr double kTitleEnd = 30, kNoteEnd = 44, kEdge = 4;

struct Tidy {
    std::vector<double> at;  // each shown node's place from the box's edge, in units (NaN: not shown)
    double span = 1;         // the box's extent across the levels (its height when they run left to right), in units
    int64_t deepest = 0;     // the deepest level shown
};

// `open[i]`: node i shows its children.
Tidy tidy_layout(const Tree &t, const std::vector<char> &open) {
    const int64_t n = t.n, V = n;  // V: the engine's own root above the tree's root
    auto kids = [&](int64_t v, int64_t out[2]) -> int {
        if (v == V) return out[0] = 0, 1;
        if (!open[static_cast<size_t>(v)]) return 0;
        out[0] = t.left.at(v), out[1] = t.right.at(v);
        return 2;
    };
    const size_t m = static_cast<size_t>(n + 1);
    std::vector<double> prelim(m, 0), modifier(m, 0), change(m, 0), shift(m, 0), x(m, NAN);
    std::vector<int64_t> parent(m, -1), index(m, 0), thread(m, -1), ancestor(m), default_ancestor(m, -1);
    for (int64_t v = 0; v <= n; ++v) ancestor[static_cast<size_t>(v)] = v;
    // The shown nodes as the engine visits them: `before` parents first, left to right; `after` the reverse
    // of its children-first walk.
    std::vector<int64_t> before, after;
    parent[0] = V;
    for (std::vector<int64_t> stack{0}; !stack.empty();) {
        const int64_t v = stack.back();
        stack.pop_back();
        before.push_back(v);
        int64_t c[2] = {-1, -1};
        const int k = kids(v, c);
        for (int j = k - 1; j >= 0; --j) {
            parent[static_cast<size_t>(c[j])] = v, index[static_cast<size_t>(c[j])] = j;
            stack.push_back(c[j]);
        }
    }
    for (std::vector<int64_t> stack{0}; !stack.empty();) {
        const int64_t v = stack.back();
        stack.pop_back();
        after.push_back(v);
        int64_t c[2] = {-1, -1};
        const int k = kids(v, c);
        for (int j = 0; j < k; ++j) stack.push_back(c[j]);
    }
    auto at = [](std::vector<double> &a, int64_t v) -> double & { return a[static_cast<size_t>(v)]; };
    auto sep = [&](int64_t a, int64_t b) { return parent[static_cast<size_t>(a)] == parent[static_cast<size_t>(b)] ? 1.0 : 2.0; };
    auto next_right = [&](int64_t v) {
        int64_t c[2] = {-1, -1};
        const int k = kids(v, c);
        return k ? c[k - 1] : thread[static_cast<size_t>(v)];
    };
    auto next_left = [&](int64_t v) {
        int64_t c[2] = {-1, -1};
        return kids(v, c) ? c[0] : thread[static_cast<size_t>(v)];
    };
    auto move_subtree = [&](int64_t wl, int64_t wr, double by) {
        const double c = by / static_cast<double>(index[static_cast<size_t>(wr)] - index[static_cast<size_t>(wl)]);
        at(change, wr) -= c, at(shift, wr) += by, at(modifier, wr) += by, at(prelim, wr) += by;
        at(change, wl) += c;
    };
    auto apportion = [&](int64_t v, int64_t w, int64_t anc) {
        if (w < 0) return anc;
        int64_t c[2] = {-1, -1};
        kids(parent[static_cast<size_t>(v)], c);
        int64_t vor = v, vir = v, vol = c[0], vil = w;
        double sor = at(modifier, vor), sir = at(modifier, vir), sol = at(modifier, vol), sil = at(modifier, vil);
        while (true) {
            vil = next_right(vil), vir = next_left(vir);
            if (vil < 0 || vir < 0) break;
            vor = next_right(vor), vol = next_left(vol);
            if (vor < 0 || vol < 0) break;  // the outer contours reach as deep as the inner ones
            ancestor[static_cast<size_t>(vor)] = v;
            const double by = at(prelim, vil) + sil - at(prelim, vir) - sir + sep(vil, vir);
            if (by > 0) {
                const int64_t a = ancestor[static_cast<size_t>(vil)];
                move_subtree(parent[static_cast<size_t>(a)] == parent[static_cast<size_t>(v)] ? a : anc, v, by);
                sir += by, sor += by;
            }
            sil += at(modifier, vil), sir += at(modifier, vir), sor += at(modifier, vor), sol += at(modifier, vol);
        }
        if (vil >= 0 && vor >= 0 && next_right(vor) < 0) {
            thread[static_cast<size_t>(vor)] = vil;
            at(modifier, vor) += sil - sor;
        }
        if (vir >= 0 && vol >= 0 && next_left(vol) < 0) {
            thread[static_cast<size_t>(vol)] = vir;
            at(modifier, vol) += sir - sol;
            anc = v;
        }
        return anc;
    };
    for (auto it = after.rbegin(); it != after.rend(); ++it) {
        const int64_t v = *it, p = parent[static_cast<size_t>(v)];
        int64_t c[2] = {-1, -1}, sib[2] = {-1, -1};
        const int k = kids(v, c);
        kids(p, sib);
        const int64_t w = index[static_cast<size_t>(v)] ? sib[index[static_cast<size_t>(v)] - 1] : -1;
        if (k) {
            double by = 0, grow = 0;  // the shifts its children's placing left to apply
            for (int j = k - 1; j >= 0; --j) {
                at(prelim, c[j]) += by, at(modifier, c[j]) += by;
                grow += at(change, c[j]);
                by += at(shift, c[j]) + grow;
            }
            const double mid = (at(prelim, c[0]) + at(prelim, c[k - 1])) / 2;
            if (w >= 0) {
                at(prelim, v) = at(prelim, w) + sep(v, w);
                at(modifier, v) = at(prelim, v) - mid;
            } else {
                at(prelim, v) = mid;
            }
        } else if (w >= 0) {
            at(prelim, v) = at(prelim, w) + sep(v, w);
        }
        const int64_t d = default_ancestor[static_cast<size_t>(p)];
        default_ancestor[static_cast<size_t>(p)] = apportion(v, w, d >= 0 ? d : sib[0]);
    }
    at(modifier, V) = -at(prelim, 0);
    for (int64_t v : before) {
        const int64_t p = parent[static_cast<size_t>(v)];
        at(x, v) = at(prelim, v) + at(modifier, p);
        at(modifier, v) += at(modifier, p);
    }
    Tidy out;
    int64_t lo = 0, hi = 0;
    for (int64_t v : before) {
        if (at(x, v) < at(x, lo)) lo = v;
        if (at(x, v) > at(x, hi)) hi = v;
        out.deepest = std::max(out.deepest, t.depth[static_cast<size_t>(v)]);
    }
    const double delta = lo == hi ? 1 : sep(lo, hi) / 2, shift_to = delta - at(x, lo);
    out.span = at(x, hi) + delta + shift_to;
    out.at.assign(static_cast<size_t>(n), NAN);
    for (int64_t v : before) out.at[static_cast<size_t>(v)] = at(x, v) + shift_to;
    return out;
}

struct Box {
    double x0, y0, x1, y1;
    bool label;
};

// Where the drawing goes on the planned canvas, in pixels: the series' box, and the levels drawn; `fits` when
// every label stays on the canvas under the title, clear of every other label and of every node's symbol.
// The whole tree grows left to right, a label left of an unfolded node and right of the others. A path grows
// top down, one level per row, and each label stands on the outer side of its pair of siblings, so that the
// rows need only a label's height and the labels never reach across the path.
struct Placement {
    double left = 0, right = 0, top = 0, bottom = 0;
    int64_t shown = 0;
    bool down = false, fits = false;
    std::vector<char> left_label;  // per node: the label stands left of it
};

Placement place(const Tree &t, const std::vector<std::string> &label, const std::vector<char> &open,
                const std::vector<char> *on_path, double title_end) {
    Placement out;
    out.down = on_path != nullptr;
    const Tidy lay = tidy_layout(t, open);
    out.shown = lay.deepest + 1;
    out.left_label.assign(static_cast<size_t>(t.n), 0);
    struct Mark {
        double depth, at, width, height, reach;  // reach: the symbol's radius with its outline
        bool left;
    };
    std::vector<Mark> marks;
    std::vector<int64_t> up(static_cast<size_t>(t.n), 0);  // each shown node's parent
    for (int64_t p = 0; p < t.n; ++p)
        if (open[static_cast<size_t>(p)]) up[static_cast<size_t>(t.left.at(p))] = up[static_cast<size_t>(t.right.at(p))] = p;
    double tallest = 0, first = INFINITY, last = -INFINITY;
    for (int64_t i = 0; i < t.n; ++i) {
        const double a = lay.at[static_cast<size_t>(i)];
        if (std::isnan(a)) continue;
        const bool marked = on_path && (*on_path)[static_cast<size_t>(i)];
        // On a path, the root's label and every "yes" child's (drawn left of its sibling) stand to the left.
        const bool left = out.down ? i == 0 || t.left.at(up[static_cast<size_t>(i)]) == i : open[static_cast<size_t>(i)] != 0;
        out.left_label[static_cast<size_t>(i)] = left;
        const std::string &text = label[static_cast<size_t>(i)];
        const double lines = 1 + static_cast<double>(std::count(text.begin(), text.end(), '\n'));
        marks.push_back({static_cast<double>(t.depth[static_cast<size_t>(i)]), a, label_pixels(text, marked),
                         lines * kLineHeight + kFrame, (marked ? kPathSymbol : kSymbol) / 2 + 1, left});
        tallest = std::max(tallest, marks.back().height);
        first = std::min(first, a), last = std::max(last, a);
    }
    const double levels = static_cast<double>(std::max<int64_t>(lay.deepest, 1));
    // Across the levels: the side margins that hold the labels, found by repeating, as the columns (or, for a
    // path, the units) narrow while the margins grow.
    double left = kEdge, right = kEdge, step = 0;
    for (int round = 0;; ++round) {
        step = (kPlanWidth - left - right) / (out.down ? lay.span : levels);
        if (step <= 0 || round == 60) return out;
        double need_left = kEdge, need_right = kEdge;
        for (const Mark &k : marks) {
            const double room = k.width + k.reach + kLabelGap + kEdge;
            const double before = out.down ? k.at : k.depth, after = out.down ? lay.span - k.at : levels - k.depth;
            if (k.left) need_left = std::max(need_left, room - before * step);
            else need_right = std::max(need_right, room - after * step);
        }
        if (need_left <= left + 0.01 && need_right <= right + 0.01) break;
        left = std::max(left, need_left), right = std::max(right, need_right);
    }
    out.left = std::ceil(left), out.right = std::ceil(right);
    step = (kPlanWidth - out.left - out.right) / (out.down ? lay.span : levels);
    // Along the levels: the outermost labels just under the title and above the foot. For the whole tree the
    // engine leaves `first` units above the top node and as many below the bottom one, inside the box.
    const double room = kPlanHeight - title_end - kEdge - tallest;
    if (out.down) {
        out.top = title_end + tallest / 2, out.bottom = kEdge + tallest / 2;
    } else {
        // An end whose margin would be negative (few nodes, far apart) stays at the canvas' edge, which leaves
        // the other end more room.
        double unit = last > first ? room / (last - first) : room;
        double top = title_end + tallest / 2 - first * unit, bottom = kEdge + tallest / 2 - (lay.span - last) * unit;
        if (top < 0 && bottom < 0) {
            top = bottom = 0;
        } else if (bottom < 0) {
            unit = (kPlanHeight - title_end - tallest / 2) / (lay.span - first);
            top = std::max(0.0, title_end + tallest / 2 - first * unit), bottom = 0;
        } else if (top < 0) {
            unit = (kPlanHeight - kEdge - tallest / 2) / last;
            bottom = std::max(0.0, kEdge + tallest / 2 - (lay.span - last) * unit), top = 0;
        }
        out.top = std::round(top), out.bottom = std::round(bottom);
    }
    const double along = out.down ? (kPlanHeight - out.top - out.bottom) / levels : (kPlanHeight - out.top - out.bottom) / lay.span;
    std::vector<Box> boxes;
    for (const Mark &k : marks) {
        const double x = out.left + (out.down ? k.at : k.depth) * step;
        const double y = out.top + (out.down ? k.depth : k.at) * along;
        const double near = k.reach + kLabelGap;
        boxes.push_back({k.left ? x - near - k.width : x + near, y - k.height / 2, k.left ? x - near : x + near + k.width,
                         y + k.height / 2, true});
        boxes.push_back({x - k.reach, y - k.reach, x + k.reach, y + k.reach, false});
    }
    for (const Box &b : boxes)  // a pixel of slack for the box's rounding to whole pixels
        if (b.label && (b.x0 < -1 || b.x1 > kPlanWidth + 1 || b.y0 < title_end - 1 || b.y1 > kPlanHeight + 1)) return out;
    // Pairs that could meet, found along the vertical: a label with a label or a symbol, a pixel apart at least.
    std::sort(boxes.begin(), boxes.end(), [](const Box &a, const Box &b) { return a.y0 < b.y0; });
    for (size_t a = 0; a < boxes.size(); ++a)
        for (size_t b = a + 1; b < boxes.size() && boxes[b].y0 < boxes[a].y1 + 1; ++b) {
            if (!boxes[a].label && !boxes[b].label) continue;
            if (boxes[a].x1 + 1 > boxes[b].x0 && boxes[b].x1 + 1 > boxes[a].x0) return out;
        }
    out.fits = true;
    return out;
}

struct Diagram {
    py::dict root;
    int64_t unfold = 0;   // the chart's initialTreeDepth (-1: every level); the engine counts the root as 0
    int64_t levels = 0;   // tree levels in the drawing (depth + 1 of the deepest drawn node)
    bool cut = false;     // nodes below kChartLevels left out
    Placement at;         // the levels shown at first and where they go
};

// The chart's nested nodes; path nodes (when given) are marked and unfolded, the others folded.
Diagram diagram(const Tree &t, py::list names, const std::vector<char> *on_path) {
    kit::GcPause paused;
    Diagram out;
    std::vector<py::dict> nodes(static_cast<size_t>(t.n));
    std::vector<std::string> label(static_cast<size_t>(t.n));  // each node's name
    for (int64_t i = 0; i < t.n; ++i) {
        const int64_t d = t.depth[i];
        if (d < 0 || d > kChartLevels) continue;  // unreachable from the root, or below the drawing
        py::dict node;
        std::string name;
        const bool drawn_leaf = leaf(t, i) || d == kChartLevels;
        if (leaf(t, i)) {
            name = effectkit::fixed(t.value.at(i)) + " (n=" + std::to_string(t.samples.at(i)) + ")";
        } else if (d == kChartLevels) {
            name = question(t, i, names) + ": deeper levels in the table";
            out.cut = true;
        } else {
            name = question(t, i, names);
            node["children"] = py::list();
        }
        node["value"] = py::float_(t.value.at(i));
        if (on_path) {
            if ((*on_path)[i]) {
                py::dict style, line, text;
                style["color"] = kPathColour;
                style["borderColor"] = kPathColour;
                style["borderWidth"] = 3;
                line["color"] = kPathColour;
                line["width"] = 2.5;
                text["color"] = kPathColour;
                text["borderColor"] = kPathColour;
                text["fontWeight"] = "bold";
                node["itemStyle"] = style;
                node["lineStyle"] = line;
                node["label"] = text;
                node["symbolSize"] = kPathSymbol;
                node["collapsed"] = false;
            } else if (!drawn_leaf) {
                node["collapsed"] = true;
            }
        }
        nodes[i] = node;
        label[i] = name;
        out.levels = std::max(out.levels, d + 1);
    }
    // Each child says which answer of its parent's question leads to it.
    for (int64_t i = 0; i < t.n; ++i) {
        if (t.depth[i] < 0 || t.depth[i] >= kChartLevels || leaf(t, i)) continue;
        const bool flip = missing_only(t, i);
        for (int side = 0; side < 2; ++side) {
            const int64_t c = side == 0 ? t.left.at(i) : t.right.at(i);
            label[c] = std::string((side == 0) != flip ? "yes: " : "no: ") + label[c];
        }
    }
    // A long question goes on two lines, to take less of the width.
    for (int64_t i = 0; i < t.n; ++i) {
        if (t.depth[i] < 0 || t.depth[i] > kChartLevels || leaf(t, i) || label[i].size() <= 24) continue;
        size_t at = label[i].find(" <= ");
        if (at == std::string::npos) at = label[i].find(" is missing");
        if (at != std::string::npos) label[i].replace(at, 1, "\n");
    }
    for (int64_t i = 0; i < t.n; ++i) {
        if (t.depth[i] < 0 || t.depth[i] > kChartLevels) continue;
        nodes[i]["name"] = py::str(label[i]);
    }
    for (int64_t i = 0; i < t.n; ++i) {
        if (t.depth[i] < 0 || t.depth[i] >= kChartLevels || leaf(t, i)) continue;
        py::list children = nodes[i]["children"];
        children.append(nodes[t.left.at(i)]);
        children.append(nodes[t.right.at(i)]);
    }
    out.root = nodes[0];

    // What opens: the path's nodes; for the whole tree, every node above the first `u` levels, for the deepest
    // u whose labels all stand apart (the root alone when even one level more does not).
    auto opened = [&](int64_t u) {
        std::vector<char> open(static_cast<size_t>(t.n), 0);
        for (int64_t i = 0; i < t.n; ++i) {
            const int64_t d = t.depth[i];
            if (d < 0 || d >= kChartLevels || leaf(t, i)) continue;
            open[static_cast<size_t>(i)] = on_path ? (*on_path)[static_cast<size_t>(i)] : d < u;
        }
        return open;
    };
    if (on_path) {
        out.unfold = -1;
        out.at = place(t, label, opened(0), on_path, kTitleEnd);
        for (int64_t i = 0; i < t.n; ++i) {
            if (t.depth[i] < 0 || t.depth[i] > kChartLevels) continue;
            const bool left = out.at.left_label[static_cast<size_t>(i)];
            py::dict text = nodes[i].contains("label") ? py::dict(nodes[i]["label"]) : py::dict();
            text["position"] = left ? "left" : "right";
            text["align"] = left ? "right" : "left";
            nodes[i]["label"] = text;
        }
        return out;
    }
    const int64_t deepest = out.levels - 1;
    out.at = place(t, label, opened(0), nullptr, deepest > 0 || out.cut ? kNoteEnd : kTitleEnd);
    for (int64_t u = 1; u <= deepest; ++u) {
        // Every level shown needs no note, unless the drawing is cut.
        Placement p = place(t, label, opened(u), nullptr, u < deepest || out.cut ? kNoteEnd : kTitleEnd);
        if (!p.fits) break;
        out.unfold = u, out.at = p;
    }
    if (out.at.shown >= out.levels) out.unfold = -1;
    return out;
}

// The chart, drawn apart from the table: a chart that fails (a warning says why) leaves the table whole.
py::object tree_chart(const Tree &t, py::list names, const std::vector<char> *on_path, const std::string &title) {
    try {
        Diagram d = diagram(t, names, on_path);
        py::object fig = effectkit::plot("branchview")(d.root, py::arg("orient") = on_path ? "vertical" : "horizontal");
        py::object series = kit::attr_or(fig, "series", py::none());
        if (!series.is_none() && py::len(series) == 1) {
            py::object s = series[py::int_(0)];
            // The path view unfolds its own nodes, down the canvas; the whole tree unfolds what fits.
            py::setattr(s, "initialTreeDepth", py::int_(on_path ? -1 : d.unfold));
            py::setattr(s, "left", py::int_(static_cast<long>(d.at.left)));
            py::setattr(s, "right", py::int_(static_cast<long>(d.at.right)));
            py::setattr(s, "top", py::int_(static_cast<long>(d.at.top)));
            py::setattr(s, "bottom", py::int_(static_cast<long>(d.at.bottom)));
            // Questions take two lines: spaced apart, so the lines and the label's frame do not overlap.
            py::object label = kit::attr_or(s, "label", py::none());
            if (PyDict_Check(label.ptr())) {
                py::dict spaced = kit::dict_copy(label);
                spaced["lineHeight"] = static_cast<int>(kLineHeight);
                py::setattr(s, "label", spaced);
            }
        }
        std::string note;
        if (!on_path && d.unfold >= 0)
            note = "First " + std::to_string(d.at.shown) + " of " + std::to_string(d.levels) +
                   " levels unfolded: click a node to unfold it.";
        if (d.cut)
            note += std::string(note.empty() ? "" : " ") + "Levels below " + std::to_string(kChartLevels) +
                    " are in the table only.";
        kit::attr(fig, "set_title")(title, py::arg("subtext") = note);
        kit::attr(fig, "set_tooltip")(py::arg("precision") = 4);
        return kit::attr(fig, "render")();
    } catch (py::error_already_set &e) {
        kit::rethrow_if_fatal(e);
        kit::import("warnings").attr("warn")("The tree chart could not be drawn (" + kit::text(e.value()) +
                                             "); the table is complete.");
        return py::none();
    }
}

const char *value_name(const Tree &t) { return t.classifier ? "positive-class share" : "mean"; }

}  // namespace

KIT_MODULE(decision_tree, m) {
    effectkit::import_names(m);
    kit::Class C("InterpretDecisionTree", kit::bases(),
                 "Interpretation of a decision tree.\n\n"
                 "Built with `model=` (a fitted decision-tree wrapper) and `dataset=` (the data set the model is\n"
                 "read against).\n");
    effectkit::def_host_init(C);

    C.def("run_global_tree", "(self)", [](py::handle self) {
        Tree t = read_tree(self);
        py::list names = effectkit::feature_names(self);
        py::object np = kit::np();
        py::list feats;
        py::array_t<double> thr(t.n);
        for (int64_t i = 0; i < t.n; ++i) {
            feats.append(feature_name(t, i, names));
            thr.mutable_data()[i] = leaf(t, i) ? NAN : t.threshold.at(i);
        }
        py::dict columns, value;
        columns["Node"] = np.attr("arange")(t.n);
        columns["Depth"] = effectkit::array(std::vector<double>(t.depth.begin(), t.depth.end())).attr("astype")("int64");
        columns["Left"] = t.left;
        columns["Right"] = t.right;
        columns["Feature"] = np.attr("asarray")(feats, py::arg("dtype") = "object");
        columns["Threshold"] = thr;
        columns["Samples"] = t.samples;
        columns["Value"] = t.value;
        for (auto item : columns) value[item.first] = item.second;
        value["value_name"] = py::str(value_name(t));
        py::object options = tree_chart(t, names, nullptr,
                                        std::string("Decision tree (node value: ") + value_name(t) + ")");
        return effectkit::result(self, "interpret_global_tree", py::dict(), value, effectkit::frame(columns), options);
    }, R"DOC(The fitted tree, node by node.

Returns
-------
ValidationResult
    The table "Node", "Depth", "Left", "Right" (child nodes, -1 at a leaf), "Feature", "Threshold" (a row goes
    left when its value is at most the threshold), "Samples" (training rows reaching the node) and "Value" (a
    regressor's mean, a classifier's positive-class share), and a tree chart.)DOC");

    C.def("run_local_tree", "(self, dataset: str = 'test', sample_index: int = 0)",
          [](py::handle self, py::handle dataset, py::handle sample_index) {
        py::dict inputs = vtest::inputs({{"dataset", dataset}, {"sample_index", sample_index}});
        Tree t = read_tree(self);
        py::list names = effectkit::feature_names(self);
        py::object X = effectkit::split_X(self, dataset);
        const int64_t n = effectkit::rows_of(X);
        const int64_t r = vtest::row_index(sample_index, n);
        py::object row = X[py::slice(r, r + 1, 1)];
        py::object np = kit::np();
        // The nodes the row visits, as the estimator itself reports them.
        py::object path = kit::attr(t.est, "decision_path")(row);
        Ints visited = Ints::ensure(np.attr("asarray")(kit::attr(path, "indices"), py::arg("dtype") = "int64"));
        std::vector<char> on_path(static_cast<size_t>(t.n), 0);
        for (int64_t k = 0; k < visited.shape(0); ++k) {
            const int64_t v = visited.at(k);
            if (v < 0 || v >= t.n) throw py::value_error("decision_path reported a node the tree does not have.");
            on_path[v] = 1;
        }
        py::object row_values = np.attr("asarray")(X[py::int_(r)]);
        py::list node_col, feat_col, dir_col, row_col;
        std::vector<double> thr_col;
        int64_t i = 0;
        for (int64_t steps = 0; !leaf(t, i); ++steps) {
            if (steps > t.n) throw py::value_error("Malformed tree: the path does not end in a leaf.");
            const int64_t L = t.left.at(i), R = t.right.at(i);
            const bool to_left = L < t.n && on_path[L];
            if (!to_left && !(R >= 0 && R < t.n && on_path[R]))
                throw py::value_error("decision_path left the tree at node " + std::to_string(i) + ".");
            const int64_t f = t.feature.at(i);
            node_col.append(py::int_(i));
            feat_col.append(feature_name(t, i, names));
            thr_col.push_back(t.threshold.at(i));
            row_col.append(f >= 0 && f < static_cast<int64_t>(py::len(row_values)) ? py::object(row_values[py::int_(f)])
                                                                                   : py::object(py::float_(NAN)));
            dir_col.append(to_left ? "left" : "right");
            i = to_left ? L : R;
        }
        node_col.append(py::int_(i));
        feat_col.append(py::none());
        thr_col.push_back(NAN);
        row_col.append(py::float_(NAN));
        dir_col.append("leaf");

        const bool numeric = kit::text(row_values.attr("dtype").attr("kind")) != "O";
        py::dict columns, value;
        columns["Node"] = np.attr("asarray")(node_col, py::arg("dtype") = "int64");
        columns["Feature"] = np.attr("asarray")(feat_col, py::arg("dtype") = "object");
        columns["Threshold"] = effectkit::array(thr_col);
        columns["Row value"] = np.attr("asarray")(row_col, py::arg("dtype") = numeric ? "float64" : "object");
        columns["Direction"] = np.attr("asarray")(dir_col, py::arg("dtype") = "object");
        for (auto item : columns) value[item.first] = item.second;
        value["leaf"] = py::int_(i);
        value["leaf_value"] = py::float_(t.value.at(i));
        value["value_name"] = py::str(value_name(t));
        py::object options = tree_chart(t, names, &on_path,
                                        "Path of sample " + std::to_string(r) + ": leaf " + std::to_string(i) + ", " +
                                            value_name(t) + " " + effectkit::fixed(t.value.at(i)));
        return effectkit::result(self, "interpret_local_tree", inputs, value, effectkit::frame(columns), options);
    }, R"DOC(The path of one sample through the tree.

Parameters
----------
)DOC" + effectkit::kSplitRowParams + R"DOC(
Returns
-------
ValidationResult
    The table "Node", "Feature", "Threshold", "Row value", "Direction" (the way the row goes at each split,
    then "leaf"); value["leaf_value"] is the leaf's value (the prediction of a regressor, the positive-class
    probability of a classifier). A tree chart with the path marked.)DOC");
    C.finish();
}
