#include "upgrade/tftp/engine.h"
#include "upgrade/core/client_output.h"

#include <climits>
#include <cstring>

#include "common/stop.h"
#include "upgrade/core/fatal.h"
#include "upgrade/core/outside_text.h"
#include "upgrade/core/shared.h"
#include "upgrade/tftp/diagnostics.h"
#include "upgrade/tftp/local_file.h"
#include "upgrade/tftp/transfer.h"
#include "upgrade/tftp/transfer_mode.h"
#include "upgrade/tftp/transport.h"

namespace {
namespace text {
constexpr char kGiveUp[] =
    "Timeout: maximum restransmit time has been reached. \nPlease check network connection or "
    "the firmware on board.\n\nDon't power off your board, try to upgrade again.";
constexpr char kNoMemory[] =
    "Error: %s.\n\nPlease reboot the board to make more memory available,\nthen restart "
    "upgrade program again.";
constexpr char kClosing[] = "Error: %s.\n\n This program will be closed.";
constexpr char kServerError[] = "Error# %d: %s\n";
constexpr char kUnknownMode[] = "unknown mode";
constexpr char kNameTooLong[] = "file name too long: %d bytes";
constexpr char kShortDatagram[] = "receive length = %d bytes";
constexpr char kBadOpcode[] = "invalid opcode received: %d";
constexpr char kBotch[] = "protocol botch: op_sent = %d, op_recv = %d";
constexpr char kUnexpectedError[] = "error received: op_sent = %d, op_recv = %d";
constexpr char kBehind[] = "recvblknum < nextblknum - 1";
constexpr char kAhead[] = "recvblknum > nextblknum";
constexpr char kLongData[] = "data packet received with length = %d bytes\n";
constexpr char kDiskFull[] = "Disk full or allocation exceeded";
constexpr char kLongAck[] = "ACK packet received with length = %d bytes\n";
constexpr char kNetascii[] = "netascii";
constexpr char kOctet[] = "octet";

constexpr char kTraceRequest[] = "sending RRQ/WRQ for %s, mode = %d";
constexpr char kTraceAck[] = "sending ACK for block# %d";
constexpr char kTraceBlock[] = "sending %d bytes of DATA with block# %d";
constexpr char kTraceDataIn[] = "DATA received, %d bytes, block# %d";
constexpr char kTraceAckIn[] = "ACK received, block# %d";
constexpr char kTraceErrorIn[] = "ERROR received, %d bytes, error code %d";
}  // namespace text

constexpr int32_t kHeaderSize = 4;
constexpr int32_t kFullDataPacket = kHeaderSize + kSegSize;  // 516

uint8_t g_sendBuf[kPacketCapacity];  // the last packet sent
int32_t g_lastSentSize = 0;          // retransmission resends exactly these bytes
uint8_t g_recvBuf[kPacketCapacity];
int32_t g_timeoutCount = 0;  // receive time-outs since the last datagram
int32_t g_resendCount = 0;   // retransmissions since the last datagram

// ---- the words of the transfer in progress, set up by tftp_run_transfer ----

int32_t op_sent = 0;  // opcode of the last packet sent
int32_t op_recv = 0;  // opcode of the datagram being handled
// get: the block number expected next (starts at 1); put: the block number of
// the DATA last sent (starts at 0, so that ACK 0 answers the WRQ). Counts
// upwards without bound; the wire carries its low 16 bits, so block numbers
// wrap 65535 -> 0 in both directions.
int32_t nextblknum = 0;
// put: payload length of the last DATA sent; 512 before the WRQ.
int32_t g_lastDataSize = kSegSize;
FILE* g_localFile = nullptr;
int32_t g_localMode = Netascii;

uint32_t get16(const uint8_t* p) { return static_cast<uint32_t>(p[0]) << 8 | p[1]; }

void put16(uint8_t* p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}

// Distance of a wire block number from the full one, taken on the 16-bit
// circle: 0 is the block itself, -1 the one before it, 1 the one after.
int32_t block_distance(uint32_t wire, int32_t full)
{
    return static_cast<int16_t>(static_cast<uint16_t>(wire - static_cast<uint32_t>(full)));
}

// ---- retransmission schedule ----

// T counts 100 ms receive time-outs since the last datagram.
bool every_300th(int32_t t) { return t % 300 == 0; }
bool every_60th(int32_t t) { return t % 60 == 0; }
// A full DATA block: five bands of growing gaps, nothing after T = 100.
bool full_block_band(int32_t t)
{
    if (t >= 1 && t <= 5)
        return true;
    if (t >= 6 && t <= 15)
        return (t - 5) % 2 == 0;
    if (t >= 16 && t <= 30)
        return (t - 15) % 3 == 0;
    if (t >= 31 && t <= 50)
        return (t - 30) % 4 == 0;
    if (t >= 51 && t <= 100)
        return (t - 50) % 5 == 0;
    return false;
}

struct ResendRule {
    bool (*due)(int32_t t);
    int32_t give_up_at;  // the resend that shows the give-up message
};

constexpr ResendRule kWrqRule{every_300th, 10};
constexpr ResendRule kFullDataRule{full_block_band, 30};
constexpr ResendRule kShortDataRule{every_60th, 15};

// RRQ and ACK are never resent: a get relies on the server repeating DATA.
const ResendRule* resend_rule(int32_t sent, int32_t size)
{
    if (sent == OpWrq)
        return &kWrqRule;
    if (sent == OpData)
        return size == kFullDataPacket ? &kFullDataRule : &kShortDataRule;
    return nullptr;
}

void on_receive_timeout()
{
    if (g_timeoutCount < INT32_MAX)
        ++g_timeoutCount;
    const ResendRule* rule = resend_rule(op_sent, g_lastSentSize);
    if (rule == nullptr || !rule->due(g_timeoutCount))
        return;
    ++g_resendCount;
    net_send(g_sendBuf, g_lastSentSize);
    if (g_resendCount == rule->give_up_at)
        FatalError(text::kGiveUp);
}

bool passes_get_limit(int32_t k)
{
    const int64_t limit = g_getLimit.load();
    return limit > 0 && g_transferBytes.load() + k > limit;
}

// ---- handlers: (datagram behind its opcode, datagram length - 2) ----
// A negative result ends the transfer; zero or positive goes on.

int32_t tftp_on_data(const uint8_t* body, int32_t length)
{
    const uint32_t recvblknum = get16(body);
    const uint8_t* payload = body + 2;
    const int32_t k = length - 2;
    if (tracing())
        tftp_trace(text::kTraceDataIn, k, static_cast<int>(recvblknum));
    if (k > kSegSize)
        client_printf(ClientLine::Error, text::kLongData, k);
    const int32_t distance = block_distance(recvblknum, nextblknum);
    if (distance == 0 && passes_get_limit(k)) {
        tftp_send_error(kErrorDiskFull, text::kDiskFull);
        g_getLimitPassed.store(true);
        return -1;
    }
    if (distance == 0) {
        ++nextblknum;
        g_transferBytes.fetch_add(k, std::memory_order_relaxed);
        if (k > 0)
            write_local(g_localFile, payload, k, g_localMode);
    } else if (distance < -1) {
        report_failure(text::kBehind);
    } else if (distance > 0) {
        report_failure(text::kAhead);
    }
    // distance -1: the server repeats the block already written; only re-ACK.
    tftp_send_ack(static_cast<int32_t>(recvblknum));
    return k == kSegSize ? 0 : -1;
}

int32_t tftp_on_ack(const uint8_t* body, int32_t length)
{
    const uint32_t recvblknum = get16(body);
    if (length != 2)
        client_printf(ClientLine::Error, text::kLongAck, length + 2);
    if (tracing())
        tftp_trace(text::kTraceAckIn, static_cast<int>(recvblknum));
    const int32_t distance = block_distance(recvblknum, nextblknum);
    if (distance == 0) {
        const int32_t n = read_local(g_localFile, g_sendBuf + kHeaderSize, kSegSize, g_localMode);
        // A failed read ends the put without a further DATA: a short block
        // would tell the device that a cut image is complete.
        if (n < 0)
            return -1;
        if (n == 0 && g_lastDataSize < kSegSize)
            return -1;  // the last DATA was short and is acknowledged: done
        g_lastDataSize = n;
        ++nextblknum;
        g_transferBytes.fetch_add(n, std::memory_order_relaxed);
        g_bytesSent.fetch_add(n, std::memory_order_relaxed);
        tftp_send_block(nextblknum, n);
        return 0;
    }
    if (distance > 0)
        report_failure(text::kAhead);
    // Older ACKs, and the repeated ACK of the previous block, are ignored:
    // resending on them would start the sorcerer's apprentice.
    return 0;
}

int32_t tftp_on_error(const uint8_t* body, int32_t length)
{
    const uint32_t code = get16(body);
    // The message ends at its zero byte or at the end of the datagram.
    char message[kPacketCapacity];
    const int32_t room = length - 2;
    const void* zero = std::memchr(body + 2, 0, static_cast<size_t>(room));
    const int32_t size =
        zero ? static_cast<int32_t>(static_cast<const uint8_t*>(zero) - (body + 2)) : room;
    std::memcpy(message, body + 2, static_cast<size_t>(size));
    message[size] = '\0';

    if (tracing())
        tftp_trace(text::kTraceErrorIn, length - 2, static_cast<int>(code));
    // The device's own words: shown as text, never as terminal controls.
    const std::string said = shown_text(message);
    client_printf(ClientLine::Error, text::kServerError, static_cast<int>(code), said.c_str());

    const char* format = code == 3 ? text::kNoMemory : text::kClosing;
    std::string shown(static_cast<size_t>(std::snprintf(nullptr, 0, format, said.c_str())), '\0');
    std::snprintf(shown.data(), shown.size() + 1, format, said.c_str());
    FatalError(shown.c_str());
    return -1;
}

int32_t tftp_on_botch(const uint8_t*, int32_t)
{
    report_failure(text::kBotch, op_sent, op_recv);
    return 1;
}

int32_t tftp_on_unexpected_error(const uint8_t*, int32_t)
{
    report_failure(text::kUnexpectedError, op_sent, op_recv);
    char shown[kErrorTextSize + 64];
    std::snprintf(shown, sizeof shown, text::kClosing, g_errorText);
    FatalError(shown);
    return 1;
}

// ---- dispatch table [op_sent][op_recv] ----

using Handler = int32_t (*)(const uint8_t* body, int32_t length);
constexpr Handler BOTCH = tftp_on_botch;
constexpr Handler DATA = tftp_on_data;
constexpr Handler ACK = tftp_on_ack;
constexpr Handler ERROR = tftp_on_error;
constexpr Handler LATE_ERROR = tftp_on_unexpected_error;

constexpr int kOpcodes = 6;
constexpr Handler kDispatch[kOpcodes][kOpcodes] = {
    // op_recv:  0      1 RRQ  2 WRQ  3 DATA  4 ACK  5 ERROR         op_sent
    /* 0     */ {BOTCH, BOTCH, BOTCH, BOTCH, BOTCH, BOTCH},
    /* 1 RRQ */ {BOTCH, BOTCH, BOTCH, DATA, BOTCH, ERROR},
    /* 2 WRQ */ {BOTCH, BOTCH, BOTCH, BOTCH, ACK, ERROR},
    /* 3 DATA*/ {BOTCH, BOTCH, BOTCH, BOTCH, ACK, ERROR},
    /* 4 ACK */ {BOTCH, BOTCH, BOTCH, DATA, BOTCH, LATE_ERROR},
    /* 5 ERR */ {BOTCH, BOTCH, BOTCH, BOTCH, BOTCH, LATE_ERROR},
};

void send_packet(int32_t opcode, int32_t size)
{
    g_lastSentSize = size;
    net_send(g_sendBuf, size);
    op_sent = opcode;
}
}  // namespace

std::atomic<int64_t> g_transferBytes{0};
std::atomic<int64_t> g_getLimit{0};
std::atomic<bool> g_getLimitPassed{false};

int32_t tftp_run_transfer(int32_t opcode, const char* remote, FILE* file, int32_t mode)
{
    op_sent = 0;
    op_recv = 0;
    nextblknum = opcode == OpRrq ? 1 : 0;
    g_lastDataSize = kSegSize;
    g_localFile = file;
    g_localMode = mode;
    g_transferBytes.store(0);
    g_getLimitPassed.store(false);
    int32_t result = 0;
    if (tftp_send_request(opcode, remote, mode) == 0)
        result = tftp_transfer_loop(opcode);
    g_localFile = nullptr;
    return result;
}

int32_t tftp_send_request(int32_t opcode, const char* name, int32_t mode)
{
    if (mode != Netascii && mode != Octet) {
        report_failure(text::kUnknownMode);
        return -1;
    }
    const char* modeText = mode == Netascii ? text::kNetascii : text::kOctet;
    const size_t n = std::strlen(name);
    const size_t m = std::strlen(modeText);
    const size_t size = 2 + n + 1 + m + 1;
    if (size > static_cast<size_t>(kPacketCapacity)) {
        report_failure(text::kNameTooLong, static_cast<int>(n > INT_MAX ? INT_MAX : n));
        return -1;
    }
    if (tracing())
        tftp_trace(text::kTraceRequest, shown_text(name).c_str(), mode);
    put16(g_sendBuf, static_cast<uint32_t>(opcode));
    std::memcpy(g_sendBuf + 2, name, n + 1);
    std::memcpy(g_sendBuf + 2 + n + 1, modeText, m + 1);
    send_packet(opcode, static_cast<int32_t>(size));
    return 0;
}

void tftp_send_error(int32_t code, const char* message)
{
    const size_t n = std::strlen(message);
    put16(g_sendBuf, OpError);
    put16(g_sendBuf + 2, static_cast<uint32_t>(code));
    std::memcpy(g_sendBuf + 4, message, n + 1);
    send_packet(OpError, static_cast<int32_t>(4 + n + 1));
}

void tftp_send_ack(int32_t block)
{
    const uint32_t wire = static_cast<uint32_t>(block) & 0xffff;
    if (tracing())
        tftp_trace(text::kTraceAck, static_cast<int>(wire));
    put16(g_sendBuf, OpAck);
    put16(g_sendBuf + 2, wire);
    send_packet(OpAck, kHeaderSize);
}

void tftp_send_block(int32_t block, int32_t length)
{
    const uint32_t wire = static_cast<uint32_t>(block) & 0xffff;
    if (tracing())
        tftp_trace(text::kTraceBlock, length, static_cast<int>(wire));
    put16(g_sendBuf, OpData);
    put16(g_sendBuf + 2, wire);
    send_packet(OpData, length + kHeaderSize);
}

int32_t tftp_transfer_loop(int32_t first_opcode)
{
    op_sent = first_opcode;
    g_timeoutCount = 0;
    g_resendCount = 0;
    for (;;) {
        const int32_t n = net_recv(g_recvBuf, kPacketCapacity);
        if (stop_requested())
            return -1;
        if (n < 0) {
            on_receive_timeout();
            continue;
        }
        g_timeoutCount = 0;
        g_resendCount = 0;
        if (n < 4) {
            report_failure(text::kShortDatagram, n);
            continue;
        }
        op_recv = static_cast<int32_t>(get16(g_recvBuf));
        if (op_recv < 1 || op_recv > 5) {
            report_failure(text::kBadOpcode, op_recv);
            continue;
        }
        const int32_t row = op_sent >= 0 && op_sent < kOpcodes ? op_sent : 0;
        if (kDispatch[row][op_recv](g_recvBuf + 2, n - 2) < 0)
            return 0;
    }
}
