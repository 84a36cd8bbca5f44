// SubsampleRandom: a random, optionally stratified, subsample of the rows of a split.
#include <kit/kit.hpp>

namespace py = pybind11;

namespace {

// A share of the rows strictly between 0 and 1, or a number of rows from 1 to n - 1 (some rows stay out); None
// leaves the share to the splitter.
void check_sample_size(py::handle v, std::int64_t n) {
    // The text is built before any test because the type error and both value errors share it. For
    // a split of 10 rows it names the counts 1 to 9, the same bounds the integer test below
    // enforces.
    const std::string accepts = "sample_size must be a share of the rows strictly between 0 and 1, or a number of rows "
                                "from 1 to " + std::to_string(n - 1) + " (the split has " + std::to_string(n) + " rows)";
    PyObject *p = v.ptr();
    if (p == Py_None) return;  // the splitter's own default share
    // Must come before the integer test: a Python bool is a subclass of int, so True would
    // otherwise pass as a count of one row.
    if (PyBool_Check(p) || PyUnicode_Check(p))
        throw py::type_error(accepts + ", not " + std::string(Py_TYPE(p)->tp_name) + ".");
    // The type picks the meaning: an integer, or an object with __index__ such as a NumPy integer,
    // is a count, so 1 asks for one row, while 1.0 goes on to the share test and is refused.
    if (PyIndex_Check(p)) {
        const std::int64_t k = kit::int_arg(v, "sample_size");
        // With n = 10, 9 passes and 10 is refused. With n of 0 or 1 no count can pass.
        if (k < 1 || k >= n) throw py::value_error(accepts + "; got " + std::to_string(k) + ".");
        return;
    }
    const double f = kit::float_arg(v, "sample_size");
    // Written as a negated range so that NaN, which fails every comparison, is refused along with
    // 0.0 and 1.0.
    if (!(f > 0 && f < 1)) throw py::value_error(accepts + "; got " + kit::text(py::repr(v)) + ".");
}

}  // namespace

// run splits row positions rather than rows: it checks the stratify column, loads the split,
// checks the size against its row count, then lets scikit-learn divide the positions.
KIT_MODULE(random, m) {
    m.attr("ValidationResult") = kit::import_attr("veltora.utils.results", "ValidationResult");
    kit::Class C("SubsampleRandom", kit::bases(), "Random subsample of a data split.");
    C.def("__init__", "(self, dataset)", [](py::handle self, py::handle dataset) {
        kit::set_attr(self, "dataset", dataset);
        kit::set_attr(self, "key", py::str("subsample_random"));
    });
    C.def("run",
          "(self, dataset: str = 'main', sample_size: [int, float] = 0.2, shuffle: bool = True, "
          "stratify: str = None, random_state: int = 0)",
          [](py::handle self, py::handle dataset, py::handle sample_size, py::handle shuffle, py::handle stratify,
             py::handle random_state) {
              // Holds the arguments as the caller passed them, in alphabetical order, and is
              // returned with the result.
              py::dict inputs;
              inputs["dataset"] = dataset;
              inputs["random_state"] = random_state;
              inputs["sample_size"] = sample_size;
              inputs["shuffle"] = shuffle;
              inputs["stratify"] = stratify;
              py::object ds = kit::attr(self, "dataset");
              // Used twice: to validate stratify and, by position, to find its column in the data,
              // so its order has to match the columns get_data returns.
              py::list names = kit::attr(ds, "all_feature_names");
              // A misspelt column would silently give an unstratified sample: refuse it before reading data.
              if (!stratify.is_none() && !kit::contains(names, stratify))
                  throw py::value_error("stratify " + kit::text(py::repr(stratify)) +
                                        " is not a column of the data set");
              py::object data = kit::attr(ds, "get_data")(py::arg("dataset") = dataset);
              py::object np = kit::np();
              const std::int64_t n = py::tuple(data.attr("shape"))[0].cast<std::int64_t>();
              check_sample_size(sample_size, n);
              // Positions 0 to n - 1 within the chosen split. With n = 5 and sample_size 2, three
              // positions land in the first part and two in the second.
              py::object positions = np.attr("arange")(n);
              py::object split = kit::import_attr("sklearn.model_selection", "train_test_split");
              py::object parts;
              if (!stratify.is_none()) {
                  py::object column = data[py::make_tuple(py::slice(py::none(), py::none(), py::none()),
                                                          names.attr("index")(stratify))];
                  // scikit-learn itself rejects stratify combined with shuffle=False, so that
                  // pairing raises here.
                  parts = split(positions, py::arg("test_size") = sample_size, py::arg("shuffle") = shuffle,
                                py::arg("stratify") = column, py::arg("random_state") = random_state);
              } else {
                  // With shuffle=False the test part is the tail of the split: 10 rows and a share
                  // of 0.2 give positions 8 and 9.
                  parts = split(positions, py::arg("test_size") = sample_size, py::arg("shuffle") = shuffle,
                                py::arg("random_state") = random_state);
              }
              py::list two(parts);
              if (py::len(two) != 2) throw py::value_error("train_test_split must return two parts");
              py::dict value;
              // test_size governs the second part, so that one is the drawn sample; the remaining
              // positions in two[0] are dropped.
              value["sample_idx"] = two[1];
              return kit::g("ValidationResult")(py::arg("key") = kit::attr(self, "key"), py::arg("data") = kit::attr(ds, "name"),
                                                py::arg("inputs") = inputs, py::arg("value") = value);
          },
          R"DOC(Subsample data randomly.

Parameters
----------
dataset : str, default="main"
    The data set to be subsampled. Its values can be "main", "train" and "test".
sample_size : int or float, default=0.2
    A float between 0 and 1 is the fraction of rows drawn; an int is the number of rows drawn.
shuffle : bool, default=True
    Whether to shuffle the rows before drawing.
stratify : str, default=None
    The name of the column whose values form the strata; None draws without strata.
random_state : int, default=0
    The random seed.

Returns
-------
ValidationResult
    The positions of the drawn rows in value["sample_idx"].)DOC");
    C.finish();
}
