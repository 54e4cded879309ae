/*
 * Tries the PC's addresses one after another until the device answers a ping, preparing the route
 * anew for each. All steps go through ReachOps, so the order and decisions in run_connection_check
 * do not depend on the real network; SystemReachOps forwards them to the project's functions. The
 * device address is shared through the global g_deviceAddress, which the listening step may
 * replace before the loop reads it. missing_privileges_line stands apart and only words a message.
 */
#include "netreach/connection_check.h"

#include <cstring>

#include "common/capability.h"
#include "common/icmp_socket.h"
#include "netreach/discovery.h"
#include "netreach/route_repair.h"

namespace {

constexpr uint32_t kCommandRoutePauseMs = 400;
constexpr uint32_t kBeforePingPauseMs = 600;

// The text before the last dot: equal for two addresses of one /24.
std::string network_of(const std::string& address)
{
    const size_t dot = address.rfind('.');
    return dot == std::string::npos ? address : address.substr(0, dot);
}

}  // namespace

// The leading :: picks the free function; without it the method would call itself.
int SystemReachOps::listen_for_device() { return ::listen_for_device(); }
int SystemReachOps::local_addresses(std::vector<LocalAddress>& out) { return list_local_ipv4(out); }
void SystemReachOps::delete_device_routes(const char* device) { ::delete_device_routes(device); }
void SystemReachOps::delete_device_arp_entry(const char* device)
{
    ::delete_device_arp_entry(device);
}
void SystemReachOps::add_route_by_command(const char* device, const char* local)
{
    ::add_route_by_command(device, local);
}
int SystemReachOps::set_host_route(const char* destination, const char* mask, const char* next_hop,
                                   const char* interface_address, uint32_t metric)
{
    return ::set_host_route(destination, mask, next_hop, interface_address, metric);
}
void SystemReachOps::pump_messages(uint32_t ms) { ::pump_messages(ms); }
int SystemReachOps::device_reachable(const char* device) { return ::device_reachable(device); }
int SystemReachOps::write_result_file(const char* device, const char* local)
{
    return ::write_result_file(device, local);
}

int run_connection_check(ReachOps& ops)
{
    // The default goes in before listening, so there is an address to try when the listener
    // returns 0 without having stored one.
    std::memcpy(g_deviceAddress, kDefaultDeviceAddress, sizeof kDefaultDeviceAddress);
    if (ops.listen_for_device() == -1)
        return -1;
    std::vector<LocalAddress> addresses;
    if (ops.local_addresses(addresses) != 0)
        return -1;
    const char* device = g_deviceAddress;
    // 0 stands for no refusal yet. Remembering one interface is enough because the addresses come
    // in interface order.
    uint32_t refusedInterface = 0;
    for (const LocalAddress& entry : addresses) {
        if (entry.text == "0.0.0.0" || entry.text == "127.0.0.1")
            continue;
        if (refusedInterface != 0 && entry.index == refusedInterface)
            continue;
        const char* local = entry.text.c_str();
        // Leftovers of the previous attempt are cleared first, so that the ping tests the route
        // through this local address and not an earlier one.
        ops.delete_device_routes(device);
        ops.delete_device_arp_entry(device);
        if (network_of(device) == network_of(entry.text)) {
            ops.add_route_by_command(device, local);
            ops.pump_messages(kCommandRoutePauseMs);
        } else if (ops.set_host_route(device, "255.255.255.255", device, local, 1) == 0) {
            refusedInterface = entry.index;
            continue;
        }
        // The command path waits 400 ms and then these 600 ms, 1000 ms in all; the set_host_route
        // path waits 600 ms.
        ops.pump_messages(kBeforePingPauseMs);
        if (ops.device_reachable(device) == 0) {
            ops.write_result_file(device, local);
            return 0;
        }
    }
    // Removes the route of the last attempt. On success the function has returned earlier, and the
    // working route stays.
    ops.delete_device_routes(device);
    return -1;
}

int run_connection_check()
{
    SystemReachOps ops;
    return run_connection_check(ops);
}

std::string missing_privileges_line()
{
    const bool admin = has_capability(CAP_NET_ADMIN);
    bool ping = has_capability(CAP_NET_RAW);
    // Linux can allow ICMP datagram sockets without CAP_NET_RAW, so opening one is tried before
    // the capability is reported missing.
    if (!ping) {
        IcmpSocket probe;
        ping = probe.open(IcmpKind::Datagram) == 0;
    }
    if (admin && ping)
        return "";
    // The two choices must keep the same conditions, so that the capability named matches what
    // cannot be done: without admin but with ping, CAP_NET_ADMIN goes with the route repair.
    std::string missing = !admin && !ping ? "CAP_NET_ADMIN and CAP_NET_RAW"
                          : !admin        ? "CAP_NET_ADMIN"
                                          : "CAP_NET_RAW";
    std::string cannot = !admin && !ping ? "repair the route to the device or ping it"
                         : !admin        ? "repair the route to the device"
                                         : "ping the device";
    return "netreach: missing " + missing + ", so it cannot " + cannot +
           "; run it as root, or grant it once (README, Privileges): "
           "sudo setcap cap_net_admin,cap_net_raw+ep ./netreach\n";
}
