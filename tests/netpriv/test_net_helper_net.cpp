// The real lanflash-net in the test's private network namespace, asked
// through upgrade's client: the sockets it hands over, the requests it
// refuses, and what it undoes when upgrade is killed.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "tests/support/lan.h"
#include "tests/support/netns.h"
#include "upgrade/localnet/helper_programs.h"
#include "upgrade/localnet/net_helper.h"

namespace {

// The peer's name is this plus "p", and Linux allows at most 15 characters in an interface name.
constexpr char kIf[] = "nph0";

// Limited to IPv4 so that the link-local IPv6 address, which the kernel may add or change by
// itself once the link is up, cannot disturb a comparison of two listings.
std::string addresses() { return capture({"ip", "-4", "-o", "addr", "show", "dev", kIf}).out; }
std::string ruleset() { return capture({"nft", "list", "ruleset"}).out; }

// Takes a request as text and returns the client's result. -1000 is no errno value, so text
// stopped by the parser here is told apart from a refusal by the helper.
int ask(const char* text, std::string* detail = nullptr, UniqueFd* fd = nullptr)
{
    NetRequest r;
    if (!parse_net_request(text, &r))
        return -1000;
    return net_helper_request(r, detail, fd);
}

// Each test gets its own interface and its own helper session. A choice of device and adapter
// holds for the rest of a session, so a test that needs the state before the choice depends on the
// previous session having been stopped.
class NetHelper : public ::testing::Test {
protected:
    void SetUp() override
    {
        NETNS_REQUIRED();
        set_program_directory(LANFLASH_BIN_DIR);
        // Tests share the namespace, so rules left by an earlier one would confuse the searches
        // for "lanflash_". This wipes every table, which is why the namespace check comes first.
        run_command({"nft", "flush", "ruleset"});
        ASSERT_EQ(run_command({"ip", "link", "add", kIf, "type", "veth", "peer", "name",
                               std::string(kIf) + "p"}),
                  0);
        ASSERT_EQ(run_command({"ip", "addr", "add", "192.168.0.100/24", "dev", kIf}), 0);
        ASSERT_EQ(run_command({"ip", "link", "set", kIf, "up"}), 0);
        // The kernel gives a new index whenever the interface is created, so it is read for each
        // test; 0 means that there is no such interface.
        index_ = if_nametoindex(kIf);
        ASSERT_NE(index_, 0u);
    }
    void TearDown() override
    {
        // GoogleTest calls TearDown even when SetUp skipped the test. Without this return, the
        // flush below would empty the firewall of the machine itself.
        if (!in_private_netns())
            return;
        // Stopped while the interface and the rules still exist, so that the helper can undo its
        // own changes before they are deleted here.
        net_helper_stop();
        run_command({"ip", "link", "del", kIf});
        run_command({"nft", "flush", "ruleset"});
        set_program_directory(nullptr);
    }
    // A failed ASSERT leaves only this function; the calling test goes on.
    void choose()
    {
        ASSERT_EQ(net_helper_choose_device("192.168.0.1"), 0);
        ASSERT_EQ(net_helper_choose_adapter(index_), 0);
    }
    uint32_t index_ = 0;
};

// What arrived is asked of the kernel through the received descriptors, so the test covers both
// the kind of socket made and its passage between the processes.
TEST_F(NetHelper, HandsOverTheSocketsThatNeedPrivileges)
{
    choose();
    UniqueFd icmp, tftp, onAdapter;
    ASSERT_EQ(net_helper_icmp_socket(&icmp), 0);
    int type = 0, protocol = 0;
    socklen_t len = sizeof type;
    ASSERT_EQ(getsockopt(icmp.get(), SOL_SOCKET, SO_TYPE, &type, &len), 0);
    // getsockopt and getsockname write the length they used back into len, so it is set again
    // before each call.
    len = sizeof protocol;
    ASSERT_EQ(getsockopt(icmp.get(), SOL_SOCKET, SO_PROTOCOL, &protocol, &len), 0);
    EXPECT_EQ(type, SOCK_RAW);
    EXPECT_EQ(protocol, IPPROTO_ICMP);

    ASSERT_EQ(net_helper_tftp_server_socket(&tftp), 0);
    sockaddr_in local{};
    len = sizeof local;
    ASSERT_EQ(getsockname(tftp.get(), reinterpret_cast<sockaddr*>(&local), &len), 0);
    EXPECT_EQ(ntohs(local.sin_port), 69);
    EXPECT_EQ(local.sin_addr.s_addr, htonl(INADDR_ANY));

    // Port 0 lets the kernel pick a free one; only the binding to the adapter matters here. This
    // socket needs the choice made above.
    ASSERT_EQ(ask("socket adapter-udp 0", nullptr, &onAdapter), 0);
    char name[IF_NAMESIZE] = "";
    len = sizeof name;
    ASSERT_EQ(getsockopt(onAdapter.get(), SOL_SOCKET, SO_BINDTODEVICE, name, &len), 0);
    EXPECT_STREQ(name, kIf);
    // Only one holder of port 69 at a time: the helper keeps no copy.
    UniqueFd second;
    EXPECT_EQ(net_helper_tftp_server_socket(&second), -EADDRINUSE);
    tftp.reset();
    EXPECT_EQ(net_helper_tftp_server_socket(&second), 0);
}

// The ARP probe's socket: a packet socket for ARP frames bound to the one
// adapter asked for, any cabled adapter before the choice and only the chosen
// one after; never loopback, never another ethertype.
TEST_F(NetHelper, HandsOverAnArpSocketOnACabledAdapterOnly)
{
    // Checks family and ethertype and returns the interface index for the caller to compare. It
    // uses EXPECT because ASSERT cannot be used in a function that returns a value. 0x0806 is the
    // 2054 of the request text.
    const auto bound_to = [](const UniqueFd& fd) {
        sockaddr_ll at{};
        socklen_t len = sizeof at;
        EXPECT_EQ(getsockname(fd.get(), reinterpret_cast<sockaddr*>(&at), &len), 0);
        EXPECT_EQ(at.sll_family, AF_PACKET);
        EXPECT_EQ(ntohs(at.sll_protocol), 0x0806);
        return static_cast<uint32_t>(at.sll_ifindex);
    };
    const std::string named = "socket adapter-packet 2054 " + std::to_string(index_);
    UniqueFd arp;
    ASSERT_EQ(ask(named.c_str(), nullptr, &arp), 0);
    EXPECT_EQ(bound_to(arp), index_);
    const std::string loopback =
        "socket adapter-packet 2054 " + std::to_string(if_nametoindex("lo"));
    // Shared by three refusals, so one look at the end shows that none of them handed over a
    // descriptor. Interface 1 is loopback, yet the IPv4 request gets -EOPNOTSUPP and not -EPERM:
    // the ethertype is judged first.
    UniqueFd refused;
    EXPECT_EQ(ask(loopback.c_str(), nullptr, &refused), -EPERM);
    EXPECT_EQ(ask("socket adapter-packet 2054 999999", nullptr, &refused), -ENODEV);
    EXPECT_EQ(ask("socket adapter-packet 2048 1", nullptr, &refused), -EOPNOTSUPP);
    EXPECT_FALSE(refused.valid());

    // A second veth, so that the same request text can be sent before and after the choice:
    // allowed first, then refused because the chosen adapter is another one.
    ASSERT_EQ(run_command({"ip", "link", "add", "nph1", "type", "veth", "peer", "name", "nph1p"}),
              0);
    ASSERT_EQ(run_command({"ip", "link", "set", "nph1", "up"}), 0);
    const std::string other =
        "socket adapter-packet 2054 " + std::to_string(if_nametoindex("nph1"));
    UniqueFd before;
    EXPECT_EQ(ask(other.c_str(), nullptr, &before), 0);
    choose();
    UniqueFd after, chosen;
    EXPECT_EQ(ask(other.c_str(), nullptr, &after), -EPERM);
    ASSERT_EQ(ask("socket adapter-packet 2054", nullptr, &chosen), 0);
    EXPECT_EQ(bound_to(chosen), index_);
    run_command({"ip", "link", "del", "nph1"});
}

// The device back with another MAC address: its learnt entry goes, so that
// the next datagram asks for it again; an administrator's permanent entry
// and the entries of other hosts stay.
TEST_F(NetHelper, ForgetsTheDevicesLearntNeighbourEntryOnly)
{
    choose();
    const std::string dev(kIf);
    // A stale entry set by hand stands in for a learnt one, so no host has to answer.
    ASSERT_EQ(run_command({"ip", "neigh", "replace", "192.168.0.1", "lladdr", "02:00:00:00:00:99",
                           "nud", "stale", "dev", dev}),
              0);
    ASSERT_EQ(run_command({"ip", "neigh", "replace", "192.168.0.7", "lladdr", "02:00:00:00:00:07",
                           "nud", "stale", "dev", dev}),
              0);
    std::string forgotten;
    ASSERT_EQ(ask("neighbour forget", &forgotten), 0);
    // The detail is the number of entries deleted, as text. Finding none to delete, as with the
    // permanent entry below, still counts as success.
    EXPECT_EQ(forgotten, "1");
    const auto entry = [&](const char* host) {
        return capture({"ip", "neigh", "show", host, "dev", dev}).out;
    };
    // Looks for the MAC address and not for empty output, so a remaining line for the host without
    // that address would pass.
    EXPECT_EQ(entry("192.168.0.1").find("02:00:00:00:00:99"), std::string::npos)
        << entry("192.168.0.1");
    EXPECT_NE(entry("192.168.0.7").find("02:00:00:00:00:07"), std::string::npos);

    ASSERT_EQ(run_command({"ip", "neigh", "replace", "192.168.0.1", "lladdr", "02:00:00:00:00:01",
                           "nud", "permanent", "dev", dev}),
              0);
    ASSERT_EQ(ask("neighbour forget", &forgotten), 0);
    EXPECT_EQ(forgotten, "0");
    EXPECT_NE(entry("192.168.0.1").find("PERMANENT"), std::string::npos) << entry("192.168.0.1");
}

TEST_F(NetHelper, RefusesWhatTheRunDoesNotNeedAndChangesNothing)
{
    EXPECT_EQ(ask("address add 192.168.0.99 24 30"), -EINVAL);  // no device, no adapter yet
    EXPECT_EQ(ask("firewall allow 69"), -EINVAL);
    // A refused choice must not use up the session's one choice: choose() below still has to
    // succeed.
    EXPECT_EQ(net_helper_choose_adapter(if_nametoindex("lo")), -EPERM);  // no cable there
    EXPECT_EQ(net_helper_choose_adapter(999999), -ENODEV);
    choose();
    const std::string before = addresses();
    const struct {
        const char* request;
        int expected;
    } refused[] = {
        {"device 192.168.0.2", -EPERM},
        {"adapter 1", -EPERM},
        {"address add 192.168.1.99 24 30", -EPERM},
        {"address add 10.0.0.99 8 30", -EPERM},
        {"address remove 192.168.0.100 24", -EPERM},
        {"firewall allow 22", -EPERM},
        {"firewall dropping 53", -EPERM},
        {"socket adapter-packet 2048", -EOPNOTSUPP},
        {"socket adapter-packet 2054 1", -EPERM},
        {"not a request", -1000},
    };
    for (const auto& r : refused)
        EXPECT_EQ(ask(r.request), r.expected) << r.request;
    // Text that the parser refuses, sent as is: refused, and the helper serves on.
    NetRequest garbled;
    // Built directly, so ask() and its parser are bypassed; the device address keeps its default.
    garbled.op = NetOp::Device;
    EXPECT_EQ(net_helper_request(garbled), -EPERM);  // 0.0.0.0
    EXPECT_EQ(addresses(), before);
    EXPECT_EQ(ruleset().find("lanflash_"), std::string::npos);
    // An address the adapter already has is not the helper's to take.
    EXPECT_NE(ask("address add 192.168.0.100 24 30"), 0);
    // The failed add must not be recorded as the helper's own, or this request would delete the
    // adapter's real address.
    EXPECT_EQ(ask("address remove 192.168.0.100 24"), -EPERM);
    EXPECT_NE(addresses().find("192.168.0.100/24"), std::string::npos);
}

// upgrade killed with SIGKILL mid-run: the helper sees its socket close and
// removes the address, the table and the rules at once, not at the next run.
TEST_F(NetHelper, KilledUpgradeLeavesNothingBehindWithinASecond)
{
    ASSERT_EQ(run_command({"nft", "add table inet filter"}), 0);
    ASSERT_EQ(run_command({"nft",
                           "add chain inet filter input { type filter hook input "
                           "priority 0; policy drop; }"}),
              0);
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    // The parent sends no request in this test, so the connection to the helper belongs to the
    // child alone and closes when it dies.
    const pid_t upgrade = fork();
    if (upgrade == 0) {
        close(ready[0]);
        // The order matters: the address and the firewall rule are refused until device and
        // adapter are chosen. The first failure skips the rest and reports "n", as a GoogleTest
        // failure in the child would not reach the parent.
        const bool ok = net_helper_choose_device("192.168.0.1") == 0 &&
                        net_helper_choose_adapter(index_) == 0 &&
                        ask("address add 192.168.0.99 24 30") == 0 && ask("conntrack add") == 0 &&
                        ask("firewall allow 69 61112") == 0;
        (void)!write(ready[1], ok ? "y" : "n", 1);
        pause();
        _exit(0);
    }
    // With the parent's write end closed, a child that dies early makes the read return 0 instead
    // of blocking, and byte stays 0.
    close(ready[1]);
    char byte = 0;
    EXPECT_EQ(read(ready[0], &byte, 1), 1);
    close(ready[0]);
    EXPECT_EQ(byte, 'y');
    EXPECT_NE(addresses().find("192.168.0.99/24"), std::string::npos) << addresses();
    // Taken before the kill, so that the absence checked later means removed and not never made.
    const std::string during = ruleset();
    EXPECT_NE(during.find("ct helper set \"tftp\""), std::string::npos) << during;
    EXPECT_NE(during.find("ip saddr 192.168.0.1 udp dport 61112 accept"), std::string::npos)
        << during;

    const auto killed = std::chrono::steady_clock::now();
    kill(upgrade, SIGKILL);
    // Reaps the child only. The helper is a separate process that may still be undoing things,
    // hence the polling.
    waitpid(upgrade, nullptr, 0);
    bool gone = false;
    // The pauses add up to about a second, but each round also runs ip and nft, so the loop can
    // take longer; the check on took sets the real limit.
    for (int i = 0; i < 100 && !gone; ++i) {
        gone = addresses().find("192.168.0.99") == std::string::npos &&
               ruleset().find("lanflash_") == std::string::npos;
        if (!gone)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - killed);
    EXPECT_TRUE(gone) << addresses() << ruleset();
    EXPECT_LT(took.count(), 1000);
    std::printf("undone %lld ms after the kill\n", static_cast<long long>(took.count()));
    // Undoing must not flush the whole ruleset: the filter table made at the start is still there.
    EXPECT_NE(ruleset().find("table inet filter"), std::string::npos);
}

}  // namespace
