#pragma once
// The PC's network adapters as the kernel lists them, and which of them may
// lead to the device: one table of links and one of IPv4 addresses, read by
// an rtnetlink dump (no privilege needed), and a pure filter over them so
// that the choice can be checked on recorded tables.
#include <array>
#include <cstdint>
#include <netinet/in.h>
#include <string>
#include <vector>

using MacAddress = std::array<uint8_t, 6>;

// IFF_LOWER_UP of <linux/if.h> (which clashes with <net/if.h>): the carrier.
constexpr uint32_t kLinkCarrier = 0x10000;

struct LinkRow {
    uint32_t index = 0;
    std::string name;
    uint32_t flags = 0;    // IFF_* of the link, kLinkCarrier included
    uint32_t arpType = 0;  // ARPHRD_*
    uint32_t master = 0;   // index of the bridge or bond that holds it; 0 when none
    std::string kind;      // the driver's kind ("veth", "bridge", "vxlan"); "" for hardware
    bool wireless = false;
    MacAddress mac{};
};

struct AddressRow {
    uint32_t index = 0;
    in_addr address{};
    int prefix = 32;
};

struct Adapter {
    uint32_t index = 0;
    std::string name;
    bool carrier = false;
    MacAddress mac{};
    std::vector<AddressRow> addresses;  // its IPv4 addresses, in the table's order
};

// The adapters a device may be cabled to: Ethernet links that are up, not
// loopback, not the ports of a bridge or a bond (the master carries their
// traffic), not wireless and not tunnels; in the order of links, each with its addresses.
std::vector<Adapter> pick_candidates(const std::vector<LinkRow>& links,
                                     const std::vector<AddressRow>& addresses);

// "02:00:00:00:00:01".
std::string mac_text(const MacAddress& mac);
// One adapter for a person: "eth0 02:00:00:00:00:01, no carrier, 192.168.0.100/24".
std::string describe_adapter(const Adapter& a);
// Whether one of a's addresses is on the subnet of device.
bool on_subnet_of(const Adapter& a, in_addr device);

// The kernel's tables of the current network namespace, replacing out's
// content. 0, or a negative errno.
int read_link_table(std::vector<LinkRow>& out);
int read_address_table(std::vector<AddressRow>& out);
// Both tables, filtered. 0, or a negative errno.
int list_candidates(std::vector<Adapter>& out);

// The neighbour (ARP) entry of dst on ifindex: its NUD_* state, or 0 when
// the kernel holds none. Negative errno when the table cannot be read.
int neighbour_state(uint32_t ifindex, in_addr dst);
