// Decision trees under the package's model protocol. Fitting and prediction are the generic base's, on the
// raw matrix; interpretation hands the model to the tree interpretation.
#include <kit/kit.hpp>

namespace py = pybind11;

namespace {

// Shared by the regressor and the classifier, which differ only in the class reference and the
// name of the scikit-learn estimator.
template <class Ref>
void define_tree(kit::Class &C, const Ref &ref, const char *estimator_class) {
    // The lambda below outlives this call, so it captures its own copy of the name and of ref.
    std::string est_name(estimator_class);
    C.def("__init__", "(self, name: str = None, *args, **kwargs)",
          [ref, est_name](py::handle self, py::handle name, py::tuple args, py::dict kwargs) {
              // The parent is looked up from ref, the class being defined, and not from the type
              // of self: for an instance of a further subclass, the latter would lead back to this
              // same __init__.
              py::object base_init = kit::super(ref, self).attr("__init__");
              // Everything after name goes to the estimator: name="t", max_depth=3 builds the tree
              // with max_depth=3, and the base then receives the name and the finished estimator.
              py::object estimator = kit::g(est_name.c_str())(*args, **py::dict(kwargs));
              base_init(py::arg("name") = name, py::arg("estimator") = estimator);
          });
    C.def("interpret", "(self, dataset)", [](py::handle self, py::handle dataset) {
        return kit::g("InterpretDecisionTree")(py::arg("dataset") = dataset, py::arg("model") = self);
    }, "The tree interpretation of this model against the data set.");
}

}  // namespace

KIT_MODULE(decision_tree, m) {
    // These attributes must be set before the classes are built, since their bases are read from
    // m.
    py::object tree = kit::import("sklearn.tree");
    m.attr("DecisionTreeRegressor") = tree.attr("DecisionTreeRegressor");
    m.attr("DecisionTreeClassifier") = tree.attr("DecisionTreeClassifier");
    m.attr("InterpretDecisionTree") = kit::import_attr("veltora.factsheet.interpret.decision_tree", "InterpretDecisionTree");
    m.attr("VelSKLearnRegressor") = kit::import_attr("veltora.models.wrappers.sklearn", "VelSKLearnRegressor");
    m.attr("VelSKLearnClassifier") = kit::import_attr("veltora.models.wrappers.sklearn", "VelSKLearnClassifier");
    m.attr("add_docs") = kit::import_attr("veltora.utils.helper", "add_docs");

    kit::Class R("VelDecisionTreeRegressor", kit::bases(m.attr("VelSKLearnRegressor")));
    define_tree(R, R.ref(), "DecisionTreeRegressor");
    py::object reg = R.finish();
    // add_docs takes the scikit-learn docstring and returns a decorator; the module name is bound
    // to what that decorator returns for the finished class.
    m.attr("VelDecisionTreeRegressor") = m.attr("add_docs")(m.attr("DecisionTreeRegressor").attr("__doc__"))(reg);

    kit::Class C("VelDecisionTreeClassifier", kit::bases(m.attr("VelSKLearnClassifier")));
    define_tree(C, C.ref(), "DecisionTreeClassifier");
    py::object clf = C.finish();
    m.attr("VelDecisionTreeClassifier") = m.attr("add_docs")(m.attr("DecisionTreeClassifier").attr("__doc__"))(clf);
}
