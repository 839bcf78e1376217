// Owned references to Python objects.
//
// A `Ref` owns exactly one strong reference (or none) and gives it up when it
// goes out of scope.  It can be moved but never copied; a second owner is made
// explicitly with `copy()`.  Plain `PyObject*` in this code base always means
// a borrowed reference that the caller keeps alive.
#ifndef KORRIN_CORE_REF_HPP
#define KORRIN_CORE_REF_HPP

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <utility>

namespace korrin {

class Ref {
public:
    Ref() noexcept = default;
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    Ref(Ref&& other) noexcept : obj_(other.obj_) { other.obj_ = nullptr; }
    Ref& operator=(Ref&& other) noexcept {
        if (this != &other) {
            PyObject* old = obj_;
            obj_ = other.obj_;
            other.obj_ = nullptr;
            Py_XDECREF(old);
        }
        return *this;
    }
    ~Ref() { Py_XDECREF(obj_); }

    // Takes over a reference the caller already owns (a "new reference").
    static Ref steal(PyObject* obj) noexcept { return Ref(obj); }
    // Adds a reference of our own to a borrowed object.
    static Ref borrow(PyObject* obj) noexcept {
        Py_XINCREF(obj);
        return Ref(obj);
    }

    PyObject* get() const noexcept { return obj_; }
    explicit operator bool() const noexcept { return obj_ != nullptr; }
    Ref copy() const noexcept { return borrow(obj_); }
    // Hands the reference to the caller, e.g. as a C-API return value.
    PyObject* release() noexcept {
        PyObject* obj = obj_;
        obj_ = nullptr;
        return obj;
    }
    void reset() noexcept {
        PyObject* old = obj_;
        obj_ = nullptr;
        Py_XDECREF(old);
    }

private:
    explicit Ref(PyObject* obj) noexcept : obj_(obj) {}
    PyObject* obj_ = nullptr;
};

}  // namespace korrin

#endif
