// The skeleton of the compare tests: the same per-model test run on every model of the list, in list order and
// with the same keywords, its results keyed by model name, the per-model tables side by side.
//
//   KIT_MODULE(accuracy, m) {
//       vcompare::import_names(m, "veltora.factsheet.diagnose.accuracy", "AccuracyTable");
//       kit::Class C("CompareAccuracyTable", kit::bases(kit::g("TestBase")));
//       vtest::def_init(C, "compare_accuracy_table");
//       C.def("run", "(self, ...)", [](py::handle self, ...) {
//           py::dict inputs = vtest::inputs({...});
//           vcompare::Runs runs = vcompare::run_each(self, "AccuracyTable", kwargs);  // refuses an empty list
//           ...  // charts from runs.values (by name) or runs.each (per model)
//           return vtest::result(self, runs.names, inputs, runs.values, vcompare::side_by_side(runs), options);
//       });
//   }
#pragma once

#include "../testkit.hpp"

#include <string>
#include <vector>

namespace vcompare {
namespace py = pybind11;

// The test's names plus the per-model test class and the chart package, read through the module's globals.
inline void import_names(py::object &m, const char *test_module, const char *test_class) {
    vtest::import_names(m);
    m.attr(test_class) = kit::import_attr(test_module, test_class);
    m.attr("plotvane") = kit::import("veltora.plotvane");
}

struct Run {
    py::object name, value, table;
};

struct Runs {
    py::list names;          // every model's name, in list order, repeats kept
    std::vector<Run> each;   // one per model, in list order
    py::dict values, tables; // by name: a repeated name keeps its first position and the later model's results
};

// The metric a chart's value axis names: the caller's, else the one the per-model tests settled on, the first
// label of the first table along `labels` ("columns" or "index"); None when no model returned a table.
inline py::object settled_metric(py::handle given, const Runs &runs, const char *labels) {
    if (!given.is_none()) return py::reinterpret_borrow<py::object>(given);
    for (const Run &r : runs.each) {
        if (r.table.is_none() || !kit::has_attr(r.table, labels)) continue;
        py::object along = kit::attr(r.table, labels);
        if (py::len(along) > 0) return along[py::int_(0)];
    }
    return py::none();
}

inline std::string class_name(py::handle self) { return kit::text(py::type::handle_of(self).attr("__name__")); }

// The list of models, refused before any data is read when it is empty or is not a collection of models.
inline py::list models_of(py::handle self) {
    py::object given = kit::attr(self, "model");
    if (PyUnicode_Check(given.ptr()) || PyDict_Check(given.ptr()) || !kit::has_attr(given, "__iter__") ||
        kit::has_attr(given, "predict"))  // one model (a forest iterates over its trees)
        throw py::type_error(class_name(self) + " compares a list of models, not a " + vtest::type_name(given) + ".");
    py::list models = kit::list_copy(given);
    if (py::len(models) == 0) throw py::value_error(class_name(self) + " requires at least one model.");
    return models;
}

// Two models under one name share one entry of the value and the table: say so once per name.
inline void warn_duplicates(const py::list &names) {
    py::dict seen;
    for (auto n : names) {
        const long count = seen.contains(n) ? seen[n].cast<long>() : 0;
        if (count == 1) {
            const std::string msg = "Several models are named '" + kit::text(n) +
                                    "': the later model's results replace the earlier's in the value and the table.";
            if (PyErr_WarnEx(PyExc_UserWarning, msg.c_str(), 1) < 0) throw py::error_already_set();
        }
        seen[n] = py::int_(count + 1);
    }
}

// Runs the per-model test `test_class` (a global of the module) on every model: built with the keywords
// dataset and model, run with `kw` in its order. Its errors pass unchanged.
inline Runs run_each(py::handle self, const char *test_class, const py::dict &kw) {
    py::list models = models_of(self);
    Runs r;
    for (auto m : models) r.names.append(vtest::model_name(m));
    warn_duplicates(r.names);
    py::object ds = kit::attr(self, "dataset"), test = kit::g(test_class);
    r.each.reserve(py::len(models));
    for (std::size_t i = 0; i < py::len(models); ++i) {
        py::object res = test(py::arg("dataset") = ds, py::arg("model") = models[i]).attr("run")(**kw);
        Run one{r.names[i], kit::attr(res, "value"), kit::attr(res, "table")};
        r.values[one.name] = one.value;
        r.tables[one.name] = one.table;
        r.each.push_back(std::move(one));
    }
    return r;
}

// The per-model tables joined column-wise under the model names (rows aligned by label, pandas' outer join).
inline py::object side_by_side(const Runs &r) {
    return kit::pd().attr("concat")(py::list(r.tables.attr("values")()), py::arg("axis") = 1,
                                    py::arg("keys") = py::list(r.tables.attr("keys")()));
}

// Grouped vertical bars: for each entry of `scores` in order, the ticks as categories, the entry's heights as
// bars and labels[entry] as their series names. One bar series per distinct label, in order of appearance.
inline py::object grouped_bars(py::handle scores, py::handle ticks, py::handle labels) {
    py::object np = kit::np();
    py::list xs, ys, ls;
    py::object tick_text = np.attr("asarray")(ticks).attr("astype")("str").attr("ravel")();
    py::object by_name = py::reinterpret_borrow<py::object>(labels);
    for (auto item : py::iter(py::reinterpret_borrow<py::object>(scores).attr("items")())) {
        py::tuple kv = py::reinterpret_borrow<py::tuple>(item);
        xs.append(tick_text);
        ys.append(np.attr("ravel")(np.attr("asarray")(kv[1])));
        ls.append(np.attr("ravel")(np.attr("asarray")(by_name[kv[0]])));
    }
    return kit::g("plotvane").attr("columnview")(py::arg("x") = np.attr("concatenate")(xs),
                                                 py::arg("y") = np.attr("concatenate")(ys),
                                                 py::arg("label") = np.attr("concatenate")(ls),
                                                 py::arg("orient") = "vertical");
}

// `n` copies of `item`.
inline py::list repeated(py::handle item, std::size_t n) {
    py::list out(n);
    for (std::size_t i = 0; i < n; ++i) out[i] = item;
    return out;
}

}  // namespace vcompare
