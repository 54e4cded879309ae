// The netreach program against devices in namespaces of the test's own: what
// it prints, how it ends, what it leaves in the kernel's routing and
// neighbour tables and in "localip.ini".
#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "common/clock.h"
#include "common/unique_fd.h"
#include "common/version.h"
#include "netreach/discovery.h"
#include "tests/support/lan.h"
#include "tests/support/netns.h"
#include "tests/support/virtual_clock.h"

namespace {

constexpr uint16_t kPort = kDiscoveryPort;
constexpr char kConnected[] = "Ver 1.8: This PC is connected to board!";
constexpr char kFailed[] = "Ver 1.8: This PC failed to connected to board!";

// A datagram and the peer's address it is sent from ("": the peer's own
// choice of source).
struct Sent {
    Sent(std::string b, std::string f = "") : bytes(std::move(b)), from(std::move(f)) {}
    Sent(const char* b) : bytes(b) {}
    std::string bytes;
    std::string from;
};

// The route protocol number of netreach's own routes, as `ip` shows it.
constexpr char kOurs[] = " proto 76 ";

std::string datagram(const std::string& magic, const std::string& field, size_t size = 40)
{
    std::string d = magic + field;
    d.resize(std::max(size, d.size()), '\0');
    return d;
}

// The main table's IPv4 routes whose destination is address, as `ip` shows them.
std::vector<std::string> routes_to(const std::string& address)
{
    std::vector<std::string> lines;
    const std::string table = capture({"ip", "-4", "route", "show", "table", "main"}).out;
    size_t start = 0;
    while (start < table.size()) {
        size_t end = table.find('\n', start);
        if (end == std::string::npos)
            end = table.size();
        std::string line = table.substr(start, end - start);
        while (!line.empty() && line.back() == ' ')
            line.pop_back();
        if (line.rfind(address + " ", 0) == 0)
            lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

// The standard options are answered before anything is touched: no state
// directory, no discovery socket, no route; an unknown option is refused.
TEST(NetreachOptions, AnsweredBeforeAnythingIsTouched)
{
    TempDir dir;
    const std::string state = dir.file("state");
    setenv("LANFLASH_STATE_DIR", state.c_str(), 1);
    const std::string netreach = std::string(LANFLASH_BIN_DIR) + "/netreach";
    const struct {
        std::vector<std::string> args;
        int status;
        std::string out, err;
    } cases[] = {
        {{"--help"}, 0, "Usage: netreach\n", ""},
        {{"-h"}, 0, "Usage: netreach\n", ""},
        {{"x", "--help"}, 0, "Usage: netreach\n", ""},
        {{"--version"}, 0, std::string("netreach (lanflash) ") + kLanflashVersion + "\n", ""},
        {{"--bogus"},
         4,
         "",
         "netreach: unknown option '--bogus'\nusage: netreach | --help | --version\n"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> argv = {netreach};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const Captured run = capture(argv);
        const std::string name = ::testing::PrintToString(c.args);
        EXPECT_EQ(run.status, c.status) << name << run.err;
        EXPECT_EQ(run.out.rfind(c.out, 0), 0u) << name << run.out;
        EXPECT_EQ(run.err, c.err) << name;
        EXPECT_NE(access(state.c_str(), F_OK), 0) << name;
    }
    unsetenv("LANFLASH_STATE_DIR");
}

class Netreach : public ::testing::Test {
protected:
    void SetUp() override
    {
        NETNS_REQUIRED();
        setenv("LANFLASH_STATE_DIR", state_.path().c_str(), 1);
    }
    void TearDown() override { unsetenv("LANFLASH_STATE_DIR"); }

    // Runs netreach (under prefix, e.g. a privilege drop); once it listens,
    // `from` sends each datagram to `to`.
    Captured run(LanPeer* from, const std::string& to, const std::vector<Sent>& datagrams,
                 std::vector<std::string> prefix = {})
    {
        prefix.push_back(std::string(LANFLASH_BIN_DIR) + "/netreach");
        CapturedRun program(prefix);
        if (from) {
            EXPECT_TRUE(wait_for_udp_port(kPort, 5000));
            for (const Sent& d : datagrams)
                EXPECT_TRUE(from->send_udp(to, kPort, d.bytes, d.from));
        }
        return program.finish();
    }
    std::string result_file() const { return read_file(state_.file("localip.ini")); }

    TempDir state_;
};

TEST_F(Netreach, DiscoveryDatagramChoosesTheDeviceAddress)
{
    // The device answers on two addresses: the result file tells which one
    // the datagram named. 10.0.0.138 lies outside the PC's /24.
    LanPeer device({"192.168.0.100/24"}, {"192.168.0.1/24", "10.0.0.138/24"});
    ASSERT_TRUE(device.ok());
    const std::string pcIf = device.pc_interface();
    struct Case {
        const char* what;
        std::vector<Sent> datagrams;
        const char* device;
    };
    const Case cases[] = {
        {"no magic", {datagram("HELLO!", "10.0.0.138")}, "192.168.0.1"},
        {"magic and 10.0.0.138, from it",
         {{datagram("QuEnBy", "10.0.0.138"), "10.0.0.138"}},
         "10.0.0.138"},
        {"magic in other letter case", {datagram("quenby", "10.0.0.138")}, "192.168.0.1"},
        {"2000 bytes dropped, the next datagram read",
         {datagram("QuEnBy", "10.0.0.138", 2000), datagram("HELLO!", "")},
         "192.168.0.1"},
        {"20 characters without NUL", {"QuEnBy10.0.0.138          -"}, "192.168.0.1"},
    };
    for (const Case& c : cases) {
        const Captured r = run(&device, "192.168.0.100", c.datagrams);
        EXPECT_EQ(r.status, 0) << c.what;
        EXPECT_EQ(r.out, kConnected) << c.what;
        EXPECT_EQ(r.err, "") << c.what;
        EXPECT_EQ(result_file(), std::string(c.device) + "\n192.168.0.100") << c.what;
        // The host route onto the PC's link, whichever way it was added.
        EXPECT_EQ(routes_to(c.device),
                  std::vector<std::string>{std::string(c.device) + " dev " + pcIf + kOurs +
                                           "scope link metric 1"})
            << c.what;
    }
}

// Started by upgrade with the adapter it found the device on, netreach hears
// only that adapter: a second router at the same address on another adapter,
// heard first, is not taken for the device. An adapter that is gone fails
// the check at once.
TEST_F(Netreach, KeepsToTheAdapterUpgradeNames)
{
    LanPeer device({"192.168.0.100/24"}, {"192.168.0.1/24", "10.0.0.138/24"});
    LanPeer other({"192.168.0.100/24"}, {"192.168.0.1/24"});
    ASSERT_TRUE(device.ok() && other.ok());
    CapturedRun program({"env", "LANFLASH_DEVICE_ADAPTER=" + device.pc_interface(),
                         std::string(LANFLASH_BIN_DIR) + "/netreach"});
    ASSERT_TRUE(wait_for_udp_port(kPort, 5000));
    EXPECT_TRUE(
        other.send_udp("192.168.0.100", kPort, datagram("QuEnBy", "192.168.0.1"), "192.168.0.1"));
    EXPECT_TRUE(
        device.send_udp("192.168.0.100", kPort, datagram("QuEnBy", "10.0.0.138"), "10.0.0.138"));
    const Captured r = program.finish();
    EXPECT_EQ(r.out, kConnected) << r.err;
    EXPECT_EQ(result_file(), "10.0.0.138\n192.168.0.100");

    const Captured gone = CapturedRun({"env", "LANFLASH_DEVICE_ADAPTER=lfgone0",
                                       std::string(LANFLASH_BIN_DIR) + "/netreach"})
                              .finish();
    EXPECT_EQ(gone.status, 255);
    EXPECT_EQ(gone.out, kFailed);
    EXPECT_NE(gone.err.find("the device's adapter is not there: lfgone0"), std::string::npos)
        << gone.err;
}

TEST_F(Netreach, NoDatagramWithinFifteenSecondsFails)
{
    ASSERT_TRUE(write_file(state_.file("localip.ini"), "192.168.0.1"));
    const Captured r = run(nullptr, "", {});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, kFailed);
    EXPECT_EQ(result_file(), "192.168.0.1");
}

// The 15 s are counted from the start of the listening: a refused datagram
// (here one naming loopback) leaves the time that is left, never a new 15 s.
// The listener on the test's clock; the next datagram, whatever it holds,
// ends a listening that is still on.
TEST_F(Netreach, ARefusedDatagramLeavesTheWaitAsItWas)
{
    const struct {
        uint32_t passedMs;  // on the clock before the refused datagram comes
        int result;
    } cases[] = {{kDiscoveryWaitMs + 1000, -1}, {kDiscoveryWaitMs - 1000, 0}};
    for (const auto& c : cases) {
        VirtualClock clock;
        set_clock_source(&clock);
        std::atomic<int> result{1};
        std::thread listener([&result] { result = listen_for_device("192.168.0.1"); });
        EXPECT_TRUE(wait_for_udp_port(kPort, 5000));
        clock.advance(c.passedMs);
        UniqueFd out(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(kPort);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        for (const std::string& d : {datagram("QuEnBy", "127.0.0.1"), std::string("not one")})
            EXPECT_EQ(sendto(out.get(), d.data(), d.size(), 0,
                             reinterpret_cast<const sockaddr*>(&to), sizeof to),
                      static_cast<ssize_t>(d.size()));
        listener.join();  // the socket's own wait ends it within 15 s at the most
        set_clock_source(nullptr);
        EXPECT_EQ(result.load(), c.result) << c.passedMs;
    }
}

TEST_F(Netreach, StaleNeighbourEntryOfTheDeviceIsCleared)
{
    LanPeer device({"192.168.0.100/24"}, {"192.168.0.1/24"});
    ASSERT_TRUE(device.ok());
    // An entry learnt earlier with a wrong hardware address: while it
    // stands no echo reaches the device.
    ASSERT_EQ(run_command({"ip", "neigh", "replace", "192.168.0.1", "lladdr", "02:00:00:00:00:01",
                           "dev", device.pc_interface(), "nud", "stale"}),
              0);
    const Captured r = run(&device, "192.168.0.100", {datagram("QuEnBy", "192.168.0.1")});
    EXPECT_EQ(r.out, kConnected);
    const std::string neighbours = capture({"ip", "-4", "neigh", "show", "192.168.0.1"}).out;
    EXPECT_EQ(neighbours.find("02:00:00:00:00:01"), std::string::npos) << neighbours;
}

TEST_F(Netreach, SpoofedDatagramsLeaveThePcTablesAsTheyWere)
{
    // Anyone on the link can send the datagram. Only a unicast host off the
    // PC is taken; the rest are reported and the listening goes on, so the
    // device's own datagram after them still counts.
    LanPeer device({"192.168.0.100/24"}, {"192.168.0.1/24"});
    ASSERT_TRUE(device.ok());
    const std::string pcIf = device.pc_interface();
    // A second link of the PC, holding only a static route to a network.
    ASSERT_EQ(
        run_command({"ip", "link", "add", "lfdummy0", "type", "veth", "peer", "name", "lfdummy1"}),
        0);
    ASSERT_EQ(run_command({"ip", "link", "set", "lfdummy0", "up"}), 0);
    ASSERT_EQ(run_command({"ip", "route", "add", "10.0.0.0/8", "dev", "lfdummy0"}), 0);
    for (const char* a : {"192.168.0.77", "10.0.0.0"})
        ASSERT_EQ(run_command({"ip", "neigh", "replace", a, "lladdr", "02:00:00:00:00:77", "dev",
                               pcIf, "nud", "permanent"}),
                  0);
    // The tables without the device's own host route, which the check adds.
    const auto tables = [] {
        const std::string all = capture({"ip", "-4", "route", "show", "table", "all"}).out;
        std::string routes;
        for (size_t at = 0, end; at < all.size(); at = end + 1) {
            end = std::min(all.find('\n', at), all.size());
            if (all.compare(at, 12, "192.168.0.1 ") != 0)
                routes += all.substr(at, end - at + 1);
        }
        return routes + capture({"ip", "-4", "neigh", "show", "nud", "permanent"}).out;
    };
    const std::string before = tables();
    const char* spoofed[] = {"192.168.0.0", "192.168.0.255", "192.168.0.100", "127.0.0.1",
                             "255.255.255.255"};
    std::vector<Sent> datagrams;
    for (const char* s : spoofed)
        datagrams.push_back(datagram("QuEnBy", s));
    datagrams.push_back(datagram("QuEnBy", "192.168.0.1"));
    const Captured r = run(&device, "192.168.0.100", datagrams);
    EXPECT_EQ(r.out, kConnected);
    EXPECT_EQ(result_file(), "192.168.0.1\n192.168.0.100");
    for (const char* s : spoofed)
        EXPECT_NE(r.err.find(std::string("refused: ") + s + " is"), std::string::npos) << r.err;
    EXPECT_EQ(tables(), before);

    // An address that may be a host, but names a network the PC routes: the
    // network route and the permanent neighbour entry stay, and no host
    // route of the check is left.
    const Captured network = run(&device, "192.168.0.100", {datagram("QuEnBy", "10.0.0.0")});
    EXPECT_EQ(network.out, kFailed);
    EXPECT_EQ(tables(), before);
    EXPECT_EQ(routes_to("10.0.0.0"), std::vector<std::string>{});
    run_command({"ip", "link", "del", "lfdummy0"});
}

// A neighbour on the device's link sends the datagram first, naming an
// address of a host it is not, or a remote host it answers for (it holds the
// address and sends from it). Neither moves a route: an administrator's host
// route to a VPN endpoint stays, no host route to a remote address is added,
// and the device's own datagram after them is taken.
TEST_F(Netreach, NeighboursCannotMoveThePcRoutes)
{
    LanPeer link({"192.168.0.100/24"}, {"192.168.0.1/24", "192.168.0.77/24", "192.168.0.254/24",
                                        "9.9.9.9/32", "203.0.113.5/32"});
    ASSERT_TRUE(link.ok());
    const std::string pcIf = link.pc_interface();
    ASSERT_EQ(run_command({"ip", "route", "add", "default", "via", "192.168.0.254"}), 0);
    ASSERT_EQ(run_command({"ip", "route", "add", "203.0.113.5/32", "via", "192.168.0.254", "dev",
                           pcIf, "metric", "5"}),
              0);
    const std::vector<std::string> endpoint = routes_to("203.0.113.5");
    ASSERT_EQ(endpoint.size(), 1u);
    const struct {
        Sent sent;
        std::string refusal;
    } neighbours[] = {
        {{datagram("QuEnBy", "203.0.113.5"), "192.168.0.77"},
         "203.0.113.5 is not the address of its sender, 192.168.0.77"},
        {{datagram("QuEnBy", "9.9.9.9"), "9.9.9.9"},
         "9.9.9.9 is routed by this PC through a router or by another's host route"},
        {{datagram("QuEnBy", "203.0.113.5"), "203.0.113.5"},
         "203.0.113.5 is routed by this PC through a router or by another's host route"},
    };
    std::vector<Sent> datagrams;
    for (const auto& n : neighbours)
        datagrams.push_back(n.sent);
    datagrams.push_back({datagram("QuEnBy", "192.168.0.1"), "192.168.0.1"});
    const Captured r = run(&link, "192.168.0.100", datagrams);
    EXPECT_EQ(r.out, kConnected);
    EXPECT_EQ(result_file(), "192.168.0.1\n192.168.0.100");
    for (const auto& n : neighbours)
        EXPECT_NE(r.err.find("refused: " + n.refusal + "\n"), std::string::npos) << r.err;
    EXPECT_EQ(routes_to("203.0.113.5"), endpoint);
    EXPECT_EQ(routes_to("9.9.9.9"), std::vector<std::string>{});
    EXPECT_EQ(routes_to("192.168.0.1"),
              std::vector<std::string>{"192.168.0.1 dev " + pcIf + kOurs + "scope link metric 1"});
}

// Started by upgrade (the result file holds only the address it was given),
// netreach takes no other address, even from the host that holds it, and a
// refused datagram does not start the 15 s wait again: with only refused
// ones, the check ends 15 s after it began listening.
TEST_F(Netreach, StartedByUpgradeTakesOnlyItsAddressWithinOneWait)
{
    LanPeer link({"192.168.0.100/24"}, {"192.168.0.1/24", "192.168.0.77/24"});
    ASSERT_TRUE(link.ok());
    ASSERT_TRUE(write_file(state_.file("localip.ini"), "192.168.0.1"));
    CapturedRun program({std::string(LANFLASH_BIN_DIR) + "/netreach"});
    ASSERT_TRUE(wait_for_udp_port(kPort, 5000));
    const auto listening = std::chrono::steady_clock::now();
    const Sent neighbour{datagram("QuEnBy", "192.168.0.77"), "192.168.0.77"};
    // Refused datagrams spread over the wait, the last shortly before its end.
    // A burst of 20 at the start: the first 8 refusals are told, the rest
    // counted, so that the sender cannot flood upgrade's terminal.
    for (int i = 0; i < 20; ++i)
        EXPECT_TRUE(link.send_udp("192.168.0.100", kPort, neighbour.bytes, neighbour.from));
    for (int at_ms : {6000, 12000, 14000}) {
        std::this_thread::sleep_until(listening + std::chrono::milliseconds(at_ms));
        EXPECT_TRUE(link.send_udp("192.168.0.100", kPort, neighbour.bytes, neighbour.from));
    }
    const Captured r = program.finish();
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now() - listening)
                          .count();
    EXPECT_EQ(r.out, kFailed);
    EXPECT_EQ(r.status, 255);
    EXPECT_LT(took, 16500);
    const std::string refusal =
        "refused: 192.168.0.77 is not the device address that upgrade was "
        "given, 192.168.0.1\n";
    size_t seen = 0;
    for (size_t at = r.err.find(refusal); at != std::string::npos; at = r.err.find(refusal, at + 1))
        ++seen;
    EXPECT_EQ(seen, 8u) << r.err;
    EXPECT_NE(r.err.find("netreach: 15 more discovery datagrams refused\n"), std::string::npos)
        << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 9) << r.err;
    EXPECT_EQ(result_file(), "192.168.0.1");
    EXPECT_EQ(routes_to("192.168.0.77"), std::vector<std::string>{});
    EXPECT_EQ(routes_to("192.168.0.1"), std::vector<std::string>{});
    // The address it was given, from the device: taken.
    const Captured device = run(&link, "192.168.0.100",
                                {neighbour, {datagram("QuEnBy", "192.168.0.1"), "192.168.0.1"}});
    EXPECT_EQ(device.out, kConnected);
    EXPECT_EQ(result_file(), "192.168.0.1\n192.168.0.100");
}

TEST_F(Netreach, TwoAdaptersTheDeviceAnsweringOnlyOnTheSecond)
{
    LanPeer empty({"10.0.0.50/24"}, {});
    LanPeer device({"10.0.0.51/24"}, {"10.0.0.138/24"});
    ASSERT_TRUE(empty.ok() && device.ok());
    ASSERT_LT(empty.pc_index(), device.pc_index());
    const Captured r = run(&device, "10.0.0.51", {datagram("QuEnBy", "10.0.0.138")});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, kConnected);
    EXPECT_EQ(result_file(), "10.0.0.138\n10.0.0.51");
    EXPECT_EQ(routes_to("10.0.0.138"),
              std::vector<std::string>{"10.0.0.138 dev " + device.pc_interface() + kOurs +
                                       "scope link metric 1"});
}

TEST_F(Netreach, RefusedRouteSkipsTheRestOfThatAdapter)
{
    // The first adapter is down: the kernel refuses a route onto it. Its
    // second address lies in the device's /24, and the device would answer
    // a ping sent while that address is tried (through the second adapter's
    // network route), so trying it would name it in the result file.
    LanPeer down({"192.168.5.10/24", "10.0.0.50/24"}, {}, {}, false);
    LanPeer device({"10.0.0.51/24"}, {"10.0.0.138/24"});
    ASSERT_TRUE(down.ok() && device.ok());
    const Captured r = run(&device, "10.0.0.51", {datagram("QuEnBy", "10.0.0.138")});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(result_file(), "10.0.0.138\n10.0.0.51");
}

TEST_F(Netreach, NoAddressReachesTheDevice)
{
    LanPeer device({"192.168.0.100/24"}, {"192.168.0.1/24"});
    ASSERT_TRUE(device.ok());
    ASSERT_EQ(device.run({"sysctl", "-q", "-w", "net.ipv4.icmp_echo_ignore_all=1"}), 0);
    const std::string pcIf = device.pc_interface();
    ASSERT_EQ(run_command({"ip", "route", "add", "192.168.0.1/32", "dev", pcIf, "metric", "7"}), 0);
    ASSERT_EQ(run_command({"ip", "route", "add", "192.168.0.1/32", "via", "192.168.0.1", "dev",
                           pcIf, "metric", "9"}),
              0);
    const std::vector<std::string> administrators = routes_to("192.168.0.1");
    ASSERT_EQ(administrators.size(), 2u);
    // A route of an earlier check is netreach's own, and goes.
    ASSERT_EQ(run_command({"ip", "route", "add", "192.168.0.1/32", "dev", pcIf, "metric", "3",
                           "proto", "76"}),
              0);
    ASSERT_TRUE(write_file(state_.file("localip.ini"), "192.168.0.1\n192.168.0.42"));
    const Captured r = run(&device, "192.168.0.100", {datagram("QuEnBy", "192.168.0.1")});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, kFailed);
    // The administrator's routes stay; the check's own host route is gone.
    EXPECT_EQ(routes_to("192.168.0.1"), administrators);
    EXPECT_EQ(result_file(), "192.168.0.1\n192.168.0.42");
}

TEST_F(Netreach, WithoutCapabilitiesSaysWhatIsMissingAndStillAnswers)
{
    LanPeer device({"192.168.0.100/24"}, {"10.0.0.138/24"}, {"192.168.0.0/24 dev eth0"});
    ASSERT_TRUE(device.ok());
    // Root without CAP_NET_ADMIN and CAP_NET_RAW; ICMP datagram sockets are
    // off in a new namespace.
    const Captured r = run(&device, "192.168.0.100", {datagram("QuEnBy", "10.0.0.138")},
                           {"setpriv", "--bounding-set=-net_admin,-net_raw", "--"});
    EXPECT_EQ(r.out, kFailed);
    EXPECT_EQ(r.status, 255);
    EXPECT_NE(r.err.find("CAP_NET_ADMIN and CAP_NET_RAW"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("setcap cap_net_admin,cap_net_raw+ep"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    EXPECT_EQ(routes_to("10.0.0.138"), std::vector<std::string>{});
}

}  // namespace
