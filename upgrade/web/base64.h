#pragma once
// Base64 encoding (RFC 4648, standard alphabet, "=" padding, no line breaks)
// for the Authorization header. Writes into a caller's buffer so that a
// secret never passes through a temporary the caller cannot wipe.
#include <cstddef>

// Characters that the encoding of n bytes takes, without the terminating zero.
constexpr size_t base64_encoded_length(size_t n) { return (n + 2) / 3 * 4; }

// Encodes n bytes of in into out and terminates it. Returns the length
// written, or -1 (out untouched) when size cannot hold the text and its zero.
int base64_encode(const void* in, size_t n, char* out, size_t size);
