#include "module/host.hpp"

#include "core/float_repr.hpp"

#include <cstring>

namespace korrin {

Host& host() {
    static Host state;
    return state;
}

void init_names() {
    Host& h = host();
    if (h.names_ready) return;
    Names& n = h.names;
#define KORRIN_MAKE_TEXT(name, value) \
    if (!n.name) n.name = own(PyUnicode_InternFromString(value)).release();
#define KORRIN_MAKE_INT(name, value) \
    if (!n.name) n.name = own(PyLong_FromLong(value)).release();
#define KORRIN_MAKE_FLOAT(name, value) \
    if (!n.name) n.name = own(PyFloat_FromDouble(value)).release();
    KORRIN_TEXTS(KORRIN_MAKE_TEXT)
    KORRIN_INTS(KORRIN_MAKE_INT)
    KORRIN_FLOATS(KORRIN_MAKE_FLOAT)
#undef KORRIN_MAKE_TEXT
#undef KORRIN_MAKE_INT
#undef KORRIN_MAKE_FLOAT
    h.names_ready = true;
}

void raise_name_error(PyObject* name) {
    raise_format(PyExc_NameError, "name '%U' is not defined", name);
}

Ref lookup_global(PyObject* name) {
    Host& h = host();
    PyObject* found = PyDict_GetItemWithError(h.globals, name);
    if (found) return Ref::borrow(found);
    if (PyErr_Occurred()) throw_error();
    PyObject* builtins_dict = PyModule_GetDict(h.builtins);
    found = PyDict_GetItemWithError(builtins_dict, name);
    if (found) return Ref::borrow(found);
    if (PyErr_Occurred()) throw_error();
    raise_name_error(name);
}

PyObject* print_function() {
    Host& h = host();
    if (h.print == nullptr) {
        PyObject* found = PyObject_GetAttr(h.builtins, names().print);
        if (found == nullptr) {
            if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw_error();
            PyErr_Clear();
            raise_name_error(names().print);
        }
        h.print = found;
        // The interpreter's own print is a built-in function of the
        // builtins module; nothing written in Python can pass for it.
        h.print_is_builtin = false;
        if (PyCFunction_Check(found) && PyCFunction_GET_SELF(found) == h.builtins) {
            const PyMethodDef* def = reinterpret_cast<PyCFunctionObject*>(found)->m_ml;
            h.print_is_builtin = def != nullptr && std::strcmp(def->ml_name, "print") == 0;
        }
    }
    return h.print;
}

bool print_is_builtin() {
    print_function();
    return host().print_is_builtin;
}

void print(PyObject* value) {
    call(print_function(), {value});
}

void raise_key_error(PyObject* key) {
    Ref args = own(PyTuple_Pack(1, key));
    PyErr_SetObject(host().key_error, args.get());
    throw_error();
}

bool key_error_pending() {
    return PyErr_ExceptionMatches(host().key_error) != 0;
}

Ref item(PyObject* obj, Py_ssize_t i) {
    if (PyList_CheckExact(obj)) {
        if (i < PyList_GET_SIZE(obj)) return Ref::borrow(PyList_GET_ITEM(obj, i));
        raise(PyExc_IndexError, "list index out of range");
    }
    if (PyTuple_CheckExact(obj)) {
        if (i < PyTuple_GET_SIZE(obj)) return Ref::borrow(PyTuple_GET_ITEM(obj, i));
        raise(PyExc_IndexError, "tuple index out of range");
    }
    Ref key = own(PyLong_FromSsize_t(i));
    return own(PyObject_GetItem(obj, key.get()));
}

Ref measurement_text(PyObject* open, PyObject* first, PyObject* second) {
    const Names& n = names();
    Ref a = own(PyObject_Str(first));
    Ref text = own(PyUnicode_Concat(open, a.get()));
    text = own(PyUnicode_Concat(text.get(), n.comma));
    Ref b = own(PyObject_Str(second));
    text = own(PyUnicode_Concat(text.get(), b.get()));
    return own(PyUnicode_Concat(text.get(), n.all_close));
}

Ref text_after(PyObject* prefix, PyObject* value) {
    if (PyFloat_CheckExact(value) && PyUnicode_IS_ASCII(prefix)) {
        char line[96];
        const std::size_t prefix_length = static_cast<std::size_t>(PyUnicode_GET_LENGTH(prefix));
        if (prefix_length < 48) {
            std::memcpy(line, PyUnicode_1BYTE_DATA(prefix), prefix_length);
            const std::size_t length = float_repr(PyFloat_AS_DOUBLE(value), line + prefix_length);
            if (length > 0) {
                return own(PyUnicode_FromStringAndSize(line, static_cast<Py_ssize_t>(prefix_length + length)));
            }
        }
    }
    Ref text = own(PyObject_Str(value));
    return own(PyUnicode_Concat(prefix, text.get()));
}

Ref vehicle(PyObject* vissim, PyObject* no) {
    const Names& n = names();
    Ref net = getattr(vissim, n.Net);
    Ref vehicles = getattr(net.get(), n.Vehicles);
    return call_method(vehicles.get(), n.ItemByKey, {no});
}

}  // namespace korrin
