#pragma once
// What the connection check does to the PC's tables and files, each step on
// its own. Addresses are dotted-decimal texts; a text that does not convert
// makes the step do nothing (or fail, where it has a result).
#include <cstdint>
#include <string>

// The route protocol number that marks the routes netreach adds (above the
// kernel's own, and unused by the routing daemons iproute2 names), so that
// it removes only its own and never an administrator's.
constexpr uint8_t kNetreachRouteProtocol = 76;

// Removes every host route of the main table to device that netreach added,
// whatever its next hop; stops at the first one the kernel refuses.
void delete_device_routes(const char* device);
// Removes the device's neighbour (ARP) entries on every interface.
void delete_device_arp_entry(const char* device);
// The host route device/32 onto the link of the interface that carries
// local, metric 1; its result is not judged (the check's ping tells). Like
// set_host_route it never replaces a route that is there.
void add_route_by_command(const char* device, const char* local);
// Writes the route destination/mask through next_hop on the interface that
// carries interface_address, marked as netreach's, with metric. 1 when done (also when the
// address list cannot be read: then nothing is written), 0 when an address
// does not convert, the destination has bits outside the mask, no interface
// carries interface_address, or the kernel refused.
int set_host_route(const char* destination, const char* mask, const char* next_hop,
                   const char* interface_address, uint32_t metric);
// One ICMP echo request with TTL 1: 0 when the device answers within
// kReachWaitMs, -1 otherwise.
int device_reachable(const char* device);
constexpr uint32_t kReachWaitMs = 1000;
// Replaces "localip.ini" of the state directory with the device address, one
// line feed and the local address. 0, or -1 (also for a device text of 100
// characters or more).
int write_result_file(const char* device, const char* local);
constexpr char kResultFileName[] = "localip.ini";
// The device address that upgrade gave: before it starts netreach, upgrade
// leaves it alone in the result file, one dotted-decimal address without a
// line feed. "" when the file holds anything else (a result, nothing).
std::string expected_device_address();
// Waits ms milliseconds on the program's clock.
void pump_messages(uint32_t ms);
