#pragma once
// The echo probe that follows the device through its reboot.
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <netinet/in.h>

#include "common/icmp_socket.h"
#include "upgrade/core/shared.h"

// What ended a probe.
enum EchoResult : int32_t {
    EchoDeviceBack = 0,     // an answer after at least 3 silent waits; phase set to 3
    EchoNoSocket = 1,       // no ICMP socket
    EchoHostNotFound = 3,   // host not resolvable
    EchoWaitFailed = 4,     // the third failed wait since the last answer
    EchoWindowOver = 5,     // the window of 90000 ms is over
    EchoNeverAnswered = 6,  // four silent waits in a row and never an answer
    // The calling thread's stop request. From the stop on, no request is sent
    // and the phase word is not written.
    EchoStopped = -1,
};

// Sends ICMP echo requests to host, at most one per kEchoPaceMs, and writes PhaseDeviceSilent (2)
// and PhaseDeviceUp (3) into *phase as the device stops and starts answering. Honours the calling
// thread's stop request (common/stop.h) in every wait.
EchoResult watch_device_echo(const char* host, std::atomic<TransferPhase>* phase);

// Where a raw ICMP socket comes from when this process may not open one
// itself (it holds no CAP_NET_RAW): the program that holds it. 0 and *fd,
// or -errno. nullptr: nowhere, the datagram socket is tried next.
using RawIcmpSource = int (*)(UniqueFd* fd);
void set_raw_icmp_source(RawIcmpSource source);

constexpr uint32_t kEchoWindowMs = 90000;    // the whole probe
constexpr uint32_t kEchoReplyWaitMs = 5000;  // one wait for a reply
constexpr uint32_t kEchoPaceMs = 100;        // at least this between two requests
constexpr size_t kEchoRequestSize = 45;      // ICMP message sent
constexpr int32_t kEchoDataSize = 32;        // the fill, shown as "bytes"
constexpr size_t kEchoDatagramMax = 321;     // most of a datagram read

// watch_device_echo on a socket of the given kind, waiting reply_wait_ms for
// each reply. The product waits kEchoReplyWaitMs; tests against the kernel's
// echo wait less: that peer answers at once, so the value only scales time.
EchoResult watch_device_echo_using(const char* host, std::atomic<TransferPhase>* phase,
                                   IcmpKind kind, uint32_t reply_wait_ms);

// The probe on an open channel, from the resolution of host on: the same
// results except EchoNoSocket. Time (window, waits, timestamps) comes from
// clock_source(); the channel does the waiting.
EchoResult run_echo_probe(IcmpChannel& channel, const char* host, std::atomic<TransferPhase>* phase,
                          uint32_t reply_wait_ms);

// What tells an answer to this probe from every other datagram: an echo
// reply (type 0) from the device, with the identifier and sequence of a
// request that this probe sent (on a datagram socket the identifier is the
// kernel's, kernel_id).
struct EchoMatch {
    in_addr device{};
    bool with_ip_header = true;
    int32_t kernel_id = -1;
    uint16_t first_id = 0;  // of this probe's first request
    uint16_t first_seq = 0;
    uint32_t sent = 0;  // requests this probe has sent

    void note_sent(uint16_t id, uint16_t seq);
    bool sent_id(uint16_t id) const;
    bool sent_seq(uint16_t seq) const;
};

struct EchoReply {
    sockaddr_in from{};
    int32_t ttl = -1;
    uint32_t timestamp = 0;  // the request's, echoed
};

// Fills a 45-byte echo request (identifier g_echoId and sequence g_echoSeq,
// least significant byte first, each then + 1; timestamp = clock_source()
// now, least significant byte first; fill 0x20..0x3F; inet_checksum) and
// sends it to `to`. Notes the request in *match when given. Bytes sent, or -1
// after "sendto()" was reported.
int32_t send_echo_request(IcmpChannel& channel, const sockaddr_in& to, EchoMatch* match = nullptr);

// kIcmpReadable when a datagram is there, kIcmpSilent after ms of silence,
// kIcmpWaitFailed when the wait failed, kIcmpStopped on a stop request.
int32_t wait_for_reply(IcmpChannel& channel, uint32_t ms = kEchoReplyWaitMs);

// Reads a received datagram (with or without IPv4 header as match says) as
// an answer to this probe. True only for an answer; then *out holds its
// source, TTL (from the IPv4 header, else the socket's ttl) and echoed
// timestamp.
bool read_echo_reply(const uint8_t* bytes, size_t len, const sockaddr_in& from, int32_t ttl,
                     const EchoMatch& match, EchoReply* out);

// Receives one datagram of at most 321 bytes. 1 for an answer to this probe
// (*out filled), 0 for any other datagram (read and dropped) or when none was
// there after all, -1 when the receive failed ("recvfrom()" reported).
int32_t receive_echo_reply(IcmpChannel& channel, const EchoMatch& match, EchoReply* out);

// Writes "\n%s error: %d\n" (call, err) to standard error.
void print_socket_error(const char* call, int err = errno);
