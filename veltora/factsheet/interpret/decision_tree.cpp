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

// The chart's nested nodes; path nodes (when given) are marked and unfolded, the others folded.
py::dict diagram(const Tree &t, py::list names, const std::vector<char> *on_path) {
    kit::GcPause paused;
    std::vector<py::dict> nodes(static_cast<size_t>(t.n));
    for (int64_t i = 0; i < t.n; ++i) {
        if (t.depth[i] < 0) continue;  // unreachable from the root
        py::dict d;
        const std::string v = effectkit::fixed(t.value.at(i));
        if (leaf(t, i)) {
            d["name"] = py::str(v + " (n=" + std::to_string(t.samples.at(i)) + ")");
        } else {
            d["name"] = py::str(kit::text(feature_name(t, i, names)) + " <= " + effectkit::fixed(t.threshold.at(i), 6));
            d["children"] = py::list();
        }
        d["value"] = py::float_(t.value.at(i));
        if (on_path) {
            if ((*on_path)[i]) {
                py::dict style, line;
                style["color"] = "#e74c3c";
                style["borderColor"] = "#e74c3c";
                line["color"] = "#e74c3c";
                line["width"] = 2.5;
                d["itemStyle"] = style;
                d["lineStyle"] = line;
                d["collapsed"] = false;
            } else if (!leaf(t, i)) {
                d["collapsed"] = true;
            }
        }
        nodes[i] = d;
    }
    for (int64_t i = 0; i < t.n; ++i) {
        if (t.depth[i] < 0 || leaf(t, i)) continue;
        py::list children = nodes[i]["children"];
        children.append(nodes[t.left.at(i)]);
        children.append(nodes[t.right.at(i)]);
    }
    return nodes[0];
}

py::object tree_chart(const Tree &t, py::list names, const std::vector<char> *on_path, const std::string &title) {
    py::object fig = effectkit::plot("branchview")(diagram(t, names, on_path));
    return effectkit::finish(fig, title);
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
