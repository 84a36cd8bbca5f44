// LinearCoefficients: the fitted coefficients of a linear wrapper, one row per encoded column (a mixin over a
// host that supplies `model` and `dataset`).
#include <kit/counts.hpp>
#include <kit/kit.hpp>

#include "../../testkit.hpp"

namespace py = pybind11;

namespace {

// Joins one entry of the kept features end to end. A feature may span several encoded columns, so
// coefs of [0.5] and [1.0, -2.0] become [0.5, 1.0, -2.0].
py::object stack(py::handle effects, py::handle selected, const char *entry) {
    py::list parts;
    for (auto item : py::reinterpret_borrow<py::dict>(effects)) {
        // Iterating over the effects, not the selection, fixes the order: asking for ("b", "a")
        // when the effects hold a then b gives a then b, and a name given twice still adds its
        // columns once.
        if (!selected.is_none() && !kit::contains(selected, item.first)) continue;
        parts.append(item.second[entry]);
    }
    // With no part collected, hstack gets an empty list and raises ValueError.
    return kit::np().attr("hstack")(parts);
}

// How many features the host's model has coefficients for: what `features` picks among (0 for a host without
// such a model, which check_host then refuses).
std::size_t effect_count(py::handle self) {
    py::object model = kit::attr_or(self, "model", py::none());
    // A None model is passed on as the effects, so it fails the dict check below and counts as 0
    // instead of raising here.
    py::object effects = model.is_none() ? model : kit::attr_or(model, "veltora_effects_", py::none());
    if (!PyDict_Check(effects.ptr())) return 0;
    // The reference is borrowed, so it must not be released; it is null when the key is missing,
    // hence the test before PyDict_Check.
    PyObject *main = PyDict_GetItemString(effects.ptr(), "main_effect");
    return main && PyDict_Check(main) ? static_cast<std::size_t>(PyDict_GET_SIZE(main)) : 0;
}

}  // namespace

KIT_MODULE(slopeweights, m) {
    // The methods below fetch ValidationResult and plotvane through kit::g, so these attribute
    // names must match the ones used there.
    m.attr("ValidationResult") = kit::import_attr("veltora.utils.results", "ValidationResult");
    m.attr("plotvane") = kit::import("veltora.plotvane");
    kit::Class C("LinearCoefficients", kit::bases(),
                 "Coefficients of a fitted linear model, for a host that supplies `model` and `dataset`.");
    C.staticmethod("_visualize_coef", "(feature_names, coefficients)", [](py::handle names, py::handle coefficients) {
        py::object np = kit::np();
        py::object c = np.attr("asarray")(coefficients), n = np.attr("asarray")(names);
        // Sorting on the absolute value but indexing the signed array keeps the signs: [0.5, -2,
        // 1] gives order [0, 2, 1] and bars 0.5, 1, -2. Names take the same order, so bars and
        // labels stay paired.
        py::object order = np.attr("argsort")(np.attr("abs")(c));
        py::object fig = kit::attr(kit::g("plotvane"), "columnview")(py::arg("x") = n[order], py::arg("y") = c[order],
                                                                      py::arg("orient") = "horizontal");
        fig.attr("set_title")("Model Coefficients");
        fig.attr("set_tooltip")(py::arg("precision") = 4);
        fig.attr("set_xaxis")(py::arg("axis_type") = "value");
        return fig.attr("render")();
    }, "Horizontal bars of the coefficients by ascending absolute size; the rendered chart option.");
    C.def("run_coef", "(self, features: Union[str, Tuple[str]] = None)", [](py::handle self, py::handle features) {
        py::dict inputs;
        inputs["features"] = features;
        py::object selected = py::reinterpret_borrow<py::object>(features);
        // A string is itself iterable, so "age" is wrapped in a list to be matched as one name,
        // not as its letters.
        if (PyUnicode_Check(features.ptr())) {
            py::list one;
            one.append(features);
            selected = one;
        } else if (!features.is_none()) {
            // Read once, so a one-shot iterator serves both the coefficients and the names; more names than the
            // model has features (an endless iterator) are refused before they fill the memory.
            selected = kit::items(features, "features", kit::items_limit(effect_count(self)));
        }
        // The lines below read the model and its effects directly, without the fallbacks of
        // effect_count, so the host has to be checked first.
        vtest::check_host(self, "run_coef");
        py::object model = kit::attr(self, "model");
        py::object effects = kit::attr(model, "veltora_effects_")["main_effect"];
        py::object coefficients = stack(effects, selected, "coefs");
        // Same dict and same selection as for the coefficients, so position i in both arrays is
        // the same encoded column.
        py::object names = stack(kit::attr(model, "veltora_effects_")["main_effect"], selected, "feature_names_out");
        py::dict value;
        value["Name"] = names;
        value["Coefficients"] = coefficients;
        // Looked up on self, so a subclass can replace the chart; the keywords must match the
        // static method's signature.
        py::object options = kit::attr(self, "_visualize_coef")(py::arg("feature_names") = names,
                                                                 py::arg("coefficients") = coefficients);
        return kit::g("ValidationResult")(py::arg("key") = "interpret_glm_coef",
                                          py::arg("data") = kit::attr(kit::attr(self, "dataset"), "name"),
                                          py::arg("model") = kit::attr(model, "name"), py::arg("inputs") = inputs,
                                          py::arg("value") = value, py::arg("table") = kit::pd().attr("DataFrame")(value),
                                          py::arg("options") = options);
    }, R"DOC(Get the coefficients of the linear model.

Parameters
----------
features : str or tuple of str, default=None
    The features whose coefficients are reported; None reports every feature.

Returns
-------
ValidationResult
    The encoded column names ("Name") and their coefficients ("Coefficients") in the model's order, and a bar
    chart by absolute size.)DOC");
    C.finish();
}
