#include "module/boundary.hpp"

#include "core/compat.hpp"
#include "module/host.hpp"

namespace korrin {

void set_error_from_current_exception() noexcept {
    try {
        throw;
    } catch (const PyError&) {
        if (!PyErr_Occurred()) PyErr_SetString(PyExc_SystemError, "error return without exception set");
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
    } catch (...) {
        PyErr_SetString(PyExc_SystemError, "unexpected C++ exception in korrin");
    }
}

void add_traceback(const char* name) {
    // Building the code object and the frame must not see the pending
    // exception; the entry itself is added with the exception set again.
    compat::PendingError pending;
    PyObject* globals = host().globals;
    Ref frame;
    Ref own_globals;
    if (globals == nullptr) {
        own_globals = Ref::steal(PyDict_New());
        globals = own_globals.get();
    }
    if (globals != nullptr) {
        Ref code = Ref::steal(reinterpret_cast<PyObject*>(PyCode_NewEmpty("korrin", name, 1)));
        if (code) {
            frame = Ref::steal(reinterpret_cast<PyObject*>(PyFrame_New(
                PyThreadState_Get(), reinterpret_cast<PyCodeObject*>(code.get()), globals, nullptr)));
        }
    }
    pending.restore();
    if (frame) {
        PyFrameObject* f = reinterpret_cast<PyFrameObject*>(frame.get());
        compat::set_frame_line(f, 1);
        PyTraceBack_Here(f);
    }
}

}  // namespace korrin
