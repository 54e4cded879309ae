#pragma once
// The temporary adapter address of the server path, and the notice that tells
// a running imgserv to quit.
#include <atomic>
#include <cstdint>

// Identifies the address added by the last successful add; 0 while none.
extern std::atomic<uint32_t> g_addressContext;

// 1 where this process may change adapter addresses (CAP_NET_ADMIN), else 0.
int32_t os_generation();
// Adds address/mask to the interface, with a short lifetime renewed by every
// add. 0 when added or the gate is closed, -1 when the kernel refused.
int add_temporary_address(const char* address, const char* mask, uint32_t interface_index);
// Deletes the address of the last successful add. 0 when deleted, when there
// is none, or when the gate is closed; -1 when the kernel refused.
int remove_temporary_address();
// One datagram to imgserv's shutdown channel, then the child started without
// waiting is released. Harmless when no imgserv runs.
void notify_server_shutdown();
