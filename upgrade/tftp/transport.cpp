/*
 * Carries the TFTP client's packets over one UDP socket at a time. net_open resolves the host,
 * opens a socket through the installed DatagramIo and aims at port 69; net_send and net_recv then
 * share g_socket and g_serverAddr until net_close. The first reply from the server's host moves
 * g_serverAddr to the port it came from, and later packets go there. Only the socket handle and
 * the DatagramIo pointer are atomic; the address, the first-reply flag and the host text are not
 * locked, so two transfers must not overlap.
 */
#include "upgrade/tftp/transport.h"
#include "upgrade/core/client_output.h"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "common/adapter_binding.h"
#include "common/clock.h"
#include "common/stop.h"
#include "common/unique_fd.h"
#include "upgrade/core/no_answer_note.h"
#include "upgrade/core/outside_text.h"
#include "upgrade/core/shared.h"
#include "upgrade/tftp/diagnostics.h"

namespace {
namespace text {
constexpr char kHostNameError[] = "udp_open: host name error: %s\n";
constexpr char kNoSocket[] = "udp_open: can't create UDP socket\n";
constexpr char kNoAdapter[] = "udp_open: can't keep to the device's adapter (%s)\n";
constexpr char kSetsockoptFail[] = "udp_open: setsockopt fail with error %d.\n";
constexpr char kBindError[] = "udp_open: bind error\n";
constexpr char kConnectError[] = "udp_open: connect error\n";
constexpr char kSendError[] = "send error, please check your network connection.";
constexpr char kServerBusy[] = "Server busy, please try later.";
constexpr char kOtherPort[] = "received from port %d, expected from port %d\n";
constexpr char kOtherHost[] = "received from host %s, expected from host %s\n";
constexpr char kTraceOpen[] = "net_open: host %s, port# %d";
constexpr char kTraceClose[] = "net_close: host = %s, fd = %d";
constexpr char kTraceSend[] = "net_send: sent %d bytes to host %s, port# %d";
constexpr char kTraceRecv[] = "net_recv: got %d bytes from host %s, port# %d";
}  // namespace text

constexpr uint16_t kServerPort = 69;
// Used as tv_usec beside a tv_sec of 0, so the time-out has to stay below one second; 100 ms would
// give 100000.
constexpr long kReceiveTimeoutUs = long{kReceiveTimeoutMs} * 1000;

// NetAddr holds address and port in host byte order. They are swapped to network order here and
// back again in recv.
sockaddr_in to_sockaddr(const NetAddr& a)
{
    sockaddr_in s{};
    s.sin_family = AF_INET;
    s.sin_addr.s_addr = htonl(a.ip);
    s.sin_port = htons(a.port);
    return s;
}

class SocketIo final : public DatagramIo {
public:
    int32_t open(const NetAddr* peer) override
    {
        // Closes the socket on each early return below; only the release at the end hands it to
        // the caller.
        UniqueFd fd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        if (!fd) {
            client_write(ClientLine::Error, text::kNoSocket);
            return -1;
        }
        // Before the bind: the device's adapter also chooses the source address.
        if (const int err = bind_to_device_adapter(fd.get()); err != 0) {
            // The adapter call gives a negated errno value, and strerror wants the positive one.
            client_printf(ClientLine::Error, text::kNoAdapter, std::strerror(-err));
            return -1;
        }
        const timeval tv{0, kReceiveTimeoutUs};
        const int rc = setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        if (rc != 0) {
            client_printf(ClientLine::Error, text::kSetsockoptFail, rc);
            return -1;
        }
        // Port 0 lets the system pick a free local port, so each open normally gets a port of its
        // own for the server to answer to.
        const sockaddr_in any = to_sockaddr(NetAddr{INADDR_ANY, 0});
        if (bind(fd.get(), reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0) {
            client_write(ClientLine::Error, text::kBindError);
            return -1;
        }
        if (peer != nullptr) {
            const sockaddr_in to = to_sockaddr(*peer);
            if (connect(fd.get(), reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
                client_write(ClientLine::Error, text::kConnectError);
                return -1;
            }
        }
        return fd.release();
    }

    void close(int32_t handle) override { ::close(handle); }

    int32_t send(int32_t handle, const uint8_t* data, int32_t length, const NetAddr& to) override
    {
        const sockaddr_in dst = to_sockaddr(to);
        const ssize_t n = sendto(handle, data, static_cast<size_t>(length), 0,
                                 reinterpret_cast<const sockaddr*>(&dst), sizeof dst);
        return n < 0 ? -1 : static_cast<int32_t>(n);
    }

    int32_t recv(int32_t handle, uint8_t* buffer, int32_t capacity, NetAddr* from) override
    {
        sockaddr_in src{};
        socklen_t len = sizeof src;
        // A datagram longer than capacity is cut to it and the rest is lost; the result is then
        // capacity.
        const ssize_t n = recvfrom(handle, buffer, static_cast<size_t>(capacity), 0,
                                   reinterpret_cast<sockaddr*>(&src), &len);
        if (n < 0) {
            // A failure that is not the time-out (or a signal) would return at
            // once, again and again: let it take the time of a time-out, so
            // that the schedule keeps its meaning and the thread does not spin.
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                poll(nullptr, 0, static_cast<int>(kReceiveTimeoutMs));
            return -1;
        }
        from->ip = ntohl(src.sin_addr.s_addr);
        from->port = ntohs(src.sin_port);
        return static_cast<int32_t>(n);
    }
};

SocketIo g_socketIo;
std::atomic<DatagramIo*> g_io{&g_socketIo};

// -1 while no socket is open.
std::atomic<int32_t> g_socket{-1};
NetAddr g_serverAddr;       // where every packet goes
bool g_firstReply = false;  // the transfer port is not known yet
char g_hostText[kDeviceIpSize] = "";

DatagramIo& io() { return *g_io.load(std::memory_order_relaxed); }

// Writes into the caller's buffer, so one message can show two addresses, as from_server does with
// got and want.
const char* dotted(uint32_t ip, char (&out)[INET_ADDRSTRLEN])
{
    const in_addr a{htonl(ip)};
    if (inet_ntop(AF_INET, &a, out, sizeof out) == nullptr)
        out[0] = '\0';
    return out;
}

bool resolve_ipv4(const char* host, uint32_t* ip)
{
    if (*host == '\0')
        return false;
    in_addr a{};
    // A numeric address is taken as it is and needs no name lookup. inet_aton also accepts forms
    // with fewer than four parts.
    if (inet_aton(host, &a) != 0) {
        *ip = ntohl(a.s_addr);
        return true;
    }
    addrinfo hints{};
    // Limits the results to IPv4, which the cast to sockaddr_in below depends on. Only the first
    // result is used.
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &found) != 0 || found == nullptr)
        return false;
    *ip = ntohl(reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr.s_addr);
    freeaddrinfo(found);
    return true;
}

// Whether a datagram from `from` belongs to the transfer; writes the line
// for one that does not.
bool from_server(const NetAddr& from)
{
    if (from.ip != g_serverAddr.ip) {
        char got[INET_ADDRSTRLEN], want[INET_ADDRSTRLEN];
        client_printf(ClientLine::Error, text::kOtherHost, dotted(from.ip, got),
                      dotted(g_serverAddr.ip, want));
        return false;
    }
    // A TFTP server answers a request to port 69 from a port it picks for the transfer, so the
    // first reply may come from any port. After a first reply from port 50000, a datagram from
    // 50001 is refused.
    if (!g_firstReply && from.port != g_serverAddr.port) {
        client_printf(ClientLine::Error, text::kOtherPort, from.port, g_serverAddr.port);
        return false;
    }
    return true;
}
}  // namespace

// The object is not owned and must outlive its use; null brings the real sockets back.
void set_datagram_io(DatagramIo* io) { g_io.store(io ? io : &g_socketIo); }

DatagramIo& datagram_io() { return io(); }

int32_t udp_open(const char* host, const char* service, int32_t port, bool noconnect)
{
    (void)service;  // the server port is always 69
    (void)port;
    uint32_t ip = 0;
    if (host == nullptr || !resolve_ipv4(host, &ip)) {
        client_printf(ClientLine::Error, text::kHostNameError,
                      shown_text(host ? host : "").c_str());
        return -1;
    }
    // Puts the port back to 69 after an earlier transfer moved it. The address is changed even
    // when the open below fails.
    g_serverAddr = NetAddr{ip, kServerPort};
    return io().open(noconnect ? nullptr : &g_serverAddr);
}

int32_t net_open(const char* host, const char* service, int32_t port)
{
    // noconnect is true because a socket connected to port 69 would drop the server's replies from
    // its transfer port.
    const int32_t fd = udp_open(host, service, port, true);
    if (fd < 0)
        return -1;
    g_socket.store(fd);
    copy_text(g_hostText, sizeof g_hostText, host);
    g_firstReply = true;
    if (tracing()) {
        char a[INET_ADDRSTRLEN];
        tftp_trace(text::kTraceOpen, dotted(g_serverAddr.ip, a), g_serverAddr.port);
    }
    return 0;
}

void net_close()
{
    // exchange: the abort path and the transfer's own end may both get here.
    const int32_t fd = g_socket.exchange(-1);
    // Whoever comes second finds -1 and does nothing, so a handle is closed once. That matters
    // because the system may already have given the same number to another file.
    if (fd < 0)
        return;
    if (tracing())
        tftp_trace(text::kTraceClose, g_hostText, fd);
    // The handle means something only to the DatagramIo that opened it, so set_datagram_io must
    // not be called while a socket is open.
    io().close(fd);
}

int32_t net_socket() { return g_socket.load(); }

int32_t net_send(const uint8_t* packet, int32_t length)
{
    if (tracing()) {
        char a[INET_ADDRSTRLEN];
        tftp_trace(text::kTraceSend, length, dotted(g_serverAddr.ip, a), g_serverAddr.port);
    }
    // A short count is a failure as well: a datagram can't be continued by a second send.
    if (io().send(g_socket.load(std::memory_order_relaxed), packet, length, g_serverAddr) !=
        length) {
        // After a stop request the abort path may already have closed the
        // socket under us: that is no failure to show.
        if (!stop_requested()) {
            // The line of the broken link, when the flow waits for the
            // device's first answer, comes with the client's own text.
            const std::string shown = with_no_answer_note(text::kSendError);
            // The same length means that no note was added, and the fixed text can serve as the
            // format itself. A longer text goes through "%s", so that a '%' in the note is not
            // read as a format.
            if (shown.size() == std::strlen(text::kSendError))
                report_failure(text::kSendError);
            else
                report_failure("%s", shown.c_str());
        }
        return -1;
    }
    return length;
}

// Returns the length of the next datagram from the server, or -1 for a time-out or an error, which
// the caller can't tell apart. Strays are dropped inside the loop, and each one leaves its bytes
// in buffer, so the content counts only when the result is not negative.
int32_t net_recv(uint8_t* buffer, int32_t capacity)
{
    bool strayed = false;
    uint32_t strayAt = 0;
    for (;;) {
        NetAddr from;
        const int32_t n =
            io().recv(g_socket.load(std::memory_order_relaxed), buffer, capacity, &from);
        if (n < 0)
            return -1;
        if (tracing()) {
            char a[INET_ADDRSTRLEN];
            tftp_trace(text::kTraceRecv, n, dotted(from.ip, a), from.port);
        }
        if (from_server(from)) {
            if (g_firstReply) {
                if (from.port == g_serverAddr.port)
                    report_failure(text::kServerBusy);
                // From here on every packet goes to this port, and from_server refuses any other
                // until the next net_open.
                g_serverAddr.port = from.port;
                g_firstReply = false;
            }
            return n;
        }
        // A stray datagram. Keep listening, but a stream of them must not
        // hold the time-outs back: once one time-out has passed since the
        // first stray, this receive counts as a time-out.
        const uint32_t now = clock_source().now_ms();
        // The time runs from the first stray and later ones don't restart it. With a time-out of
        // 100 ms, a stray 99 ms after the first keeps the loop going and one at 100 ms ends it.
        // The unsigned difference also holds when the clock wraps: from 4294967290 to 94 is 100.
        if (!strayed) {
            strayed = true;
            strayAt = now;
        } else if (now - strayAt >= kReceiveTimeoutMs) {
            return -1;
        }
    }
}
