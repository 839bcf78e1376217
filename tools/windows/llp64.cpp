// Compiled, never run, by tools/windows/check against the headers of the
// Windows build: the sizes python36.dll was built with (64-bit Windows,
// LLP64) must be the sizes the headers and the compiler give the module.
#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <longintrepr.h>

#include <cstddef>
#include <cstdint>

// The platform's own types.
static_assert(sizeof(long) == 4, "long");
static_assert(sizeof(int) == 4, "int");
static_assert(sizeof(long long) == 8, "long long");
static_assert(sizeof(void*) == 8, "void*");
static_assert(sizeof(std::size_t) == 8, "size_t");
static_assert(sizeof(wchar_t) == 2, "wchar_t");

// What pyconfig.h tells the headers about them.
static_assert(SIZEOF_LONG == sizeof(long), "SIZEOF_LONG");
static_assert(SIZEOF_INT == sizeof(int), "SIZEOF_INT");
static_assert(SIZEOF_LONG_LONG == sizeof(long long), "SIZEOF_LONG_LONG");
static_assert(SIZEOF_VOID_P == sizeof(void*), "SIZEOF_VOID_P");
static_assert(SIZEOF_SIZE_T == sizeof(std::size_t), "SIZEOF_SIZE_T");
static_assert(SIZEOF_WCHAR_T == sizeof(wchar_t), "SIZEOF_WCHAR_T");
static_assert(LONG_BIT == 32, "LONG_BIT");

// The interpreter's types and layouts derived from them.
static_assert(sizeof(Py_ssize_t) == 8, "Py_ssize_t");
static_assert(sizeof(Py_hash_t) == 8, "Py_hash_t");
static_assert(sizeof(Py_UNICODE) == 2, "Py_UNICODE");
static_assert(PyLong_SHIFT == 30 && sizeof(digit) == 4, "30-bit digits");
static_assert(sizeof(PyObject) == 16 && sizeof(PyVarObject) == 24, "object header");
static_assert(sizeof(PyTypeObject::tp_flags) == 4 && offsetof(PyTypeObject, tp_flags) == 168, "type flags");

// The platform macros, and the API imported from the DLL.
#if !defined(MS_WINDOWS) || !defined(MS_WIN64) || !defined(Py_ENABLE_SHARED) || !defined(HAVE_DECLSPEC_DLL)
#error "MS_WINDOWS, MS_WIN64, Py_ENABLE_SHARED and HAVE_DECLSPEC_DLL must be defined"
#endif
#if !defined(WITH_THREAD) || defined(Py_DEBUG)
#error "a release interpreter with threads: WITH_THREAD defined, Py_DEBUG not"
#endif
