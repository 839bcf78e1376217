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

struct ToList : Callable {
    static constexpr const char* traceback_name = "korrin.toList";
    // The argument count is checked before the body runs, so its errors
    // carry no traceback entry.
    static bool accepts(const Arguments& args) { return check_single_argument("toList", args); }
    static Ref run(PyObject*, const Arguments& args) { return to_list(args.items[0]); }
};

}  // namespace

FunctionEntry to_list_entry() { return function_entry<ToList>(); }

}  // namespace korrin
