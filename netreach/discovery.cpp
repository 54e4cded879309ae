/*
 * Waits on a UDP port for the datagram in which the device names its address, and leaves that
 * address and the receiving interface in two globals. listen_for_device passes what receive
 * returns to parse_discovery_datagram and then to why_refused, which looks up the PC's addresses
 * and its route to the named one. refused_device_address and refused_sender judge from their
 * arguments alone, without touching the system. A refused datagram is reported, and the wait goes
 * on with the time that is left.
 */
#include "netreach/discovery.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <linux/rtnetlink.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include "common/adapter_binding.h"
#include "common/clock.h"
#include "common/rtnl.h"
#include "common/unique_fd.h"
#include "netreach/route_repair.h"

char g_deviceAddress[kDeviceAddressSize] = "";
uint32_t g_deviceInterface = 0;

// Expects the magic bytes and then the address as text, which ends at a NUL, at the field's size
// or at the datagram's end, whichever comes first. address is written only on success.
bool parse_discovery_datagram(const uint8_t* bytes, size_t len, char (&address)[kDeviceAddressSize])
{
    // The length is tested first, so that memcmp never reads past a short datagram.
    if (len < kDiscoveryMagicSize || std::memcmp(bytes, kDiscoveryMagic, kDiscoveryMagicSize) != 0)
        return false;
    const uint8_t* field = bytes + kDiscoveryMagicSize;
    size_t fieldLen = len - kDiscoveryMagicSize;
    if (fieldLen > kDiscoveryAddressSize)
        fieldLen = kDiscoveryAddressSize;
    if (const void* nul = std::memchr(field, 0, fieldLen))
        fieldLen = static_cast<size_t>(static_cast<const uint8_t*>(nul) - field);
    // The longest dotted quad is 15 characters.
    if (fieldLen >= kDeviceAddressSize)
        return false;
    // Zero-filled, so the copied text is terminated even if the datagram held no NUL. An empty
    // field becomes "", which inet_pton rejects.
    char text[kDeviceAddressSize] = {};
    std::memcpy(text, field, fieldLen);
    // inet_pton takes exactly four decimal numbers up to 255, without
    // leading zeros (which other parsers would read as octal).
    in_addr parsed{};
    if (inet_pton(AF_INET, text, &parsed) != 1)
        return false;
    std::memcpy(address, text, sizeof text);
    return true;
}

// Returns the reason as a phrase that fits after "is" in the report, or nullptr when the address
// can belong to a device. The fixed ranges are tested before the PC's own subnets.
const char* refused_device_address(const char* address, const std::vector<LocalAddress>& pc)
{
    in_addr parsed{};
    if (inet_pton(AF_INET, address, &parsed) != 1)
        return "not an IPv4 address";
    const uint32_t a = ntohl(parsed.s_addr);
    if ((a >> 24) == 127)
        return "a loopback address";
    if ((a >> 24) == 0)
        return "a \"this network\" address";
    // The top four bits decide: 0xe is 224 to 239, and 0xf is 240 to 255, which includes
    // 255.255.255.255.
    if ((a >> 28) == 0xe)
        return "a multicast address";
    if ((a >> 28) == 0xf)
        return "a broadcast or reserved address";
    for (const LocalAddress& own : pc) {
        in_addr o{};
        if (inet_pton(AF_INET, own.text.c_str(), &o) != 1)
            continue;
        const uint32_t mine = ntohl(o.s_addr);
        if (mine == a)
            return "an address of this PC";
        // /31 and /32 have no network or broadcast address.
        if (own.prefix <= 0 || own.prefix >= 31)
            continue;
        const uint32_t hostBits = 0xffffffffu >> own.prefix;
        if ((mine & ~hostBits) != (a & ~hostBits))
            continue;
        if ((a & hostBits) == 0)
            return "the network address of a subnet of this PC";
        if ((a & hostBits) == hostBits)
            return "the broadcast address of a subnet of this PC";
    }
    return nullptr;
}

// Returns "" when the sender may be believed. The datagram must name the expected address, if
// there is one, and must come from the very address it names.
std::string refused_sender(const char* address, const char* source, const char* expected,
                           const RouteTo* route, uint8_t ours)
{
    if (expected[0] != '\0' && std::strcmp(address, expected) != 0)
        return std::string("not the device address that upgrade was given, ") + expected;
    if (std::strcmp(address, source) != 0)
        return std::string("not the address of its sender, ") + source;
    // The route is judged only when no address was expected. An unknown route, or one carrying
    // netreach's own protocol number, is no ground for refusal.
    if (expected[0] != '\0' || !route || route->protocol == ours)
        return "";
    // A unicast route without a gateway and wider than a single host means that the address lies
    // on a directly attached network.
    if (route->type == RTN_UNICAST && !route->gateway && route->prefix < 32)
        return "";
    return "routed by this PC through a router or by another's host route";
}

namespace {

// Sets how long a receive may block: 1500 ms becomes 1 s and 500000 µs. A value of 0 would mean
// waiting without limit, so callers must pass more than that.
bool set_wait(int fd, int64_t ms)
{
    const timeval wait{static_cast<time_t>(ms / 1000),
                       static_cast<suseconds_t>((ms % 1000) * 1000)};
    return ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait) == 0;
}

// Returns a descriptor that the caller must close, or -1. Until release() the UniqueFd closes it
// on each early return.
int open_listener()
{
    UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!fd)
        return -1;
    // Only the device's adapter is heard where upgrade named it.
    if (const int err = bind_to_device_adapter(fd.get()); err != 0) {
        std::fprintf(stderr, "netreach: cannot keep to the device's adapter %s: %s\n",
                     device_binding().c_str(), std::strerror(-err));
        return -1;
    }
    const int on = 1;
    // All options are set before the bind, since datagrams can be queued from then on. IP_PKTINFO
    // is what makes the kernel report the interface that receive reads.
    if (::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        ::setsockopt(fd.get(), IPPROTO_IP, IP_PKTINFO, &on, sizeof on) != 0 ||
        !set_wait(fd.get(), kDiscoveryWaitMs))
        return -1;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(kDiscoveryPort);
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0)
        return -1;
    return fd.release();
}

// One datagram with its sender and the interface it came in on. Its length
// (MSG_TRUNC: the real one, so an oversized datagram is seen), or -1.
ssize_t receive(int fd, uint8_t (&buf)[kDiscoveryMax], char (&source)[INET_ADDRSTRLEN],
                uint32_t* ifindex)
{
    sockaddr_in from{};
    iovec io{buf, sizeof buf};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))];
    msghdr msg{};
    msg.msg_name = &from;
    msg.msg_namelen = sizeof from;
    msg.msg_iov = &io;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    const ssize_t n = ::recvmsg(fd, &msg, MSG_TRUNC);
    // Nothing is called between recvmsg and this return, so errno still holds the cause that
    // listen_for_device looks at.
    if (n < 0)
        return -1;
    *ifindex = 0;
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c))
        if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
            in_pktinfo info{};
            // Copied out rather than read through a cast pointer, since control data need not be
            // aligned for in_pktinfo.
            std::memcpy(&info, CMSG_DATA(c), sizeof info);
            *ifindex = static_cast<uint32_t>(info.ipi_ifindex);
        }
    // An empty source never equals a parsed address, so refused_sender turns such a datagram down.
    if (!inet_ntop(AF_INET, &from.sin_addr, source, sizeof source))
        source[0] = '\0';
    return n;
}

// Why the datagram naming address cannot be the device's; "" when it can.
std::string why_refused(const char* address, const char* source, const std::string& expected)
{
    std::vector<LocalAddress> pc;
    list_local_ipv4(pc);
    if (const char* why = refused_device_address(address, pc))
        return why;
    in_addr a{};
    // This cannot fail here: refused_device_address has already turned down text that is not an
    // IPv4 address.
    inet_pton(AF_INET, address, &a);
    RouteTo route;
    const bool routed = rtnl_route_to(a, &route) == 0;
    return refused_sender(address, source, expected.c_str(), routed ? &route : nullptr,
                          kNetreachRouteProtocol);
}

// Refusals on standard error: the first few in full, the rest counted when
// the listening ends, so that a sender repeating them cannot flood the
// terminal or the log of upgrade.
class RefusalReport {
public:
    // Runs on whichever return ends the listening. With 11 refusals, 8 were printed in full and
    // this line reports 3 more.
    ~RefusalReport()
    {
        if (count_ > kShown)
            std::fprintf(stderr, "netreach: %d more discovery datagrams refused\n",
                         count_ - kShown);
    }
    void refused(const char* address, const std::string& why)
    {
        if (++count_ <= kShown)
            std::fprintf(stderr, "netreach: discovery datagram refused: %s is %s\n", address,
                         why.c_str());
    }

private:
    static constexpr int kShown = 8;
    int count_ = 0;
};

}  // namespace

// Returns 0 when a datagram ended the wait, -1 on a time-out or socket failure. A datagram that
// does not parse also gives 0, but leaves g_deviceAddress as it was and g_deviceInterface at 0.
int listen_for_device(const std::string& expected)
{
    g_deviceInterface = 0;
    // The size test leaves room for the terminating NUL, which the + 1 copies along.
    if (!expected.empty() && expected.size() < sizeof g_deviceAddress)
        std::memcpy(g_deviceAddress, expected.c_str(), expected.size() + 1);
    const UniqueFd fd(open_listener());
    if (!fd)
        return -1;
    // Refused datagrams do not extend the wait: a sender repeating them
    // cannot keep the check listening.
    const uint32_t start = clock_source().now_ms();
    uint8_t buf[kDiscoveryMax];
    RefusalReport report;
    // Receive errors other than the time-out are waited past; a run of them
    // that never ends would be a broken socket, not a device.
    constexpr int kErrorsInARow = 100;
    for (int errors = 0; errors < kErrorsInARow;) {
        char source[INET_ADDRSTRLEN];
        uint32_t ifindex = 0;
        const ssize_t n = receive(fd.get(), buf, source, &ifindex);
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                return -1;  // the time-out passed
            ++errors;
            continue;
        }
        errors = 0;
        // MSG_TRUNC makes n the datagram's full length, which can exceed what buf holds; parsing
        // with that length would read past the buffer.
        if (static_cast<size_t>(n) > sizeof buf)
            continue;
        char address[kDeviceAddressSize];
        if (!parse_discovery_datagram(buf, static_cast<size_t>(n), address))
            return 0;
        const std::string why = why_refused(address, source, expected);
        if (why.empty()) {
            // Both globals are written together and only for an accepted datagram, so the
            // interface belongs to the address beside it.
            std::memcpy(g_deviceAddress, address, sizeof address);
            g_deviceInterface = ifindex;
            return 0;
        }
        report.refused(address, why);
        // Measured from the start of listening: each refusal shortens the next receive to what
        // remains of kDiscoveryWaitMs.
        const int64_t left =
            int64_t{kDiscoveryWaitMs} - static_cast<int64_t>(clock_source().now_ms() - start);
        // The test for 0 has to come before set_wait, because a receive time-out of 0 would block
        // for ever.
        if (left <= 0 || !set_wait(fd.get(), left))
            return -1;
    }
    return -1;
}
