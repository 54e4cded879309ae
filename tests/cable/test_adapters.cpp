// The candidate filter over recorded link and address tables, as a PC's
// kernel lists them.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <net/if_arp.h>

#include "common/adapters.h"

namespace {

// Runs pick_candidates, describe_adapter and on_subnet_of over fixed tables shaped like those a
// kernel reports, so no real adapter is needed. Link rows and address rows are joined by interface
// index: the filter drops links that cannot be cabled and attaches the matching addresses to those
// it keeps, in table order. Later tests pick results by position, so adding or moving a row in
// kLinks can shift what they look at.
constexpr uint32_t kUp = IFF_UP | IFF_RUNNING | kLinkCarrier | IFF_BROADCAST;
// Administratively up but without carrier. Such a link stays a candidate, since the cable may be
// plugged in later.
constexpr uint32_t kNoCarrier = IFF_UP | IFF_BROADCAST;

LinkRow link(uint32_t index, const char* name, uint32_t flags, const char* kind = "",
             uint32_t master = 0, uint32_t arp = ARPHRD_ETHER, bool wireless = false)
{
    LinkRow row;
    row.index = index;
    row.name = name;
    row.flags = flags;
    row.kind = kind;
    row.master = master;
    row.arpType = arp;
    row.wireless = wireless;
    // The index becomes the last MAC byte and is printed in hex, so link 10 ends in 0a and link 12
    // in 0c.
    row.mac = {0x02, 0, 0, 0, 0, static_cast<uint8_t>(index)};
    return row;
}

AddressRow address(uint32_t index, const char* text, int prefix)
{
    AddressRow row;
    row.index = index;
    inet_pton(AF_INET, text, &row.address);
    row.prefix = prefix;
    return row;
}

// A laptop: loopback, a cable adapter, Wi-Fi, a docker bridge with a veth
// port, a tap, a VXLAN, a WireGuard tunnel, an adapter left down, a bond's
// member and a second cable adapter without carrier.
const std::vector<LinkRow> kLinks = {
    link(1, "lo", IFF_UP | IFF_LOOPBACK | kLinkCarrier, "", 0, ARPHRD_LOOPBACK),
    link(2, "enp3s0", kUp),
    link(3, "wlp2s0", kUp, "", 0, ARPHRD_ETHER, true),
    link(4, "docker0", kUp, "bridge"),
    link(5, "veth1a2b", kUp, "veth", 4),
    link(6, "tap0", kUp, "tun"),
    link(7, "vxlan100", kUp, "vxlan"),
    link(8, "wg0", IFF_UP | kLinkCarrier | IFF_POINTOPOINT, "wireguard", 0, ARPHRD_NONE),
    link(9, "enp4s0", IFF_BROADCAST),
    link(10, "bond0", kUp, "bond"),
    link(11, "enp5s0", kUp, "", 10),
    link(12, "enx001122", kNoCarrier),
};

// enp3s0 (index 2) has two rows with others between them, which shows that its addresses are
// gathered by index and keep their order. Rows also exist for links that the filter drops, such as
// lo and wg0, and must not bring those back.
const std::vector<AddressRow> kAddresses = {
    address(1, "127.0.0.1", 8),     address(2, "192.168.0.100", 24), address(3, "192.168.0.23", 24),
    address(4, "172.17.0.1", 16),   address(2, "10.0.0.5", 8),       address(8, "10.9.0.2", 32),
    address(12, "169.254.7.7", 16),
};

TEST(AdapterCandidates, KeepsUpEthernetAdaptersOnly)
{
    const std::vector<Adapter> got = pick_candidates(kLinks, kAddresses);
    std::vector<std::string> names;
    for (const Adapter& a : got)
        names.push_back(a.name);
    // docker0 and bond0 carry their ports' traffic; the ports are not used.
    EXPECT_EQ(names, (std::vector<std::string>{"enp3s0", "docker0", "bond0", "enx001122"}));
}

TEST(AdapterCandidates, EachWithCarrierMacAndAddressesInOrder)
{
    const std::vector<Adapter> got = pick_candidates(kLinks, kAddresses);
    ASSERT_FALSE(got.empty());
    // The first candidate is enp3s0: lo comes before it in the table but is filtered out.
    const Adapter& cable = got.front();
    EXPECT_TRUE(cable.carrier);
    EXPECT_EQ(mac_text(cable.mac), "02:00:00:00:00:02");
    ASSERT_EQ(cable.addresses.size(), 2u);
    EXPECT_EQ(describe_adapter(cable),
              "enp3s0 02:00:00:00:00:02, carrier, 192.168.0.100/24, 10.0.0.5/8");
    EXPECT_EQ(describe_adapter(got.back()),
              "enx001122 02:00:00:00:00:0c, no carrier, 169.254.7.7/16");
    // Position 2 is bond0, after enp3s0 and docker0. It has no row in kAddresses.
    EXPECT_EQ(describe_adapter(got[2]), "bond0 02:00:00:00:00:0a, carrier, no IPv4 address");
}

TEST(AdapterCandidates, EmptyTablesGiveNone)
{
    // Addresses alone make no adapter: without a link row there is nothing to attach them to.
    EXPECT_TRUE(pick_candidates({}, kAddresses).empty());
    EXPECT_EQ(pick_candidates({link(2, "eth0", kUp)}, {}).front().addresses.size(), 0u);
}

TEST(AdapterCandidates, SubnetOfTheDevice)
{
    struct Case {
        const char* address;
        int prefix;
        const char* device;
        bool on;
    };
    const Case cases[] = {
        {"192.168.0.100", 24, "192.168.0.1", true},
        {"192.168.1.100", 24, "192.168.0.1", false},
        {"192.168.1.100", 16, "192.168.0.1", true},
        {"192.168.0.1", 24, "192.168.0.1", false},  // the device's own address is no way to it
        {"10.0.0.1", 0, "192.168.0.1", true},
        {"192.168.0.2", 32, "192.168.0.1", false},
    };
    for (const Case& c : cases) {
        Adapter a;
        a.addresses = {address(2, c.address, c.prefix)};
        in_addr device{};
        inet_pton(AF_INET, c.device, &device);
        EXPECT_EQ(on_subnet_of(a, device), c.on) << c.address << "/" << c.prefix;
    }
}

}  // namespace
