#pragma once
// The device's discovery datagram and the listener that waits for it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/default_address.h"
#include "common/local_addresses.h"

constexpr uint16_t kDiscoveryPort = 61112;
constexpr uint32_t kDiscoveryWaitMs = 15000;  // per wait for a datagram
constexpr size_t kDiscoveryMax = 1024;        // a longer datagram is dropped
constexpr char kDiscoveryMagic[] = "QuEnBy";  // 6 bytes, no terminator on the wire
constexpr size_t kDiscoveryMagicSize = 6;
constexpr size_t kDiscoveryAddressSize = 20;  // the address field after the magic

// Device address: a dotted-decimal IPv4 text of at most 15 characters.
constexpr int kDeviceAddressSize = 16;
// The address the check works with: kDefaultDeviceAddress (set by
// run_connection_check) until a discovery datagram names another. netreach
// is single-threaded.
extern char g_deviceAddress[kDeviceAddressSize];
// The interface on which the device's datagram came in: the check repairs
// the route to the device on that interface only. 0 (any interface) until
// a datagram is taken, and when the check goes on with the default address.
extern uint32_t g_deviceInterface;

// Reads a received datagram. True when it begins with the magic (letter case
// included) and its address field holds four decimal numbers 0-255 joined by
// dots; that text then goes to address. The field ends at its first NUL byte
// or after 20 bytes; a datagram shorter than 26 bytes has a shorter field.
bool parse_discovery_datagram(const uint8_t* bytes, size_t len,
                              char (&address)[kDeviceAddressSize]);

// Why address cannot be the device's, or nullptr when it can: the device is
// a unicast host on the PC's link, so it is not loopback, multicast, a
// broadcast or "this network" address, nor an address of the PC itself, nor
// the network or broadcast address of one of the PC's subnets (pc). The
// check's route and neighbour deletes follow from this address.
const char* refused_device_address(const char* address, const std::vector<LocalAddress>& pc);

struct RouteTo;
// Why a discovery datagram naming address cannot be the device's own, or ""
// when it can. Anyone on the link can send one, so it counts only when it
// was sent from the address it names (source) and, when upgrade gave the
// address (expected, "" on a run by hand), names that one. On a run by hand
// the PC must also have no route to the address yet (route nullptr), or one
// of netreach's own (protocol ours), or one of a network straight onto a
// link: a host route onto the link for an address that the PC reaches
// through a router, or by someone else's host route (a VPN endpoint's),
// would hand that traffic to whoever sent the datagram.
std::string refused_sender(const char* address, const char* source, const char* expected,
                           const RouteTo* route, uint8_t ours);

// Waits on UDP port 61112 (any local address, SO_REUSEADDR) for one
// datagram. 0 when one arrived, matching or not (a match sets
// g_deviceAddress); -1 when the socket cannot be set up or 15 s pass without
// a datagram. A datagram over 1024 bytes is dropped and the wait starts again.
// A matching datagram whose address is refused (refused_device_address,
// refused_sender) is reported on standard error (the first 8, then their
// number) and the wait goes on, within the same 15 s. expected is the address upgrade gave, or "":
// given, the check starts from it rather than from the default.
int listen_for_device(const std::string& expected);
