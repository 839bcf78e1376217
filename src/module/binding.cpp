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

namespace {

// The keyword argument named `name`, or null.
PyObject* keyword(const Arguments& args, PyObject* name) {
    // The lookup may compare against keys of other types and so run code.
    PyObject* value = PyDict_GetItemWithError(args.kwargs, name);
    if (value == nullptr && PyErr_Occurred()) throw_error();
    return value;
}

// Raises for the first keyword that names no parameter still unbound.
void check_extra_keyword(const Signature& sig, Py_ssize_t given, PyObject* key) {
    if (!PyUnicode_Check(key)) raise_format(PyExc_TypeError, "%.200s() keywords must be strings", sig.name);
    const Py_ssize_t index = parameter_index(sig, key);
    if (index >= given) return;
    if (index >= 0) {
        raise_format(PyExc_TypeError, "%s() got multiple values for keyword argument '%U'", sig.name, key);
    }
    raise_format(PyExc_TypeError, "%s() got an unexpected keyword argument '%U'", sig.name, key);
}

}  // namespace

void bind(Signature& sig, const Arguments& args, Ref* out) {
    const Py_ssize_t n = static_cast<Py_ssize_t>(sig.count);
    const Py_ssize_t given = args.count;
    if (args.kwargs == nullptr) {
        if (given != n) raise_count(sig, given);
        for (Py_ssize_t i = 0; i < n; ++i) out[i] = Ref::borrow(args.items[i]);
        return;
    }
    if (given > n) raise_count(sig, given);
    for (Py_ssize_t i = 0; i < given; ++i) out[i] = Ref::borrow(args.items[i]);
    Py_ssize_t consumed = 0;
    for (Py_ssize_t i = given; i < n; ++i) {
        PyObject* value = keyword(args, interned(sig, static_cast<std::size_t>(i)));
        if (value == nullptr) raise_count(sig, i);
        out[i] = Ref::borrow(value);
        ++consumed;
    }
    if (args.keyword_count() <= consumed) return;
    Py_ssize_t pos = 0;
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    while (PyDict_Next(args.kwargs, &pos, &key, &value)) check_extra_keyword(sig, given, key);
}

bool check_single_argument(const char* name, const Arguments& args) {
    if (args.keyword_count() != 0) {
        PyErr_Format(PyExc_TypeError, "%.200s() takes no keyword arguments", name);
        return false;
    }
    if (args.count != 1) {
        PyErr_Format(PyExc_TypeError, "%.200s() takes exactly one argument (%zd given)", name, args.count);
        return false;
    }
    return true;
}

}  // namespace korrin
