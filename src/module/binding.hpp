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

// The arguments of one call: the positional ones and the keyword dict (or
// null).  The functions take the tuple-and-dict convention, so that every
// keyword mapping, whatever its keys, reaches the binding below.
struct Arguments {
    PyObject* const* items = nullptr;
    Py_ssize_t count = 0;
    PyObject* kwargs = nullptr;

    static Arguments of_tuple(PyObject* args, PyObject* kwargs) {
        Arguments a;
        a.items = PySequence_Fast_ITEMS(args);
        a.count = PyTuple_GET_SIZE(args);
        a.kwargs = kwargs;
        return a;
    }
    Py_ssize_t keyword_count() const { return kwargs ? PyDict_Size(kwargs) : 0; }
};

// Binds the arguments to `sig`'s parameters, filling `out[0..count)` with
// owned references; raises the interpreter's TypeError texts.
void bind(Signature& sig, const Arguments& args, Ref* out);

template <std::size_t N>
std::array<Ref, N> bind(Signature& sig, const Arguments& args) {
    std::array<Ref, N> out;
    bind(sig, args, out.data());
    return out;
}

// Checks the single positional argument of a one-argument function; returns
// false with TypeError set otherwise.  Nothing is raised as a C++ exception:
// these errors come before the function body runs.
bool check_single_argument(const char* name, const Arguments& args);

}  // namespace korrin

#endif
