// The functional-ANOVA interpretation side of the tree-ensemble wrappers.
#include <kit/kit.hpp>

#include "../../../factsheet/testkit.hpp"

namespace py = pybind11;

KIT_MODULE(effectlayer, m) {
    m.attr("InterpretEnsembleTree") = kit::import_attr("veltora.factsheet.interpret.fanova.tree_ensemble", "InterpretEnsembleTree");
    m.attr("InterpretFANOVA") = kit::import_attr("veltora.factsheet.interpret.fanova.base", "InterpretFANOVA");

    kit::Class C("FANOVATreeInterpretBase", kit::bases(), "Interpret function for ensemble tree models.\n    ");
    C.def("extract_model_info", "(self, X, feature_names, feature_types)",
          [](py::handle self, py::handle X, py::handle names, py::handle types) {
              py::object interpreter = kit::g("InterpretEnsembleTree")(self, py::arg("purification") = true,
                                                                      py::arg("feature_names") = names,
                                                                      py::arg("feature_types") = types);
              kit::attr(interpreter, "fit")(X);
              // Read all three before assigning any, so that a failure leaves the model as it was.
              py::object effects = kit::attr(interpreter, "effects_");
              py::object intercept = kit::attr(interpreter, "intercept_");
              py::object predict_effect = kit::attr(interpreter, "_predict_effect");
              kit::set_attr(self, "veltora_effects_", effects);
              kit::set_attr(self, "veltora_intercept_", intercept);
              kit::set_attr(self, "predict_effect", predict_effect);
          });
    C.def("interpret", "(self, dataset)", [](py::handle self, py::handle dataset) {
        // A data set whose features are not the model's is refused before the model reads its training rows.
        vtest::check_features(self, dataset);
        py::object extract = kit::attr(self, "extract_model_info");
        py::object X = vtest::dataset_attr(dataset, "train_x");
        py::object names = vtest::dataset_attr(dataset, "feature_names");
        py::object types = vtest::dataset_attr(dataset, "feature_types");
        extract(py::arg("X") = X, py::arg("feature_names") = names, py::arg("feature_types") = types);
        return kit::g("InterpretFANOVA")(py::arg("model") = self, py::arg("dataset") = dataset);
    });
    C.finish();
}
