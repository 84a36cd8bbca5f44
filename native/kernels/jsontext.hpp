// JSON text of numbers and text exactly as Python's json module writes them with its defaults
// (ensure_ascii, allow_nan): floats in repr form, NaN/Infinity for the non-finite ones, every character
// outside printable ASCII as a \u escape. For writing long columns without a Python object per cell.
#pragma once

#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>

namespace veltora {
namespace kernels {

// repr(float): the shortest digits that read back to x, positional when the decimal point falls within
// 16 places of the first digit, else d.ddde+XX; a whole positional number ends in ".0".
// Written at `o` (at most 24 characters); returns the end.
inline char *write_float(char *o, double x) {
    auto put = [&o](const char *t) {
        while (*t) *o++ = *t++;
        return o;
    };
    if (std::isnan(x)) return put("NaN");
    if (std::isinf(x)) return put(x < 0 ? "-Infinity" : "Infinity");
    char buf[40];
    char *end = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific).ptr;
    const char *p = buf;
    if (*p == '-') *o++ = *p++;
    // d[.ddd]e<sign>XX: the digits without the point, and the exponent.
    char digits[24];
    int nd = 0;
    digits[nd++] = *p++;
    if (*p == '.') {
        ++p;
        while (*p != 'e') digits[nd++] = *p++;
    }
    ++p;  // 'e'
    const bool eneg = *p == '-';
    ++p;
    int ex = 0;
    while (p < end) ex = ex * 10 + (*p++ - '0');
    if (eneg) ex = -ex;
    if (nd == 1 && digits[0] == '0') {  // zero
        *o++ = '0';
        *o++ = '.';
        *o++ = '0';
        return o;
    }
    const int decpt = ex + 1;  // digits read as 0.d1d2... x 10^decpt
    if (decpt <= -4 || decpt > 16) {
        *o++ = digits[0];
        if (nd > 1) {
            *o++ = '.';
            for (int i = 1; i < nd; ++i) *o++ = digits[i];
        }
        *o++ = 'e';
        *o++ = ex < 0 ? '-' : '+';
        const int a = ex < 0 ? -ex : ex;
        if (a >= 100) *o++ = static_cast<char>('0' + a / 100);
        *o++ = static_cast<char>('0' + (a / 10) % 10);
        *o++ = static_cast<char>('0' + a % 10);
    } else if (decpt <= 0) {
        *o++ = '0';
        *o++ = '.';
        for (int i = 0; i < -decpt; ++i) *o++ = '0';
        for (int i = 0; i < nd; ++i) *o++ = digits[i];
    } else if (decpt >= nd) {
        for (int i = 0; i < nd; ++i) *o++ = digits[i];
        for (int i = nd; i < decpt; ++i) *o++ = '0';
        *o++ = '.';
        *o++ = '0';
    } else {
        for (int i = 0; i < decpt; ++i) *o++ = digits[i];
        *o++ = '.';
        for (int i = decpt; i < nd; ++i) *o++ = digits[i];
    }
    return o;
}

inline void append_float(std::string &out, double x) {
    char res[48];
    out.append(res, write_float(res, x));
}

// Written at `o` (at most 20 characters); returns the end.
inline char *write_int(char *o, std::int64_t v) { return std::to_chars(o, o + 24, v).ptr; }

inline void append_int(std::string &out, std::int64_t v) {
    char buf[24];
    auto res = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, res.ptr);
}

inline void append_uint(std::string &out, std::uint64_t v) {
    char buf[24];
    auto res = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, res.ptr);
}

// A code point into a JSON string body (ensure_ascii): printable ASCII as is, quote and backslash escaped,
// the usual short escapes, everything else \uXXXX (a surrogate pair above U+FFFF).
inline void append_code_point(std::string &out, std::uint32_t c) {
    static const char hex[] = "0123456789abcdef";
    auto u4 = [&](std::uint32_t v) {
        out += "\\u";
        for (int s = 12; s >= 0; s -= 4) out += hex[(v >> s) & 0xF];
    };
    if (c >= 0x20 && c <= 0x7e) {
        if (c == '"' || c == '\\') out += '\\';
        out += static_cast<char>(c);
        return;
    }
    switch (c) {
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    case '\b': out += "\\b"; return;
    case '\f': out += "\\f"; return;
    default: break;
    }
    if (c >= 0x10000) {
        const std::uint32_t v = c - 0x10000;
        u4(0xD800 | (v >> 10));
        u4(0xDC00 | (v & 0x3FF));
    } else {
        u4(c);
    }
}

}  // namespace kernels
}  // namespace veltora
