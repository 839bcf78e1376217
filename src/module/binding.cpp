#include "module/binding.hpp"

#include "core/error.hpp"

namespace korrin {

Signature::Signature(const char* name_, std::initializer_list<const char*> params_)
    : name(name_), count(params_.size()), params{}, interned{} {
    std::size_t i = 0;
    for (const char* p : params_) params[i++] = p;
}

namespace {

[[noreturn]] void raise_count(const Signature& sig, Py_ssize_t given) {
    raise_format(PyExc_TypeError, "%.200s() takes %.8s %zd positional argument%.1s (%zd given)",
                 sig.name, "exactly", static_cast<Py_ssize_t>(sig.count), "s", given);
}

PyObject* interned(Signature& sig, std::size_t i) {
    if (sig.interned[i] == nullptr) sig.interned[i] = own(PyUnicode_InternFromString(sig.params[i])).release();
    return sig.interned[i];
}

// Position of `key` among the parameter names, or -1.
Py_ssize_t parameter_index(const Signature& sig, PyObject* key) {
    for (std::size_t i = 0; i < sig.count; ++i) {
        if (PyUnicode_CompareWithASCIIString(key, sig.params[i]) == 0) return static_cast<Py_ssize_t>(i);
    }
    return -1;
}

}  // namespace

void bind(Signature& sig, PyObject* args, PyObject* kwargs, Ref* out) {
    const Py_ssize_t n = static_cast<Py_ssize_t>(sig.count);
    const Py_ssize_t given = PyTuple_GET_SIZE(args);
    if (kwargs == nullptr) {
        if (given != n) raise_count(sig, given);
        for (Py_ssize_t i = 0; i < n; ++i) out[i] = Ref::borrow(PyTuple_GET_ITEM(args, i));
        return;
    }
    if (given > n) raise_count(sig, given);
    for (Py_ssize_t i = 0; i < given; ++i) out[i] = Ref::borrow(PyTuple_GET_ITEM(args, i));
    Py_ssize_t consumed = 0;
    for (Py_ssize_t i = given; i < n; ++i) {
        // The lookup may compare against keys of other types and so run code.
        PyObject* value = PyDict_GetItemWithError(kwargs, interned(sig, static_cast<std::size_t>(i)));
        if (value == nullptr) {
            if (PyErr_Occurred()) throw_error();
            raise_count(sig, i);
        }
        out[i] = Ref::borrow(value);
        ++consumed;
    }
    if (PyDict_Size(kwargs) <= consumed) return;
    Py_ssize_t pos = 0;
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    while (PyDict_Next(kwargs, &pos, &key, &value)) {
        if (!PyUnicode_Check(key)) raise_format(PyExc_TypeError, "%.200s() keywords must be strings", sig.name);
        const Py_ssize_t index = parameter_index(sig, key);
        if (index >= given) continue;
        if (index >= 0) {
            raise_format(PyExc_TypeError, "%s() got multiple values for keyword argument '%U'", sig.name, key);
        }
        raise_format(PyExc_TypeError, "%s() got an unexpected keyword argument '%U'", sig.name, key);
    }
}

bool check_single_argument(const char* name, PyObject* args, PyObject* kwargs) {
    if (kwargs != nullptr && PyDict_Size(kwargs) != 0) {
        PyErr_Format(PyExc_TypeError, "%.200s() takes no keyword arguments", name);
        return false;
    }
    const Py_ssize_t given = PyTuple_GET_SIZE(args);
    if (given != 1) {
        PyErr_Format(PyExc_TypeError, "%.200s() takes exactly one argument (%zd given)", name, given);
        return false;
    }
    return true;
}

}  // namespace korrin
