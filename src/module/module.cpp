// The module definition, its create and exec steps, and the entry point.
#include "module/callables.hpp"
#include "module/boundary.hpp"
#include "module/host.hpp"

#include <cstring>

namespace korrin {

namespace {

struct FunctionSpec {
    const char* name;
    FunctionEntry (*entry)();
};

const FunctionSpec function_specs[] = {
    {"change_rate", change_rate_entry},
    {"slop", slop_entry},
    {"toList", to_list_entry},
    {"follow_speed", follow_speed_entry},
    {"korrin", korrin_entry},
    {"in_out_flow", in_out_flow_entry},
    {"travel_time_detect", travel_time_detect_entry},
    {"run_time", run_time_entry},
};

constexpr std::size_t function_count = sizeof function_specs / sizeof function_specs[0];

// The method definitions; the functions made from them point here for as
// long as the process runs.
PyMethodDef function_defs[function_count] = {};

PyMethodDef* function_def(const char* name) {
    for (std::size_t i = 0; i < function_count; ++i) {
        if (std::strcmp(function_specs[i].name, name) != 0) continue;
        PyMethodDef& def = function_defs[i];
        if (def.ml_name == nullptr) {
            const FunctionEntry entry = function_specs[i].entry();
            def = PyMethodDef{function_specs[i].name, entry.function, entry.flags, nullptr};
        }
        return &def;
    }
    raise(PyExc_SystemError, "korrin: unknown function");
}

// Copies spec.<attribute> into the namespace, skipping attributes the spec
// does not have.
void copy_spec_attribute(PyObject* spec, PyObject* dict, const char* from, const char* to, bool allow_none) {
    PyObject* value = PyObject_GetAttrString(spec, from);
    if (value == nullptr) {
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw_error();
        PyErr_Clear();
        return;
    }
    Ref keep = Ref::steal(value);
    if (value == Py_None && !allow_none) return;
    check(PyDict_SetItemString(dict, to, value));
}

PyObject* create_module(PyObject* spec, PyModuleDef*) {
    try {
        Host& h = host();
        const compat::InterpreterKey current = compat::current_interpreter();
        if (h.have_interpreter && h.interpreter != current) {
            raise(PyExc_ImportError,
                  "Interpreter change detected - this module can only be loaded into one interpreter per process.");
        }
        h.interpreter = current;
        h.have_interpreter = true;
        if (h.module) return Ref::borrow(h.module).release();

        Ref name = own(PyObject_GetAttrString(spec, "name"));
        Ref module = own(PyModule_NewObject(name.get()));
        PyObject* dict = PyModule_GetDict(module.get());
        copy_spec_attribute(spec, dict, "loader", "__loader__", true);
        copy_spec_attribute(spec, dict, "origin", "__file__", true);
        copy_spec_attribute(spec, dict, "parent", "__package__", true);
        copy_spec_attribute(spec, dict, "submodule_search_locations", "__path__", false);
        return module.release();
    } catch (...) {
        set_error_from_current_exception();
        return nullptr;
    }
}

// Resolves a builtin the module relies on; NameError when it is missing.
PyObject* resolve_builtin(PyObject* builtins, const char* name) {
    PyObject* found = PyObject_GetAttrString(builtins, name);
    if (found) return found;
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw_error();
    PyErr_Clear();
    Ref text = own(PyUnicode_FromString(name));
    raise_name_error(text.get());
}

void replace(PyObject*& slot, PyObject* value) {
    PyObject* old = slot;
    slot = value;
    Py_XDECREF(old);
}

void define(PyObject* dict, const char* name, PyObject* value) {
    check(PyDict_SetItemString(dict, name, value));
}

Ref define_function(PyObject* module, PyObject* dict, const char* name) {
    Ref module_name = own(PyUnicode_FromString("korrin"));
    Ref function = own(PyCFunction_NewEx(function_def(name), module, module_name.get()));
    define(dict, name, function.get());
    return function;
}

void execute(PyObject* module) {
    Host& h = host();
    init_names();
    PyObject* dict = PyModule_GetDict(module);
    replace(h.globals, Ref::borrow(dict).release());

    if (!h.builtins) h.builtins = own(PyImport_ImportModule("builtins")).release();
    replace(h.map, resolve_builtin(h.builtins, "map"));
    replace(h.sum, resolve_builtin(h.builtins, "sum"));
    replace(h.range, resolve_builtin(h.builtins, "range"));
    replace(h.zip, resolve_builtin(h.builtins, "zip"));
    replace(h.key_error, resolve_builtin(h.builtins, "KeyError"));
    define(dict, "__builtins__", h.builtins);

    define_function(module, dict, "change_rate");
    define_function(module, dict, "slop");
    define_function(module, dict, "toList");

    Ref module_name = own(PyUnicode_FromString("korrin"));
    Ref class_name = own(PyUnicode_FromString("veh"));
    Ref init_name = own(PyUnicode_FromString("__init__"));
    Ref init_qualname = own(PyUnicode_FromString("veh.__init__"));
    Ref namespace_ = own(PyDict_New());
    check(PyDict_SetItemString(namespace_.get(), "__module__", module_name.get()));
    check(PyDict_SetItemString(namespace_.get(), "__qualname__", class_name.get()));
    Ref init = make_method_function(veh_init_call, init_name.get(), init_qualname.get(), module_name.get(), dict);
    check(PyDict_SetItemString(namespace_.get(), "__init__", init.get()));
    Ref bases = own(PyTuple_New(0));
    Ref veh = call(reinterpret_cast<PyObject*>(&PyType_Type), {class_name.get(), bases.get(), namespace_.get()});
    define(dict, "veh", veh.get());

    Ref follow_speed = define_function(module, dict, "follow_speed");
    define_function(module, dict, "korrin");
    define_function(module, dict, "in_out_flow");
    define_function(module, dict, "travel_time_detect");
    define_function(module, dict, "run_time");
    Ref test = own(PyDict_New());
    define(dict, "__test__", test.get());

    PyTypeObject* veh_type = reinterpret_cast<PyTypeObject*>(veh.get());
    h.own_veh_shape.dict_size = PyDict_Size(veh_type->tp_dict);
    h.own_veh_shape.mro = veh_type->tp_mro;
    h.own_veh_shape.tp_new = veh_type->tp_new;
    h.own_veh_shape.tp_init = veh_type->tp_init;
    replace(h.own_veh, veh.release());
    replace(h.own_veh_init, init.release());
    replace(h.own_follow_speed, follow_speed.release());
}

int exec_module(PyObject* module) {
    Host& h = host();
    if (h.module) {
        if (h.module == module) return 0;
        PyErr_SetString(PyExc_RuntimeError,
                        "Module 'korrin' has already been imported. Re-initialisation is not supported.");
        return -1;
    }
    h.module = Ref::borrow(module).release();
    try {
        execute(module);
        return 0;
    } catch (...) {
        set_error_from_current_exception();
    }
    add_traceback("init korrin");
    PyObject* dropped = h.module;
    h.module = nullptr;
    Py_DECREF(dropped);
    return -1;
}

PyModuleDef_Slot module_slots[] = {
    {Py_mod_create, reinterpret_cast<void*>(create_module)},
    {Py_mod_exec, reinterpret_cast<void*>(exec_module)},
    {0, nullptr},
};

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT, "korrin", nullptr, 0, nullptr, module_slots, nullptr, nullptr, nullptr,
};

}  // namespace

}  // namespace korrin

KORRIN_MODINIT_FUNC PyInit_korrin(void) { return PyModuleDef_Init(&korrin::module_def); }
