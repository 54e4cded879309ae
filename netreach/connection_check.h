#pragma once
// The connection check: learn the device's address, then find the PC
// address from which the device answers, repairing the route to it on the
// way, and leave both in the result file.
#include <cstdint>
#include <string>
#include <vector>

#include "common/local_addresses.h"

// The program's result texts (no line break follows them).
constexpr char kTextConnected[] = "Ver 1.8: This PC is connected to board!";
constexpr char kTextFailed[] = "Ver 1.8: This PC failed to connected to board!";

// The steps of the check, so that its order and decisions can be followed
// with a scripted set of steps. SystemReachOps does them for real.
class ReachOps {
public:
    virtual ~ReachOps() = default;
    virtual int listen_for_device() = 0;
    // The PC's IPv4 addresses in interface order; 0 or -errno.
    virtual int local_addresses(std::vector<LocalAddress>& out) = 0;
    virtual void delete_device_routes(const char* device) = 0;
    virtual void delete_device_arp_entry(const char* device) = 0;
    virtual void add_route_by_command(const char* device, const char* local) = 0;
    virtual int set_host_route(const char* destination, const char* mask, const char* next_hop,
                               const char* interface_address, uint32_t metric) = 0;
    virtual void pump_messages(uint32_t ms) = 0;
    virtual int device_reachable(const char* device) = 0;
    virtual int write_result_file(const char* device, const char* local) = 0;
};

class SystemReachOps final : public ReachOps {
public:
    int listen_for_device() override;
    int local_addresses(std::vector<LocalAddress>& out) override;
    void delete_device_routes(const char* device) override;
    void delete_device_arp_entry(const char* device) override;
    void add_route_by_command(const char* device, const char* local) override;
    int set_host_route(const char* destination, const char* mask, const char* next_hop,
                       const char* interface_address, uint32_t metric) override;
    void pump_messages(uint32_t ms) override;
    int device_reachable(const char* device) override;
    int write_result_file(const char* device, const char* local) override;
};

// Sets the device address to the default and listens for the device; then
// for each local address except "0.0.0.0" and "127.0.0.1" (and only those of
// the interface the device's datagram came in on, g_deviceInterface): clears
// the routes netreach added to the device and its neighbour entry, adds the host route (the route
// command on the same /24, else set_host_route, whose refusal skips the rest
// of that interface's addresses), waits, and pings. The first address that
// gets an answer is written to the result file: 0. None: the device's routes
// are cleared once more and the result is -1, as it is when the listener or
// the address list fails.
int run_connection_check(ReachOps& ops);
int run_connection_check();

// One line for standard error when this process lacks what the check needs
// (CAP_NET_ADMIN for routes; CAP_NET_RAW where ICMP datagram sockets are not
// allowed either), naming what is missing and how to grant it. Empty when
// nothing is missing.
std::string missing_privileges_line();
