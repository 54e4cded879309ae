/*
 * Pings a device through its reboot and decides from the run of answers and silences whether it
 * came back. watch_device_echo obtains a socket; run_echo_probe then resolves the host and repeats
 * pacing, send_echo_request, await_answer and EchoTally::count until the tally gives a result, the
 * window ends or a stop is requested. EchoMatch links both directions: sending records the numbers
 * used, and receiving accepts only replies that fit them. The counters behind those numbers are
 * shared by the whole process and run on from one probe to the next.
 */
#include "upgrade/tftp/echo_probe.h"
#include "upgrade/core/client_output.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstring>
#include <netdb.h>
#include <optional>
#include <string>
#include <sys/socket.h>

#include "common/beside_executable.h"
#include "common/capability.h"
#include "common/clock.h"
#include "common/stop.h"
#include "upgrade/core/outside_text.h"
#include "upgrade/core/shared.h"

namespace {

std::atomic<RawIcmpSource> g_rawSource{nullptr};

// What the probe shows, as the user sees it.
constexpr char kTextPinging[] = "\nPinging %s [%s] with %d bytes of data:\n";
constexpr char kTextReply[] = "\nReply from: %s: bytes=%d time=%ldms TTL=%d";
constexpr char kTextTimeOut[] = "\nTimeOut";
constexpr char kTextHostNotFound[] = "\nHost not found: %s\n";
constexpr char kTextSocketError[] = "\n%s error: %d\n";

// Carried from call to call; both start at 1 and grow with every request.
std::atomic<uint16_t> g_echoId{1};
std::atomic<uint16_t> g_echoSeq{1};

constexpr uint8_t kTypeEchoReply = 0;
constexpr uint8_t kTypeEchoRequest = 8;
constexpr size_t kTimestampOffset = 9;
// The timestamp takes bytes 9 to 12, so the fill starts at 13 and the 45-byte message leaves 45 -
// 13 = 32 bytes for it, which is kEchoDataSize.
constexpr size_t kFillOffset = 13;
constexpr int kAnswersBeforeSilence = 4;  // answers in a row that make a silence count
constexpr int kSilencesBeforeUp = 3;
constexpr int kSilencesNeverAnswered = 4;
constexpr int kWaitFailuresAllowed = 3;

enum class Outcome { Answer, Silent, Failed, Stopped };

void put_le16(uint8_t* p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

void put_le32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint16_t get_le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

uint32_t get_le32(const uint8_t* p)
{
    // Each byte is widened to unsigned before its shift; as a plain int, a top byte of 0x80 or
    // more would be shifted into the sign bit.
    return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

bool resolve_host(const char* host, sockaddr_in* out)
{
    if (!host || !*host)
        return false;
    addrinfo hints{};
    // Restricting the lookup to IPv4 makes the first entry a sockaddr_in, which the copy below
    // relies on.
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* list = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &list) != 0 || !list)
        return false;
    std::memcpy(out, list->ai_addr, sizeof *out);
    freeaddrinfo(list);
    out->sin_port = 0;
    return true;
}

std::string dotted(in_addr a)
{
    char text[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &a, text, sizeof text);
    return text;
}

// One wait of the probe. Datagrams that are not an answer are read and
// dropped, and the wait goes on for what is left of wait_ms, so that they
// neither shorten a silence nor pass for an answer.
Outcome await_answer(IcmpChannel& channel, const EchoMatch& match, uint32_t wait_ms,
                     EchoReply* reply)
{
    Clock& clock = clock_source();
    const uint32_t begun = clock.now_ms();
    for (;;) {
        // The unsigned difference stays right when the millisecond clock wraps. With wait_ms 5000
        // and an unrelated datagram after 1200 ms, the next wait lasts 3800 ms.
        const uint32_t elapsed = clock.now_ms() - begun;
        if (elapsed >= wait_ms)
            return Outcome::Silent;
        const int32_t ready = wait_for_reply(channel, wait_ms - elapsed);
        if (ready == kIcmpStopped)
            return Outcome::Stopped;
        if (ready == kIcmpWaitFailed) {
            print_socket_error("select()");
            return Outcome::Failed;
        }
        if (ready == kIcmpSilent)
            return Outcome::Silent;
        const int32_t got = receive_echo_reply(channel, match, reply);
        if (got > 0)
            return Outcome::Answer;
        if (got < 0)
            return Outcome::Failed;
    }
}

void set_phase(std::atomic<TransferPhase>* phase, TransferPhase value)
{
    if (phase)
        phase->store(value);
}

}  // namespace

void EchoMatch::note_sent(uint16_t id, uint16_t seq)
{
    if (sent == 0) {
        first_id = id;
        first_seq = seq;
    }
    // Stops at 65536, where every 16-bit number already counts as sent; the count therefore never
    // wraps to 0 and first_id and first_seq are set once.
    if (sent < 0x10000u)
        ++sent;
}

// The 16-bit subtraction carries the range across the wrap of the counter. With first_id 65534 and
// sent 4, the identifiers 65534, 65535, 0 and 1 fit: 1 gives distance 3, while 2 gives 4 and is
// refused. Nothing fits while sent is 0. The test presumes that this probe's requests take
// consecutive numbers.
bool EchoMatch::sent_id(uint16_t id) const { return static_cast<uint16_t>(id - first_id) < sent; }

bool EchoMatch::sent_seq(uint16_t seq) const
{
    return static_cast<uint16_t>(seq - first_seq) < sent;
}

void print_socket_error(const char* call, int err)
{
    client_printf(ClientLine::Error, kTextSocketError, call, err);
}

int32_t send_echo_request(IcmpChannel& channel, const sockaddr_in& to, EchoMatch* match)
{
    uint8_t msg[kEchoRequestSize] = {};
    msg[0] = kTypeEchoRequest;
    const uint16_t id = g_echoId.fetch_add(1);
    const uint16_t seq = g_echoSeq.fetch_add(1);
    put_le16(msg + 4, id);
    put_le16(msg + 6, seq);
    put_le32(msg + kTimestampOffset, clock_source().now_ms());
    for (size_t i = kFillOffset; i < kEchoRequestSize; ++i)
        msg[i] = static_cast<uint8_t>(0x20 + (i - kFillOffset));
    // Computed last, over the finished message and while bytes 2 and 3 are still zero, as the ICMP
    // checksum requires.
    const uint16_t sum = inet_checksum(msg, sizeof msg);
    std::memcpy(msg + 2, &sum, sizeof sum);
    // Noted before the send, so a request whose send fails has still used up its numbers and the
    // range in match stays without gaps.
    if (match)
        match->note_sent(id, seq);
    const int32_t sent = channel.send_to(msg, sizeof msg, to);
    if (sent < 0)
        print_socket_error("sendto()");
    return sent;
}

int32_t wait_for_reply(IcmpChannel& channel, uint32_t ms) { return channel.wait_readable(ms); }

bool read_echo_reply(const uint8_t* bytes, size_t len, const sockaddr_in& from, int32_t ttl,
                     const EchoMatch& match, EchoReply* out)
{
    IcmpMessage msg;
    if (!parse_icmp_datagram(bytes, len, match.with_ip_header, &msg))
        return false;
    // The timestamp is the last field read, so 9 + 4 = 13 bytes are enough; a shorter message
    // would be read past its end.
    if (msg.type != kTypeEchoReply || msg.length < kTimestampOffset + 4)
        return false;
    if (from.sin_family != AF_INET || from.sin_addr.s_addr != match.device.s_addr)
        return false;
    // A datagram socket's identifier goes out as the kernel wrote it: in
    // network byte order.
    const bool ourId = match.kernel_id >= 0 ? ((msg.data[4] << 8) | msg.data[5]) == match.kernel_id
                                            : match.sent_id(get_le16(msg.data + 4));
    // The sequence is the one send_echo_request wrote on either kind of socket, so it is read low
    // byte first even where the identifier is the kernel's.
    if (!ourId || !match.sent_seq(get_le16(msg.data + 6)))
        return false;
    if (out) {
        out->from = from;
        out->ttl = msg.ttl >= 0 ? msg.ttl : ttl;
        out->timestamp = get_le32(msg.data + kTimestampOffset);
    }
    return true;
}

int32_t receive_echo_reply(IcmpChannel& channel, const EchoMatch& match, EchoReply* out)
{
    uint8_t buf[kEchoDatagramMax];
    sockaddr_in from{};
    int32_t ttl = -1;
    const int32_t n = channel.receive(buf, sizeof buf, &from, &ttl);
    if (n < 0) {
        // Readiness is only a hint: the datagram may be gone by the time it is read. That counts
        // as nothing received, and await_answer goes on waiting.
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
            return 0;
        print_socket_error("recvfrom()");
        return -1;
    }
    return read_echo_reply(buf, static_cast<size_t>(n), from, ttl, match, out) ? 1 : 0;
}

namespace {

// What the waits so far say about the device.
struct EchoTally {
    int replies = 0;       // in a row since the last silent or failed wait
    int misses = 0;        // silent waits in a row since the last reply
    int waitFailures = 0;  // since the last reply
    bool answered = false;

    // Counts one wait and tells it; the probe's result once the count
    // decides it.
    std::optional<EchoResult> count(Outcome outcome, const EchoReply& reply,
                                    std::atomic<TransferPhase>* phase)
    {
        // A usual reboot runs like this: four answers, then a silence, set PhaseDeviceSilent; two
        // more silences bring misses to 3; the next answer sets PhaseDeviceUp and returns
        // EchoDeviceBack. A silence after fewer than four answers in a row leaves the phase alone.
        switch (outcome) {
        case Outcome::Failed:
            if (++waitFailures >= kWaitFailuresAllowed)
                return EchoWaitFailed;
            // Breaks the run of answers but keeps misses, since a failed wait shows neither an
            // answer nor a silence.
            replies = 0;
            break;
        case Outcome::Silent:
            client_write(ClientLine::Report, kTextTimeOut);
            if (replies >= kAnswersBeforeSilence)
                set_phase(phase, PhaseDeviceSilent);
            ++misses;
            // A device already down at the start can still come back: an answer after the third
            // silence ends the probe as EchoDeviceBack, and only a fourth silence gives up. Once
            // it has answered, silences alone no longer end the probe.
            if (!answered && misses == kSilencesNeverAnswered)
                return EchoNeverAnswered;
            replies = 0;
            break;
        case Outcome::Answer:
            // Tested before misses is cleared below. An answer after only one or two silences
            // starts the count over.
            if (misses >= kSilencesBeforeUp) {
                set_phase(phase, PhaseDeviceUp);
                return EchoDeviceBack;
            }
            misses = 0;
            waitFailures = 0;
            ++replies;
            answered = true;
            client_printf(ClientLine::Report, kTextReply, dotted(reply.from.sin_addr).c_str(),
                          kEchoDataSize,
                          static_cast<long>(clock_source().now_ms() - reply.timestamp), reply.ttl);
            break;
        // Not reached from run_echo_probe, which returns on a stop before it counts the wait.
        case Outcome::Stopped:
            break;
        }
        return std::nullopt;
    }
};

}  // namespace

EchoResult run_echo_probe(IcmpChannel& channel, const char* host, std::atomic<TransferPhase>* phase,
                          uint32_t reply_wait_ms)
{
    sockaddr_in device{};
    if (!resolve_host(host, &device)) {
        client_printf(ClientLine::Error, kTextHostNotFound, shown_text(host ? host : "").c_str());
        return EchoHostNotFound;
    }
    client_printf(ClientLine::Report, kTextPinging, shown_text(host).c_str(),
                  dotted(device.sin_addr).c_str(), kEchoDataSize);

    EchoMatch match;
    match.device = device.sin_addr;
    match.with_ip_header = channel.with_ip_header();
    match.kernel_id = channel.kernel_echo_id();

    Clock& clock = clock_source();
    const uint32_t start = clock.now_ms();
    EchoTally tally;
    bool sentBefore = false;
    uint32_t lastSend = start;
    // Tested only between waits, so a wait begun just before the end of the window still runs for
    // up to reply_wait_ms beyond it.
    while (clock.now_ms() - start < kEchoWindowMs) {
        if (stop_requested())
            return EchoStopped;
        // A device that answers at once must not be flooded while it
        // rewrites its flash.
        const uint32_t sinceLast = clock.now_ms() - lastSend;
        // Paced from send to send: an answer after 30 ms leaves 70 ms to sleep, while a silent
        // wait of 100 ms or more leaves none.
        if (sentBefore && sinceLast < kEchoPaceMs) {
            if (!sleep_unless_stopped(kEchoPaceMs - sinceLast))
                return EchoStopped;
            // The sleep may have used up the window, and no request may go out after that.
            if (clock.now_ms() - start >= kEchoWindowMs)
                break;
        }
        lastSend = clock.now_ms();
        sentBefore = true;
        // The result is not needed: a failed send has been reported, and the wait that follows
        // counts as a silence unless an answer to an earlier request arrives.
        send_echo_request(channel, device, &match);
        EchoReply reply;
        const Outcome outcome = await_answer(channel, match, reply_wait_ms, &reply);
        // Asked again after the wait, because an answer that arrives together with a stop request
        // must not reach count, which may write the phase word.
        if (outcome == Outcome::Stopped || stop_requested())
            return EchoStopped;
        if (const std::optional<EchoResult> result = tally.count(outcome, reply, phase))
            return *result;
    }
    return EchoWindowOver;
}

void set_raw_icmp_source(RawIcmpSource source) { g_rawSource.store(source); }

EchoResult watch_device_echo_using(const char* host, std::atomic<TransferPhase>* phase,
                                   IcmpKind kind, uint32_t reply_wait_ms)
{
    IcmpSocket socket;
    // Starts as a failure so that socket.open below runs when no source is used; a source or
    // adopt_raw that fails leads there too.
    int32_t err = -EPERM;
    const RawIcmpSource source = g_rawSource.load();
    // The source is asked only when a raw socket is acceptable and this process lacks the
    // capability to open one itself.
    if (kind != IcmpKind::Datagram && source && !has_capability(CAP_NET_RAW)) {
        UniqueFd raw;
        if (source(&raw) == 0)
            err = socket.adopt_raw(std::move(raw));
    }
    if (err != 0)
        err = socket.open(kind);
    if (err < 0) {
        // The error comes back as a negative errno value, so it is passed on explicitly instead of
        // relying on errno, which later calls may have changed.
        print_socket_error("socket()", -err);
        if (err == -EPERM || err == -EACCES)
            client_write(ClientLine::Error,
                         icmp_privilege_help(source ? beside_executable("lanflash-net") : ""));
        return EchoNoSocket;
    }
    return run_echo_probe(socket, host, phase, reply_wait_ms);
}

EchoResult watch_device_echo(const char* host, std::atomic<TransferPhase>* phase)
{
    return watch_device_echo_using(host, phase, IcmpKind::Any, kEchoReplyWaitMs);
}
