// Reads arbitrary bytes as a discovery datagram, copied into a buffer of its
// exact size so that any read past it is caught. A match must be a
// terminated address of at most 15 characters that converts; no match must
// leave the output untouched.
#include <arpa/inet.h>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "netreach/discovery.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::vector<uint8_t> datagram(data, data + size);
    const uint8_t* bytes = datagram.empty() ? nullptr : datagram.data();
    char address[kDeviceAddressSize];
    std::memset(address, '#', sizeof address);
    if (parse_discovery_datagram(bytes, datagram.size(), address)) {
        const void* nul = std::memchr(address, 0, sizeof address);
        in_addr parsed{};
        if (!nul || inet_pton(AF_INET, address, &parsed) != 1 || size < kDiscoveryMagicSize ||
            std::memcmp(bytes, kDiscoveryMagic, kDiscoveryMagicSize) != 0)
            std::abort();
    } else {
        for (char c : address)
            if (c != '#')
                std::abort();
    }
    return 0;
}
