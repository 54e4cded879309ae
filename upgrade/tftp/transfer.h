#pragma once
// The two transfer operations the rest of upgrade calls directly, and the
// words of the TFTP client that other subsystems set. One transfer at a time:
// callers never run two at once.
#include <atomic>
#include <cstdint>
#include <cstdio>

enum TransferMode : int32_t { Netascii = 0, Octet = 1 };

// Mode of the next get or put ("ascii"/"binary" commands; the version check
// and the merge set Octet).
extern std::atomic<int32_t> g_transferMode;

// Fetches remote from g_deviceIp into the local file ("-" is standard
// output). No result: callers check the local file themselves. Failures during
// the transfer go to FatalError.
void tftp_get_file(const char* remote, const char* local);
// Sends the local file under the remote name to g_deviceIp.
void tftp_put_file(const char* remote, const char* local);
