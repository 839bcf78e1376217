// The one place where C++ exceptions turn back into Python errors.
//
// Each exported callable is a struct with a `traceback_name` and a static
// `run(self, args, kwargs)` returning a `Ref`.  `entry<Callable>` is the
// function the interpreter calls: it runs the body, catches whatever it
// throws, adds the callable's traceback entry and returns NULL.
#ifndef KORRIN_MODULE_BOUNDARY_HPP
#define KORRIN_MODULE_BOUNDARY_HPP

#include "core/error.hpp"

#include <new>

namespace korrin {

// Adds a traceback entry named `name` to the pending exception.
void add_traceback(const char* name);

// Sets a Python error for the C++ exception being handled, unless one is
// already set; call only from a catch block.
void set_error_from_current_exception() noexcept;

template <class Callable>
PyObject* entry(PyObject* self, PyObject* args, PyObject* kwargs) {
    try {
        return Callable::run(self, args, kwargs).release();
    } catch (...) {
        set_error_from_current_exception();
    }
    add_traceback(Callable::traceback_name);
    return nullptr;
}

}  // namespace korrin

#endif
