// The vehicle record `veh`: one instance per vehicle attribute row.
#include "models/models.hpp"

#include "module/binding.hpp"
#include "module/boundary.hpp"
#include "module/callables.hpp"
#include "module/host.hpp"

namespace korrin {

namespace {

// int() of text[start:end] for an exact str, reading plain ASCII digits
// directly and leaving everything else to the interpreter's own parser.
Ref int_of_slice(PyObject* text, Py_ssize_t start, Py_ssize_t end) {
    const Py_ssize_t length = end - start;
    if (length > 0 && length <= 18) {
        const int kind = PyUnicode_KIND(text);
        const void* data = PyUnicode_DATA(text);
        long long value = 0;
        bool digits = true;
        for (Py_ssize_t i = start; i < end && digits; ++i) {
            const Py_UCS4 ch = PyUnicode_READ(kind, data, i);
            if (ch >= '0' && ch <= '9') {
                value = value * 10 + static_cast<long long>(ch - '0');
            } else {
                digits = false;
            }
        }
        if (digits) return own(PyLong_FromLongLong(value));
    }
    Ref part = own(PyUnicode_Substring(text, start, end));
    return own(PyLong_FromUnicodeObject(part.get(), 10));
}

}  // namespace

Ref int_of_text(PyObject* text) {
    compat::ready(text);
    return int_of_slice(text, 0, PyUnicode_GET_LENGTH(text));
}

Ref lane_text_part(PyObject* text, Py_ssize_t part) {
    if (PyUnicode_CheckExact(text)) {
#if PY_VERSION_HEX < 0x030C0000
        check(PyUnicode_READY(text));
#endif
        // The same part as text.split("-")[part], without building the list.
        const Py_ssize_t length = PyUnicode_GET_LENGTH(text);
        Py_ssize_t start = 0;
        for (Py_ssize_t k = 0; k < part; ++k) {
            const Py_ssize_t hyphen = PyUnicode_FindChar(text, '-', start, length, 1);
            if (hyphen == -2) throw_error();
            if (hyphen < 0) raise(PyExc_IndexError, "list index out of range");
            start = hyphen + 1;
        }
        Py_ssize_t end = PyUnicode_FindChar(text, '-', start, length, 1);
        if (end == -2) throw_error();
        if (end < 0) end = length;
        return int_of_slice(text, start, end);
    }
    Ref parts = call_method(text, names().split, {names().hyphen});
    Ref piece = item(parts.get(), part);
    return own(PyNumber_Long(piece.get()));
}

void veh_init(PyObject* self, PyObject* infor_list) {
    const Names& n = names();
    {
        Ref first = item(infor_list, 0);
        Ref link = lane_text_part(first.get(), 0);
        check(PyObject_SetAttr(self, n.link, link.get()));
    }
    {
        Ref first = item(infor_list, 0);
        Ref lane = lane_text_part(first.get(), 1);
        check(PyObject_SetAttr(self, n.Lane, lane.get()));
    }
    PyObject* const stored[] = {n.No, n.VehType, n.DesLane, n.DesSpeed,
                                n.FollowDist, n.LeadTargNo, n.LeadTargType, n.Pos};
    Py_ssize_t position = 1;
    for (PyObject* name : stored) {
        Ref value = item(infor_list, position++);
        check(PyObject_SetAttr(self, name, value.get()));
    }
}

namespace {

struct VehInit : Callable {
    static constexpr const char* traceback_name = "korrin.veh.__init__";
    static Ref run(PyObject*, const Arguments& args) {
        static Signature sig("__init__", {"self", "infor_list"});
        auto a = bind<2>(sig, args);
        veh_init(a[0].get(), a[1].get());
        return Ref::borrow(Py_None);
    }
};

}  // namespace

PyObject* veh_init_call(PyObject* self, PyObject* args, PyObject* kwargs) {
    return tuple_entry<VehInit>(self, args, kwargs);
}

}  // namespace korrin
