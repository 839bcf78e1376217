// The functions the interpreter calls, one per exported callable, each
// defined next to its body and wrapped in `entry<...>`.
#ifndef KORRIN_MODULE_CALLABLES_HPP
#define KORRIN_MODULE_CALLABLES_HPP

#include "core/ref.hpp"

namespace korrin {

PyObject* change_rate_entry(PyObject* self, PyObject* args, PyObject* kwargs);
PyObject* slop_entry(PyObject* self, PyObject* args, PyObject* kwargs);
PyObject* to_list_entry(PyObject* self, PyObject* args, PyObject* kwargs);
PyObject* veh_init_entry(PyObject* self, PyObject* args, PyObject* kwargs);
PyObject* follow_speed_entry(PyObject* self, PyObject* args, PyObject* kwargs);
PyObject* korrin_entry(PyObject* self, PyObject* args, PyObject* kwargs);
PyObject* in_out_flow_entry(PyObject* self, PyObject* args, PyObject* kwargs);
PyObject* travel_time_detect_entry(PyObject* self, PyObject* args, PyObject* kwargs);
PyObject* run_time_entry(PyObject* self, PyObject* args, PyObject* kwargs);

// A callable that binds to instances like a Python function and carries
// `__name__`, `__qualname__`, `__module__` and `__globals__`.
Ref make_method_function(PyCFunctionWithKeywords impl, PyObject* name, PyObject* qualname,
                         PyObject* module_name, PyObject* globals);

}  // namespace korrin

#endif
