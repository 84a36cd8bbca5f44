// The order in which categories are listed, the one the slicing tests and the encoders (scikit-learn's) use too:
// the present values ascending, then one missing category (None, NaN, pandas' NA, or "nan" written out as text)
// last. Values of kinds that do not order among themselves (text beside numbers) keep their first appearance.
#pragma once

#include "kit.hpp"

#include <cmath>
#include <cstdint>
#include <vector>

#include <pybind11/numpy.h>

namespace kit {

// "nan" as text: a gap written out (a column read back from text, or a chart's "nan" bar).
inline bool is_nan_text(py::handle v) {
    return PyUnicode_Check(v.ptr()) && PyUnicode_CompareWithASCIIString(v.ptr(), "nan") == 0;
}

struct Categories {
    py::object values;                 // object array: the present categories ascending, then the missing one
    py::array_t<std::int64_t> codes;   // the position in `values` of each value
    std::int64_t missing = -1;         // the position of the missing category, if any
};

// The categories of `values` (any array-like, read flat) in that order, and the code of each value.
inline Categories categories(py::handle values) {
    py::object np = kit::np();
    py::object object = kit::import_attr("builtins", "object");
    py::object flat = np.attr("ravel")(np.attr("asarray")(values, py::arg("dtype") = object));
    py::tuple f = kit::pd().attr("factorize")(flat);  // first appearance; every missing value is code -1
    py::array_t<std::int64_t> first(np.attr("asarray")(f[0], py::arg("dtype") = "int64"));
    py::object found = np.attr("asarray")(f[1], py::arg("dtype") = object);
    const std::size_t k = py::len(found);
    bool any_missing = np.attr("any")(np.attr("less")(first, 0)).cast<bool>();
    std::vector<std::int64_t> present;
    py::object marker = py::float_(NAN);  // the missing category: NaN, or the "nan" text the values hold
    for (std::size_t i = 0; i < k; ++i) {
        py::object v = found[py::int_(i)];
        if (!is_nan_text(v)) {
            present.push_back(static_cast<std::int64_t>(i));
        } else {
            if (!any_missing) marker = v;
            any_missing = true;
        }
    }
    py::array_t<std::int64_t> at(static_cast<py::ssize_t>(present.size()), present.data());
    py::object kept = found[at];
    py::object order = np.attr("arange")(present.size());
    try {
        order = np.attr("argsort")(kept, py::arg("kind") = "stable");
    } catch (py::error_already_set &e) {  // kinds that do not order among themselves: first appearance
        rethrow_if_fatal(e);
    }
    Categories c;
    const std::int64_t np_ = static_cast<std::int64_t>(present.size());
    c.missing = any_missing ? np_ : -1;
    // Each first-appearance code's place in the order; "nan" text joins the missing category.
    std::vector<std::int64_t> place(k + 1, c.missing);
    {
        py::array_t<std::int64_t> o(np.attr("asarray")(order, py::arg("dtype") = "int64"));
        for (std::int64_t r = 0; r < np_; ++r) place[static_cast<std::size_t>(present[static_cast<std::size_t>(o.at(r))])] = r;
    }
    py::list out = kept[order].attr("tolist")();
    if (any_missing) out.append(marker);
    c.values = np.attr("empty")(py::len(out), py::arg("dtype") = object);
    for (std::size_t i = 0; i < py::len(out); ++i) c.values[py::int_(i)] = out[i];
    const std::size_t n = static_cast<std::size_t>(first.size());
    c.codes = py::array_t<std::int64_t>(static_cast<py::ssize_t>(n));
    const std::int64_t *src = first.data();
    std::int64_t *dst = c.codes.mutable_data();
    {
        py::gil_scoped_release release;
        for (std::size_t i = 0; i < n; ++i) dst[i] = src[i] < 0 ? c.missing : place[static_cast<std::size_t>(src[i])];
    }
    return c;
}

}  // namespace kit
