#include "netpriv/checks.h"

#include <arpa/inet.h>
#include <cerrno>

namespace {

// A host address a device can have: not 0/8, loopback, multicast or above.
bool unicast_host(in_addr a)
{
    const uint32_t h = ntohl(a.s_addr);
    return (h >> 24) != 0 && (h >> 24) != 127 && (h >> 28) < 14;
}

int check_address_add(const NetSession& s, const NetRequest& r)
{
    if (!s.hasDevice || s.adapter == 0)
        return -EINVAL;
    // The flow asks for a /24; narrower is harmless, wider would claim more
    // than the device's subnet.
    if (r.prefix < 24 || r.prefix > 30)
        return -EPERM;
    if (r.number == 0 || r.number > kMaxAddressLifetimeS)
        return -EPERM;
    const uint32_t mask = 0xffffffffu << (32 - r.prefix);
    const uint32_t a = ntohl(r.address.s_addr);
    const uint32_t d = ntohl(s.device.s_addr);
    if ((a & mask) != (d & mask) || a == d)
        return -EPERM;
    if ((a & ~mask) == 0 || (a & ~mask) == ~mask)  // the subnet's own and broadcast
        return -EPERM;
    return 0;
}

int check_socket(const NetSession& s, const NetRequest& r)
{
    switch (r.socket) {
    case NetSocketKind::Icmp:
    case NetSocketKind::TftpServer:
        return 0;
    case NetSocketKind::AdapterUdp:
        if (s.adapter == 0)
            return -EINVAL;
        // Ports below 1024 other than TFTP's are no run's business.
        return r.number == 0 || r.number == 69 || r.number >= 1024 ? 0 : -EPERM;
    case NetSocketKind::AdapterPacket:
        // ARP alone: the probe for the device and for a free address.
        if (r.number != kEtherTypeArp)
            return -EOPNOTSUPP;
        if (r.onAdapter == 0)
            return s.adapter == 0 ? -EINVAL : 0;
        // Any cabled adapter before the choice, only the chosen one after.
        return s.adapter == 0 || s.adapter == r.onAdapter ? 0 : -EPERM;
    }
    return -EPERM;
}

bool allowed_port(uint16_t port)
{
    for (uint16_t p : kAllowedInboundPorts)
        if (p == port)
            return true;
    return false;
}

}  // namespace

int check_net_request(const NetSession& s, const NetRequest& r)
{
    switch (r.op) {
    case NetOp::Device:
        if (!unicast_host(r.address))
            return -EPERM;
        return !s.hasDevice || s.device.s_addr == r.address.s_addr ? 0 : -EPERM;
    case NetOp::Adapter:
        if (r.number == 0)
            return -EPERM;
        return s.adapter == 0 || s.adapter == r.number ? 0 : -EPERM;
    case NetOp::Socket:
        return check_socket(s, r);
    case NetOp::AddressAdd:
        return check_address_add(s, r);
    case NetOp::AddressRemove:
        return s.hasAdded && s.added.s_addr == r.address.s_addr && s.addedPrefix == r.prefix
                   ? 0
                   : -EPERM;
    case NetOp::NeighbourForget:
        return s.hasDevice ? 0 : -EINVAL;
    case NetOp::ConntrackAdd:
    case NetOp::FirewallRemove:
        return 0;
    case NetOp::FirewallDropping:
    case NetOp::FirewallAllow:
        if (!s.hasDevice)
            return -EINVAL;
        for (uint16_t port : r.ports)
            if (!allowed_port(port))
                return -EPERM;
        return r.ports.empty() ? -EPERM : 0;
    }
    return -EPERM;
}
