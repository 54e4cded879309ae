/*
 * Opens an ICMP socket, raw or datagram, waits on it in a way a stop request can interrupt, and
 * takes apart what arrives. An object is opened by open or adopt_raw, which pair the socket with
 * an eventfd; wait_readable polls both, and receive then fetches one datagram. A raw IPv4 socket
 * delivers the IP header along with the message, so parse_icmp_datagram reads the TTL there, while
 * a datagram socket reports it through control data in receive. inet_checksum and the help text
 * need no open socket.
 */
#include "common/icmp_socket.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <fstream>
#include <poll.h>
#include <stop_token>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

#include "common/adapter_binding.h"
#include "common/stop.h"

namespace {

int open_raw() { return ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP); }

// A datagram socket is bound at once so that its identifier (the local
// "port") is known before the first request leaves.
int open_datagram(int32_t* echoId)
{
    UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP));
    if (!fd)
        return -1;
    const int on = 1;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    socklen_t size = sizeof local;
    // A datagram socket delivers no IP header, so the TTL has to be requested as control data.
    // Binding to port 0 lets the kernel pick the identifier, which getsockname then reads back.
    if (::setsockopt(fd.get(), IPPROTO_IP, IP_RECVTTL, &on, sizeof on) != 0 ||
        ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
        ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&local), &size) != 0) {
        // Closing the descriptor may overwrite errno, so the cause is saved around it for the
        // caller.
        const int err = errno;
        fd.reset();
        errno = err;
        return -1;
    }
    *echoId = ntohs(local.sin_port);
    return fd.release();
}

void drain(int fd)
{
    uint64_t count;
    // Reading an eventfd resets its count to zero, so the next read fails with EAGAIN and ends the
    // loop. This relies on EFD_NONBLOCK; a blocking descriptor would hang here.
    while (::read(fd, &count, sizeof count) > 0) {
    }
}

}  // namespace

IcmpSocket::~IcmpSocket() { close(); }

int32_t IcmpSocket::open(IcmpKind kind)
{
    // The old socket goes first, and the members are set only at the end, so a failed open leaves
    // the object closed rather than half set up.
    close();
    int fd = -1;
    int err = 0;
    int32_t echoId = -1;
    IcmpKind opened = IcmpKind::Any;
    if (kind == IcmpKind::Any || kind == IcmpKind::Raw) {
        fd = open_raw();
        err = errno;
        opened = IcmpKind::Raw;
    }
    // With Any, the datagram socket is tried only after the raw one is refused. If both fail, the
    // error returned is that of the datagram attempt, since err is overwritten.
    if (fd < 0 && (kind == IcmpKind::Any || kind == IcmpKind::Datagram)) {
        fd = open_datagram(&echoId);
        err = errno;
        opened = IcmpKind::Datagram;
    }
    if (fd < 0)
        return -err;
    // From here the descriptor has an owner, so the early returns below close it.
    UniqueFd owned(fd);
    if (const int rc = bind_to_device_adapter(owned.get()); rc != 0)
        return rc;
    UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wake)
        return -errno;
    fd_ = std::move(owned);
    wake_ = std::move(wake);
    kind_ = opened;
    echoId_ = echoId;
    return 0;
}

int32_t IcmpSocket::adopt_raw(UniqueFd raw)
{
    close();
    UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    // A missing descriptor is reported as EBADF whatever the eventfd did; otherwise errno comes
    // from the eventfd call.
    if (!raw || !wake)
        return raw ? -errno : -EBADF;
    if (const int rc = bind_to_device_adapter(raw.get()); rc != 0)
        return rc;
    fd_ = std::move(raw);
    wake_ = std::move(wake);
    kind_ = IcmpKind::Raw;
    // No identifier is assigned by the kernel on a raw socket, so -1 marks that there is none to
    // use.
    echoId_ = -1;
    return 0;
}

void IcmpSocket::close()
{
    fd_.reset();
    wake_.reset();
    kind_ = IcmpKind::Any;
    echoId_ = -1;
}

int32_t IcmpSocket::set_ttl(int ttl)
{
    if (::setsockopt(fd_.get(), IPPROTO_IP, IP_TTL, &ttl, sizeof ttl) != 0)
        return -errno;
    return 0;
}

int32_t IcmpSocket::send_to(const void* msg, size_t len, const sockaddr_in& to)
{
    const ssize_t n =
        ::sendto(fd_.get(), msg, len, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    return n < 0 ? -1 : static_cast<int32_t>(n);
}

int32_t IcmpSocket::wait_readable(uint32_t ms)
{
    if (!fd_) {
        errno = EBADF;
        return kIcmpWaitFailed;
    }
    using Steady = std::chrono::steady_clock;
    const std::stop_token st = thread_stop_token();
    // The callback runs on the thread that asks for the stop (or here, at
    // once, when it was asked before) and wakes the poll below.
    const std::stop_callback wake(st, [fd = wake_.get()] {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(fd, &one, sizeof one);
    });
    // The deadline is fixed once, so interrupted polls and stale wake-ups do not lengthen the
    // wait.
    const Steady::time_point deadline = Steady::now() + std::chrono::milliseconds(ms);
    for (;;) {
        if (st.stop_requested())
            return kIcmpStopped;
        // Rounding up matters at the end: with 0.4 ms left, rounding down would give a timeout of
        // 0 and report silence too early.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Steady::now());
        const int timeout =
            left.count() <= 0 ? 0 : static_cast<int>(std::min<int64_t>(left.count(), INT_MAX));
        pollfd fds[2] = {{fd_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
        const int n = ::poll(fds, 2, timeout);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return kIcmpWaitFailed;
        }
        // Stop is tested before the socket's events, so it wins even when a datagram is waiting as
        // well.
        if (st.stop_requested())
            return kIcmpStopped;
        // poll reports a descriptor that is not open through revents, not through its return
        // value, so errno is set here by hand.
        if (fds[0].revents & POLLNVAL) {
            errno = EBADF;
            return kIcmpWaitFailed;
        }
        // A pending socket error is reported by the receive that follows.
        if (fds[0].revents & (POLLIN | POLLERR | POLLHUP))
            return kIcmpReadable;
        if (n == 0)
            return kIcmpSilent;
        // Without emptying the eventfd, the next poll would return at once and the loop would spin
        // until the deadline.
        drain(wake_.get());  // a wake-up left over from an earlier stop token
    }
}

int32_t IcmpSocket::receive(uint8_t* buf, size_t cap, sockaddr_in* from, int32_t* ttl)
{
    sockaddr_in source{};
    iovec iov{buf, cap};
    // The buffer has room for two int-sized control messages and is aligned for the cmsghdr
    // structures read from it.
    alignas(cmsghdr) unsigned char control[CMSG_SPACE(sizeof(int)) * 2];
    msghdr msg{};
    msg.msg_name = &source;
    msg.msg_namelen = sizeof source;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    // Linux may drop a datagram after poll has reported it, for instance on a bad checksum.
    // MSG_DONTWAIT makes that an error return instead of a block that no stop request could end.
    const ssize_t n = ::recvmsg(fd_.get(), &msg, MSG_DONTWAIT);
    if (n < 0)
        return -1;
    // The TTL stays -1 when no control message carries it, as with a raw socket from open, where
    // IP_RECVTTL is not set.
    int32_t got = -1;
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_TTL &&
            c->cmsg_len >= CMSG_LEN(sizeof(int))) {
            int value;
            // Copied rather than read through a cast pointer, since the control data need not be
            // aligned for an int.
            std::memcpy(&value, CMSG_DATA(c), sizeof value);
            got = value;
        }
    }
    if (from)
        *from = source;
    if (ttl)
        *ttl = got;
    return static_cast<int32_t>(n);
}

std::string icmp_privilege_help(const std::string& raw_holder)
{
    std::string range;
    {
        // The kernel separates the two group numbers with a tab, replaced below so that the
        // message reads evenly. If the file cannot be read, the range is shown empty.
        std::ifstream in("/proc/sys/net/ipv4/ping_group_range");
        std::getline(in, range);
        for (char& c : range)
            if (c == '\t')
                c = ' ';
    }
    const std::string gid = std::to_string(getegid());
    // The program as it is found here; its own name when that cannot be told.
    std::string program = raw_holder;
    if (program.empty()) {
        char self[4096];
        const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
        program =
            n > 0 ? std::string(self, static_cast<std::size_t>(n)) : program_invocation_short_name;
    }
    return "No ICMP socket: a raw socket needs CAP_NET_RAW (run as root, or grant it with "
           "\"sudo setcap cap_net_raw+ep " +
           program +
           "\"), and an ICMP datagram socket needs a group of "
           "this process inside net.ipv4.ping_group_range (now \"" +
           range + "\", group " + gid + ": \"sysctl -w net.ipv4.ping_group_range='" + gid + " " +
           gid + "'\").\n";
}

bool parse_icmp_datagram(const uint8_t* bytes, size_t len, bool with_ip_header, IcmpMessage* out)
{
    if (!bytes || !out)
        return false;
    size_t offset = 0;
    int32_t ttl = -1;
    if (with_ip_header) {
        if (len < 20 || (bytes[0] >> 4) != 4)
            return false;
        // The low half of the first byte counts 32-bit words: 0x45 gives 5 * 4 = 20 bytes, and any
        // options make it larger.
        const size_t headerLength = (bytes[0] & 0x0fu) * 4u;
        const size_t totalLength = (size_t{bytes[2]} << 8) | bytes[3];
        if (headerLength < 20 || headerLength > len || totalLength < headerLength ||
            bytes[9] != IPPROTO_ICMP)
            return false;
        // A datagram cut by the receive buffer is shorter than its total
        // length; anything beyond the total length is not part of it.
        if (totalLength < len)
            len = totalLength;
        ttl = bytes[8];
        offset = headerLength;
    }
    // The subtraction cannot wrap: the header was checked against both len and the total length,
    // and without a header the offset is 0. Eight bytes is the size of the fixed ICMP header.
    if (len - offset < 8)
        return false;
    // The result points into the caller's buffer, so it is valid only while that buffer is kept
    // and unchanged.
    out->data = bytes + offset;
    out->length = len - offset;
    out->type = out->data[0];
    out->code = out->data[1];
    out->ttl = ttl;
    return true;
}

// Words are summed in host order, because the ones' complement sum comes out right in memory on
// either byte order. The result is therefore stored as it is, without htons. The bytes 08 00 00 00
// 00 01 00 01 give 0xfdf7 on a little-endian host and 0xf7fd on a big-endian one, both stored as
// f7 fd.
uint16_t inet_checksum(const void* bytes, size_t len)
{
    const auto* p = static_cast<const uint8_t*>(bytes);
    uint64_t sum = 0;
    for (; len > 1; p += 2, len -= 2) {
        uint16_t word;
        std::memcpy(&word, p, sizeof word);
        sum += word;
    }
    if (len == 1) {
        // An odd last byte is padded with a zero after it in memory, which keeps its place in the
        // word on either byte order.
        const uint8_t last[2] = {*p, 0};
        uint16_t word;
        std::memcpy(&word, last, sizeof word);
        sum += word;
    }
    // Carries are added back until none is left, as one fold can make another: 0x1ffff becomes
    // 0x10000 and then 1.
    while (sum >> 16)
        sum = (sum >> 16) + (sum & 0xffffu);
    return static_cast<uint16_t>(~sum & 0xffffu);
}
