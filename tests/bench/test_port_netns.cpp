// The ports' namespaces against the kernel: this binary runs in a private
// namespace of its own (netns_main.cpp), where a veth pair stands for a port.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/netns.h"
#include "upgradebench/bench.h"

namespace {

// Any failure of stat counts as absent.
bool exists(const std::string& path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

// Gives each test a fresh veth pair and a record of how it looked at the start, and clears away
// what a failed test may leave in the kernel or on disk.
class PortNetns : public testing::Test {
protected:
    void SetUp() override
    {
        NETNS_REQUIRED();
        // Interface names hold at most 15 characters. Process 4123456 gives lfbt23456, and the
        // peer's "p" or the label's ":x" still fits.
        port_ = "lfbt" + std::to_string(getpid() % 100000);
        ASSERT_EQ(
            run_command({"ip", "link", "add", port_, "type", "veth", "peer", "name", port_ + "p"}),
            0);
        // "brd +" derives the broadcast address 10.9.0.255. The second address has a label
        // instead, so the two differ in what has to be restored.
        ASSERT_EQ(run_command({"ip", "addr", "add", "10.9.0.1/24", "brd", "+", "dev", port_}), 0);
        ASSERT_EQ(
            run_command({"ip", "addr", "add", "10.9.1.1/16", "dev", port_, "label", port_ + ":x"}),
            0);
        ASSERT_EQ(run_command({"ip", "link", "set", port_, "up"}), 0);
        // Held open as the way back: teardown_port and clean_leftovers are given this namespace to
        // return the port to.
        origin_.reset(open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC));
        ASSERT_TRUE(origin_);
        ASSERT_EQ(read_port(port_, before_, nullptr), 0);
    }
    void TearDown() override
    {
        // GoogleTest runs TearDown even when SetUp stopped early; port_ is then possibly still
        // empty. The results are not checked, as after a good test the namespace and the record
        // are already gone.
        if (!port_.empty()) {
            remove_named_netns(std::string(kBenchNetnsPrefix) + port_);
            unlink((std::string(kBenchRecordDir) + "/" + port_).c_str());
            run_command({"ip", "link", "del", port_});
        }
    }
    // The port is here again as it was.
    void expect_back()
    {
        PortOrigin now;
        ASSERT_EQ(read_port(port_, now, nullptr), 0);
        // Compared as record texts, so a difference shows up readably in the failure message.
        EXPECT_EQ(origin_record(now), origin_record(before_));
        EXPECT_FALSE(exists("/run/netns/" + std::string(kBenchNetnsPrefix) + port_));
        EXPECT_FALSE(exists(std::string(kBenchRecordDir) + "/" + port_));
    }

    std::string port_;
    UniqueFd origin_;
    PortOrigin before_;
};

TEST_F(PortNetns, APortGoesIntoItsNamespaceUpAndComesBackAsItWas)
{
    EXPECT_TRUE(before_.up);
    ASSERT_EQ(before_.addresses.size(), 2u);
    EXPECT_NE(before_.addresses[0].broadcast.s_addr, 0u);
    EXPECT_EQ(before_.addresses[1].label, port_ + ":x");
    PortOrigin parsed;
    // Writing, parsing and writing again must give the same text, because a later start has just
    // the record to restore from.
    ASSERT_TRUE(parse_origin_record(origin_record(before_), parsed));
    EXPECT_EQ(origin_record(parsed), origin_record(before_));

    BenchPort p;
    p.origin = before_;
    std::string problem;
    ASSERT_EQ(setup_port(p, &problem), 0) << problem;
    EXPECT_EQ(if_nametoindex(port_.c_str()), 0u);  // gone from here
    EXPECT_TRUE(exists(std::string(kBenchRecordDir) + "/" + port_));
    EXPECT_EQ(run_command({"ip", "netns", "exec", p.netnsName, "ip", "link", "show", port_, "up"}),
              0);
    // In use: a second bench is refused, and a start does not take it away.
    BenchPort second;
    // Taken from the saved origin, since the port can no longer be read here.
    second.origin = before_;
    EXPECT_NE(setup_port(second, &problem), 0);
    EXPECT_NE(problem.find("in use by another upgrade-bench"), std::string::npos) << problem;
    clean_leftovers(origin_.get());
    // Still away: the clean-up left the running bench's port alone.
    EXPECT_EQ(if_nametoindex(port_.c_str()), 0u);

    ASSERT_TRUE(teardown_port(p, origin_.get()));
    expect_back();
}

// A bench killed with SIGKILL leaves its namespace and an unlocked record:
// the next start puts the port back.
TEST_F(PortNetns, ALeftoverOfAKilledBenchIsPutBack)
{
    {
        // The block ends p's life before the clean-up, without a call to teardown_port.
        BenchPort p;
        p.origin = before_;
        std::string problem;
        ASSERT_EQ(setup_port(p, &problem), 0) << problem;
        p.netns.reset();
        p.record.reset();  // as the kernel does for a killed process
    }
    EXPECT_EQ(if_nametoindex(port_.c_str()), 0u);
    clean_leftovers(origin_.get());
    expect_back();
}

TEST_F(PortNetns, OnlyEthernetPortsAreTaken)
{
    std::string problem;
    PortOrigin o;
    EXPECT_NE(read_port("lo", o, &problem), 0);
    EXPECT_EQ(problem, "lo is no Ethernet adapter");
    EXPECT_NE(read_port("nosuch0", o, &problem), 0);
    EXPECT_EQ(problem, "there is no adapter nosuch0 here");
    // A bridge is refused itself, and further down so is the veth peer once it has joined the
    // bridge.
    ASSERT_EQ(run_command({"ip", "link", "add", "lfbtbr", "type", "bridge"}), 0);
    EXPECT_NE(read_port("lfbtbr", o, &problem), 0);
    EXPECT_EQ(problem, "lfbtbr is a bridge or a bond, not a port");
    ASSERT_EQ(run_command({"ip", "link", "set", port_ + "p", "master", "lfbtbr"}), 0);
    EXPECT_NE(read_port(port_ + "p", o, &problem), 0);
    EXPECT_EQ(problem, port_ + "p is a port of a bridge or a bond");
    // TearDown knows the veth pair but not this bridge, so it is removed here.
    run_command({"ip", "link", "del", "lfbtbr"});
}

}  // namespace
