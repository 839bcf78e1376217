// repr() of a float without the interpreter's dtoa: the shortest digits
// that read back to the same double (std::to_chars), laid out the way
// float.__repr__ lays them out.
#ifndef KORRIN_CORE_FLOAT_REPR_HPP
#define KORRIN_CORE_FLOAT_REPR_HPP

#include <charconv>
#include <cmath>
#include <cstddef>

namespace korrin {

// Writes repr(x) into `out` (room for at least 32 characters) and returns
// its length, or 0 where the caller should ask the interpreter instead
// (infinities, NaN, or a library without shortest floating-point to_chars).
inline std::size_t float_repr(double x, char* out) {
#if defined(__cpp_lib_to_chars) && __cpp_lib_to_chars >= 201611L
    if (!std::isfinite(x)) return 0;
    char sci[40];
    const std::to_chars_result r = std::to_chars(sci, sci + sizeof sci, x, std::chars_format::scientific);
    if (r.ec != std::errc()) return 0;
    // sci is [-]d[.ddd]e(+|-)dd: split it into sign, digits and exponent.
    const char* p = sci;
    const char* end = r.ptr;
    bool negative = false;
    if (*p == '-') {
        negative = true;
        ++p;
    }
    char digits[24];
    int count = 0;
    while (p < end && *p != 'e') {
        if (*p != '.') {
            if (count >= 20) return 0;
            digits[count++] = *p;
        }
        ++p;
    }
    if (p >= end || count == 0) return 0;
    ++p;  // 'e'
    int exponent = 0;
    bool exponent_negative = false;
    if (p < end && (*p == '+' || *p == '-')) exponent_negative = *p++ == '-';
    while (p < end) exponent = exponent * 10 + (*p++ - '0');
    if (exponent_negative) exponent = -exponent;
    // The value is 0.d1d2...dn times 10 ** decpt.
    const int decpt = exponent + 1;

    std::size_t n = 0;
    if (negative) out[n++] = '-';
    if (decpt <= -4 || decpt > 16) {
        out[n++] = digits[0];
        if (count > 1) {
            out[n++] = '.';
            for (int i = 1; i < count; ++i) out[n++] = digits[i];
        }
        out[n++] = 'e';
        int e = decpt - 1;
        out[n++] = e < 0 ? '-' : '+';
        if (e < 0) e = -e;
        if (e >= 100) out[n++] = static_cast<char>('0' + e / 100);
        out[n++] = static_cast<char>('0' + (e / 10) % 10);
        out[n++] = static_cast<char>('0' + e % 10);
    } else if (decpt <= 0) {
        out[n++] = '0';
        out[n++] = '.';
        for (int i = 0; i < -decpt; ++i) out[n++] = '0';
        for (int i = 0; i < count; ++i) out[n++] = digits[i];
    } else if (decpt >= count) {
        for (int i = 0; i < count; ++i) out[n++] = digits[i];
        for (int i = count; i < decpt; ++i) out[n++] = '0';
        out[n++] = '.';
        out[n++] = '0';
    } else {
        for (int i = 0; i < decpt; ++i) out[n++] = digits[i];
        out[n++] = '.';
        for (int i = decpt; i < count; ++i) out[n++] = digits[i];
    }
    return n;
#else
    (void)x;
    (void)out;
    return 0;
#endif
}

}  // namespace korrin

#endif
