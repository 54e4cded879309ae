// device_reachable: one ICMP echo that may cross no router (TTL 1), so only a
// device on the PC's own link can answer it.
#include "netreach/route_repair.h"

#include <arpa/inet.h>
#include <atomic>
#include <cstring>
#include <unistd.h>

#include "common/clock.h"
#include "common/icmp_socket.h"

namespace {

constexpr uint8_t kEchoRequest = 8;
constexpr uint8_t kEchoReply = 0;
constexpr size_t kRequestSize = 16;  // header and 8 bytes of data

std::atomic<uint16_t> g_sequence{1};

uint16_t get_be16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

}  // namespace

int device_reachable(const char* device)
{
    sockaddr_in to{};
    to.sin_family = AF_INET;
    if (!device || inet_pton(AF_INET, device, &to.sin_addr) != 1)
        return -1;
    IcmpSocket sock;
    if (sock.open(IcmpKind::Any) != 0 || sock.set_ttl(1) != 0)
        return -1;
    // A datagram socket writes its own identifier into the request.
    const uint16_t id = sock.kernel_echo_id() >= 0 ? static_cast<uint16_t>(sock.kernel_echo_id())
                                                   : static_cast<uint16_t>(getpid());
    const uint16_t seq = g_sequence.fetch_add(1);
    uint8_t request[kRequestSize] = {kEchoRequest,
                                     0,
                                     0,
                                     0,
                                     static_cast<uint8_t>(id >> 8),
                                     static_cast<uint8_t>(id),
                                     static_cast<uint8_t>(seq >> 8),
                                     static_cast<uint8_t>(seq),
                                     'n',
                                     'e',
                                     't',
                                     'r',
                                     'e',
                                     'a',
                                     'c',
                                     'h'};
    const uint16_t sum = inet_checksum(request, sizeof request);
    std::memcpy(request + 2, &sum, sizeof sum);
    if (sock.send_to(request, sizeof request, to) != static_cast<int32_t>(sizeof request))
        return -1;

    const uint32_t start = clock_source().now_ms();
    for (;;) {
        const uint32_t waited = clock_source().now_ms() - start;
        if (waited >= kReachWaitMs)
            return -1;
        if (sock.wait_readable(kReachWaitMs - waited) != kIcmpReadable)
            return -1;
        uint8_t buf[512];
        sockaddr_in from{};
        int32_t ttl = -1;
        const int32_t n = sock.receive(buf, sizeof buf, &from, &ttl);
        if (n < 0)
            continue;
        IcmpMessage msg;
        if (!parse_icmp_datagram(buf, static_cast<size_t>(n), sock.with_ip_header(), &msg))
            continue;
        // A raw socket sees every ICMP datagram of the host: only our own
        // request's answer, from the device itself, counts.
        if (msg.type == kEchoReply && msg.code == 0 && from.sin_addr.s_addr == to.sin_addr.s_addr &&
            get_be16(msg.data + 4) == id && get_be16(msg.data + 6) == seq)
            return 0;
    }
}
