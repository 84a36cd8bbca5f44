// Whether a text holds surrogate code points (which UTF-8 cannot carry): big texts are handed on as they are
// when they hold none, without the UTF-8 copy that PyUnicode_AsUTF8 would keep on the object.
#pragma once

#include <Python.h>

namespace kit {

inline bool has_surrogates(PyObject *s) {
    if (PyUnicode_IS_ASCII(s) || PyUnicode_KIND(s) == PyUnicode_1BYTE_KIND) return false;
    const int kind = PyUnicode_KIND(s);
    const void *data = PyUnicode_DATA(s);
    const Py_ssize_t n = PyUnicode_GET_LENGTH(s);
    for (Py_ssize_t i = 0; i < n; ++i) {
        const Py_UCS4 c = PyUnicode_READ(kind, data, i);
        if (c >= 0xD800 && c <= 0xDFFF) return true;
    }
    return false;
}

}  // namespace kit
