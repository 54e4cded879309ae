// Reads arbitrary bytes as a datagram received by the echo probe, in the
// raw form (IPv4 header first) and the datagram-socket form. The first four
// bytes choose what the probe expects; the rest is the datagram, copied into
// a buffer of its exact size so that any read past it is caught.
#include <arpa/inet.h>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/icmp_socket.h"
#include "upgrade/tftp/echo_probe.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4)
        return 0;
    const uint8_t flags = data[0];
    const uint16_t first = static_cast<uint16_t>(data[1] | (data[2] << 8));
    const uint32_t sent = data[3];
    const std::vector<uint8_t> datagram(data + 4, data + size);

    EchoMatch match;
    match.device.s_addr = htonl(0xc0a80001);
    match.with_ip_header = (flags & 1) != 0;
    match.kernel_id = (flags & 2) ? first : -1;
    for (uint32_t i = 0; i < sent; ++i)
        match.note_sent(static_cast<uint16_t>(first + i), static_cast<uint16_t>(first + i));

    sockaddr_in from{};
    from.sin_family = AF_INET;
    from.sin_addr.s_addr = (flags & 4) ? match.device.s_addr : htonl(0xc0a80002);

    const uint8_t* bytes = datagram.empty() ? nullptr : datagram.data();
    EchoReply reply;
    const bool ours = read_echo_reply(bytes, datagram.size(), from, flags >> 4, match, &reply);

    IcmpMessage msg;
    if (parse_icmp_datagram(bytes, datagram.size(), match.with_ip_header, &msg)) {
        if (msg.data < bytes || msg.data + msg.length > bytes + datagram.size() || msg.length < 8)
            std::abort();
        (void)inet_checksum(msg.data, msg.length);
    } else if (ours) {
        std::abort();  // an answer must at least be an ICMP message
    }
    if (ours && (reply.from.sin_addr.s_addr != match.device.s_addr || msg.type != 0))
        std::abort();
    return 0;
}
