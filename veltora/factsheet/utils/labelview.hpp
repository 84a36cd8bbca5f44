// numpy arrays as typed buffers for the label kernels (native/kernels/labelling.hpp): a scorer or a fairness
// metric called once per cut-off reads its inputs where they are instead of converting them on every call.
#pragma once

#include <kernels/labelling.hpp>

#include <pybind11/numpy.h>

namespace labelview {
namespace py = pybind11;

// A 1-D contiguous numpy array of n (> 0) elements, in native byte order and of a type the kernels read.
inline bool view(py::handle a, py::ssize_t n, veltora::kernels::Typed *out) {
    using veltora::kernels::Elem;
    if (n <= 0 || !py::isinstance<py::array>(a)) return false;
    auto arr = py::reinterpret_borrow<py::array>(a);
    if (arr.ndim() != 1 || arr.shape(0) != n) return false;
    const py::dtype dt = arr.dtype();
    const char kind = dt.kind();
    const py::ssize_t size = dt.itemsize();
    if (n > 1 && arr.strides(0) != size) return false;
    Elem e;
    if (kind == 'f' && size == 8) e = Elem::F64;
    else if (kind == 'f' && size == 4) e = Elem::F32;
    else if (kind == 'i' && size == 8) e = Elem::I64;
    else if (kind == 'i' && size == 4) e = Elem::I32;
    else if (kind == 'i' && size == 1) e = Elem::I8;
    else if ((kind == 'u' || kind == 'b') && size == 1) e = Elem::U8;
    else return false;
    if (size > 1 && !dt.attr("isnative").cast<bool>()) return false;
    *out = {arr.data(), e};
    return true;
}

// The length of a 1-D numpy array, or -1.
inline py::ssize_t length(py::handle a) {
    if (!py::isinstance<py::array>(a)) return -1;
    auto arr = py::reinterpret_borrow<py::array>(a);
    return arr.ndim() == 1 ? arr.shape(0) : -1;
}

}  // namespace labelview
