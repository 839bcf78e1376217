// Every difference between the supported interpreter versions (3.6 to 3.13)
// lives here, so that no other file needs a PY_VERSION_HEX test.
#ifndef KORRIN_CORE_COMPAT_HPP
#define KORRIN_CORE_COMPAT_HPP

#include "core/error.hpp"

#include <frameobject.h>

#include <cstddef>
#include <cstdint>

namespace korrin {
namespace compat {

// The entry point's declaration.  A Windows DLL exports what is marked
// dllexport, whatever the compiler; GNU ld, given no such mark, would export
// every symbol of the module.  Elsewhere, before 3.9 PyMODINIT_FUNC does not
// mark the symbol visible, which matters when building with hidden
// visibility.
#if defined(_WIN32)
#define KORRIN_MODINIT_FUNC extern "C" __declspec(dllexport) PyObject*
#elif PY_VERSION_HEX < 0x03090000 && defined(__GNUC__)
#define KORRIN_MODINIT_FUNC extern "C" __attribute__((visibility("default"))) PyObject*
#else
#define KORRIN_MODINIT_FUNC PyMODINIT_FUNC
#endif

// Calls `callable` with `n` positional arguments; a new reference or NULL.
inline PyObject* call_raw(PyObject* callable, PyObject* const* args, std::size_t n) {
#if PY_VERSION_HEX >= 0x03090000
    return PyObject_Vectorcall(callable, args, n, nullptr);
#elif PY_VERSION_HEX >= 0x03080000
    return _PyObject_Vectorcall(callable, args, n, nullptr);
#else
    PyObject* tuple = PyTuple_New(static_cast<Py_ssize_t>(n));
    if (tuple == nullptr) return nullptr;
    for (std::size_t i = 0; i < n; ++i) {
        Py_INCREF(args[i]);
        PyTuple_SET_ITEM(tuple, static_cast<Py_ssize_t>(i), args[i]);
    }
    PyObject* result = PyObject_Call(callable, tuple, nullptr);
    Py_DECREF(tuple);
    return result;
#endif
}

// Makes sure a str has its canonical representation (only strings made
// through the pre-3.3 API can lack it, until 3.12 removed that API).
inline void ready(PyObject* text) {
#if PY_VERSION_HEX < 0x030C0000
    if (PyUnicode_READY(text) < 0) throw_error();
#else
    (void)text;
#endif
}

// obj.name(args...): the method lookup, then the call, without making a
// bound method where the interpreter can avoid it.  `args` has room for the
// object in front: args[0] is overwritten.
inline PyObject* call_method_raw(PyObject* obj, PyObject* name, PyObject** args, std::size_t n) {
#if PY_VERSION_HEX >= 0x03090000
    args[0] = obj;
    return PyObject_VectorcallMethod(name, args, (n + 1) | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr);
#else
    PyObject* method = PyObject_GetAttr(obj, name);
    if (method == nullptr) return nullptr;
    PyObject* result = call_raw(method, args + 1, n);
    Py_DECREF(method);
    return result;
#endif
}

// Counts one level of nesting against the recursion limit around a call
// that does not count itself: from 3.8 every call of a built-in function
// without a fast calling convention goes through a counted path.
class CountedCall {
public:
    CountedCall() {
#if PY_VERSION_HEX < 0x03080000
        if (Py_EnterRecursiveCall(" while calling a Python object")) throw_error();
#endif
    }
    CountedCall(const CountedCall&) = delete;
    CountedCall& operator=(const CountedCall&) = delete;
    ~CountedCall() {
#if PY_VERSION_HEX < 0x03080000
        Py_LeaveRecursiveCall();
#endif
    }
};

// Identifies the interpreter that runs the current thread.
#if PY_VERSION_HEX >= 0x03070000
using InterpreterKey = std::int64_t;
inline InterpreterKey current_interpreter() {
#if PY_VERSION_HEX >= 0x03090000
    PyInterpreterState* interp = PyInterpreterState_Get();
#else
    PyInterpreterState* interp = PyThreadState_Get()->interp;
#endif
    std::int64_t id = PyInterpreterState_GetID(interp);
    if (id < 0) throw_error();
    return id;
}
#else
using InterpreterKey = std::uintptr_t;
inline InterpreterKey current_interpreter() {
    return reinterpret_cast<std::uintptr_t>(PyThreadState_Get()->interp);
}
#endif

// Holds the pending exception aside while other C-API calls run, and puts it
// back afterwards.
class PendingError {
public:
    PendingError() noexcept {
#if PY_VERSION_HEX >= 0x030C0000
        exc_ = PyErr_GetRaisedException();
#else
        PyErr_Fetch(&type_, &value_, &tb_);
#endif
    }
    PendingError(const PendingError&) = delete;
    PendingError& operator=(const PendingError&) = delete;
    // Drops whatever error the intervening calls left and restores ours.
    void restore() noexcept {
        PyErr_Clear();
#if PY_VERSION_HEX >= 0x030C0000
        PyErr_SetRaisedException(exc_);
        exc_ = nullptr;
#else
        PyErr_Restore(type_, value_, tb_);
        type_ = value_ = tb_ = nullptr;
#endif
    }
    ~PendingError() {
#if PY_VERSION_HEX >= 0x030C0000
        Py_XDECREF(exc_);
#else
        Py_XDECREF(type_);
        Py_XDECREF(value_);
        Py_XDECREF(tb_);
#endif
    }

private:
#if PY_VERSION_HEX >= 0x030C0000
    PyObject* exc_ = nullptr;
#else
    PyObject* type_ = nullptr;
    PyObject* value_ = nullptr;
    PyObject* tb_ = nullptr;
#endif
};

// Sets the line a fresh frame reports.  From 3.11 frames are opaque and take
// the line from their code object's first line instead.
inline void set_frame_line(PyFrameObject* frame, int line) {
#if PY_VERSION_HEX < 0x030B0000
    frame->f_lineno = line;
#else
    (void)frame;
    (void)line;
#endif
}

}  // namespace compat
}  // namespace korrin

#endif
