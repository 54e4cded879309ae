#include <cstring>

#include "convert/convert.h"

// A null key names no setting, so there is nothing the filter could vouch
// for: it is not carried.
extern "C" int32_t convert(const char* key, const char* /*value*/)
{
    if (key == nullptr)
        return 0;
    if (std::strcmp(key, "Version") == 0)
        return 0;
    if (std::strcmp(key, "eth_connected") == 0)
        return 0;
    return 1;
}
