#pragma once
// The TFTP protocol engine: packet builders and the receive loop that drives
// one get or one put to its end. Internal to the TFTP client; the rest of
// upgrade uses upgrade/tftp/transfer.h.
//
// One transfer at a time: the words of the transfer in progress (nextblknum,
// g_lastDataSize, the local file and its mode, op_sent, op_recv) exist once,
// live in engine.cpp and are not locked. tftp_run_transfer sets them up.
#include <atomic>
#include <cstdint>
#include <cstdio>

enum TftpOpcode : int32_t { OpRrq = 1, OpWrq = 2, OpData = 3, OpAck = 4, OpError = 5 };

constexpr int32_t kSegSize = 512;          // payload of a full DATA block
constexpr int32_t kPacketCapacity = 2048;  // send and receive buffers

// Payload bytes of the current (or last) transfer: accepted by a get, sent for
// the first time by a put. Zeroed when a transfer starts.
extern std::atomic<int64_t> g_transferBytes;

// One whole transfer over the open transport: sets up the words of the
// transfer (file in mode; the first block number, 1 for a get and 0 for a
// put; g_lastDataSize 512; g_transferBytes 0), sends the request (opcode
// OpRrq or OpWrq) for remote and runs tftp_transfer_loop. 0 when the
// transfer ended by itself or the request could not be sent, -1 when the
// calling thread's stop request ended it. The engine forgets file on return;
// the caller still owns it.
int32_t tftp_run_transfer(int32_t opcode, const char* remote, FILE* file, int32_t mode);

// Store the request in the send buffer and send it: opcode OpRrq or OpWrq,
// mode Netascii or Octet. 0, or -1 when nothing was sent (the mode or the
// name length is reported through report_failure).
int32_t tftp_send_request(int32_t opcode, const char* name, int32_t mode);
// ERROR with code and message (shorter than the send buffer).
constexpr int32_t kErrorDiskFull = 3;
void tftp_send_error(int32_t code, const char* message);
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
