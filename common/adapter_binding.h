#pragma once
// The adapter the device is cabled to, as every socket that talks to the
// device keeps to it (SO_BINDTODEVICE): no datagram for the device leaves by
// another adapter, whatever the routing table says, and no answer from
// another adapter is taken for the device's. Linux lets an unprivileged
// process bind a socket that is not bound to an adapter yet (since 5.7).
#include <string>

// How upgrade names the adapter to the helper programs it starts.
inline constexpr char kAdapterVariable[] = "LANFLASH_DEVICE_ADAPTER";

// The adapter's name; "" while none is chosen (then nothing is bound).
// Any thread.
void set_device_binding(const std::string& name);
std::string device_binding();

// Binds fd to the chosen adapter. 0 when bound, or when none is chosen;
// else -errno (-EPERM where the kernel asks CAP_NET_RAW for it, -ENODEV
// when the adapter is gone).
int bind_to_device_adapter(int fd);
