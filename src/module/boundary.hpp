// The one place where C++ exceptions turn back into Python errors.
//
// Each exported callable is a struct with a `traceback_name` and a static
// `run(self, arguments)` returning a `Ref`.  `guarded<Callable>` runs the
// body, catches whatever it throws, adds the callable's traceback entry and
// returns NULL; `tuple_entry` is the function the interpreter calls.
#ifndef KORRIN_MODULE_BOUNDARY_HPP
#define KORRIN_MODULE_BOUNDARY_HPP

#include "core/error.hpp"
#include "module/binding.hpp"

#include <new>

namespace korrin {

// Adds a traceback entry named `name` to the pending exception.
void add_traceback(const char* name);

// Sets a Python error for the C++ exception being handled, unless one is
// already set; call only from a catch block.
void set_error_from_current_exception() noexcept;

template <class C>
PyObject* guarded(PyObject* self, const Arguments& args) {
    try {
        return C::run(self, args).release();
    } catch (...) {
        set_error_from_current_exception();
    }
    add_traceback(C::traceback_name);
    return nullptr;
}

// Callables take their arguments to the body as they come; one that checks
// them before its body runs (and so without a traceback entry) says so in
// its own `accepts`.
struct Callable {
    static bool accepts(const Arguments&) { return true; }
};

template <class C>
PyObject* tuple_entry(PyObject* self, PyObject* args, PyObject* kwargs) {
    const Arguments a = Arguments::of_tuple(args, kwargs);
    return C::accepts(a) ? guarded<C>(self, a) : nullptr;
}


// The method table entry of a module function.
struct FunctionEntry {
    PyCFunction function;
    int flags;
};

template <class C>
FunctionEntry function_entry() {
    return {reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&tuple_entry<C>)),
            METH_VARARGS | METH_KEYWORDS};
}

}  // namespace korrin

#endif
