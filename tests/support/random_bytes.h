#pragma once
// Reproducible contents for files that tests send and compare.
#include <cstddef>
#include <random>
#include <string>

// n bytes from a fixed generator: the same seed gives the same bytes.
inline std::string random_bytes(std::size_t n, unsigned seed)
{
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (char& c : s)
        c = static_cast<char>(gen() & 0xff);
    return s;
}
