/*
 * Asks by ARP who holds an IPv4 address and waits for that host to show itself. arp_probe builds
 * one frame, sends it again on the schedule, and between sends alternates short sleeps with drain,
 * which passes each received frame to parse_arp_answer. The first match ends the run at once, so
 * later probes are not sent. The caller keeps ownership of the descriptor.
 */
#include "common/arp_probe.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/socket.h>

#include "common/clock.h"
#include "common/stop.h"

namespace {

// Offsets in the frame (RFC 826 over Ethernet).
constexpr std::size_t kEtherType = 12;
constexpr std::size_t kArp = 14;
constexpr std::size_t kSenderMac = kArp + 8;
constexpr std::size_t kSenderIp = kArp + 14;
constexpr std::size_t kTargetMac = kArp + 18;
// The four bytes of the target address start at 14 + 24 = 38 and end at 42, which is exactly
// kArpFrameSize.
constexpr std::size_t kTargetIp = kArp + 24;
constexpr uint16_t kEtherTypeArp = 0x0806;
constexpr uint16_t kHardwareEthernet = 1;
constexpr uint16_t kProtocolIpv4 = 0x0800;
constexpr uint16_t kOpRequest = 1;
constexpr uint16_t kOpReply = 2;

void put16(uint8_t* p, uint16_t v)
{
    // Network order, high byte first: 0x0806 is stored as 08 06 whatever the host's byte order.
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}

uint16_t get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

// Reads every frame waiting on fd without blocking. 1 when one is target's
// answer, 0 when none is, -1 on a read error.
int drain(int fd, in_addr target, MacAddress* mac)
{
    uint8_t buf[1600];
    // The count is bounded so that a busy segment cannot hold the loop here and keep the caller
    // from its deadline and stop checks. Frames left over are read on the next call.
    for (int i = 0; i < 256; ++i) {
        const ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        // An interrupted read counts as nothing waiting; the caller's next poll step reads again.
        if (n < 0)
            return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? 0 : -1;
        if (parse_arp_answer(buf, static_cast<std::size_t>(n), target, mac))
            return 1;
    }
    return 0;
}

}  // namespace

ArpFrame build_arp_probe(const MacAddress& sender, in_addr target)
{
    ArpFrame f{};
    std::fill_n(f.begin(), 6, 0xff);
    std::copy(sender.begin(), sender.end(), f.begin() + 6);
    put16(&f[kEtherType], kEtherTypeArp);
    put16(&f[kArp], kHardwareEthernet);
    put16(&f[kArp + 2], kProtocolIpv4);
    f[kArp + 4] = 6;
    f[kArp + 5] = 4;
    put16(&f[kArp + 6], kOpRequest);
    std::copy(sender.begin(), sender.end(), f.begin() + kSenderMac);
    // Sender address 0.0.0.0 and target MAC zero: RFC 5227's probe.
    std::fill_n(f.begin() + kSenderIp, 4, 0);
    std::fill_n(f.begin() + kTargetMac, 6, 0);
    std::memcpy(&f[kTargetIp], &target, 4);
    return f;
}

bool parse_arp_answer(const uint8_t* frame, std::size_t size, in_addr target, MacAddress* mac)
{
    // This check comes first because the fixed offsets below reach up to byte 41.
    if (frame == nullptr || size < kArpFrameSize)
        return false;
    if (get16(frame + kEtherType) != kEtherTypeArp || get16(frame + kArp) != kHardwareEthernet ||
        get16(frame + kArp + 2) != kProtocolIpv4 || frame[kArp + 4] != 6 || frame[kArp + 5] != 4)
        return false;
    const uint16_t op = get16(frame + kArp + 6);
    if (op != kOpReply && op != kOpRequest)
        return false;
    if (std::memcmp(frame + kSenderIp, &target, 4) != 0)
        return false;
    // The address is gathered in a local first, so *mac stays untouched whenever the answer is
    // false.
    MacAddress sender;
    std::copy_n(frame + kSenderMac, 6, sender.begin());
    // A broadcast or multicast sender is no host's address.
    if ((sender[0] & 1) != 0 || sender == MacAddress{})
        return false;
    *mac = sender;
    return true;
}

ArpResult arp_probe(int fd, const MacAddress& own, in_addr target, const ArpSchedule& schedule,
                    MacAddress* mac)
{
    const ArpFrame probe = build_arp_probe(own, target);
    Clock& clock = clock_source();
    const std::stop_token st = thread_stop_token();
    // A step of 0 would turn the waiting loop into a busy spin, so it is raised to 1 ms.
    const uint32_t step = std::max<uint32_t>(schedule.pollStepMs, 1);
    for (int sent = 0; sent < schedule.probes; ++sent) {
        if (stop_requested())
            return ArpResult::Stopped;
        if (send(fd, probe.data(), probe.size(), MSG_NOSIGNAL) !=
            static_cast<ssize_t>(probe.size()))
            return ArpResult::Failed;
        // With the default schedule the probes leave at about 0, 1000 and 2000 ms, and Silent is
        // returned at about 3000 ms.
        const bool last = sent + 1 == schedule.probes;
        const uint32_t wait = last ? schedule.lastWaitMs : schedule.intervalMs;
        const uint32_t start = clock.now_ms();
        for (;;) {
            // The socket is read before the time is checked, so even a wait of 0 looks once for an
            // answer.
            const int got = drain(fd, target, mac);
            if (got != 0)
                return got > 0 ? ArpResult::Answered : ArpResult::Failed;
            // Unsigned subtraction stays right when the millisecond counter wraps: from 0xfffffff0
            // to 0x10 it gives 32.
            const uint32_t spent = clock.now_ms() - start;
            if (spent >= wait)
                break;
            // The sleep is cut to what is left: with a step of 20 and 990 of 1000 ms spent, it
            // lasts 10 ms.
            if (!clock.sleep_ms(std::min(step, wait - spent), st))
                return ArpResult::Stopped;
        }
    }
    return ArpResult::Silent;
}
