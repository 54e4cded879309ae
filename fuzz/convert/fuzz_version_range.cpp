// The range test on three arbitrary texts: low, high and tested, separated
// by the first two NUL bytes of the input.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "convert/compat_table.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    std::size_t first = bytes.find('\0');
    std::size_t second =
        first == std::string::npos ? std::string::npos : bytes.find('\0', first + 1);
    const std::string low = bytes.substr(0, first);
    const std::string high =
        first == std::string::npos ? low : bytes.substr(first + 1, second - first - 1);
    const std::string tested = second == std::string::npos ? high : bytes.substr(second + 1);

    const int32_t in = versionInRange(low.c_str(), high.c_str(), tested.c_str());
    if (in != 0 && in != 1)
        std::abort();
    // The arguments are only read.
    if (versionInRange(low.c_str(), high.c_str(), tested.c_str()) != in)
        std::abort();
    if (in == 1 && versionInRange(high.c_str(), low.c_str(), tested.c_str()) == 1) {
        // Both orders cover the tested text only when the bounds are equal
        // versions; then a text in one is in the other.
        if (versionInRange(low.c_str(), low.c_str(), tested.c_str()) != 1)
            std::abort();
    }
    int32_t number = 0;
    char suffix = 0;
    splitVersionPart(tested.data(), tested.size(), number, suffix);
    if (number < 0)
        std::abort();
    return 0;
}
