#include "common/adapters.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cstdio>
#include <net/if.h>
#include <net/if_arp.h>

namespace {

// Kinds that are Ethernet to the kernel but carry frames through a tunnel,
// never over a cable of their own ("tun" is the kind of a tap device too).
constexpr const char* kTunnelKinds[] = {"vxlan",  "geneve",    "gretap", "ip6gretap",
                                        "erspan", "ip6erspan", "tun",    "bareudp"};

bool is_tunnel(const std::string& kind)
{
    return std::any_of(std::begin(kTunnelKinds), std::end(kTunnelKinds),
                       [&](const char* k) { return kind == k; });
}

// A port of a bridge (or of a bond, a team, an Open vSwitch): its frames
// go up to the master, which holds the addresses and is the adapter to use.
constexpr const char* kMasterKinds[] = {"bridge", "bond", "team", "openvswitch"};

bool is_port(const LinkRow& link, const std::vector<LinkRow>& links)
{
    if (link.master == 0)
        return false;
    return std::any_of(links.begin(), links.end(), [&](const LinkRow& m) {
        return m.index == link.master &&
               std::any_of(std::begin(kMasterKinds), std::end(kMasterKinds),
                           [&](const char* k) { return m.kind == k; });
    });
}

bool is_candidate(const LinkRow& link, const std::vector<LinkRow>& links)
{
    return (link.flags & IFF_UP) != 0 && (link.flags & IFF_LOOPBACK) == 0 &&
           link.arpType == ARPHRD_ETHER && !link.wireless && !is_tunnel(link.kind) &&
           !is_port(link, links);
}

uint32_t subnet_mask(int prefix)
{
    return prefix <= 0 ? 0 : prefix >= 32 ? 0xffffffffu : ~(0xffffffffu >> prefix);
}

}  // namespace

std::vector<Adapter> pick_candidates(const std::vector<LinkRow>& links,
                                     const std::vector<AddressRow>& addresses)
{
    std::vector<Adapter> out;
    for (const LinkRow& link : links) {
        if (!is_candidate(link, links))
            continue;
        Adapter a;
        a.index = link.index;
        a.name = link.name;
        a.carrier = (link.flags & kLinkCarrier) != 0;
        a.mac = link.mac;
        for (const AddressRow& row : addresses)
            if (row.index == link.index)
                a.addresses.push_back(row);
        out.push_back(std::move(a));
    }
    return out;
}

std::string mac_text(const MacAddress& mac)
{
    char text[18];
    std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2],
                  mac[3], mac[4], mac[5]);
    return text;
}

std::string describe_adapter(const Adapter& a)
{
    std::string text = a.name + " " + mac_text(a.mac) + (a.carrier ? ", carrier" : ", no carrier");
    for (const AddressRow& row : a.addresses) {
        char addr[INET_ADDRSTRLEN] = "";
        inet_ntop(AF_INET, &row.address, addr, sizeof addr);
        text += std::string(", ") + addr + "/" + std::to_string(row.prefix);
    }
    if (a.addresses.empty())
        text += ", no IPv4 address";
    return text;
}

bool on_subnet_of(const Adapter& a, in_addr device)
{
    return std::any_of(a.addresses.begin(), a.addresses.end(), [&](const AddressRow& row) {
        const uint32_t mask = subnet_mask(row.prefix);
        return (ntohl(row.address.s_addr) & mask) == (ntohl(device.s_addr) & mask) &&
               row.address.s_addr != device.s_addr;
    });
}
