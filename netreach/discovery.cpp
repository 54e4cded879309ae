#include "netreach/discovery.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>

#include "common/unique_fd.h"

char g_deviceAddress[kDeviceAddressSize] = "";

bool parse_discovery_datagram(const uint8_t* bytes, size_t len, char (&address)[kDeviceAddressSize])
{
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

int listen_for_device()
{
    const UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!fd)
        return -1;
    const int on = 1;
    if (::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0)
        return -1;
    const auto set_wait = [&fd](int64_t ms) {
        const timeval wait{static_cast<time_t>(ms / 1000),
                           static_cast<suseconds_t>((ms % 1000) * 1000)};
        return ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait) == 0;
    };
    if (!set_wait(kDiscoveryWaitMs))
        return -1;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(kDiscoveryPort);
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0)
        return -1;
    // Refused datagrams do not extend the wait: a sender repeating them
    // cannot keep the check listening.
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(kDiscoveryWaitMs);
    uint8_t buf[kDiscoveryMax];
    // Receive errors other than the time-out are waited past; a run of them
    // that never ends would be a broken socket, not a device.
    constexpr int kErrorsInARow = 100;
    for (int errors = 0; errors < kErrorsInARow;) {
        // MSG_TRUNC gives the datagram's real length, so an oversized one is
        // seen and dropped rather than read cut short.
        const ssize_t n = ::recv(fd.get(), buf, sizeof buf, MSG_TRUNC);
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                return -1;  // the time-out passed
            ++errors;
            continue;
        }
        errors = 0;
        if (static_cast<size_t>(n) > sizeof buf)
            continue;
        char address[kDeviceAddressSize];
        if (!parse_discovery_datagram(buf, static_cast<size_t>(n), address))
            return 0;
        std::vector<LocalAddress> pc;
        list_local_ipv4(pc);
        if (const char* why = refused_device_address(address, pc)) {
            std::fprintf(stderr, "netreach: discovery datagram refused: %s is %s\n", address, why);
            const int64_t left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now())
                    .count();
            if (left <= 0 || !set_wait(left))
                return -1;
            continue;
        }
        std::memcpy(g_deviceAddress, address, sizeof address);
        return 0;
    }
    return -1;
}
