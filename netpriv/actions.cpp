/*
 * Turns one parsed request into a kernel change and a text reply. serve_net_request asks
 * check_net_request first, and the helpers rely on what that has ruled out, such as a prefix out
 * of range. Requests that set up the session or open a socket are served before the CAP_NET_ADMIN
 * test; address, neighbour and firewall work comes after it. The session is written only once a
 * step has succeeded, so later checks judge against what was really done.
 */
#include "netpriv/actions.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <linux/if_packet.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include "common/adapters.h"
#include "common/capability.h"
#include "common/rtnl.h"
#include "upgrade/localnet/firewall.h"
#include "upgrade/localnet/temporary_address.h"

namespace {

// Takes errno values of either sign, since some callers pass a constant and others a -errno
// result: failed(-19) and failed(19) both give "failed 19".
std::string failed(int err, const std::string& text = "")
{
    std::string reply = "failed " + std::to_string(err < 0 ? -err : err);
    if (text.empty())
        return reply;
    reply += ' ';
    // libnftables' messages span lines; the reply stays one printable line.
    for (char c : text)
        reply += c >= ' ' && c <= '~' ? c : ' ';
    return reply;
}

std::string dotted(in_addr a)
{
    char text[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &a, text, sizeof text);
    return text;
}

// 0 when ifindex is an adapter a cable can be in: not loopback. -ENODEV,
// -EPERM, or another -errno.
int cabled_adapter(uint32_t ifindex)
{
    // if_indextoname writes the name straight into the request, and SIOCGIFFLAGS then finds the
    // adapter by that name. An index of 0 has no name and ends as -ENODEV.
    ifreq req{};
    if (!if_indextoname(ifindex, req.ifr_name))
        return -ENODEV;
    // The socket is only a handle for the ioctl; nothing is sent or received on it.
    const UniqueFd probe(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!probe || ioctl(probe.get(), SIOCGIFFLAGS, &req) != 0)
        return -errno;
    return (req.ifr_flags & IFF_LOOPBACK) ? -EPERM : 0;
}

// A UDP socket on port at any local address. An adapter of 0 leaves it open to all adapters, and a
// port of 0 lets the kernel choose one. *out is set only on success; on failure the descriptor
// closes here.
int bound_udp(uint32_t port, uint32_t adapter, UniqueFd* out)
{
    UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!fd)
        return -errno;
    // The adapter is set before the bind, so that no datagram of another adapter can be queued on
    // the port in between.
    if (adapter != 0) {
        char name[IF_NAMESIZE] = "";
        if (!if_indextoname(adapter, name))
            return -ENODEV;
        if (setsockopt(fd.get(), SOL_SOCKET, SO_BINDTODEVICE, name, sizeof name) != 0)
            return -errno;
    }
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(static_cast<uint16_t>(port));
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0)
        return -errno;
    *out = std::move(fd);
    return 0;
}

// 0 when ifindex is an adapter a device can be cabled to, by the same
// filter that upgrade lists them with (common/adapters.h): an Ethernet
// link that is up, not loopback, wireless, a tunnel or a bridge's port.
int ethernet_candidate(uint32_t ifindex)
{
    std::vector<LinkRow> links;
    if (const int rc = read_link_table(links); rc < 0)
        return rc;
    const std::vector<Adapter> candidates = pick_candidates(links, {});
    const bool found = std::any_of(candidates.begin(), candidates.end(),
                                   [&](const Adapter& a) { return a.index == ifindex; });
    if (found)
        return 0;
    // The filter alone cannot tell an unsuitable adapter from one that does not exist, so the
    // unfiltered table decides between -EPERM and -ENODEV.
    const bool exists = std::any_of(links.begin(), links.end(),
                                    [&](const LinkRow& l) { return l.index == ifindex; });
    return exists ? -EPERM : -ENODEV;
}

// A packet socket that sees ARP frames of one adapter only: made with no
// protocol, so that no frame of another adapter is queued before the bind.
int arp_packet_socket(uint32_t ifindex, UniqueFd* out)
{
    if (const int rc = ethernet_candidate(ifindex); rc != 0)
        return rc;
    UniqueFd fd(::socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, 0));
    if (!fd)
        return -errno;
    // The bind names both the protocol and the adapter, and frames start to arrive only from here
    // on.
    sockaddr_ll at{};
    at.sll_family = AF_PACKET;
    at.sll_protocol = htons(static_cast<uint16_t>(kEtherTypeArp));
    at.sll_ifindex = static_cast<int>(ifindex);
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0)
        return -errno;
    *out = std::move(fd);
    return 0;
}

std::string open_socket(const NetSession& s, const NetRequest& r, UniqueFd* out)
{
    int rc = 0;
    switch (r.socket) {
    case NetSocketKind::Icmp:
        out->reset(::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP));
        rc = out->valid() ? 0 : -errno;
        break;
    case NetSocketKind::TftpServer:
        // Adapter 0: the TFTP port is not tied to the chosen adapter, and check_socket allows it
        // before there is one.
        rc = bound_udp(69, 0, out);
        break;
    case NetSocketKind::AdapterUdp:
        // check_socket has refused this kind while s.adapter is 0; without that, bound_udp would
        // take the 0 as "any adapter".
        rc = bound_udp(r.number, s.adapter, out);
        break;
    case NetSocketKind::AdapterPacket:
        // Before an adapter is chosen the request has to name one; afterwards it may leave
        // onAdapter at 0 and gets the chosen one.
        rc = arp_packet_socket(r.onAdapter != 0 ? r.onAdapter : s.adapter, out);
        // Not an adapter a cable can be in: the same answer as the checks'.
        if (rc == -EPERM)
            return "refused 1";
        break;
    }
    return rc == 0 ? "ok" : failed(rc);
}

std::string add_address(NetSession& s, const NetRequest& r)
{
    // A prefix of 24 shifts by 8 and gives 255.255.255.0. check_address_add keeps the prefix
    // within 24 to 30; a prefix of 0 would shift by 32, which is undefined.
    const uint32_t mask = htonl(0xffffffffu << (32 - r.prefix));
    // The lifetime is handed over separately, so it has to be set before the address is added.
    set_temporary_address_lifetime(r.number);
    if (add_temporary_address(dotted(r.address).c_str(), dotted(in_addr{mask}).c_str(),
                              s.adapter) != 0)
        return failed(EEXIST);
    // check_net_request compares a later AddressRemove with these three fields, so they are filled
    // only after the add has succeeded.
    s.hasAdded = true;
    s.added = r.address;
    s.addedPrefix = r.prefix;
    return "ok";
}

// Collects into *all the chains that drop traffic from the device to the requested ports. A chain
// that drops both 69 and 61112 is found twice but listed once, known by family, table and chain
// name together.
std::string dropping_chains(const NetSession& s, const NetRequest& r, std::vector<ChainRef>* all)
{
    for (uint16_t port : r.ports) {
        std::vector<ChainRef> chains;
        if (!find_dropping_chains(dotted(s.device), port, &chains))
            return failed(EIO, "the ruleset cannot be read");
        for (const ChainRef& c : chains) {
            bool known = false;
            for (const ChainRef& k : *all)
                known = known || (k.family == c.family && k.table == c.table && k.chain == c.chain);
            if (!known)
                all->push_back(c);
        }
    }
    return "ok";
}

std::string serve_firewall(const NetSession& s, const NetRequest& r)
{
    std::string problem;
    switch (r.op) {
    case NetOp::ConntrackAdd:
        return add_tftp_helper(&problem) == 0 ? "ok" : failed(EIO, problem);
    case NetOp::FirewallRemove:
        remove_firewall_changes();
        return "ok";
    case NetOp::FirewallDropping: {
        std::vector<ChainRef> chains;
        std::string reply = dropping_chains(s, r, &chains);
        // One line for each chain after the status, for example "ok", then "inet filter input".
        for (const ChainRef& c : chains)
            reply += "\n" + c.family + " " + c.table + " " + c.chain;
        return reply;
    }
    default: {
        // The chains are the program's own answer, never the caller's names.
        std::vector<ChainRef> chains;
        if (std::string reply = dropping_chains(s, r, &chains); reply != "ok")
            return reply;
        return allow_inbound(chains, dotted(s.device), r.ports, &problem) == 0
                   ? "ok"
                   : failed(EIO, problem);
    }
    }
}

}  // namespace

// check_net_request answers with a -errno, which is turned positive here: -EPERM becomes "refused
// 1", -EINVAL "refused 22". *fd is filled only for NetOp::Socket.
std::string serve_net_request(NetSession& s, const NetRequest& r, UniqueFd* fd)
{
    if (const int rc = check_net_request(s, r); rc != 0)
        return "refused " + std::to_string(-rc);
    switch (r.op) {
    case NetOp::Device:
        s.hasDevice = true;
        s.device = r.address;
        return "ok";
    case NetOp::Adapter:
        // The check has only compared numbers; whether the adapter exists and is not loopback is
        // asked of the kernel here, before the session keeps it.
        if (const int rc = cabled_adapter(r.number); rc != 0)
            return rc == -EPERM ? "refused 1" : failed(rc);
        s.adapter = r.number;
        return "ok";
    case NetOp::Socket:
        return open_socket(s, r, fd);
    default:
        break;
    }
    // Without the capability the modules below would skip their work and
    // report success.
    if (!has_capability(CAP_NET_ADMIN))
        return failed(EPERM);
    switch (r.op) {
    case NetOp::AddressAdd:
        return add_address(s, r);
    case NetOp::AddressRemove:
        if (remove_temporary_address() != 0)
            return failed(EADDRNOTAVAIL);
        // Cleared only after a successful removal, so that a failed one can be asked for again.
        s.hasAdded = false;
        return "ok";
    case NetOp::NeighbourForget: {
        // A result of 0 or more is the count sent back after "ok"; a negative one is an errno.
        const int n = rtnl_delete_neighbours_of(s.device);
        return n >= 0 ? "ok " + std::to_string(n) : failed(n);
    }
    default:
        return serve_firewall(s, r);
    }
}
