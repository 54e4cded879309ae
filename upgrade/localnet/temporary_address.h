#pragma once
// The temporary adapter address of the server path.
#include <atomic>
#include <cstdint>

// Identifies the address added by the last successful add; 0 while none.
extern std::atomic<uint32_t> g_addressContext;

// 1 where this process may change adapter addresses (CAP_NET_ADMIN), else 0.
int32_t os_generation();
// Adds address/mask to the interface, with a lifetime of
// kTemporaryAddressLifetimeS that every add renews: if upgrade is killed the
// kernel drops the address by itself; if it ends any other way, the exit
// cleanups (upgrade/core/exit_cleanup.h) remove it. An address that the
// interface already carries and that this process did not add is left
// alone (-1). 0 when added or renewed or the gate is closed, -1 when refused.
int add_temporary_address(const char* address, const char* mask, uint32_t interface_index);
// Deletes the address of the last successful add (only while it is still the
// one added, not one given a permanent life since). 0 when deleted, when
// there is none, or when the gate is closed; -1 when refused or already gone.
int remove_temporary_address();
constexpr uint32_t kTemporaryAddressLifetimeS = 30;
// Test seam: the lifetime of the next adds, in seconds.
void set_temporary_address_lifetime(uint32_t seconds);
