// The user-facing data set. It adds to the data-set base six helper objects (exploration, preprocessing,
// feature selection, outlier detection, subsampling, drift testing), nineteen typed forwarders to them, the
// `plot` shortcut, and the preprocessing state with its persistence.
//
// Each forwarder checks its declared types, then hands every parameter by keyword, in alphabetical order, to
// its helper, and returns the helper's result unchanged. Its documentation is that of the `run` method of the
// class doing the work, attached through add_docs when the class is created.
#include <kit/kit.hpp>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace py = pybind11;

namespace {

// One row of the tables below, from which add_forwarder makes one method. The subsample_random
// row, for example, sends the call to subsample_random on the object stored under SUBSAMPLING and
// takes its documentation from SubsampleRandom.run.
struct Forwarder {
    const char *name;
    // The single source of the parameter names: add_forwarder reads them back from the function
    // built with this text, so a parameter added here is forwarded without further change. The
    // receiving method must accept the same names, since they are passed by keyword.
    const char *sig;
    const char *helper;         // private attribute of the helper object
    // Usually equal to name; data_drift_test differs, because its helper is the DataDriftTest
    // object itself and the method called is run.
    const char *helper_method;  // method called on it
    // Has to be a name bound on this module by the import table, because add_forwarder looks it up
    // there.
    const char *doc_class;      // class whose run documentation the forwarder carries
};

// These are the names Python's mangling gives to self.__explorer and the like inside a class
// called Tablehold. C++ code gets no mangling, so they are spelled out in full, and they depend on
// the class name staying as it is.
const char *EXPLORER = "_Tablehold__explorer";
const char *PREPROCESSING = "_Tablehold__preprocessing";
const char *FEATURE_SELECTION = "_Tablehold__feature_selection";
const char *OUTLIER_DETECTION = "_Tablehold__outlier_detection";
const char *SUBSAMPLING = "_Tablehold__subsampling";
const char *DATA_TESTING = "_Tablehold__data_testing";

// Parameter names of a parameter text, in order, without self.
std::vector<std::string> parameter_names(py::handle fn) {
    std::vector<std::string> out;
    // Iterating the parameters mapping of an inspect signature yields the names in declaration
    // order, which the position arithmetic in add_forwarder relies on.
    py::object params = kit::import("inspect").attr("signature")(fn).attr("parameters");
    for (auto n : params) {
        std::string s = kit::text(n);
        // Dropping self shifts the list by one: entry i is call argument i + 1. For
        // subsample_random the list is dataset, sample_size, shuffle, stratify, random_state.
        if (s != "self") out.push_back(s);
    }
    return out;
}

py::object helper(py::handle self, const char *attr) { return kit::attr(self, attr); }

}  // namespace

// The order of the body matters: the imports bind the classes first, because add_forwarder reads
// their run documentation while the class is being built and __init__ looks up the helper classes
// by name when an instance is made.
KIT_MODULE(tablehold, m) {
    // Imports, in order: numpy and the annotation names, the base, each helper with its documented classes.
    m.attr("np") = kit::import("numpy");
    m.attr("Path") = kit::import_attr("pathlib", "Path");
    // The signature texts below use these names, and np as well: impute_missing has np.nan as a
    // default and data_drift_test mentions np.ndarray.
    for (const char *n : {"Union", "Tuple", "List", "Dict", "Optional"}) m.attr(n) = kit::import_attr("typing", n);
    py::object base = kit::import_attr("veltora.data.base", "DataSetBase");
    m.attr("DataSetBase") = base;
    // Pairs a module with the names taken from it, handled from top to bottom. It covers both the
    // helper classes __init__ creates and each doc_class in the forwarder tables, so a new
    // forwarder needs its documented class listed here, or loading this module fails.
    const std::vector<std::pair<const char *, std::vector<const char *>>> imports = {
        {"veltora.data.exploration.base", {"DataExplorer"}},
        {"veltora.data.exploration.spanprobe", {"Spanprobe"}},
        {"veltora.data.exploration.base", {"EDA2D"}},
        {"veltora.data.exploration.cubeprobe", {"Cubeprobe"}},
        {"veltora.data.exploration.kinprobe", {"Kinprobe"}},
        {"veltora.data.exploration.axisprobe", {"Axisprobe"}},
        {"veltora.data.exploration.manifoldlens", {"Manifoldlens"}},
        {"veltora.data.exploration.base", {"DataSummary"}},
        {"veltora.data.feature_selection.base", {"FeatureSelection", "FeatureSelectCORR", "FeatureSelectRCIT", "FeatureSelectXGBPFI"}},
        {"veltora.data.outlier_detection.base", {"OutlierDetection"}},
        {"veltora.data.outlier_detection.cblof", {"ODCBLOF"}},
        {"veltora.data.outlier_detection.isolation_forest", {"ODIsolationForest"}},
        {"veltora.data.outlier_detection.pca", {"ODPCA"}},
        {"veltora.data.subsampling.base", {"SubSampling"}},
        {"veltora.data.subsampling.random", {"SubsampleRandom"}},
        {"veltora.data.preprocessing.base", {"Preprocessing", "NumericalBinning", "CategoricalEncoding", "DataImputation", "NumericalScaling"}},
        {"veltora.data.data_tests.data_drift", {"DataDriftTest"}},
    };
    for (auto &imp : imports)
        for (const char *n : imp.second) m.attr(n) = kit::import_attr(imp.first, n);
    m.attr("add_docs") = kit::import_attr("veltora.utils.helper", "add_docs");

    kit::Class C("Tablehold", kit::bases(base));
    // __init__ needs the class it is defined in for its super call. Using the type of self instead
    // would, for an instance of a subclass, lead back to this same __init__ without end.
    const kit::ClassRef cls = C.ref();

    C.def("__init__", "(self, name: str = 'dataset', experiment_name: str = 'default')",
          [cls](py::handle self, py::handle name, py::handle experiment_name) {
              // The base part is set up before any helper is created, since each helper is handed
              // self.
              kit::super(cls, self).attr("__init__")(py::arg("name") = name, py::arg("experiment_name") = experiment_name);
              // Pairs the attribute that stores a helper with the name of its class. Forwarders
              // find the helper through the same constants.
              const std::pair<const char *, const char *> helpers[] = {
                  {EXPLORER, "DataExplorer"},         {PREPROCESSING, "Preprocessing"}, {FEATURE_SELECTION, "FeatureSelection"},
                  {OUTLIER_DETECTION, "OutlierDetection"}, {SUBSAMPLING, "SubSampling"},  {DATA_TESTING, "DataDriftTest"},
              };
              // The data set keeps its helpers, and SubSampling, for one, keeps the data set. Such
              // a pair refers to each other, so reference counting alone does not free it and
              // Python's cycle collector has to.
              for (auto &h : helpers) kit::set_attr(self, h.first, kit::g(h.second)(py::arg("dataset") = self));
              kit::attr(self, "_init_mlflow_settings")();
              // Stores the bound method found on this instance, so a subclass that overrides
              // spanprobe gets its own version under plot. Replacing spanprobe on the instance
              // later does not change plot.
              kit::set_attr(self, "plot", kit::attr(self, "spanprobe"));
          });

    // The forwarders, in declaration order (the preprocessing-state methods sit between the two groups).
    const std::vector<Forwarder> first = {
        {"summary", "(self, dataset: str = 'main')", EXPLORER, "summary", "DataSummary"},
        {"spanprobe",
         "(self, feature: str, dataset: str = 'main', plot_type: str = 'density', bins: int = 10, sample_size: int = None, "
         "random_state: int = 0)",
         EXPLORER, "spanprobe", "Spanprobe"},
        {"eda_2d",
         "(self, feature_x: str, feature_y: str, feature_color: str = None, dataset: str = 'main', sample_size: int = None, "
         "smoother_order: int = None, random_state: int = 0)",
         EXPLORER, "eda_2d", "EDA2D"},
        {"cubeprobe",
         "(self, feature_x: str, feature_y: str, feature_z: str, feature_color: str = None, dataset: str = 'main', "
         "sample_size: Optional[int] = 1000, random_state: int = 0)",
         EXPLORER, "cubeprobe", "Cubeprobe"},
        {"kinprobe", "(self, features: Union[Tuple, List] = None, dataset: str = 'main', sample_size: int = None, random_state: int = 0)",
         EXPLORER, "kinprobe", "Kinprobe"},
        {"axisprobe",
         "(self, features: Union[Tuple, List] = None, n_components: int = None, dataset: str = 'main', sample_size: int = None, "
         "categorical_encoding: str = 'ordinal', random_state: int = 0)",
         EXPLORER, "axisprobe", "Axisprobe"},
        {"manifoldlens",
         "(self, features: Union[Tuple, List] = None, n_neighbors: int = 15, n_components: int = 2, metric: str = 'euclidean', "
         "dataset: str = 'main', sample_size: int = None, categorical_encoding: str = 'ordinal', random_state: int = 0)",
         EXPLORER, "manifoldlens", "Manifoldlens"},
        {"impute_missing",
         "(self, features: Union[str, Tuple, List] = None, dataset: str = 'main', method: str = 'mean', "
         "missing_values: Union[int, float, str] = np.nan, fill_value: Union[int, float, str] = None)",
         PREPROCESSING, "impute_missing", "DataImputation"},
        {"scale_numerical",
         "(self, features: Union[str, Tuple, List] = None, dataset: str = 'main', method: str = 'minmax', "
         "minmax_range: Optional[tuple] = (0, 1), n_quantiles: int = 1000)",
         PREPROCESSING, "scale_numerical", "NumericalScaling"},
        {"bin_numerical",
         "(self, features: Union[str, Tuple, List] = None, dataset: str = 'main', method: str = 'uniform', bins: Union[int, Dict] = 10)",
         PREPROCESSING, "bin_numerical", "NumericalBinning"},
        {"encode_categorical", "(self, features: Union[str, Tuple, List] = None, dataset: str = 'main', method: str = 'ordinal')",
         PREPROCESSING, "encode_categorical", "CategoricalEncoding"},
    };
    // Defaults differ by helper: feature selection works on 'train', while outlier detection and
    // subsampling start from 'main'. The subsample_random text repeats the parameters of
    // SubsampleRandom.run, and SubSampling passes keywords straight through, so a parameter
    // renamed in one place only makes the call fail.
    const std::vector<Forwarder> second = {
        {"feature_select_corr", "(self, dataset: str = 'train', threshold: float = 0.2, random_state: int = 0)", FEATURE_SELECTION,
         "feature_select_corr", "FeatureSelectCORR"},
        {"feature_select_xgbpfi", "(self, dataset: str = 'train', n_repeats: int = 10, threshold: float = 0.1, random_state: int = 0)",
         FEATURE_SELECTION, "feature_select_xgbpfi", "FeatureSelectXGBPFI"},
        {"feature_select_rcit",
         "(self, dataset: str = 'train', threshold: float = 1e-6, n_fourier: int = 25, n_fourier2: int = 5, n_forwards: int = 2, "
         "random_state: int = 0)",
         FEATURE_SELECTION, "feature_select_rcit", "FeatureSelectRCIT"},
        {"detect_outlier_pca",
         "(self, dataset: str = 'main', threshold: float = 0.99, cumulative_variance_threshold: float = 0.9, method: str = 'mahalanobis', "
         "sparse_pca: bool = False, alpha: float = 1.0, random_state: int = 0)",
         OUTLIER_DETECTION, "detect_outlier_pca", "ODPCA"},
        {"detect_outlier_isolation_forest", "(self, dataset: str = 'main', threshold: float = 0.99, n_estimators: int = 100)",
         OUTLIER_DETECTION, "detect_outlier_isolation_forest", "ODIsolationForest"},
        {"detect_outlier_cblof",
         "(self, dataset: str = 'main', threshold: float = 0.99, method: str = 'kmeans', n_clusters: int = 10, "
         "cluster_threshold: float = 0.1, use_weights: bool = False, random_state: int = 0)",
         OUTLIER_DETECTION, "detect_outlier_cblof", "ODCBLOF"},
        {"subsample_random",
         "(self, dataset: str = 'main', sample_size: [int, float] = 0.2, shuffle: bool = True, stratify: str = None, random_state: int = 0)",
         SUBSAMPLING, "subsample_random", "SubsampleRandom"},
        {"data_drift_test",
         "(self, dataset1: str = 'train', dataset2: str = 'test', sample_idx1: Union[List[int], Tuple[int], np.ndarray] = None, "
         "sample_idx2: Union[List[int], Tuple[int], np.ndarray] = None, name1: str = None, name2: str = None, "
         "distance_metric: str = 'PSI', psi_method: str = 'uniform', psi_bins: int = 10)",
         DATA_TESTING, "run", "DataDriftTest"},
    };

    // Builds the function, reads its parameter names back, fills the order the function will use,
    // then attaches documentation and binds the result on the class. The outer lambda may capture
    // by reference because it runs only during module set-up; the inner one outlives it and
    // therefore copies what it needs.
    auto add_forwarder = [&](const Forwarder &f) {
        // Positions of the parameters in alphabetical order of their names: the keyword order of the call.
        std::string helper_attr = f.helper, method = f.helper_method;
        // Shared because the function has to exist before its parameter names can be read. The
        // inner lambda captures the vector while it is still empty and sees the entries added
        // afterwards; a plain copy would stay empty and forward no arguments.
        auto order = std::make_shared<std::vector<std::pair<std::string, Py_ssize_t>>>();
        py::object fn = kit::function(f.name, f.sig, [order, helper_attr, method](kit::Args a) {
            py::dict kw;
            // The second member is the argument's index in the call, where 0 is self. For
            // subsample_random the entries are dataset 1, random_state 5, sample_size 2, shuffle
            // 3, stratify 4, and the dict keeps that insertion order.
            for (auto &p : *order) kw[py::str(p.first)] = a[p.second];
            // The helper is looked up at each call, so the instance's current helper object is
            // used.
            return kit::attr(a[0], helper_attr.c_str()).attr(method.c_str())(**kw);
        }, "", std::string("Tablehold.") + f.name);
        std::vector<std::string> names = parameter_names(fn);
        // The added 1 skips self, which parameter_names left out. Indexes are recorded before
        // sorting, while the list is still in declaration order.
        for (size_t i = 0; i < names.size(); ++i) order->emplace_back(names[i], static_cast<Py_ssize_t>(i) + 1);
        // Pairs compare by name first, and names are unique within a signature, so the index never
        // decides. Comparison is by character: feature_select_rcit passes n_forwards (5), then
        // n_fourier (3), then n_fourier2 (4).
        std::sort(order->begin(), order->end());
        // Read once, during set-up: a documented class without a run method stops the module from
        // loading instead of failing at the first call.
        py::object doc = kit::attr(kit::attr(m.attr(f.doc_class), "run"), "__doc__");
        // add_docs(doc) returns a decorator; what that returns for fn is what becomes the method.
        C.attr(f.name, kit::g("add_docs")(doc)(fn));
    };
    for (auto &f : first) add_forwarder(f);

    // ---- preprocessing state ------------------------------------------------------------------------------
    C.def("_preprocess_data", "(self)", [](py::handle self) {
        py::object pre = helper(self, PREPROCESSING);
        // Each pass starts from the raw extra data, not from an earlier result, so running it
        // again does not apply the steps twice.
        py::object raw_extra = kit::attr(self, "raw_extra_data");
        for (auto name : kit::attr(self, "get_extra_data_list")()) {
            py::object data = pre.attr("transform")(raw_extra[name]);
            // Passing name and data replaces one extra data set at a time. The main data is not
            // handled in this method.
            kit::attr(self, "_set_extra_data")(py::arg("name") = name, py::arg("data") = data);
        }
    }, "Bring every extra data set to the preprocessed scale.");
    C.def("get_preprocessor", "(self)", [](py::handle self) { return helper(self, PREPROCESSING); },
          "The preprocessing helper itself (changes made through it change this data set's steps).");
    C.def("reset_preprocess", "(self)", [](py::handle self) {
        // The recorded steps are cleared first; then both setters are called without arguments,
        // unlike the named call in _preprocess_data, to cover the main data and the extra sets.
        helper(self, PREPROCESSING).attr("reset")();
        kit::attr(self, "_set_data")();
        kit::attr(self, "_set_extra_data")();
    }, "Forget every preprocessing step and return the data and the extra data sets to their raw form.");
    C.def("preprocess", "(self)", [](py::handle self) {
        // Asking for raw data makes a repeated call fit on the original values rather than on data
        // that was already preprocessed.
        py::object df = kit::attr(self, "to_df")(py::arg("raw_data") = true);
        helper(self, PREPROCESSING).attr("preprocess")(df);
        // Has to follow the fit: the extra data sets go through transform on the same helper, so
        // they get the steps fitted on the main data instead of a fit of their own.
        kit::attr(self, "_preprocess_data")();
    }, "Fit the recorded preprocessing steps on the raw data and apply them to the data and the extra data sets.");
    C.def("transform", "(self, data)", [](py::handle self, py::handle data) { return helper(self, PREPROCESSING).attr("transform")(data); },
          "Bring ``data`` (raw columns) to the preprocessed scale.");
    C.def("inverse_transform", "(self, data)",
          [](py::handle self, py::handle data) { return helper(self, PREPROCESSING).attr("inverse_transform")(data); },
          "Bring preprocessed ``data`` back to the raw scale.");

    for (auto &f : second) add_forwarder(f);

    C.def("save_preprocessing", "(self, path_or_buf, run_id: str)", [](py::handle self, py::handle path_or_buf, py::handle run_id) {
        std::string path;
        if (path_or_buf.is_none()) {
            // The file name comes from the data set's name: it must stay a plain name in the working folder.
            py::object name = kit::attr(self, "name");
            kit::check_plain_name(name, "The data set's name (the default file name)");
            // A data set named "sales" is saved as "./sales.pkl".
            path = "./" + kit::str_arg(name, "name") + ".pkl";
        } else {
            // A text path only: os.fspath would also pass bytes, whose str() is "b'...'".
            py::object fs = PyUnicode_Check(path_or_buf.ptr()) || kit::has_attr(path_or_buf, "__fspath__")
                                ? kit::import("os").attr("fspath")(path_or_buf)
                                : py::object(py::none());
            // Catches two cases: an object that is neither text nor path-like, for which fs is
            // None, and a path-like object whose __fspath__ returns bytes.
            if (!PyUnicode_Check(fs.ptr()))
                throw py::type_error("path_or_buf must be a str or os.PathLike text path, got " +
                                     std::string(Py_TYPE(path_or_buf.ptr())->tp_name));
            // The suffix is added whatever the name ends in: "steps" becomes "steps.pkl", and
            // "steps.pkl" becomes "steps.pkl.pkl".
            path = kit::str_arg(fs, "path_or_buf") + ".pkl";
        }
        // The file must be written before it can be logged, and both calls use the same path. If
        // logging raises, the local file has already been saved and is not removed here.
        helper(self, PREPROCESSING).attr("save")(path);
        kit::attr(self, "mlflow_client").attr("log_artifact")(run_id, path);
    }, "Save the preprocessing state to ``path_or_buf`` + \".pkl\" (None: \"./<name>.pkl\") and log that file as an\n"
       "artifact of the MLflow run ``run_id``.");
    // The path goes to the helper unchanged, with no suffix added and no default name for None.
    // State saved with "steps" is therefore loaded with "steps.pkl".
    C.def("load_preprocessing", "(self, path_or_buf)",
          [](py::handle self, py::handle path_or_buf) { helper(self, PREPROCESSING).attr("load")(path_or_buf); },
          "Load the preprocessing state from a file written by ``save_preprocessing`` (give the full name, suffix\n"
          "included). The data itself is left as it is; ``transform`` applies the loaded steps.");

    C.finish();
}
