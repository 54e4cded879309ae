// Reads arbitrary bytes as a frame received by the ARP probe. The first four
// bytes are the address asked for; the rest is the frame, copied into a
// buffer of its exact size so that any read past it is caught.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/arp_probe.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4)
        return 0;
    in_addr target{};
    std::memcpy(&target, data, 4);
    const std::vector<uint8_t> frame(data + 4, data + size);
    MacAddress mac{};
    if (parse_arp_answer(frame.data(), frame.size(), target, &mac)) {
        // An answer always comes from a unicast host that asked for nothing else.
        if ((mac[0] & 1) != 0 || frame.size() < kArpFrameSize ||
            std::memcmp(frame.data() + 28, &target, 4) != 0)
            std::abort();
    }
    return 0;
}
