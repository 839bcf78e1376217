// Failed C-API calls as C++ exceptions.
//
// Every C-API call that reports failure (NULL or -1 with a Python exception
// set) goes through one of these checks, which throw `PyError`.  The
// exception carries nothing: the Python error indicator holds the error.
// The boundary of each exported callable catches it (module/boundary.hpp),
// so it never reaches the interpreter.
#ifndef KORRIN_CORE_ERROR_HPP
#define KORRIN_CORE_ERROR_HPP

#include "core/ref.hpp"

namespace korrin {

// Thrown while a Python exception is set.
struct PyError {};

[[noreturn]] inline void throw_error() { throw PyError{}; }

// A new reference, or the pending error as an exception.
inline Ref own(PyObject* result) {
    if (result == nullptr) throw_error();
    return Ref::steal(result);
}

// A status of 0 or more, or the pending error as an exception.
inline int check(int status) {
    if (status < 0) throw_error();
    return status;
}

inline Py_ssize_t check_size(Py_ssize_t size) {
    if (size < 0) throw_error();
    return size;
}

[[noreturn]] inline void raise(PyObject* type, const char* message) {
    PyErr_SetString(type, message);
    throw_error();
}

template <class... Args>
[[noreturn]] void raise_format(PyObject* type, const char* format, Args... args) {
    PyErr_Format(type, format, args...);
    throw_error();
}

}  // namespace korrin

#endif
