/* The configuration of CPython 3.6 for 64-bit Windows, as far as the public
 * headers read it, for building extension modules against python36.dll
 * with a compiler other than MSVC (mingw-w64).  tools/windows/build puts it
 * in place of the Linux pyconfig.h in a copy of the 3.6 headers.
 *
 * Only what decides the extension's view of the interpreter is here: the
 * LLP64 sizes, the platform, and that the API and its data are imported
 * from the DLL.  Nothing in it may differ from the interpreter's own build
 * in a way that changes a structure's layout or a function's signature.
 */
#ifndef Py_CONFIG_H
#define Py_CONFIG_H

#if !defined(_WIN64) || !(defined(__x86_64__) || defined(_M_X64))
#error "this pyconfig.h is for 64-bit Windows (x86-64) only"
#endif

/* The platform: Windows, 64-bit. */
#define MS_WINDOWS
#define MS_WIN32
#define MS_WIN64
#define NT_THREADS
#define WITH_THREAD 1

/* LLP64: long is 32 bits, pointers and size_t are 64 bits, wchar_t is
 * UTF-16.  The headers derive Py_ssize_t, Py_hash_t, Py_UNICODE, LONG_BIT
 * and the 30-bit digits of int from these. */
#define SIZEOF_INT 4
#define SIZEOF_LONG 4
#define SIZEOF_LONG_LONG 8
#define SIZEOF_VOID_P 8
#define SIZEOF_SIZE_T 8
#define SIZEOF_WCHAR_T 2
#define PYLONG_BITS_IN_DIGIT 30
#define HAVE_LONG_LONG 1
#define DOUBLE_IS_LITTLE_ENDIAN_IEEE754 1

/* python36.dll is a shared library whose API functions and data are
 * declared __declspec(dllimport), and PyMODINIT_FUNC dllexport. */
#define Py_ENABLE_SHARED 1
#define HAVE_DECLSPEC_DLL

/* The C library the interpreter is built with (the Universal CRT) has these;
 * without them the headers would declare replacements or redefine
 * snprintf as _snprintf. */
#define HAVE_STDDEF_H 1
#define HAVE_ERRNO_H 1
#define HAVE_WCHAR_H 1
#define HAVE_USABLE_WCHAR_T 1
#define HAVE_SNPRINTF 1
#define HAVE_COPYSIGN 1
#define HAVE_ROUND 1
#define HAVE_HYPOT 1

/* The interpreter's allocator and its documentation strings. */
#define WITH_PYMALLOC 1
#define WITH_DOC_STRINGS 1

/* A release interpreter: no Py_DEBUG, whose object layout differs. */

#endif /* Py_CONFIG_H */
