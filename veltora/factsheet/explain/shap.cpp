// SHAPExplainer: Kernel SHAP contributions of the features to one sample's prediction.
#include <kit/quietwarnings.hpp>

#include "explainkit.hpp"

namespace py = pybind11;

namespace {

// Splits one prediction into a contribution per feature, measured against background rows, with
// shap's KernelExplainer. run checks the inputs, builds the background from a single baseline row
// or a sample of the baseline split, and explains the chosen row while NoBackgroundNotice filters
// the logger. For a classifier, positive_contributions reduces the result to the second class.
// With an average background prediction of 0.4 and a sample predicted at 0.7, the contributions
// add up to about 0.3.
const char *RUN_DOC = R"DOC(Get local explanation of a specific sample using (Baseline)-Kernel SHAP.

Parameters
----------
dataset : str, default="test"
    The data set of the explained sample: "main", "train" or "test".
sample_index : int, default=0
    The sample index (in the selected dataset) to be explained.
baseline_dataset : str, default="train"
    The data set of the background rows.
baseline_sample_index : int, default=None
    The index of one baseline sample (Baseline SHAP); None uses a sampled background.
baseline_sample_size : int, default=500
    Number of random samples for speeding up the calculation.
random_state : int, default=0
    The random seed of the background sample.

Returns
-------
ValidationResult
    SHAP result.)DOC";

// The positive class's contributions, whatever form the installed shap gives for a two-output model: a list
// of one vector per output, an array (p, 2), or an array (2, p).
py::object positive_contributions(py::handle values, std::size_t p) {
    py::object np = kit::np();
    py::object a = np.attr("asarray")(values, py::arg("dtype") = "float64");
    // One vector per output: entry 1 is the second class, flattened in case it carries an extra
    // axis for the single sample.
    if (PyList_Check(values.ptr()) || PyTuple_Check(values.ptr())) return a[py::int_(1)].attr("reshape")(-1);
    py::tuple shape(a.attr("shape"));
    // This test comes before the (2, p) one, and with two features the shape (2, 2) fits both: it
    // is read as features by classes, so column 1 is returned rather than row 1.
    if (py::len(shape) == 2 && shape[0].cast<std::size_t>() == p && shape[1].cast<long>() == 2)
        return a[py::make_tuple(py::slice(py::none(), py::none(), py::none()), 1)];
    if (py::len(shape) == 2 && shape[0].cast<long>() == 2) return a[py::int_(1)];
    return a.attr("T").attr("reshape")(-1, 2)[py::make_tuple(py::slice(py::none(), py::none(), py::none()), 1)];
}

// shap imports tqdm's notebook front end: in a kernel without ipywidgets, that front end warns "IProgress not
// found" when first imported, about progress bars this test never shows. The import runs with that one
// warning ignored.
py::object import_without_progress_notice(const char *module) {
    PyObject *loaded = PyImport_GetModule(py::str(module).ptr());  // new reference, or NULL
    if (loaded) return py::reinterpret_steal<py::object>(loaded);
    // NULL has two meanings here: with no Python error set the module is just not loaded yet,
    // otherwise the lookup itself failed and that error is passed on.
    if (PyErr_Occurred()) throw py::error_already_set();
    // Lives until the return below has finished the import. A module that is already loaded
    // returned earlier, without touching the warning filters.
    kit::QuietWarnings quiet({"IProgress not found"});
    return kit::import(module);
}

// While alive, the "shap" logger drops its notice that a background of more than 100 rows is slow: the
// background size is this test's own `baseline_sample_size` (500 by default), chosen knowingly.
class NoBackgroundNotice {
  public:
    // The filter is read from the module global when the object is built, so a replaced
    // _background_notice takes effect. The same object is kept in filter_, because removal has to
    // name the filter that was added.
    NoBackgroundNotice()
        : logger_(kit::import_attr("logging", "getLogger")("shap")), filter_(kit::g("_background_notice")) {
        logger_.attr("addFilter")(filter_);
    }
    // Goes through the C API because a failing pybind11 call throws, and an exception leaving a
    // destructor ends the process. A failed removal is cleared instead, so no Python error stays
    // pending.
    ~NoBackgroundNotice() {
        PyObject *r = PyObject_CallMethod(logger_.ptr(), "removeFilter", "O", filter_.ptr());
        if (r) Py_DECREF(r);
        else PyErr_Clear();
    }
    // A copy would take the filter off the logger while the first object still counts on it.
    NoBackgroundNotice(const NoBackgroundNotice &) = delete;
    NoBackgroundNotice &operator=(const NoBackgroundNotice &) = delete;

  private:
    py::object logger_, filter_;
};

}  // namespace

KIT_MODULE(shap, m) {
    explain::import_names(m);
    // Kernel SHAP logs every explanation at INFO; the whole process hears only its warnings.
    kit::import_attr("logging", "getLogger")("shap").attr("setLevel")(kit::import_attr("logging", "WARNING"));
    m.attr("_background_notice") = kit::function("_background_notice", "(record)", [](py::handle record) {
        // logging keeps a record when its filter returns true, so this drops messages containing
        // the phrase and lets the others through.
        return kit::text(record.attr("getMessage")()).find("background data samples could cause") == std::string::npos;
    });
    kit::Class C("SHAPExplainer", kit::bases(kit::g("TestBase")), "Local explanation of one sample by Kernel SHAP.");
    const kit::ClassRef cls = C.ref();
    C.def("__init__", "(self, dataset, model)", [cls](py::handle self, py::handle dataset, py::handle model) {
        kit::super(cls, self).attr("__init__")(dataset, model);
        kit::set_attr(self, "key", py::str("explain_shap"));
    });
    C.def("run",
          "(self, dataset: str = 'test', sample_index: int = 0, baseline_dataset: str = 'train', "
          "baseline_sample_index: Optional[int] = None, baseline_sample_size: int = 500, random_state: int = 0)",
          [](py::handle self, py::handle dataset, py::handle sample_index, py::handle baseline_dataset,
             py::handle baseline_sample_index, py::handle baseline_sample_size, py::handle random_state) {
        py::dict inputs = vtest::inputs({{"dataset", dataset}, {"sample_index", sample_index},
                                         {"baseline_dataset", baseline_dataset}, {"baseline_sample_index", baseline_sample_index},
                                         {"baseline_sample_size", baseline_sample_size}, {"random_state", random_state}});
        py::object ds = kit::attr(self, "dataset"), model = kit::attr(self, "model");
        const vtest::Task task = vtest::task_for(self, ds);
        // The returned count is not used; the call is made for its check of the argument, and it
        // runs even when a single baseline row makes the size irrelevant.
        kit::rows_arg(baseline_sample_size, "baseline_sample_size", false);
        py::object np = kit::np();
        py::object X = vtest::read_split(ds, dataset).X, X_base = vtest::read_split(ds, baseline_dataset).X;
        // Both splits are checked, since the explained row and the background may come from
        // different ones, and before the float64 conversion that text would break.
        for (py::handle split : {X, X_base}) vtest::require_numeric(split, kit::attr(ds, "feature_names"), "SHAPExplainer");
        // float64, so integer columns are never truncated in the library's averaging
        X = np.attr("asarray")(X, py::arg("dtype") = "float64");
        X_base = np.attr("asarray")(X_base, py::arg("dtype") = "float64");
        py::object feature_value = X[py::int_(vtest::row_index(sample_index, py::len(X), "sample_index", true))];
        // Done ahead of the shap import, so a bad index is reported without waiting for it to
        // load.
        if (!baseline_sample_index.is_none())
            vtest::row_index(baseline_sample_index, py::len(X_base), "baseline_sample_index", true);
        py::object data;
        py::object shap = import_without_progress_notice("shap");
        if (!baseline_sample_index.is_none()) {
            data = X_base[baseline_sample_index];
        } else {
            // Seeds numpy's process-wide generator, which other code in the process shares. It
            // happens in this branch alone: with a baseline row given, random_state is not used.
            np.attr("random").attr("seed")(random_state);
            data = shap.attr("maskers").attr("Independent")(X_base, py::arg("max_samples") = baseline_sample_size).attr("data");
        }
        data = np.attr("asarray")(data);
        py::tuple dshape(data.attr("shape"));
        // KernelExplainer expects rows by features. A single baseline row of shape (p,) becomes
        // (1, p), while a sampled background of shape (500, p) keeps its shape.
        data = data.attr("reshape")(-1, dshape[py::len(dshape) - 1]);
        py::object feature_names = np.attr("array")(kit::attr(ds, "feature_names"));
        const bool regression = task == vtest::Task::Regression;
        // Has to exist before the explainer, whose constructor logs the notice. Scope takes the
        // filter off again at the end of run, also when shap throws.
        NoBackgroundNotice quiet;
        // predict_proba returns a column per class, which is why the classifier's result needs
        // positive_contributions below.
        py::object explainer = shap.attr("KernelExplainer")(
            py::arg("model") = kit::attr(model, regression ? "predict" : "predict_proba"), py::arg("data") = data,
            py::arg("feature_names") = feature_names);
        py::object resdata = explainer.attr("shap_values")(feature_value, py::arg("silent") = true);
        py::object contribution = regression ? np.attr("asarray")(resdata, py::arg("dtype") = "float64").attr("reshape")(-1)
                                             : positive_contributions(resdata, py::len(feature_names));
        // Smallest magnitude first, so the strongest contribution is last in the chart; the table
        // built below stays in the data set's feature order.
        py::object order = np.attr("argsort")(np.attr("abs")(contribution));
        py::object fig = explain::plot("lollipane")(py::arg("x") = feature_names[order], py::arg("y") = contribution[order],
                                                    py::arg("value") = feature_value[order]);
        fig.attr("set_tooltip")(py::arg("precision") = 4);
        py::object options = fig.attr("render")();
        py::dict value;
        value["Name"] = feature_names;
        value["Value"] = feature_value;
        value["Contribution"] = contribution;
        return vtest::result(self, vtest::model_name(model), inputs, value, kit::pd().attr("DataFrame")(value), options);
    }, RUN_DOC);
    C.finish();
}
