#pragma once
// The two transfer operations the rest of upgrade calls directly, and the
// words of the TFTP client that other subsystems set. One transfer at a time:
// callers never run two at once.
#include <atomic>
#include <cstdint>
#include <cstdio>

#include "upgrade/tftp/diagnostics.h"  // g_trace, the trace switch of every transfer
#include "upgrade/tftp/transfer_mode.h"

// Mode of the next get or put ("ascii"/"binary" commands; the version check
// and the merge set Octet).
extern std::atomic<int32_t> g_transferMode;

// Largest number of payload bytes a get may take (set by the version
// check); 0: no limit. A DATA block that would pass it is answered with the
// TFTP error "Disk full or allocation exceeded" and nothing of it is
// written; the get ends with g_getLimitPassed set (it is cleared when a
// transfer starts) and its local file removed.
extern std::atomic<int64_t> g_getLimit;
extern std::atomic<bool> g_getLimitPassed;

// Fetches remote from host (the device's address) into the local file ("-" is standard
// output), up to g_getLimit. 0 once the whole file is in local; -1 when it
// is not (the local file could not be made, no socket, a failure or stop
// during the transfer, the limit passed): the caller must not read it then.
// Failures during the transfer also go to FatalError.
int32_t tftp_get_file(const char* host, const char* remote, const char* local);
// Sends the local file under the remote name to host.
void tftp_put_file(const char* host, const char* remote, const char* local);

// Both operations honour the calling thread's stop request (common/stop.h):
// one already requested means nothing is opened; one that arrives during the
// transfer is seen each time a receive returns (at least every 100 ms), after
// which no packet is sent and no byte written; the socket and the local file
// are then closed without the end checks and without the summary line, and
// the operation returns.

// The local file of the put in progress, nullptr otherwise.
extern std::atomic<FILE*> g_putFile;

// For the abort path (Exit, hot key): stop the thread that may be inside a
// transfer first (request_stop on its std::jthread) and join it; then call
// this from any thread. A stopped transfer closes its socket and file on its
// own way out, so this only releases what is still open: the socket
// (net_close) and g_putFile (closed without end checks, never reported),
// and clears g_putFile. Harmless when nothing is open; never call it while a
// transfer's thread still runs, since the engine's state is not locked.
void tftp_abort_transfer();
