// Argument binding shared by the module's functions and `veh.__init__`:
// every parameter required, each accepted by position or by keyword.
#ifndef KORRIN_MODULE_BINDING_HPP
#define KORRIN_MODULE_BINDING_HPP

#include "core/ref.hpp"

#include <array>
#include <cstddef>

namespace korrin {

struct Signature {
    const char* name;           // the callable's name in error messages
    std::size_t count;          // number of parameters, at most 6
    const char* params[6];      // parameter names, in order
    PyObject* interned[6];      // the same names as interned strings

    Signature(const char* name_, std::initializer_list<const char*> params_);
};

// Binds `args` and `kwargs` to `sig`'s parameters, filling `out[0..count)`
// with owned references; raises the interpreter's TypeError texts.
void bind(Signature& sig, PyObject* args, PyObject* kwargs, Ref* out);

template <std::size_t N>
std::array<Ref, N> bind(Signature& sig, PyObject* args, PyObject* kwargs) {
    std::array<Ref, N> out;
    bind(sig, args, kwargs, out.data());
    return out;
}

// Checks the single positional argument of a one-argument function; returns
// false with TypeError set otherwise.  Nothing is raised as a C++ exception:
// these errors come before the function body runs.
bool check_single_argument(const char* name, PyObject* args, PyObject* kwargs);

}  // namespace korrin

#endif
