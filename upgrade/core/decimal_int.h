#pragma once
// The one reader of whole numbers in outside text: the package settings, the
// version lines, the typed address, the port of a script's "connect".
#include <cstdint>

// Decimal integer as the C library's atoi reads it: leading white space, one
// sign, then digits up to the first other character; none gives 0. Values
// beyond 32 bits are held at the nearest end instead of overflowing.
int32_t decimal_int(const char* text);
