/*
 * Encodes three bytes at a time into four characters of six bits each, straight into the caller's
 * buffer, then pads what is left.
 */
#include "upgrade/web/base64.h"

#include <climits>

namespace {
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
}

int base64_encode(const void* in, size_t n, char* out, size_t size)
{
    const size_t len = base64_encoded_length(n);
    // len leaves out the terminating zero: 3 bytes give len 4 and need size 5.
    if (!out || size <= len || len > static_cast<size_t>(INT_MAX))
        return -1;
    const auto* p = static_cast<const unsigned char*>(in);
    char* o = out;
    size_t i = 0;
    for (; i + 3 <= n; i += 3) {
        const unsigned v = (unsigned{p[i]} << 16) | (unsigned{p[i + 1]} << 8) | p[i + 2];
        *o++ = kAlphabet[(v >> 18) & 63];
        *o++ = kAlphabet[(v >> 12) & 63];
        *o++ = kAlphabet[(v >> 6) & 63];
        *o++ = kAlphabet[v & 63];
    }
    // One byte left, 0x41, becomes "QQ=="; two bytes left fill three characters and take one "=".
    if (const size_t rest = n - i) {
        unsigned v = unsigned{p[i]} << 16;
        if (rest == 2)
            v |= unsigned{p[i + 1]} << 8;
        *o++ = kAlphabet[(v >> 18) & 63];
        *o++ = kAlphabet[(v >> 12) & 63];
        *o++ = rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
        *o++ = '=';
    }
    *o = '\0';
    return static_cast<int>(len);
}
