// InterpretDecisionTree: a fitted decision tree's nodes, and one sample's path through them, as tables and tree
// charts. The tree is read from the estimator's `tree_`; a path is the one `decision_path` reports, so missing
// values and float32 ties go where the tree itself sends them. Nodes are walked with explicit stacks.
#include "fanova/effectkit.hpp"

#include <kit/gcpause.hpp>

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
// levels, the chart unfolds as many as fit: at most kRows node rows stacked and kColumns levels side by side.
constexpr int64_t kChartLevels = 200;
constexpr int64_t kRows = 32;
constexpr int64_t kColumns = 6;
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

struct Diagram {
    py::dict root;
    int64_t unfold = 0;       // the chart's initialTreeDepth (-1: every level)
    int64_t levels = 0;       // tree levels drawn (depth + 1 of the deepest drawn node)
    bool cut = false;         // nodes below kChartLevels left out
    double left = 0, right = 0;  // pixels the labels need beside the drawing
};

// The chart's nested nodes; path nodes (when given) are marked and unfolded, the others folded.
Diagram diagram(const Tree &t, py::list names, const std::vector<char> *on_path) {
    kit::GcPause paused;
    Diagram out;
    std::vector<py::dict> nodes(static_cast<size_t>(t.n));
    std::vector<int64_t> leaves_at(static_cast<size_t>(kChartLevels) + 1, 0), nodes_at(leaves_at.size(), 0);
    std::vector<std::string> label(static_cast<size_t>(t.n));  // each node's name
    std::vector<int64_t> parent(static_cast<size_t>(t.n), -1);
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
                node["symbolSize"] = 11;
                node["collapsed"] = false;
            } else if (!drawn_leaf) {
                node["collapsed"] = true;
            }
        }
        nodes[i] = node;
        label[i] = name;
        ++nodes_at[d];
        if (drawn_leaf) ++leaves_at[d];
        out.levels = std::max(out.levels, d + 1);
    }
    // Each child says which answer of its parent's question leads to it.
    for (int64_t i = 0; i < t.n; ++i) {
        if (t.depth[i] < 0 || t.depth[i] >= kChartLevels || leaf(t, i)) continue;
        const bool flip = missing_only(t, i);
        for (int side = 0; side < 2; ++side) {
            const int64_t c = side == 0 ? t.left.at(i) : t.right.at(i);
            parent[c] = i;
            label[c] = std::string((side == 0) != flip ? "yes: " : "no: ") + label[c];
        }
    }
    // The deepest unfolding that fits: with u levels unfolded, the nodes down to depth u + 1 show, and the
    // rows are the leaves above that depth plus every node at it.
    const int64_t deepest = out.levels - 1;
    int64_t unfold = 0, shown = 1;
    for (int64_t u = 0; u < deepest && u + 2 <= kColumns; ++u) {
        int64_t rows = nodes_at[static_cast<size_t>(u + 1)];
        for (int64_t k = 0; k <= u; ++k) rows += leaves_at[static_cast<size_t>(k)];
        if (rows > kRows) break;
        unfold = u, shown = u + 2;
    }
    out.unfold = shown >= out.levels ? -1 : unfold;
    const int64_t last = on_path || out.unfold < 0 ? deepest : out.unfold + 1;  // the deepest level shown
    auto is_shown = [&](int64_t i) {
        const int64_t d = t.depth[i];
        if (d < 0 || d > last) return false;
        return !on_path || d == 0 || (*on_path)[static_cast<size_t>(parent[i])];
    };
    auto unfolded = [&](int64_t i) {
        return !leaf(t, i) && t.depth[i] < kChartLevels && (on_path ? (*on_path)[static_cast<size_t>(i)] : t.depth[i] < last);
    };
    // A long question goes on two lines, to take less of the width.
    for (int64_t i = 0; i < t.n; ++i) {
        if (!is_shown(i) || leaf(t, i) || label[i].size() <= 24) continue;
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

    // Room for the labels: a leaf's or a folded node's label stands right of it, an unfolded node's left of it,
    // one column further right per level (columns as a 600-pixel canvas spaces them).
    auto bold = [&](int64_t i) { return on_path && (*on_path)[static_cast<size_t>(i)]; };
    for (int64_t i = 0; i < t.n; ++i)
        if (is_shown(i) && !unfolded(i)) out.right = std::max(out.right, label_pixels(label[i], bold(i)));
    out.left = label_pixels(label[0], bold(0));
    const double column = std::max(40.0, (600.0 - out.left - out.right) / static_cast<double>(std::max<int64_t>(last, 1)));
    for (int64_t i = 0; i < t.n; ++i)
        if (is_shown(i) && unfolded(i))
            out.left = std::max(out.left, label_pixels(label[i], bold(i)) - column * static_cast<double>(t.depth[i]));
    return out;
}

// The chart, drawn apart from the table: a chart that fails (a warning says why) leaves the table whole.
py::object tree_chart(const Tree &t, py::list names, const std::vector<char> *on_path, const std::string &title) {
    try {
        Diagram d = diagram(t, names, on_path);
        py::object fig = effectkit::plot("branchview")(d.root);
        py::object series = py::getattr(fig, "series", py::none());
        if (!series.is_none() && py::len(series) == 1) {
            py::object s = series[py::int_(0)];
            // The path view unfolds its own nodes; the whole tree unfolds what fits.
            py::setattr(s, "initialTreeDepth", py::int_(on_path ? -1 : d.unfold));
            py::setattr(s, "left", py::int_(static_cast<long>(std::ceil(std::min(d.left, 220.0)))));
            py::setattr(s, "right", py::int_(static_cast<long>(std::ceil(std::min(d.right, 220.0)))));
            // Questions take two lines: spaced apart, so the lines and the label's frame do not overlap.
            py::object label = py::getattr(s, "label", py::none());
            if (PyDict_Check(label.ptr())) {
                py::dict spaced = kit::dict_copy(label);
                spaced["lineHeight"] = 12;
                py::setattr(s, "label", spaced);
            }
        }
        std::string note;
        if (!on_path && d.unfold >= 0)
            note = "First " + std::to_string(d.unfold + 2) + " of " + std::to_string(d.levels) +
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
        const int64_t r = effectkit::row_index(sample_index, n);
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
