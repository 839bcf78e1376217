// A hint to the processor to start loading memory that will be read soon.
#ifndef KORRIN_CORE_PREFETCH_HPP
#define KORRIN_CORE_PREFETCH_HPP

#if defined(_MSC_VER) && (defined(_M_X64) || defined(_M_IX86))
#include <xmmintrin.h>
#endif

namespace korrin {

// Never faults, whatever the address.
inline void prefetch(const void* address) {
#if defined(__GNUC__) || defined(__clang__)
    __builtin_prefetch(address, 1, 3);
#elif defined(_MSC_VER) && (defined(_M_X64) || defined(_M_IX86))
    _mm_prefetch(static_cast<const char*>(address), _MM_HINT_T0);
#else
    (void)address;
#endif
}

}  // namespace korrin

#endif
