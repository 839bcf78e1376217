// The method table entries of the exported callables, each defined next to
// its body.
#ifndef KORRIN_MODULE_CALLABLES_HPP
#define KORRIN_MODULE_CALLABLES_HPP

#include "module/boundary.hpp"

namespace korrin {

FunctionEntry change_rate_entry();
FunctionEntry slop_entry();
FunctionEntry to_list_entry();
// The initialiser of the record class, called with a tuple and a dict.
PyObject* veh_init_call(PyObject* self, PyObject* args, PyObject* kwargs);
FunctionEntry follow_speed_entry();
FunctionEntry korrin_entry();
FunctionEntry in_out_flow_entry();
FunctionEntry travel_time_detect_entry();
FunctionEntry run_time_entry();

// A callable that binds to instances like a Python function and carries
// `__name__`, `__qualname__`, `__module__` and `__globals__`.
Ref make_method_function(PyCFunctionWithKeywords impl, PyObject* name, PyObject* qualname,
                         PyObject* module_name, PyObject* globals);

}  // namespace korrin

#endif
