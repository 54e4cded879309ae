// --interface on the command line, and the check that it names an adapter a
// device can be cabled to.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <net/if_arp.h>

#include "upgrade/flow/adapter_choice.h"
#include "upgrade/flow/app.h"

namespace {

// Checks the --interface option in two steps. parse_command_line must take the value both as a
// separate argument and after an equals sign, and named_candidate must then accept the name or
// explain the refusal. The second test builds a small link table by hand, lets pick_candidates
// reduce it, and passes both lists on, because only the full table can tell an adapter that does
// not exist from one that exists but does not qualify. Expected texts are compared whole, so a
// change of wording or list layout shows up here.
LinkRow link(uint32_t index, const char* name, uint32_t flags, bool wireless = false)
{
    LinkRow row;
    row.index = index;
    row.name = name;
    row.flags = flags;
    row.arpType = (flags & IFF_LOOPBACK) ? ARPHRD_LOOPBACK : ARPHRD_ETHER;
    row.wireless = wireless;
    row.mac = {0x02, 0, 0, 0, 0, static_cast<uint8_t>(index)};
    return row;
}

TEST(InterfaceOption, TakenAsEveryValueOption)
{
    EXPECT_EQ(parse_command_line({"--interface", "enp3s0", "--yes"}).interface, "enp3s0");
    EXPECT_EQ(parse_command_line({"--interface=eth1", "-restore"}).interface, "eth1");
    EXPECT_EQ(parse_command_line({"--interface=eth1", "-restore"}).mode, AppMode::Restore);
    EXPECT_EQ(parse_command_line({"--interface"}).request, StandardRequest::BadOption);
    // An equals sign with nothing after it is refused with a text of its own, not taken as an
    // adapter with an empty name.
    EXPECT_EQ(parse_command_line({"--interface="}).problem,
              "--interface needs the adapter cabled to the device");
}

TEST(InterfaceOption, NamesACandidateOrListsThem)
{
    const uint32_t up = IFF_UP | IFF_BROADCAST | kLinkCarrier;
    const std::vector<LinkRow> links = {
        link(1, "lo", IFF_UP | IFF_LOOPBACK),
        link(2, "enp3s0", up),
        link(3, "wlan0", up, true),
        link(4, "enp4s0", IFF_BROADCAST),
        link(5, "enx0", IFF_UP | IFF_BROADCAST),
    };
    AddressRow addr;
    // The index alone ties this address to enp3s0, which is link 2; enx0 has no row and is
    // therefore listed without an IPv4 address.
    addr.index = 2;
    inet_pton(AF_INET, "192.168.0.100", &addr.address);
    addr.prefix = 24;
    const std::vector<Adapter> candidates = pick_candidates(links, {addr});
    // Each refusal below ends with this list. The last MAC byte is the link's index, so enp3s0
    // shows 02 and enx0 shows 05.
    const std::string list =
        "The adapters a device can be cabled to:\n"
        "  enp3s0 02:00:00:00:00:02, carrier, 192.168.0.100/24\n"
        "  enx0 02:00:00:00:00:05, no carrier, no IPv4 address\n";
    const struct {
        const char* name;
        bool found;
        std::string problem;
    } cases[] = {
        {"enp3s0", true, ""},
        {"enx0", true, ""},  // no carrier yet: the run waits for the cable
        {"eth9", false, "--interface eth9: this PC has no adapter eth9.\n" + list},
        {"enp4s0", false,
         "--interface enp4s0: the adapter enp4s0 is down; switch it on with: sudo ip link set "
         "enp4s0 up.\n" +
             list},
        {"wlan0", false,
         "--interface wlan0: the adapter wlan0 cannot be cabled to the device (it is loopback, "
         "wireless, a tunnel, or a port of a bridge or bond).\n" +
             list},
        {"lo", false,
         "--interface lo: the adapter lo cannot be cabled to the device (it is loopback, "
         "wireless, a tunnel, or a port of a bridge or bond).\n" +
             list},
    };
    for (const auto& c : cases) {
        std::string problem;
        const Adapter* got = named_candidate(c.name, links, candidates, &problem);
        EXPECT_EQ(got != nullptr, c.found) << c.name;
        // A failed lookup has been reported by the line above; the guard keeps it from
        // dereferencing null.
        if (got) {
            EXPECT_EQ(got->name, c.name);
        }
        EXPECT_EQ(problem, c.problem) << c.name;
    }
    std::string problem;
    // With both tables empty the list still appears, with a line saying that there is none.
    EXPECT_EQ(named_candidate("eth0", {}, {}, &problem), nullptr);
    EXPECT_EQ(problem,
              "--interface eth0: this PC has no adapter eth0.\nThe adapters a device can "
              "be cabled to:\n  none: no Ethernet adapter is up\n");
}

}  // namespace
