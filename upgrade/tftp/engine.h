#pragma once
// The TFTP protocol engine: packet builders and the receive loop that drives
// one get or one put to its end. Internal to the TFTP client; the rest of
// upgrade uses upgrade/tftp/transfer.h.
//
// One transfer at a time: every word below exists once and is not locked.
#include <atomic>
#include <cstdint>
#include <cstdio>

#include "upgrade/tftp/transfer.h"

enum TftpOpcode : int32_t { OpRrq = 1, OpWrq = 2, OpData = 3, OpAck = 4, OpError = 5 };

constexpr int32_t kSegSize = 512;          // payload of a full DATA block
constexpr int32_t kPacketCapacity = 2048;  // send and receive buffers

// get: the block number expected next (starts at 1); put: the block number of
// the DATA last sent (starts at 0, so that ACK 0 answers the WRQ). Counts
// upwards without bound; the wire carries its low 16 bits, so block numbers
// wrap 65535 -> 0 in both directions. Set by file_open.
extern int32_t nextblknum;
// put: payload length of the last DATA sent; set to 512 before the WRQ.
extern int32_t g_lastDataSize;
// The local file and its mode for the transfer in progress.
extern FILE* g_localFile;
extern int32_t g_localMode;

// Store the request in the send buffer and send it: opcode OpRrq or OpWrq,
// mode Netascii or Octet. 0, or -1 when nothing was sent (the mode or the
// name length is reported through report_failure).
int32_t tftp_send_request(int32_t opcode, const char* name, int32_t mode);
// ACK carrying the low 16 bits of block.
void tftp_send_ack(int32_t block);
// DATA with the low 16 bits of block, whose length payload bytes the caller
// has already placed in the send buffer behind the 4-byte header.
void tftp_send_block(int32_t block, int32_t length);

// Runs the transfer whose request (first_opcode, OpRrq or OpWrq) was just
// sent, until a handler ends it: 0. Returns -1 as soon as the calling thread's
// stop request is seen (checked each time a receive returns, at least every
// 100 ms); from then on nothing is sent and nothing written.
int32_t tftp_transfer_loop(int32_t first_opcode);

// Trace lines go to standard error only while g_trace is on; callers test
// tracing() first, so that nothing is formatted otherwise.
inline bool tracing() { return g_trace.load(std::memory_order_relaxed); }
// Writes one trace line: the formatted text, a line break, a flush.
void tftp_trace(const char* format, ...) __attribute__((format(printf, 1, 2)));
