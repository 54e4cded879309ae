// Reads arbitrary bytes as a discovery datagram, copied into a buffer of its
// exact size so that any read past it is caught. A match must be a
// terminated address of at most 15 characters that converts; no match must
// leave the output untouched. An address a match names is then judged
// against a PC of two subnets: an accepted one is never loopback, multicast
// or broadcast, nor one of the PC's own.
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
        static const std::vector<LocalAddress> pc = [] {
            std::vector<LocalAddress> list(2);
            list[0].text = "192.168.0.100";
            list[0].prefix = 24;
            list[1].text = "10.1.2.3";
            list[1].prefix = 8;
            return list;
        }();
        if (refused_device_address(address, pc) == nullptr) {
            const uint32_t a = ntohl(parsed.s_addr);
            if ((a >> 24) == 127 || (a >> 28) >= 0xe || a == 0xc0a80064u || a == 0xc0a800ffu ||
                a == 0xc0a80000u || a == 0x0a010203u || a == 0x0affffffu || a == 0x0a000000u)
                std::abort();
        }
    } else {
        for (char c : address)
            if (c != '#')
                std::abort();
    }
    return 0;
}
