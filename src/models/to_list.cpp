// toList: nested tuples and lists as nested lists.
#include "models/models.hpp"

#include "module/binding.hpp"
#include "module/boundary.hpp"
#include "module/callables.hpp"
#include "module/host.hpp"

namespace korrin {

Ref to_list(PyObject* nested) {
    if (!PyList_Check(nested) && !PyTuple_Check(nested)) return Ref::borrow(nested);
    Ref result = own(PyList_New(0));
    Ref iterator = own(PyObject_GetIter(nested));
    while (true) {
        Ref element = Ref::steal(PyIter_Next(iterator.get()));
        if (!element) {
            if (PyErr_Occurred()) throw_error();
            break;
        }
        // The current binding of the name, at every element, called as any
        // callable is, so that each level counts against the recursion limit.
        Ref convert = lookup_global(names().toList);
        Ref converted;
        {
            compat::CountedCall level;
            converted = call(convert.get(), {element.get()});
        }
        check(PyList_Append(result.get(), converted.get()));
    }
    return result;
}

namespace {

struct ToList {
    static constexpr const char* traceback_name = "korrin.toList";
    static Ref run(PyObject*, PyObject* args, PyObject*) { return to_list(PyTuple_GET_ITEM(args, 0)); }
};

}  // namespace

PyObject* to_list_entry(PyObject* self, PyObject* args, PyObject* kwargs) {
    if (!check_single_argument("toList", args, kwargs)) return nullptr;
    return entry<ToList>(self, args, kwargs);
}

}  // namespace korrin
