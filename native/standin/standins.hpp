// Stand-ins for the test and interpretation classes that the fact sheet documents itself from but that this
// build does not provide yet. Each has the method signatures and documentation of the real class; calling a
// method raises NotImplementedError naming the class.
//
// A module that is only a stand-in is one line `veltora_standin(<module>)` in cmake/modules.cmake (built from
// native/standin/module.cpp); a real class at an existing module adds its missing methods with one call of
// `standin::add_methods`. When the real module lands, that line (and its rows here) go.
#pragma once

#include <kit/kit.hpp>

#include <cstring>
#include <string>
#include <vector>

namespace standin {
namespace py = pybind11;

// Test: built (dataset, model) on the test base. Interpretation: built (model, dataset). Mixin: no constructor.
enum class Kind { Test, Interpretation, Mixin };

struct Row {
    const char *module;
    const char *cls;
    Kind kind;
    const char *method;
    const char *params;  // after self
    const char *doc;
};

constexpr Kind T = Kind::Test, N = Kind::Interpretation, X = Kind::Mixin;

// clang-format off
inline const std::vector<Row> &rows() {
    static const std::vector<Row> table = {
    // ---- interpret -----------------------------------------------------------------------------------------
    {"veltora.factsheet.interpret.sundrel.base", "InterpretReLUDNN", N, "run_llm_summary", "dataset: str = 'test'",
     "Summary of the local linear models of a ReLU network (a model type this package does not provide)."},
    {"veltora.factsheet.interpret.sundrel.base", "InterpretReLUDNN", N, "run_llm_pc", "dataset: str = 'test'",
     "Parallel coordinates of the local linear models of a ReLU network."},
    {"veltora.factsheet.interpret.sundrel.base", "InterpretReLUDNN", N, "run_llm_profile",
     "feature: str = None, dataset: str = 'test'",
     "Profile of the local linear models of a ReLU network along one feature."},
    {"veltora.factsheet.interpret.sundrel.base", "InterpretReLUDNN", N, "run_llm_violin",
     "feature: str = None, dataset: str = 'test'",
     "Violin plot of the local linear models' coefficients of a ReLU network."},
    {"veltora.factsheet.interpret.moe", "InterpretMoeFANOVA", N, "run_local_moe_weights",
     "dataset: str = 'test', sample_index: int = 0",
     "Expert weights of one sample in a mixture-of-experts functional-ANOVA model (a model type this package\n"
     "does not provide)."},
    {"veltora.factsheet.interpret.moe", "InterpretMoeFANOVA", N, "run_effects_moe_average",
     "features: Union[str, Tuple, List], dataset: str = 'test', grid_size: int = 100, sample_size: int = 5000, "
     "random_state: int = 0",
     "Effects averaged over the experts of a mixture-of-experts functional-ANOVA model."},
    {"veltora.factsheet.interpret.moe", "InterpretMoeFANOVA", N, "run_cluster_analysis", "dataset: str = 'test'",
     "Cluster analysis of the experts of a mixture-of-experts functional-ANOVA model."},
    };
    return table;
}
// clang-format on

// Define the stand-in methods of `module`'s class `cls` on C (before C.finish()).
inline void add_methods(kit::Class &C, const char *module) {
    for (const Row &r : rows()) {
        if (std::strcmp(r.module, module) != 0 || C.name() != r.cls) continue;
        const std::string what = std::string(r.cls) + "." + r.method;
        std::string sig = std::string("(self") + (*r.params ? ", " : "") + r.params + ")";
        std::string doc = r.doc;
        if (std::strncmp(r.method, "run", 3) == 0) doc += "\n\nReturns\n-------\nValidationResult";
        C.def(r.method, sig.c_str(), [what](kit::Args) -> py::object {
            kit::raise(PyExc_NotImplementedError, what + " is not implemented in this version of veltora");
        }, doc);
    }
}

// The whole module of a stand-in: its class(es), with their constructor and methods.
inline void define_module(const char *module) {
    std::vector<std::string> done;
    for (const Row &r : rows()) {
        if (std::strcmp(r.module, module) != 0) continue;
        bool seen = false;
        for (const auto &d : done) seen = seen || d == r.cls;
        if (seen) continue;
        done.emplace_back(r.cls);
        py::tuple bases;
        if (r.kind == Kind::Test) {
            // On the package's test base when it is there; a stand-in keeps (dataset, model) either way.
            try {
                bases = kit::bases(kit::import_attr("veltora.factsheet.base", "TestBase"));
            } catch (py::error_already_set &e) {
                if (!e.matches(PyExc_ImportError)) throw;
            }
        }
        kit::Class C(r.cls, bases, std::string(r.cls) + " (not implemented in this version of veltora).");
        if (r.kind == Kind::Test && bases.empty())
            C.def("__init__", "(self, dataset, model)", [](py::handle self, py::handle dataset, py::handle model) {
                kit::set_attr(self, "dataset", dataset);
                kit::set_attr(self, "model", model);
            });
        if (r.kind == Kind::Interpretation)
            C.def("__init__", "(self, model, dataset)", [](py::handle self, py::handle model, py::handle dataset) {
                kit::set_attr(self, "model", model);
                kit::set_attr(self, "dataset", dataset);
            });
        add_methods(C, module);
        C.finish();
    }
    if (done.empty()) throw std::logic_error(std::string("no stand-in rows for ") + module);
}

}  // namespace standin
