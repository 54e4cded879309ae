#pragma once
// The address that a device of the family answers on as it leaves the
// factory, and the subnet it serves: upgrade offers the address and warns a
// PC outside the subnet; netreach tries the address until the device names
// another.
inline constexpr char kDefaultDeviceAddress[] = "192.168.0.1";
inline constexpr char kDefaultSubnet[] = "192.168.0.";
