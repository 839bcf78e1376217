// A C function that binds to instances the way a Python function does, for
// the initialiser of the record class.
#include "module/callables.hpp"

#include "core/error.hpp"

#include <structmember.h>

#include <cstddef>

namespace korrin {

namespace {

struct MethodFunction {
    PyObject_HEAD
    PyCFunctionWithKeywords impl;
    PyObject* name;
    PyObject* qualname;
    PyObject* module;
    PyObject* globals;
};

MethodFunction* as_method(PyObject* self) { return reinterpret_cast<MethodFunction*>(self); }

PyObject* method_call(PyObject* self, PyObject* args, PyObject* kwargs) {
    return as_method(self)->impl(self, args, kwargs);
}

PyObject* method_get(PyObject* self, PyObject* obj, PyObject*) {
    if (obj == nullptr || obj == Py_None) {
        Py_INCREF(self);
        return self;
    }
    return PyMethod_New(self, obj);
}

PyObject* method_repr(PyObject* self) {
    return PyUnicode_FromFormat("<function %U at %p>", as_method(self)->qualname, self);
}

int method_traverse(PyObject* self, visitproc visit, void* arg) {
    MethodFunction* m = as_method(self);
    Py_VISIT(m->name);
    Py_VISIT(m->qualname);
    Py_VISIT(m->module);
    Py_VISIT(m->globals);
    return 0;
}

int method_clear(PyObject* self) {
    MethodFunction* m = as_method(self);
    Py_CLEAR(m->name);
    Py_CLEAR(m->qualname);
    Py_CLEAR(m->module);
    Py_CLEAR(m->globals);
    return 0;
}

void method_dealloc(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    PyObject_GC_UnTrack(self);
    method_clear(self);
    type->tp_free(self);
    Py_DECREF(type);
}

PyMemberDef method_members[] = {
    {const_cast<char*>("__name__"), T_OBJECT, offsetof(MethodFunction, name), READONLY, nullptr},
    {const_cast<char*>("__qualname__"), T_OBJECT, offsetof(MethodFunction, qualname), READONLY, nullptr},
    {const_cast<char*>("__module__"), T_OBJECT, offsetof(MethodFunction, module), READONLY, nullptr},
    {const_cast<char*>("__globals__"), T_OBJECT, offsetof(MethodFunction, globals), READONLY, nullptr},
    {nullptr, 0, 0, 0, nullptr},
};

PyType_Slot method_slots[] = {
    {Py_tp_call, reinterpret_cast<void*>(method_call)},
    {Py_tp_descr_get, reinterpret_cast<void*>(method_get)},
    {Py_tp_repr, reinterpret_cast<void*>(method_repr)},
    {Py_tp_traverse, reinterpret_cast<void*>(method_traverse)},
    {Py_tp_clear, reinterpret_cast<void*>(method_clear)},
    {Py_tp_dealloc, reinterpret_cast<void*>(method_dealloc)},
    {Py_tp_members, method_members},
    {0, nullptr},
};

PyType_Spec method_spec = {
    "korrin.cfunction", sizeof(MethodFunction), 0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC, method_slots,
};

PyTypeObject* method_type() {
    static PyTypeObject* type = nullptr;
    if (type == nullptr) type = reinterpret_cast<PyTypeObject*>(own(PyType_FromSpec(&method_spec)).release());
    return type;
}

}  // namespace

Ref make_method_function(PyCFunctionWithKeywords impl, PyObject* name, PyObject* qualname,
                         PyObject* module_name, PyObject* globals) {
    PyTypeObject* type = method_type();
    Ref obj = own(type->tp_alloc(type, 0));
    MethodFunction* m = as_method(obj.get());
    m->impl = impl;
    m->name = Ref::borrow(name).release();
    m->qualname = Ref::borrow(qualname).release();
    m->module = Ref::borrow(module_name).release();
    m->globals = Ref::borrow(globals).release();
    return obj;
}

}  // namespace korrin
