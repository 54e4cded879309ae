#pragma once
// ICMP over IPv4 for upgrade's echo probe and netreach's one-hop check.
//
// Two kinds of socket carry it on Linux: a raw socket (needs CAP_NET_RAW;
// every ICMP datagram that reaches the host is read, IPv4 header first) and
// an ICMP datagram socket (allowed to the groups in net.ipv4.ping_group_range;
// the kernel sends only echo requests, writes their identifier and checksum
// itself and hands back only echo replies carrying that identifier, without
// the IPv4 header). Callers read what they receive with parse_icmp_datagram,
// which handles both forms.
//
// Code that must be tested without a network talks to an IcmpChannel; the
// real socket is IcmpSocket.
#include <cstddef>
#include <cstdint>
#include <netinet/in.h>
#include <string>

#include "common/unique_fd.h"

enum class IcmpKind : int32_t {
    Any = 0,  // raw where allowed, else datagram
    Raw = 1,
    Datagram = 2,
};

// Results of IcmpChannel::wait_readable.
constexpr int32_t kIcmpReadable = 1;
constexpr int32_t kIcmpSilent = 0;
constexpr int32_t kIcmpWaitFailed = -1;
constexpr int32_t kIcmpStopped = -2;

class IcmpChannel {
public:
    virtual ~IcmpChannel() = default;

    // Whether received datagrams begin with the IPv4 header (raw socket).
    virtual bool with_ip_header() const = 0;
    // The identifier the kernel writes into every echo request sent and
    // requires of every reply delivered, as the number on the wire in network
    // byte order (a datagram socket's local port); -1 where requests go out
    // with the sender's own identifier (raw socket).
    virtual int32_t kernel_echo_id() const = 0;
    // Sends one ICMP message (from its type byte) to `to`. Bytes sent, or -1
    // with errno set.
    virtual int32_t send_to(const void* msg, size_t len, const sockaddr_in& to) = 0;
    // Waits up to ms milliseconds for a datagram. kIcmpReadable, kIcmpSilent
    // after ms, kIcmpWaitFailed with errno set, or kIcmpStopped as soon as the
    // calling thread's stop request (common/stop.h) is made, also when it was
    // made before the call.
    virtual int32_t wait_readable(uint32_t ms) = 0;
    // Reads one datagram without blocking, cut to cap bytes. Its length (of
    // the part stored), or -1 with errno set (EAGAIN when none is there).
    // *from gets the sender; *ttl the received TTL when the socket reports it
    // apart from the data (datagram socket), else -1.
    virtual int32_t receive(uint8_t* buf, size_t cap, sockaddr_in* from, int32_t* ttl) = 0;
};

class IcmpSocket final : public IcmpChannel {
public:
    IcmpSocket() = default;
    ~IcmpSocket() override;
    IcmpSocket(const IcmpSocket&) = delete;
    IcmpSocket& operator=(const IcmpSocket&) = delete;

    // Opens a socket of the given kind; Any tries raw, then datagram. 0, or
    // -errno of the last kind tried (EPERM / EACCES: see icmp_privilege_help).
    int32_t open(IcmpKind kind = IcmpKind::Any);
    // Takes a raw ICMP socket opened elsewhere (by the program that holds
    // CAP_NET_RAW). 0, or -errno (the socket is closed then).
    int32_t adopt_raw(UniqueFd raw);
    void close();
    bool is_open() const { return fd_.valid(); }
    // Raw or Datagram once open; Any while closed.
    IcmpKind kind() const { return kind_; }
    int fd() const { return fd_.get(); }
    // TTL of the datagrams sent from now on (netreach's one-hop check uses 1).
    // 0, or -errno.
    int32_t set_ttl(int ttl);

    bool with_ip_header() const override { return kind_ == IcmpKind::Raw; }
    int32_t kernel_echo_id() const override { return echoId_; }
    int32_t send_to(const void* msg, size_t len, const sockaddr_in& to) override;
    int32_t wait_readable(uint32_t ms) override;
    int32_t receive(uint8_t* buf, size_t cap, sockaddr_in* from, int32_t* ttl) override;

private:
    UniqueFd fd_;
    UniqueFd wake_;  // eventfd written by the stop callback
    IcmpKind kind_ = IcmpKind::Any;
    int32_t echoId_ = -1;
};

// One line for standard error that says what the process lacks to open any
// ICMP socket: CAP_NET_RAW, or a group inside net.ipv4.ping_group_range (with
// the current range and group), and how to grant either. The grant of
// CAP_NET_RAW names raw_holder, the program that opens raw sockets for this
// one; this program when empty. Ends with '\n'.
std::string icmp_privilege_help(const std::string& raw_holder = {});

// An ICMP message found in a received datagram. Pointers point into the
// datagram given to parse_icmp_datagram.
struct IcmpMessage {
    const uint8_t* data = nullptr;  // from the type byte
    size_t length = 0;              // at least 8
    uint8_t type = 0;
    uint8_t code = 0;
    int32_t ttl = -1;  // from the IPv4 header; -1 when the datagram had none
};

// Finds the ICMP message in bytes[0..len): behind the IPv4 header (length
// from its IHL field, TTL from its byte 8) when with_ip_header, else at
// offset 0. False when the header is not IPv4, does not fit, or fewer than 8
// bytes of ICMP are left.
bool parse_icmp_datagram(const uint8_t* bytes, size_t len, bool with_ip_header, IcmpMessage* out);

// Internet checksum (RFC 1071) of len bytes: 16-bit words added in memory
// order, an odd last byte padded with a zero byte, carries folded twice, one's
// complement. Stored in host byte order into a checksum field it gives the
// standard network checksum; over a message with a correct checksum it is 0.
uint16_t inet_checksum(const void* bytes, size_t len);
