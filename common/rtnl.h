#pragma once
// The kernel's IPv4 routing table, neighbour table and interface addresses
// of the current network namespace, changed through rtnetlink
// (libnl-route-3), never by running a program. Every call opens its own
// netlink socket, so calls from different threads do not share one.
// Results are 0 or a negative errno (-EPERM without CAP_NET_ADMIN).
#include <cstdint>
#include <netinet/in.h>

// Deletes every host route (prefix 32) of the main table to dst that carries
// the route protocol number protocol, whatever its gateway or metric, in the
// kernel's order: routes of other owners (an administrator's, a daemon's) and
// routes to networks stay. Stops at the first deletion the kernel refuses.
// The number deleted, or a negative errno when the table cannot be read or a
// deletion was refused.
int rtnl_delete_routes_to(in_addr dst, uint8_t protocol);

// Deletes the neighbour (ARP) entries of dst on every interface, except the
// permanent ones an administrator set. The number
// deleted, or a negative errno when the table cannot be read or a deletion
// was refused.
int rtnl_delete_neighbours_of(in_addr dst);

// Adds the route dst/prefix through interface ifindex with the given metric
// to the main table, marked with the route protocol number protocol. It never
// replaces a route that is there already: the same destination and metric
// fail with -EEXIST. With gateway INADDR_ANY the route goes straight onto the
// link (the destination is its own next hop); otherwise through that gateway.
int rtnl_set_route(in_addr dst, int prefix, in_addr gateway, uint32_t ifindex, uint32_t metric,
                   uint8_t protocol);

// The route the kernel would take to dst now, as `ip route get` finds it.
struct RouteTo {
    uint32_t ifindex = 0;
    bool gateway = false;  // through a router, not straight onto the link
    uint8_t type = 0;      // RTN_UNICAST, RTN_LOCAL, RTN_BLACKHOLE, ...
    uint8_t protocol = 0;  // who added the matching table entry
    uint8_t prefix = 0;    // that entry's prefix length: 32 for a host route
};
// 0 with *out filled; -ENETUNREACH (or another negative errno the kernel
// gives) when there is no route to dst.
int rtnl_route_to(in_addr dst, RouteTo* out);

// Prefix length of a contiguous netmask ("255.255.255.0": 24); -1 for any other.
int ipv4_prefix_length(in_addr mask);

struct AddressState {
    bool present = false;
    bool permanent = false;       // added without a lifetime
    uint32_t valid_lifetime = 0;  // seconds left; 0xffffffff for ever
    // When the entry was made and last changed (hundredths of a second
    // since boot): a new entry of the same address, or any change to it
    // by someone else, shows here.
    uint32_t created = 0;
    uint32_t updated = 0;
};

// What the kernel holds for address/prefix on ifindex.
int rtnl_find_address(uint32_t ifindex, in_addr address, int prefix, AddressState* out);

// Adds address/prefix to ifindex with a valid and preferred lifetime of
// lifetime_s seconds, after which the kernel removes it by itself. With
// renew, an existing entry of that address takes the new lifetime; without,
// an existing entry fails with -EEXIST.
int rtnl_add_address(uint32_t ifindex, in_addr address, int prefix, uint32_t lifetime_s,
                     bool renew);

// Deletes address/prefix from ifindex.
int rtnl_delete_address(uint32_t ifindex, in_addr address, int prefix);
