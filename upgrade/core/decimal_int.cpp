/*
 * Reads the digits into 64 bits and clamps to the int32_t range only at the end, once the sign is
 * applied.
 */
#include "upgrade/core/decimal_int.h"

#include <limits>

int32_t decimal_int(const char* text)
{
    const char* p = text;
    // The C locale's white space, whatever locale the front end has set.
    while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
        ++p;
    bool negative = false;
    if (*p == '+' || *p == '-')
        negative = *p++ == '-';
    int64_t value = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        value = value * 10 + (*p - '0');
        // Held at 2^32, the next step stays far below the 64-bit limit, yet the value still lies
        // beyond both int32_t ends: "-99999999999" gives -4294967296, then -2147483648.
        if (value > int64_t{1} << 32)
            value = int64_t{1} << 32;
    }
    if (negative)
        value = -value;
    if (value > std::numeric_limits<int32_t>::max())
        return std::numeric_limits<int32_t>::max();
    if (value < std::numeric_limits<int32_t>::min())
        return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(value);
}
