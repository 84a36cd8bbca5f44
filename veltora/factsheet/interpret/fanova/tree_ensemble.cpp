// Functional-ANOVA main effects of fitted tree ensembles (scikit-learn forests and gradient boosting,
// XGBoost, LightGBM, CatBoost).
//
// The trees are read through each library's own API into flat node arrays; the effects are computed from
// the structure and the node covers by the native kernel, without touching the rows of X. X is read once,
// to centre each effect over it. Models whose structure cannot be read exactly (categorical splits, dart,
// foreign estimators) get their effects by partial dependence on a grid over a fixed-size sample of X
// instead. Before the structural effects are trusted, the trees read back are checked against the library's
// own raw predictions on a few rows. The effects are on the scale the model's objective names (rawscore.hpp);
// a model whose link is not known, or whose leaves are linear models, is refused by name.
#include <kit/kit.hpp>
#include <kernels/tree_effects.hpp>

#include "rawscore.hpp"

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace py = pybind11;
namespace te = kernels::tree_effects;

namespace {

using darr = py::array_t<double, py::array::c_style | py::array::forcecast>;

using rawscore::frame_like;
using rawscore::is_classifier;
using rawscore::kSingleOutput;
using rawscore::library_of;
using rawscore::raw_score;
using rawscore::resolve_estimator;

// Raised inside extraction when the structure cannot be read exactly: the caller falls back to the grid.
struct NotStructural {};

// Gives fit and _predict_effect a row-major float64 matrix, so row i, column j sits at i * p + j
// behind the data pointer. An input that already has this layout may come back without a copy, so
// the result must be treated as read-only. A one-dimensional input is refused, not reshaped.
darr as_matrix(py::handle X) {
    py::object np = kit::import("numpy");
    // Complex values would lose their imaginary part in the conversion: refused rather than dropped.
    py::object given = np.attr("asarray")(X);
    if (kit::text(given.attr("dtype").attr("kind")) == "c")
        throw py::type_error("X holds complex numbers; the model's inputs are real.");
    darr a = darr::ensure(np.attr("asarray")(given, py::arg("dtype") = "float64"));
    if (!a) throw py::error_already_set();
    if (a.ndim() != 2) throw py::value_error("X must be a two-dimensional array, got " + std::to_string(a.ndim()) + " dimension(s).");
    return a;
}

// ------------------------------------------------------------------------------------------------------
// Tree extraction. Nodes are added depth first, so children always follow their parent.

struct LocalTree {
    // Borrowed pointers to parallel arrays of n entries; whoever fills the struct must keep the
    // arrays alive until add_local returns. A negative left child marks a leaf, whose right child
    // and feature are then ignored.
    const int64_t *left, *right, *feature;
    // A row goes left when x <= threshold. Thresholds are read at split nodes only and values at
    // leaves only, so the other entries may hold anything.
    const double *threshold, *value, *cover;
    const uint8_t *nan_left;
    int64_t n;
};

// Copies the subtree under node i into the forest and returns its index there, which differs from
// i once the forest holds earlier trees. Leaf values are multiplied by scale on the way; covers
// are copied as they are.
int32_t add_local(te::Forest &f, const LocalTree &t, int64_t i, double scale, int depth = 0) {
    // The depth limit ends the recursion if a child index points back to an ancestor. This is a
    // ValueError and not NotStructural, so it reaches the caller instead of starting the grid
    // fallback.
    if (i < 0 || i >= t.n || depth > 10000) throw py::value_error("Malformed tree: node index out of range.");
    const bool leaf = t.left[i] < 0;
    const int32_t me = f.add_node(leaf ? -1 : static_cast<int32_t>(t.feature[i]), leaf ? 0.0 : t.threshold[i],
                                  leaf ? t.value[i] * scale : 0.0, t.cover[i], t.nan_left[i] != 0);
    if (!leaf) {
        const int32_t L = add_local(f, t, t.left[i], scale, depth + 1);
        const int32_t R = add_local(f, t, t.right[i], scale, depth + 1);
        // The links can be set only now, since a child's index is known once its whole subtree is
        // in. The parent is kept as an index because the node arrays grow during the recursion.
        f.left[me] = L;
        f.right[me] = R;
    }
    return me;
}

// Returns a contiguous array of the asked type, converting where needed. Callers that take its
// data pointer must hold the array in a variable for as long as the pointer is used.
template <class T> py::array_t<T, py::array::c_style | py::array::forcecast> arr(py::handle o) {
    py::object np = kit::import("numpy");
    auto a = py::array_t<T, py::array::c_style | py::array::forcecast>::ensure(np.attr("asarray")(o));
    if (!a) throw py::error_already_set();
    return a;
}

// Appends one scikit-learn tree as a new root. The classifier flag decides what a leaf holds: the
// second class's share, or the stored value as it is. Boosted classifiers pass false, because
// their trees are regressors on the raw score.
void add_sklearn_tree(te::Forest &f, py::handle tree, bool classifier, double scale) {
    py::object np = kit::import("numpy");
    py::object value = kit::attr(tree, "value");  // (nodes, outputs, classes)
    py::tuple shape = value.attr("shape");
    if (py::cast<int64_t>(shape[1]) != 1) throw py::value_error(kSingleOutput);
    py::object leafv;
    if (classifier) {
        if (py::cast<int64_t>(shape[2]) != 2) throw py::value_error(kSingleOutput);
        py::object v = value[py::make_tuple(py::slice(py::none(), py::none(), py::none()), 0)];
        py::object tot = v.attr("sum")(py::arg("axis") = 1);
        py::object pos = v[py::make_tuple(py::slice(py::none(), py::none(), py::none()), 1)];
        // Dividing by the row total gives a share whether the tree stores class weights or
        // fractions: 3 and 1 give 1 / 4 = 0.25. A total of zero is replaced by 1 so that an empty
        // node yields 0 and not NaN.
        leafv = pos.attr("__truediv__")(np.attr("where")(tot.attr("__gt__")(0), tot, 1.0));
    } else {
        leafv = value[py::make_tuple(py::slice(py::none(), py::none(), py::none()), 0, 0)];
    }
    auto left = arr<int64_t>(kit::attr(tree, "children_left"));
    auto right = arr<int64_t>(kit::attr(tree, "children_right"));
    auto feat = arr<int64_t>(kit::attr(tree, "feature"));
    auto thr = arr<double>(kit::attr(tree, "threshold"));
    auto val = arr<double>(leafv);
    auto cov = arr<double>(kit::attr(tree, "weighted_n_node_samples"));
    const int64_t n = left.shape(0);
    // A tree without this attribute gets ones throughout, which sends missing values left at each
    // split.
    auto nl = arr<uint8_t>(kit::has_attr(tree, "missing_go_to_left") ? kit::attr(tree, "missing_go_to_left")
                                                                     : np.attr("ones")(n, py::arg("dtype") = "uint8"));
    // The arrays above own the memory these pointers refer to; add_local copies what it needs
    // before they go out of scope.
    LocalTree t{left.data(), right.data(), feat.data(), thr.data(), val.data(), cov.data(), nl.data(), n};
    f.roots.push_back(add_local(f, t, 0, scale));
}

// Reads forests, gradient boosting and single trees into one forest whose leaf values simply add
// up. Other scikit-learn estimators, such as histogram gradient boosting, throw NotStructural and
// are handled by the grid. The initial estimate of boosting is not read; structural_base recovers
// it as a constant.
te::Forest extract_sklearn(py::handle est) {
    te::Forest f;
    f.f32 = true;  // scikit-learn trees compare float32 inputs with double thresholds
    const bool clf = is_classifier(est);
    py::object forest_base = kit::import_attr("sklearn.ensemble._forest", "BaseForest");
    py::object gb_base = kit::import_attr("sklearn.ensemble._gb", "BaseGradientBoosting");
    py::object tree_base = kit::import_attr("sklearn.tree", "BaseDecisionTree");
    if (py::isinstance(est, forest_base)) {
        py::list trees = py::list(kit::attr(est, "estimators_"));
        // A forest predicts the mean of its trees, so with 100 trees each leaf is scaled by 0.01
        // and the sum becomes that mean.
        const double scale = 1.0 / static_cast<double>(py::len(trees));
        for (py::handle t : trees) add_sklearn_tree(f, kit::attr(t, "tree_"), clf, scale);
    } else if (py::isinstance(est, gb_base)) {
        py::object trees = kit::attr(est, "estimators_");  // (n_estimators, K)
        py::tuple shape = trees.attr("shape");
        // One column of trees per output: a second column means several classes, which have no
        // single raw score to decompose.
        if (py::cast<int64_t>(shape[1]) != 1) throw py::value_error(kSingleOutput);
        const double lr = py::cast<double>(kit::attr(est, "learning_rate"));
        const int64_t m = py::cast<int64_t>(shape[0]);
        for (int64_t i = 0; i < m; ++i)
            add_sklearn_tree(f, kit::attr(trees[py::make_tuple(i, 0)], "tree_"), false, lr);
    } else if (py::isinstance(est, tree_base)) {
        add_sklearn_tree(f, kit::attr(est, "tree_"), clf, 1.0);
    } else {
        throw NotStructural{};
    }
    return f;
}

py::object json_loads(py::handle text) { return kit::import_attr("json", "loads")(text); }

// Reads the trees from the booster's JSON form. Several outputs are a ValueError, since the grid
// could not handle them either, while a structure that cannot be read throws NotStructural. The
// base score is left out of the forest and comes back through structural_base.
te::Forest extract_xgboost(py::handle est) {
    te::Forest f;
    f.f32 = true;  // XGBoost compares float32 inputs: left iff x < split
    py::object booster = kit::attr(est, "get_booster")();
    py::dict j = json_loads(kit::attr(booster, "save_raw")(py::arg("raw_format") = "json"));
    py::dict learner = j["learner"];
    py::dict mp = learner["learner_model_param"];
    // The model parameters are read as text and parsed. Both 0 and 1 pass the test below; only a
    // count above 1 means several classes.
    const int num_class = std::stoi(kit::text(mp["num_class"]));
    const int num_target = mp.contains("num_target") ? std::stoi(kit::text(mp["num_target"])) : 1;
    if (num_class > 1 || num_target > 1) throw py::value_error(kSingleOutput);
    py::dict gb = learner["gradient_booster"];
    if (kit::text(gb["name"]) != "gbtree") throw NotStructural{};
    py::dict model = gb["model"];
    py::list trees = model["trees"];
    int64_t n_trees = static_cast<int64_t>(py::len(trees));
    // Early stopping: predictions use the trees up to the best iteration.
    py::object best = kit::attr_or(est, "best_iteration", py::none());
    if (!best.is_none() && model.contains("iteration_indptr")) {
        py::list indptr = model["iteration_indptr"];
        // The entry at position b is the number of trees in the first b iterations. With
        // best_iteration 9 and one tree per round, b is 10 and the first 10 trees are kept. When b
        // lies past the end of the list, all trees stay.
        const int64_t b = py::cast<int64_t>(best) + 1;
        if (b < static_cast<int64_t>(py::len(indptr))) n_trees = std::min(n_trees, py::cast<int64_t>(indptr[b]));
    }
    for (int64_t k = 0; k < n_trees; ++k) {
        py::dict t = trees[k];
        py::dict tp = t["tree_param"];
        if (tp.contains("size_leaf_vector") && std::stoi(kit::text(tp["size_leaf_vector"])) > 1)
            throw py::value_error(kSingleOutput);
        auto left = py::cast<std::vector<int64_t>>(t["left_children"]);
        auto right = py::cast<std::vector<int64_t>>(t["right_children"]);
        auto feat = py::cast<std::vector<int64_t>>(t["split_indices"]);
        auto cond = py::cast<std::vector<double>>(t["split_conditions"]);
        auto dl = py::cast<std::vector<int64_t>>(t["default_left"]);
        auto hess = py::cast<std::vector<double>>(t["sum_hessian"]);
        auto stype = py::cast<std::vector<int64_t>>(t["split_type"]);
        const size_t n = left.size();
        // LocalTree carries a single length for all its arrays, so unequal lengths would make
        // add_local read past the end of the shorter ones.
        if (right.size() != n || feat.size() != n || cond.size() != n || dl.size() != n || hess.size() != n)
            throw NotStructural{};
        for (int64_t s : stype)
            if (s != 0) throw NotStructural{};  // categorical split
        std::vector<double> thr(n), val(n);
        std::vector<uint8_t> nl(n);
        // For a split at 0.5 the threshold becomes about 0.49999997, the next float32 down, so x =
        // 0.5 goes right under <= just as it does under XGBoost's <. The shift is exact only
        // because inputs are compared as float32.
        for (size_t i = 0; i < n; ++i) {
            // x < c on float32  <=>  x <= the float just below c
            thr[i] = static_cast<double>(std::nextafter(static_cast<float>(cond[i]), -std::numeric_limits<float>::infinity()));
            // The same JSON array holds the split point of an inner node and the value of a leaf.
            // Copying all of it is harmless, as add_local reads values only at leaves.
            val[i] = cond[i];
            nl[i] = dl[i] != 0;
        }
        // The cover is the sum of hessians, so branches are weighted by that and not by row
        // counts. The two differ for objectives whose hessian varies between rows.
        LocalTree lt{left.data(), right.data(), feat.data(), thr.data(), val.data(), hess.data(), nl.data(), static_cast<int64_t>(n)};
        f.roots.push_back(add_local(f, lt, 0, 1.0));
    }
    return f;
}

// Walks the nested dicts of the model dump, where a node without split_feature is a leaf. There is
// no scale argument: fit multiplies the leaf values by the link's factor afterwards. Trees deeper
// than the limit go to the grid.
int32_t add_lgbm_node(te::Forest &f, py::dict node, int depth) {
    if (depth > 10000) throw NotStructural{};
    if (!node.contains("split_feature")) {
        if (node.contains("leaf_coeff")) throw NotStructural{};  // linear leaves
        // A leaf that reports no count gets a cover of 0.
        const double cov = node.contains("leaf_count") ? py::cast<double>(node["leaf_count"]) : 0.0;
        return f.add_node(-1, 0.0, py::cast<double>(node["leaf_value"]), cov, true);
    }
    if (kit::text(node["decision_type"]) != "<=") throw NotStructural{};  // categorical split
    const std::string missing = kit::text(node["missing_type"]);
    const double thr = py::cast<double>(node["threshold"]);
    bool nl;
    // With missing type "NaN" the node's own default decides. With "None" the missing value
    // behaves like 0: a threshold of 1.5 sends it left, one of -0.5 sends it right.
    if (missing == "NaN") nl = py::cast<bool>(node["default_left"]);
    else if (missing == "None") nl = 0.0 <= thr;  // a missing value is read as 0
    else throw NotStructural{};                   // zero as missing: zeros follow the default too
    const int32_t me = f.add_node(py::cast<int32_t>(node["split_feature"]), thr, 0.0,
                                  py::cast<double>(node["internal_count"]), nl);
    const int32_t L = add_lgbm_node(f, node["left_child"], depth + 1);
    const int32_t R = add_lgbm_node(f, node["right_child"], depth + 1);
    f.left[me] = L;
    f.right[me] = R;
    return me;
}

// The trees as the library's raw score sums them; a random forest's averaging is the link's factor.
te::Forest extract_lightgbm(py::handle est) {
    te::Forest f;
    // LightGBM inputs are compared in double precision, so X must not be narrowed to float32 as it
    // is for the other libraries. The flag follows the effects into moments and lookup.
    f.f32 = false;
    // Called without an iteration count, the dump stops at the best iteration if there is one, the
    // same trees that predict uses.
    py::dict d = kit::attr(kit::attr(est, "booster_"), "dump_model")();
    if (py::cast<int64_t>(d["num_tree_per_iteration"]) != 1) throw py::value_error(kSingleOutput);
    py::list trees = d["tree_info"];
    for (py::handle t : trees) {
        // Throwing here drops the trees already added along with the local forest, so the caller
        // never sees a partial one.
        if (py::cast<int64_t>(t["num_cat"]) != 0) throw NotStructural{};
        f.roots.push_back(add_lgbm_node(f, t["tree_structure"], 0));
    }
    return f;
}

// Translates CatBoost's numbering: a split names a float feature by its own index, while the
// forest needs the column of X. Both vectors are indexed by that float feature index and have the
// same length.
struct CatInfo {
    std::vector<int32_t> flat;      // float feature index -> column
    std::vector<uint8_t> nan_left;  // per float feature
};

// Resolves one split into a column, a border and the side missing values take. The outputs are
// written only after both checks pass; a split on anything but a float feature sends the model to
// the grid.
void cat_split(py::dict split, const CatInfo &info, int32_t *feature, double *border, bool *nl) {
    if (kit::text(split["split_type"]) != "FloatFeature") throw NotStructural{};
    const int64_t k = py::cast<int64_t>(split["float_feature_index"]);
    if (k < 0 || k >= static_cast<int64_t>(info.flat.size())) throw NotStructural{};
    *feature = info.flat[k];
    *border = py::cast<double>(split["border"]);
    *nl = info.nan_left[k] != 0;
}

// A leaf value may be a bare number or a list. A list of one is unwrapped, a longer one means
// several outputs and is refused.
double cat_leaf_value(py::handle v) {
    if (py::isinstance<py::list>(v)) {
        py::list l = py::reinterpret_borrow<py::list>(v);
        if (py::len(l) != 1) throw py::value_error(kSingleOutput);
        return py::cast<double>(l[0]);
    }
    return py::cast<double>(v);
}

// An oblivious tree as a full binary tree: level l tests splits[l]; the leaf index has bit l set when
// that test sent the value right (x > border).
int32_t add_oblivious(te::Forest &f, const std::vector<int32_t> &feat, const std::vector<double> &border,
                      const std::vector<uint8_t> &nl, const std::vector<double> &values,
                      const std::vector<double> &weights, size_t level, size_t index, double scale, double *cover) {
    const size_t d = feat.size();
    // All splits are decided, so index now has its final bits and selects the leaf. A tree without
    // splits arrives here at once with index 0.
    if (level == d) {
        *cover = weights[index];
        return f.add_node(-1, 0.0, values[index] * scale, weights[index], true);
    }
    // The cover is entered as 0 and filled in after the children, because only leaves have stored
    // weights.
    const int32_t me = f.add_node(feat[level], border[level], 0.0, 0.0, nl[level] != 0);
    double cl = 0.0, cr = 0.0;
    const int32_t L = add_oblivious(f, feat, border, nl, values, weights, level + 1, index, scale, &cl);
    // Going right sets bit `level`. With two levels, right then left ends at leaf 1, left then
    // right at leaf 2, and right twice at leaf 3.
    const int32_t R = add_oblivious(f, feat, border, nl, values, weights, level + 1, index | (size_t(1) << level), scale, &cr);
    f.left[me] = L;
    f.right[me] = R;
    // A node's cover is the sum of its children's, which is also passed up so that the parent can
    // do the same.
    f.cover[me] = cl + cr;
    *cover = cl + cr;
    return me;
}

// The counterpart of add_oblivious for trees whose branches have their own splits: it follows the
// nested dicts instead of leaf bits, and passes covers up from the leaves in the same way. A leaf
// without a weight counts as 0.
int32_t add_catboost_node(te::Forest &f, py::dict node, const CatInfo &info, double scale, double *cover, int depth) {
    if (depth > 10000) throw NotStructural{};
    if (!node.contains("split")) {
        *cover = node.contains("weight") ? py::cast<double>(node["weight"]) : 0.0;
        return f.add_node(-1, 0.0, cat_leaf_value(node["value"]) * scale, *cover, true);
    }
    int32_t feature;
    double border;
    bool nl;
    cat_split(node["split"], info, &feature, &border, &nl);
    const int32_t me = f.add_node(feature, border, 0.0, 0.0, nl);
    double cl = 0.0, cr = 0.0;
    const int32_t L = add_catboost_node(f, node["left"], info, scale, &cl, depth + 1);
    const int32_t R = add_catboost_node(f, node["right"], info, scale, &cr, depth + 1);
    f.left[me] = L;
    f.right[me] = R;
    f.cover[me] = cl + cr;
    *cover = cl + cr;
    return me;
}

// Saves the model as JSON in a temporary folder and reads it back. Two tree layouts are accepted,
// oblivious and general. The bias is checked for its length but not added to any leaf;
// structural_base finds it as part of the constant.
te::Forest extract_catboost(py::handle est) {
    te::Forest f;
    f.f32 = true;  // borders are float32; a value goes right when x > border
    py::object tempfile = kit::import("tempfile");
    py::object os_path = kit::import("os.path");
    py::object tmp = tempfile.attr("TemporaryDirectory")(py::arg("prefix") = "veltora-trees-");
    py::dict j;
    // The folder is removed on success and on failure alike, and the original exception still
    // reaches the caller.
    try {
        py::object path = os_path.attr("join")(tmp.attr("name"), "model.json");
        kit::attr(est, "save_model")(path, py::arg("format") = "json");
        py::object text = kit::import_attr("pathlib", "Path")(path).attr("read_text")(py::arg("encoding") = "utf-8");
        j = json_loads(text);
        tmp.attr("cleanup")();
    } catch (...) {
        tmp.attr("cleanup")();
        throw;
    }
    CatInfo info;
    py::dict fi = j["features_info"];
    for (auto item : fi) {
        // Any other group of features that is not empty, such as categorical ones, may appear in
        // splits that cannot be expressed as a threshold on one column.
        if (kit::text(item.first) != "float_features" && py::len(item.second) > 0) throw NotStructural{};
    }
    if (fi.contains("float_features")) {
        for (py::handle ff : py::list(fi["float_features"])) {
            const int64_t idx = py::cast<int64_t>(ff["feature_index"]);
            // cat_split uses the index as a position in these vectors, so the features must come
            // numbered 0, 1, 2 and so on without gaps.
            if (idx != static_cast<int64_t>(info.flat.size())) throw NotStructural{};
            info.flat.push_back(py::cast<int32_t>(ff["flat_feature_index"]));
            const std::string nan = ff.contains("nan_value_treatment") ? kit::text(ff["nan_value_treatment"]) : "AsIs";
            // "AsTrue" treats a missing value as passing x > border, which is the right side,
            // hence 0. Other treatments send it left.
            info.nan_left.push_back(nan == "AsTrue" ? 0 : 1);
        }
    }
    // Multiplies each leaf value: with a scale of 2, a leaf of 0.3 counts as 0.6. It stays 1 when
    // the file has no such entry.
    double scale = 1.0;
    if (j.contains("scale_and_bias")) {
        py::list sb = j["scale_and_bias"];
        scale = py::cast<double>(sb[0]);
        py::object bias = sb[1];
        if (py::isinstance<py::list>(bias) && py::len(bias) > 1) throw py::value_error(kSingleOutput);
    }
    if (j.contains("oblivious_trees")) {
        for (py::handle t : py::list(j["oblivious_trees"])) {
            py::list splits = t["splits"];
            const size_t d = py::len(splits);
            std::vector<int32_t> feat(d);
            std::vector<double> border(d);
            std::vector<uint8_t> nl(d);
            for (size_t l = 0; l < d; ++l) {
                bool b;
                // The flag goes through a local bool because the vector holds bytes and cat_split
                // writes through a bool pointer.
                cat_split(splits[l], info, &feat[l], &border[l], &b);
                nl[l] = b;
            }
            auto values = py::cast<std::vector<double>>(t["leaf_values"]);
            auto weights = py::cast<std::vector<double>>(t["leaf_weights"]);
            // A tree of depth 3 must have exactly 8 values. Two outputs would give 16, so a
            // mismatch is reported as more than one output. The check also keeps the leaf index
            // within bounds in add_oblivious.
            if (values.size() != (size_t(1) << d)) throw py::value_error(kSingleOutput);
            if (weights.size() != values.size()) throw NotStructural{};
            double cov = 0.0;
            f.roots.push_back(add_oblivious(f, feat, border, nl, values, weights, 0, 0, scale, &cov));
        }
    } else if (j.contains("trees")) {
        for (py::handle t : py::list(j["trees"])) {
            double cov = 0.0;
            f.roots.push_back(add_catboost_node(f, py::reinterpret_borrow<py::dict>(t), info, scale, &cov, 0));
        }
    } else {
        throw NotStructural{};
    }
    return f;
}

// ------------------------------------------------------------------------------------------------------
// Grid partial dependence, for models whose trees cannot be read exactly.

constexpr int64_t kBackground = 256;
// With both limits a feature costs at most 64 * 256 = 16384 predicted rows, plus 256 for its
// missing value, however many rows X has.
constexpr int64_t kGrid = 64;

// Needs only predictions, so it also serves estimators of no known library. The effect at a grid
// value is the mean score over the background rows with column j set to that value, less the mean
// score of the unchanged rows. That overall mean is returned as the expectation.
std::vector<te::Effect> grid_effects(py::handle est, const std::string &lib, py::handle Xorig, const darr &X,
                                     bool takes_missing, double *expectation) {
    py::object np = kit::import("numpy");
    const int64_t n = X.shape(0), p = X.shape(1);
    const int64_t b = std::min(n, kBackground);
    // Takes evenly spaced rows, so repeated runs use the same ones. For 1000 rows the step is 999
    // / 255, about 3.9, giving rows 0, 4, 8 and on to 999; with 256 rows or fewer, each row is
    // used.
    py::object rows = np.attr("unique")(np.attr("linspace")(0, n - 1, b).attr("round")().attr("astype")("int64"));
    py::object bg = X.attr("__getitem__")(rows);  // (b, p) copy
    const int64_t nb = py::len(rows);
    darr base = raw_score(est, lib, frame_like(Xorig, bg));
    double mean = 0.0;
    for (int64_t i = 0; i < nb; ++i) mean += base.at(i);
    mean /= static_cast<double>(nb);
    *expectation = mean;

    std::vector<te::Effect> effects(static_cast<size_t>(p));
    for (int64_t j = 0; j < p; ++j) {
        py::object col = X.attr("__getitem__")(py::make_tuple(py::slice(py::none(), py::none(), py::none()), j));
        // NaN and infinities are dropped, as they would spoil the quantiles and the midpoints
        // between grid values.
        py::object finite = col[np.attr("isfinite")(col)];
        py::object grid = np.attr("unique")(finite);
        // Up to 64 distinct values are used as they are. Beyond that, 64 quantiles stand in for
        // them, and equal quantiles merge, so a column with heavy ties ends up with fewer grid
        // points.
        if (py::len(grid) > kGrid)
            grid = np.attr("unique")(np.attr("quantile")(finite, np.attr("linspace")(0.0, 1.0, kGrid)));
        auto g = arr<double>(grid);
        const int64_t G = g.shape(0);
        te::Effect &e = effects[j];
        e.missing = std::numeric_limits<double>::quiet_NaN();
        // A column without finite values gets one flat interval of effect 0 and no edges, which
        // keeps values one longer than edges. Its missing effect stays NaN.
        if (G == 0) {
            e.values.assign(1, 0.0);
            continue;
        }
        // All grid points at once: G copies of the background with column j set to each grid value.
        py::object big = np.attr("tile")(bg, py::make_tuple(G, 1));
        // Repeating each grid value nb times lines it up with the tiled background: with nb = 256,
        // the rows 512 to 767 hold grid value number 2. The averaging below relies on this order.
        py::object colvals = np.attr("repeat")(g, nb);
        big.attr("__setitem__")(py::make_tuple(py::slice(py::none(), py::none(), py::none()), j), colvals);
        darr pred = raw_score(est, lib, frame_like(Xorig, big));
        e.values.assign(static_cast<size_t>(G), 0.0);
        for (int64_t k = 0; k < G; ++k) {
            double s = 0.0;
            for (int64_t i = 0; i < nb; ++i) s += pred.at(k * nb + i);
            // If the background scores average 10 and the rows with this grid value average 12.5,
            // the effect is 2.5.
            e.values[k] = s / static_cast<double>(nb) - mean;
        }
        // Each grid value holds up to the midpoint with the next.
        for (int64_t k = 0; k + 1 < G; ++k) e.edges.push_back(0.5 * (g.at(k) + g.at(k + 1)));
        // A missing value gets its own partial dependence, as the model routes it, whether X has any or not
        // (another split may); a model that cannot take one leaves it unknown (NaN).
        if (takes_missing) {
            py::object nan_bg = bg.attr("copy")();
            nan_bg.attr("__setitem__")(py::make_tuple(py::slice(py::none(), py::none(), py::none()), j),
                                       std::numeric_limits<double>::quiet_NaN());
            darr nan_pred = raw_score(est, lib, frame_like(Xorig, nan_bg));
            double s = 0.0;
            for (int64_t i = 0; i < nb; ++i) s += nan_pred.at(i);
            e.missing = s / static_cast<double>(nb) - mean;
        }
    }
    return effects;
}

// ------------------------------------------------------------------------------------------------------

void check_fitted(py::handle est, const std::string &lib) {
    // CatBoost is asked through its own is_fitted, and the failure is raised as scikit-learn's
    // NotFittedError, so callers catch one type for all libraries.
    if (lib == "catboost") {
        if (!py::cast<bool>(kit::attr(est, "is_fitted")()))
            kit::raise(kit::import_attr("sklearn.exceptions", "NotFittedError"),
                       "This model is not fitted yet: fit it before extracting its effects.");
        return;
    }
    kit::import_attr("sklearn.utils.validation", "check_is_fitted")(est);
}

// Leaves that are linear models (LightGBM's linear_tree) make the prediction vary inside a leaf, with several
// features at once: no split decomposition reproduces it, and a grid read would leave part of it unexplained.
void refuse_linear_leaves(py::handle model, py::handle est, const std::string &lib) {
    if (lib != "lightgbm") return;
    // The newlines on both sides make this match a whole line of the parameter section and not
    // part of a longer one.
    if (rawscore::lightgbm_header(est).find("\n[linear_tree: 1]\n") == std::string::npos) return;
    throw py::value_error("The effects of " + rawscore::model_label(model) +
                          " cannot be read from its trees: it was fitted with linear_tree=True, so its leaves are "
                          "linear models rather than constants and its prediction does not split into main effects.");
}

// Whether the model takes missing values: asked once, with a row of them.
bool takes_missing(py::handle est, const std::string &lib, py::handle Xorig, const darr &X) {
    // Scores one row made entirely of NaN. The answer is yes only for a finite score: a model that
    // returns NaN counts as unable, and so does one that raises.
    py::object np = kit::import("numpy");
    py::object row = np.attr("full")(py::make_tuple(1, X.shape(1)), std::numeric_limits<double>::quiet_NaN());
    try {
        darr out = raw_score(est, lib, frame_like(Xorig, row));
        return out.shape(0) == 1 && std::isfinite(out.at(0));
    } catch (py::error_already_set &e) {
        // Errors that kit treats as fatal go on to the caller; the rest are taken as a refusal of
        // missing values.
        kit::rethrow_if_fatal(e);
        return false;
    }
}

// A model that cannot take missing values has no effects over rows that hold some: refused by the first
// feature that has them, before the model is asked about those rows.
void refuse_missing(const darr &X, py::list names, py::handle est) {
    const int64_t n = X.shape(0), p = X.shape(1);
    std::vector<int64_t> count(static_cast<size_t>(p), 0);
    {
        // The counting touches only raw memory and the vector, so it can run without the
        // interpreter lock. The names are Python objects and are read after the lock is back.
        py::gil_scoped_release nogil;
        const double *x = X.data();
        for (int64_t i = 0; i < n; ++i)
            for (int64_t j = 0; j < p; ++j) count[j] += std::isnan(x[i * p + j]);
    }
    for (int64_t j = 0; j < p; ++j)
        if (count[j] > 0)
            throw py::value_error("Feature " + kit::text(py::repr(names[py::int_(j)])) + " has " +
                                  std::to_string(count[j]) + " missing values in X, which the model (" +
                                  kit::text(kit::attr(py::type::of(est), "__name__")) + ") cannot take.");
}

// The trees read back must reproduce the library's raw score on a few rows, up to a constant (the base
// score, the initial estimate, the bias).
bool structural_base(const te::Forest &f, py::handle est, const std::string &lib, py::handle Xorig, const darr &X,
                     double *base) {
    // Compares the forest with the library on at most 32 evenly spaced rows. The mean difference
    // becomes the base, and each row must then agree once it is added. A false result leaves base
    // untouched and makes fit use the grid.
    py::object np = kit::import("numpy");
    const int64_t n = X.shape(0), p = X.shape(1);
    const int64_t m = std::min<int64_t>(n, 32);
    py::object rows = np.attr("unique")(np.attr("linspace")(0, n - 1, m).attr("round")().attr("astype")("int64"));
    darr sub = darr::ensure(X.attr("__getitem__")(rows));
    const int64_t ms = sub.shape(0);
    darr raw = raw_score(est, lib, frame_like(Xorig, sub));
    if (raw.shape(0) != ms) return false;
    std::vector<double> mine(static_cast<size_t>(ms));
    te::predict(f, sub.data(), ms, p, mine.data());
    double mean = 0.0, scale = 1.0;
    for (int64_t i = 0; i < ms; ++i) {
        mean += raw.at(i) - mine[i];
        // Starts from 1, so the tolerance is relative for large scores and absolute for small
        // ones: 0.005 when the largest score is 50, and 0.0001 when all are below 1.
        scale = std::max(scale, std::fabs(raw.at(i)));
    }
    mean /= static_cast<double>(ms);
    // Written as a negated <= so that a NaN on either side fails the check, where a plain > would
    // let it through.
    for (int64_t i = 0; i < ms; ++i)
        if (!(std::fabs(raw.at(i) - mine[i] - mean) <= 1e-4 * scale)) return false;
    *base = mean;
    return true;
}

// Copies into a new array, so the record stays valid after the effect it came from is gone.
py::object to_array(const std::vector<double> &v) {
    py::array_t<double> a(static_cast<py::ssize_t>(v.size()));
    std::copy(v.begin(), v.end(), a.mutable_data());
    return std::move(a);
}

// Copies out of the record, which lets _predict_effect work on the values without the interpreter
// lock. Lists are accepted as well as arrays.
std::vector<double> from_array(py::handle o) {
    auto a = arr<double>(o);
    return std::vector<double>(a.data(), a.data() + a.size());
}

}  // namespace

KIT_MODULE(tree_ensemble, m) {
    kit::Class C("InterpretEnsembleTree", kit::bases(),
                 "Functional-ANOVA main effects of a fitted tree ensemble.\n\n"
                 "After ``fit(X)``: ``effects_`` is ``{\"main_effect\": {name: record}}`` with one record per\n"
                 "feature, in feature order: \"fidx\" (a one-element list, the column position), \"type\",\n"
                 "\"edges\" (sorted thresholds), \"values\" (the effect on each interval between the edges,\n"
                 "one more than the edges), \"missing\" (the effect of a missing value) and \"importance\"\n"
                 "(the effect's variance over X). ``intercept_`` plus the effects of a row approximates the\n"
                 "ensemble's raw score: the prediction of a regressor (its log under a Poisson, gamma or\n"
                 "Tweedie objective, its log-odds under a logistic one), the log-odds of a boosted classifier,\n"
                 "the second class's probability of a forest. A model whose objective has no known link, or\n"
                 "whose leaves are linear models, is refused. With ``purification`` each effect has mean\n"
                 "zero over X and the intercept takes the means. ``_predict_effect(fidx, X)`` evaluates one\n"
                 "feature's effect on the rows of X.\n");

    // Only stores the arguments; they are checked in fit, so changes made to these attributes
    // before fit take effect there.
    C.def("__init__", "(self, model, purification=True, feature_names=None, feature_types=None)",
          [](py::handle self, py::handle model, py::handle purification, py::handle names, py::handle types) {
              kit::set_attr(self, "model", model);
              kit::set_attr(self, "purification", purification);
              kit::set_attr(self, "feature_names", names);
              kit::set_attr(self, "feature_types", types);
          });

    // Settles names, types and the link first, then tries the trees and falls back to the grid,
    // and finally centres the effects over X. Both routes deliver the same edges, values and
    // missing effect, so the steps after them do not depend on which was taken.
    C.def("fit", "(self, X)", [](py::handle self, py::handle Xin) {
        darr X = as_matrix(Xin);
        const int64_t n = X.shape(0), p = X.shape(1);
        if (n == 0) throw py::value_error("X has no rows: main effects are centred over the rows of X.");

        py::list names, types;
        py::object given_names = kit::attr(self, "feature_names"), given_types = kit::attr(self, "feature_types");
        if (given_names.is_none()) {
            for (int64_t j = 0; j < p; ++j) names.append(py::str("X" + std::to_string(j)));
        } else {
            // Names given by the caller must match the columns in order, since they are paired by
            // position below.
            names = kit::items(given_names, "feature_names");
        }
        if (given_types.is_none()) {
            py::object N = kit::import_attr("veltora.utils.constants", "NUMERICAL");
            for (int64_t j = 0; j < p; ++j) types.append(N);
        } else {
            types = kit::items(given_types, "feature_types");
        }
        if (static_cast<int64_t>(py::len(names)) != p || static_cast<int64_t>(py::len(types)) != p)
            throw py::value_error("feature_names and feature_types must have one entry per column of X (" +
                                  std::to_string(p) + " columns, " + std::to_string(py::len(names)) + " names, " +
                                  std::to_string(py::len(types)) + " types).");
        // The names are the keys of the result, so a duplicate would overwrite another feature's
        // record.
        if (py::len(py::set(names)) != py::len(names)) throw py::value_error("feature_names must be unique.");

        py::object model = kit::attr(self, "model");
        // Unwraps a wrapper that keeps a library estimator. The wrapper itself is still used to
        // name the model in refusals and to tell whether it is a classifier.
        py::object est = resolve_estimator(model);
        const std::string lib = library_of(est);
        if (!lib.empty()) check_fitted(est, lib);
        // The scale the effects will be on, before anything is read on it.
        const rawscore::Link link = rawscore::link_of(model, est, lib, is_classifier(model) || is_classifier(est));
        refuse_linear_leaves(model, est, lib);

        std::vector<te::Effect> effects;
        double expectation = 0.0, base = 0.0;
        bool f32 = false, structural = false;
        // Asked before any rows of X are scored, because structural_base and grid_effects would
        // otherwise pass missing values to a model that may not take them.
        const bool missing_ok = takes_missing(est, lib, Xin, X);
        if (!missing_ok) refuse_missing(X, names, est);
        if (!lib.empty()) {
            // Only NotStructural is caught, and it leads to the grid. A ValueError, for instance
            // about several outputs, passes through and ends the fit.
            try {
                te::Forest forest = lib == "sklearn"    ? extract_sklearn(est)
                                    : lib == "xgboost"  ? extract_xgboost(est)
                                    : lib == "lightgbm" ? extract_lightgbm(est)
                                                        : extract_catboost(est);
                // raw_score applies the same factor to the library's output, so this must come
                // before structural_base or the two would be compared on different scales. A
                // LightGBM random forest of 100 trees has its leaves multiplied by 0.01 here.
                for (double &v : forest.value) v *= link.factor;
                const std::string problem = te::check(forest, p);
                // This compares the kernel's exact wording. If the message changes there, the case
                // no longer gets its own error and drops to the grid with the other problems.
                if (problem == "split on a column that X does not have")
                    throw py::value_error("X has " + std::to_string(p) + " columns, fewer than the model was fitted on.");
                // The order matters: the trees are run on X only after the check has found no
                // problem, such as a split on a column that X lacks.
                if (problem.empty() && structural_base(forest, est, lib, Xin, X, &base)) {
                    py::gil_scoped_release nogil;
                    effects = te::main_effects(forest, p, &expectation);
                    f32 = forest.f32;
                    structural = true;
                }
            } catch (NotStructural &) {
            }
        }
        // The grid's expectation is a mean of the library's own scores, which already contain the
        // constant. In the structural case the trees leave it out and base supplies it.
        if (!structural) {
            effects = grid_effects(est, lib, Xin, X, missing_ok, &expectation);
            base = 0.0;
        }
        // The trees route a missing value even where the model refuses one: its effect there is unknown.
        if (!missing_ok)
            for (te::Effect &e : effects) e.missing = std::numeric_limits<double>::quiet_NaN();

        std::vector<double> mean(static_cast<size_t>(p)), var(static_cast<size_t>(p));
        {
            py::gil_scoped_release nogil;
            // The precision flag makes each row fall into the same interval as in the trees. The
            // variances are taken before centring, which does not change them.
            te::moments(effects, X.data(), n, p, f32, mean.data(), var.data());
        }
        const bool purify = py::cast<bool>(kit::attr(self, "purification"));
        double intercept = base + expectation;
        py::dict main;
        for (int64_t j = 0; j < p; ++j) {
            te::Effect &e = effects[j];
            if (purify) {
                // Moving the mean from the effect to the intercept leaves each row's total as it
                // was. Values of -1 and 3, each covering half the rows, have mean 1: they become
                // -2 and 2, and the intercept rises by 1.
                for (double &v : e.values) v -= mean[j];
                // A missing effect that is unknown stays NaN after the subtraction.
                e.missing -= mean[j];
                intercept += mean[j];
            }
            py::dict rec;
            py::list fidx;
            fidx.append(py::int_(j));
            rec["fidx"] = fidx;
            rec["type"] = types[j];
            rec["edges"] = to_array(e.edges);
            rec["values"] = to_array(e.values);
            rec["missing"] = py::float_(e.missing);
            rec["importance"] = py::float_(var[j]);
            main[names[j]] = rec;
        }
        py::dict out;
        out["main_effect"] = main;
        // The results are stored only after all computing is done, so a fit that fails earlier
        // leaves those of the previous one in place.
        kit::set_attr(self, "effects_", out);
        kit::set_attr(self, "intercept_", py::float_(intercept));
        kit::set_attr(self, "float32_inputs_", py::bool_(f32));
        kit::set_attr(self, "structural_", py::bool_(structural));
        return py::reinterpret_borrow<py::object>(self);
    }, "Decompose the model into main effects, centred over the rows of X. Returns self.");

    // Looks up the record by name or column position, then finds the interval of each row's value
    // in it. It uses only what fit stored and never asks the model.
    C.def("_predict_effect", "(self, fidx, X)", [](py::handle self, py::handle fidx, py::handle Xin) {
        if (!kit::has_attr(self, "effects_"))
            kit::raise(kit::import_attr("sklearn.exceptions", "NotFittedError"),
                       "This InterpretEnsembleTree is not fitted yet: call fit(X) first.");
        py::dict main = kit::attr(self, "effects_")["main_effect"];
        py::object rec;
        if (PyUnicode_Check(fidx.ptr())) {
            if (!main.contains(fidx)) throw py::key_error(kit::text(fidx));
            rec = main[fidx];
        } else {
            // A Python bool is also an integer, so without this test True would be taken for
            // column 1.
            if (PyBool_Check(fidx.ptr()) || !PyIndex_Check(fidx.ptr()))
                throw py::type_error("fidx must be a column position or a feature name.");
            const int64_t j = kit::int_arg(fidx, "fidx");
            // The position is matched against the one stored in each record and not against the
            // order of the dict.
            for (auto item : main) {
                if (kit::int_arg(item.second["fidx"][py::int_(0)], "fidx") == j) rec = py::reinterpret_borrow<py::object>(item.second);
            }
            if (!rec) throw py::index_error("No feature at column position " + std::to_string(j) + ".");
        }
        darr X = as_matrix(Xin);
        // The record may have been edited: the position is checked on both sides before X is read.
        const int64_t j = kit::int_arg(rec["fidx"][py::int_(0)], "fidx");
        if (j < 0 || j >= X.shape(1)) throw py::value_error("X has no column " + std::to_string(j) + ".");
        te::Effect e;
        e.edges = from_array(rec["edges"]);
        e.values = from_array(rec["values"]);
        e.missing = py::cast<double>(rec["missing"]);
        // Two edges split the line into three intervals, so three values are needed; a shorter
        // list would make the lookup read past its end.
        if (e.values.size() != e.edges.size() + 1) throw py::value_error("Malformed effect record: values must be one longer than edges.");
        // The flag saved by fit is used again, so a value close to an edge lands on the same side
        // as it did then.
        const bool f32 = py::cast<bool>(kit::attr(self, "float32_inputs_"));
        const int64_t n = X.shape(0), p = X.shape(1);
        py::array_t<double> out(n);
        double *o = out.mutable_data();
        // Points at column j of the first row. The lookup gets p as its stride, so row i is read
        // at x[i * p].
        const double *x = X.data() + j;
        {
            py::gil_scoped_release nogil;
            te::lookup(e, x, n, p, f32, o);
        }
        return out;
    }, "The main effect of the feature at column position (or with name) `fidx`, one value per row of X.");
    C.finish();
}
