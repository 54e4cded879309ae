// The adapter tables and the ARP probe against the kernel: a veth pair to a
// namespace of the test's own, a real packet socket, the kernel's ARP answer.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <sys/socket.h>
#include <unistd.h>

#include "common/adapters.h"
#include "common/arp_probe.h"
#include "common/unique_fd.h"
#include "tests/support/lan.h"
#include "tests/support/netns.h"
#include "upgrade/core/shared.h"
#include "upgrade/flow/adapter_probe.h"
#include "upgrade/flow/bare_address.h"
#include "upgrade/flow/broken_link.h"
#include "upgrade/flow/real_ops.h"
#include "upgrade/localnet/helper_programs.h"
#include "upgrade/localnet/net_helper.h"

namespace {

constexpr char kDeviceMac[] = "02:00:00:aa:bb:01";

in_addr ip(const char* text)
{
    in_addr a{};
    inet_pton(AF_INET, text, &a);
    return a;
}

const Adapter* find(const std::vector<Adapter>& list, const std::string& name)
{
    for (const Adapter& a : list)
        if (a.name == name)
            return &a;
    return nullptr;
}

// A packet socket for ARP frames on one adapter, as the privileged helper
// hands it out.
UniqueFd arp_socket(uint32_t ifindex)
{
    UniqueFd fd(socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(ETH_P_ARP)));
    if (!fd)
        return fd;
    sockaddr_ll at{};
    at.sll_family = AF_PACKET;
    at.sll_protocol = htons(ETH_P_ARP);
    at.sll_ifindex = static_cast<int>(ifindex);
    if (bind(fd.get(), reinterpret_cast<sockaddr*>(&at), sizeof at) != 0)
        fd.reset();
    return fd;
}

TEST(CableNet, TablesShowTheCableWithCarrierAndAddress)
{
    NETNS_REQUIRED();
    LanPeer device({"192.168.0.100/24", "10.1.2.3/8"}, {"192.168.0.1/24"});
    ASSERT_TRUE(device.ok());
    std::vector<Adapter> list;
    ASSERT_EQ(list_candidates(list), 0);
    EXPECT_EQ(find(list, "lo"), nullptr);
    const Adapter* cable = find(list, device.pc_interface());
    ASSERT_NE(cable, nullptr);
    EXPECT_EQ(cable->index, device.pc_index());
    EXPECT_TRUE(cable->carrier);
    ASSERT_EQ(cable->addresses.size(), 2u);
    EXPECT_TRUE(on_subnet_of(*cable, ip("192.168.0.1")));
    EXPECT_NE(cable->mac, MacAddress{});

    // The device's end goes down: our end is still up, without carrier.
    ASSERT_EQ(device.run({"ip", "link", "set", "eth0", "down"}), 0);
    ASSERT_EQ(list_candidates(list), 0);
    cable = find(list, device.pc_interface());
    ASSERT_NE(cable, nullptr);
    EXPECT_FALSE(cable->carrier);
}

TEST(CableNet, ProbeFindsTheDevicesMacThroughTheKernelsAnswer)
{
    NETNS_REQUIRED();
    LanPeer device({}, {"192.168.0.1/24"});
    ASSERT_TRUE(device.ok());
    ASSERT_EQ(device.run({"ip", "link", "set", "eth0", "address", kDeviceMac}), 0);
    std::vector<Adapter> list;
    ASSERT_EQ(list_candidates(list), 0);
    const Adapter* cable = find(list, device.pc_interface());
    ASSERT_NE(cable, nullptr);
    // No address of ours is needed: the probe's sender is 0.0.0.0.
    EXPECT_TRUE(cable->addresses.empty());
    const UniqueFd fd = arp_socket(cable->index);
    ASSERT_TRUE(fd.valid());

    ArpSchedule quick;
    quick.intervalMs = 300;
    quick.lastWaitMs = 300;
    MacAddress mac{};
    ASSERT_EQ(arp_probe(fd.get(), cable->mac, ip("192.168.0.1"), quick, &mac), ArpResult::Answered);
    EXPECT_EQ(mac_text(mac), kDeviceMac);
    // Nobody holds 192.168.0.2: three probes, no answer.
    EXPECT_EQ(arp_probe(fd.get(), cable->mac, ip("192.168.0.2"), quick, &mac), ArpResult::Silent);
}

// A wrong --interface ends the run before anything is touched, with the
// adapters that qualify and their MAC addresses.
TEST(CableNet, UpgradeRefusesAnInterfaceThatIsNoCandidate)
{
    NETNS_REQUIRED();
    LanPeer device({"192.168.0.100/24"}, {"192.168.0.1/24"});
    ASSERT_TRUE(device.ok());
    std::vector<Adapter> list;
    ASSERT_EQ(list_candidates(list), 0);
    const Adapter* cable = find(list, device.pc_interface());
    ASSERT_NE(cable, nullptr);
    TempDir state;
    const Captured run =
        capture({"env", "LANFLASH_STATE_DIR=" + state.path(),
                 std::string(LANFLASH_BIN_DIR) + "/upgrade", "--terminal", "--interface", "lo"});
    EXPECT_EQ(run.status, 4) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("--interface lo: the adapter lo cannot be cabled to the device"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("  " + describe_adapter(*cable) + "\n"), std::string::npos) << run.err;
    // Nothing was made in the state directory: no lock, no log.
    EXPECT_EQ(capture({"find", state.path(), "-mindepth", "1"}).out, "");
}

// What the TFTP client's first datagram does to the neighbour table: one
// UDP datagram to the device's port 69, and a moment for the ARP answer.
void attempt_tftp(const char* device)
{
    const UniqueFd fd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(69);
    to.sin_addr = ip(device);
    sendto(fd.get(), "x", 1, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    usleep(300 * 1000);
}

// Each link of the chain broken in turn on a real veth pair: the facts the
// kernel gives name the first broken one.
TEST(CableNet, TheBrokenLinkFromTheKernelsTables)
{
    NETNS_REQUIRED();
    const struct {
        const char* what;
        std::vector<std::string> pc, peer;
        std::vector<std::string> peerCommand;
        const char* starts;
    } cases[] = {
        {"no carrier",
         {"192.168.0.100/24"},
         {"192.168.0.1/24"},
         {"ip", "link", "set", "eth0", "down"},
         "No carrier on "},
        {"no address",
         {"10.0.0.100/24"},
         {"192.168.0.1/24"},
         {},
         "This PC has no address on the subnet of 192.168.0.1 on "},
        {"no ARP",
         {"192.168.0.100/24"},
         {"192.168.0.2/24"},
         {},
         "The device does not answer ARP for 192.168.0.1 on "},
        {"no echo",
         {"192.168.0.100/24"},
         {"192.168.0.1/24"},
         {"sysctl", "-qw", "net.ipv4.icmp_echo_ignore_all=1"},
         "The device at 192.168.0.1 answers ARP on "},
        {"no TFTP",
         {"192.168.0.100/24"},
         {"192.168.0.1/24"},
         {},
         "The device at 192.168.0.1 answers ping on "},
    };
    for (const auto& c : cases) {
        LanPeer device(c.pc, c.peer);
        ASSERT_TRUE(device.ok()) << c.what;
        if (!c.peerCommand.empty()) {
            ASSERT_EQ(device.run(c.peerCommand), 0) << c.what;
        }
        attempt_tftp("192.168.0.1");
        const std::string line = broken_link_line(gather_link_facts("192.168.0.1"));
        EXPECT_EQ(line.rfind(std::string(c.starts) + device.pc_interface(), 0), 0u)
            << c.what << ": " << line;
    }
}

// With --interface the facts are those of that adapter, even where another
// one holds the device's subnet.
TEST(CableNet, TheChosenAdapterIsTheOneLookedAt)
{
    NETNS_REQUIRED();
    LanPeer other({"192.168.0.100/24"}, {"192.168.0.1/24"});
    LanPeer chosen({}, {"192.168.0.1/24"});
    ASSERT_TRUE(other.ok() && chosen.ok());
    set_device_adapter(static_cast<int32_t>(chosen.pc_index()), chosen.pc_interface());
    const LinkFacts facts = gather_link_facts("192.168.0.1");
    set_device_adapter(-1, "");
    EXPECT_EQ(facts.adapter, chosen.pc_interface());
    EXPECT_TRUE(facts.carrier);
    EXPECT_FALSE(facts.onSubnet);
    EXPECT_EQ(broken_link_line(facts),
              "This PC has no address on the subnet of 192.168.0.1 on " + chosen.pc_interface() +
                  ": add one with: sudo ip addr add 192.168.0.100/24 dev " + chosen.pc_interface());
}

// Two adapters, each to a namespace of its own: the probe through
// lanflash-net's packet socket finds the one with the device, or both when
// both hold its address.
TEST(CableNet, TheProbeThroughTheHelperFindsTheDevicesAdapter)
{
    NETNS_REQUIRED();
    set_program_directory(LANFLASH_BIN_DIR);
    LanPeer device({}, {"192.168.0.1/24"});
    LanPeer other({"192.168.0.100/24"}, {"192.168.0.2/24"});
    ASSERT_TRUE(device.ok() && other.ok());
    RealFlowOps ops;
    std::vector<Adapter> list;
    ASSERT_TRUE(ops.look_at_cable(list));
    ASSERT_EQ(list.size(), 2u);
    ArpSchedule quick;
    quick.intervalMs = 200;
    quick.lastWaitMs = 300;
    std::vector<DeviceAnswer> answers;
    ASSERT_EQ(probe_adapters(ops, list, "192.168.0.1", quick, &answers), ProbeLook::Answered);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].adapter.name, device.pc_interface());

    ASSERT_EQ(other.run({"ip", "addr", "add", "192.168.0.1/24", "dev", "eth0"}), 0);
    ASSERT_EQ(probe_adapters(ops, list, "192.168.0.1", quick, &answers), ProbeLook::Answered);
    EXPECT_EQ(answers.size(), 2u);
    EXPECT_EQ(probe_adapters(ops, list, "192.168.0.3", quick, &answers), ProbeLook::Silent);
    net_helper_stop();
    set_program_directory(nullptr);
}

// The bare adapter gets a free address of the device's subnet (not the one
// another host holds) and loses it when the run's helper goes; the address of
// another subnet that it had stays.
TEST(CableNet, ABareAdapterGetsAFreeAddressForTheRunOnly)
{
    NETNS_REQUIRED();
    set_program_directory(LANFLASH_BIN_DIR);
    LanPeer device({"10.9.9.9/24"}, {"192.168.0.1/24", "192.168.0.100/24"});
    ASSERT_TRUE(device.ok());
    const auto addresses = [&] {
        return capture({"ip", "-4", "-o", "addr", "show", "dev", device.pc_interface()}).out;
    };
    const std::string before = addresses();
    set_device_ip("192.168.0.1");
    set_device_adapter(static_cast<int32_t>(device.pc_index()), device.pc_interface());
    RealFlowOps ops;
    EXPECT_TRUE(give_adapter_address(ops));
    const std::string during = addresses();
    EXPECT_NE(during.find("inet 192.168.0.101/24"), std::string::npos) << during;
    EXPECT_NE(during.find("inet 10.9.9.9/24"), std::string::npos) << during;
    // Lifetime-bound: a killed run leaves it to the kernel to drop.
    const size_t line = during.find("inet 192.168.0.101/24");
    const std::string added = during.substr(line, during.find('\n', line) - line);
    EXPECT_EQ(added.find("valid_lft forever"), std::string::npos) << added;
    EXPECT_NE(added.find("valid_lft "), std::string::npos) << added;
    // The device is reached through it.
    EXPECT_EQ(capture({"ping", "-c", "1", "-W", "2", "192.168.0.1"}).status, 0);
    net_helper_stop();
    EXPECT_EQ(addresses(), before);
    set_device_adapter(-1, "");
    set_program_directory(nullptr);
}

}  // namespace
