// This process's firewall changes through the real libnftables, in the
// test's private network namespace: nothing here touches the machine's own
// ruleset.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sched.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/netns.h"
#include "upgrade/localnet/firewall.h"
#include "upgrade/localnet/firewall_present.h"

namespace {

// The ruleset as `nft list ruleset` prints it.
std::string ruleset()
{
    char path[] = "/tmp/lanflash-ruleset-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0)
        return "";
    close(fd);
    const std::string cmd = std::string("nft list ruleset > ") + path + " 2>&1";
    const int rc = std::system(cmd.c_str());
    std::string text = read_file(path);
    unlink(path);
    return rc == 0 ? text : "nft failed: " + text;
}

bool nft(const std::string& commands, bool json = false)
{
    char path[] = "/tmp/lanflash-nft-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0)
        return false;
    close(fd);
    write_file(path, commands);
    const int rc = run_command(json ? std::vector<std::string>{"nft", "-j", "-f", path}
                                    : std::vector<std::string>{"nft", "-f", path},
                               false);
    unlink(path);
    return rc == 0;
}

// A child process that runs body(out, hold) with a tag of its own, and what
// it wrote to out up to the first line. It ends once hold's other end,
// returned in *hold, is closed; wait for it with the returned pid.
struct Child {
    std::string line;
    pid_t pid = -1;
    int hold = -1;
};

Child in_child(void (*body)(int out, int hold))
{
    Child c;
    int out[2], hold[2];
    if (pipe(out) != 0 || pipe(hold) != 0)
        return c;
    c.pid = fork();
    if (c.pid == 0) {
        close(out[0]);
        close(hold[1]);
        firewall_reset_for_test();
        body(out[1], hold[0]);
        _exit(0);
    }
    close(out[1]);
    close(hold[0]);
    char ch;
    while (read(out[0], &ch, 1) == 1 && ch != '\n')
        c.line += ch;
    close(out[0]);
    c.hold = hold[1];
    return c;
}

void end_child(Child& c)
{
    close(c.hold);
    waitpid(c.pid, nullptr, 0);
}

void write_tag(int out, int /*hold*/)
{
    const std::string line = firewall_tag() + "\n";
    (void)!write(out, line.data(), line.size());
}

// The tag of a run that has ended: taken, and so held, by a process that
// then ended.
std::string tag_of_ended_process()
{
    Child c = in_child(write_tag);
    end_child(c);
    return c.line;
}

const char kDesktopFilter[] =
    "table inet filter {\n"
    "  chain input { type filter hook input priority 0; policy drop;\n"
    "    ct state established,related accept\n"
    "    iif lo accept\n"
    "  }\n"
    "}\n";

class FirewallNet : public ::testing::Test {
protected:
    void SetUp() override
    {
        NETNS_REQUIRED();
        ASSERT_TRUE(nft("flush ruleset\n"));
        firewall_reset_for_test();
    }
    void TearDown() override
    {
        if (!in_private_netns())
            return;
        remove_firewall_changes();
        nft("flush ruleset\n");
    }
};

TEST_F(FirewallNet, HelperTableIsAddedOnceAndRemoved)
{
    std::string problem;
    ASSERT_EQ(add_tftp_helper(&problem), 0) << problem;
    EXPECT_EQ(add_tftp_helper(&problem), 0);
    const std::string listed = ruleset();
    EXPECT_NE(listed.find("table inet " + firewall_tag() + " {"), std::string::npos) << listed;
    EXPECT_NE(listed.find("type \"tftp\" protocol udp"), std::string::npos) << listed;
    EXPECT_NE(listed.find("udp dport 69 ct state new ct helper set \"tftp\""), std::string::npos)
        << listed;
    remove_firewall_changes();
    EXPECT_EQ(ruleset().find("lanflash_"), std::string::npos);
    remove_firewall_changes();  // again: nothing to do
}

TEST_F(FirewallNet, AcceptRulesGoAtTheHeadAndLeaveWithTheProcess)
{
    ASSERT_TRUE(nft(kDesktopFilter));
    std::vector<ChainRef> chains;
    ASSERT_TRUE(find_dropping_chains("192.168.0.1", 69, &chains));
    ASSERT_EQ(chains.size(), 1u);
    EXPECT_EQ(chains[0].family + " " + chains[0].table + " " + chains[0].chain,
              "inet filter input");
    std::string problem;
    ASSERT_EQ(allow_inbound(chains, "192.168.0.1", {61112, 69}, &problem), 0) << problem;
    const std::string listed = ruleset();
    const std::string head =
        "policy drop;\n\t\tip saddr 192.168.0.1 udp dport 69 accept comment \"" + firewall_tag() +
        "\"\n\t\tip saddr 192.168.0.1 udp dport 61112";
    EXPECT_NE(listed.find(head), std::string::npos) << listed;
    ASSERT_TRUE(find_dropping_chains("192.168.0.1", 69, &chains));
    EXPECT_TRUE(chains.empty());
    ASSERT_TRUE(find_dropping_chains("192.168.0.2", 69, &chains));
    EXPECT_EQ(chains.size(), 1u);

    remove_firewall_changes();
    const std::string after = ruleset();
    EXPECT_EQ(after.find("lanflash_"), std::string::npos) << after;
    EXPECT_NE(after.find("ct state established,related accept"), std::string::npos) << after;
}

// What filters the namespace is asked of the kernel: a table of any
// family, with or without chains, counts; none is there after a flush.
TEST_F(FirewallNet, TheKernelSaysWhetherAnythingFilters)
{
    EXPECT_FALSE(firewall_present());
    for (const char* table : {"add table ip6 only6\n", "add table netdev edge\n", kDesktopFilter}) {
        ASSERT_TRUE(nft(table)) << table;
        EXPECT_TRUE(firewall_present()) << table;
        ASSERT_TRUE(nft("flush ruleset\n"));
        EXPECT_FALSE(firewall_present()) << table;
    }
    ASSERT_EQ(add_tftp_helper(), 0);
    EXPECT_TRUE(firewall_present());
    remove_firewall_changes();
    EXPECT_FALSE(firewall_present());
}

// Our rules go in as one transaction: where one chain cannot take its
// rule, no chain has one.
TEST_F(FirewallNet, AcceptRulesGoInAllOrNone)
{
    ASSERT_TRUE(nft(kDesktopFilter));
    std::string problem;
    EXPECT_EQ(allow_inbound({{"inet", "filter", "input"}, {"inet", "filter", "gone"}},
                            "192.168.0.1", {61112, 69}, &problem),
              -1);
    EXPECT_FALSE(problem.empty());
    const std::string listed = ruleset();
    EXPECT_EQ(listed.find("lanflash_"), std::string::npos) << listed;
    remove_firewall_changes();
    EXPECT_NE(ruleset().find("ct state established,related accept"), std::string::npos);
}

// A chain whose name nft's own syntax cannot even write (made through the
// JSON interface, as any program may) is read, let in to and cleaned.
TEST_F(FirewallNet, ChainNamesAreTakenAsTheyAre)
{
    ASSERT_TRUE(nft(R"({"nftables":[{"add":{"table":{"family":"inet","name":"odd"}}},)"
                    R"({"add":{"chain":{"family":"inet","table":"odd","name":"in put \"x\"",)"
                    R"("type":"filter","hook":"input","prio":0,"policy":"drop"}}}]})",
                    true));
    std::vector<ChainRef> chains;
    ASSERT_TRUE(find_dropping_chains("192.168.0.1", 69, &chains));
    ASSERT_EQ(chains.size(), 1u);
    EXPECT_EQ(chains[0].chain, "in put \"x\"");
    std::string problem;
    ASSERT_EQ(allow_inbound(chains, "192.168.0.1", {69}, &problem), 0) << problem;
    ASSERT_TRUE(find_dropping_chains("192.168.0.1", 69, &chains));
    EXPECT_TRUE(chains.empty());
    remove_firewall_changes();
    ASSERT_TRUE(find_dropping_chains("192.168.0.1", 69, &chains));
    EXPECT_EQ(chains.size(), 1u);
    EXPECT_EQ(ruleset().find("lanflash_"), std::string::npos);
}

// A table or rule of a run that has ended goes at the next start; those of
// a run still going (this test itself) stay.
TEST_F(FirewallNet, StaleChangesOfEndedProcessesAreRemovedLiveOnesKept)
{
    const std::string dead = tag_of_ended_process();
    ASSERT_FALSE(dead.empty());
    EXPECT_TRUE(is_run_tag(dead));
    EXPECT_FALSE(tag_is_live(dead));
    EXPECT_TRUE(tag_is_live(firewall_tag()));
    EXPECT_NE(dead, firewall_tag());
    for (const char* notTag :
         {"lanflash_", "lanflash_x_1", "other_1_2", "lanflash_1_", "lanflash_admin",
          "lanflash_0123456789ABCDEF", "lanflash_0123456789abcde", "lanflash_0123456789abcdef0",
          "Lanflash_0123456789abcdef", "lanflash_123_456"}) {
        EXPECT_FALSE(is_run_tag(notTag)) << notTag;
        EXPECT_FALSE(tag_is_live(notTag)) << notTag;
    }

    ASSERT_TRUE(nft(kDesktopFilter));
    ASSERT_TRUE(nft("add table inet " + dead + "\n" + "insert rule inet filter input ip saddr " +
                    "192.168.0.1 udp dport 69 accept comment \"" + dead + "\"\n"));
    std::vector<ChainRef> chains;
    ASSERT_TRUE(find_dropping_chains("192.168.0.1", 61112, &chains));
    ASSERT_EQ(chains.size(), 1u);
    ASSERT_EQ(allow_inbound(chains, "192.168.0.1", {61112}), 0);
    ASSERT_EQ(add_tftp_helper(), 0);  // removes what ended processes left first

    const std::string listed = ruleset();
    EXPECT_EQ(listed.find(dead), std::string::npos) << listed;
    EXPECT_NE(listed.find("table inet " + firewall_tag()), std::string::npos) << listed;
    EXPECT_NE(listed.find("udp dport 61112 accept comment \"" + firewall_tag()), std::string::npos)
        << listed;
    remove_stale_firewall_changes();
    EXPECT_NE(ruleset().find(firewall_tag()), std::string::npos);
}

// What is not provably a run's stays, whatever its name begins with: an
// administrator's table lanflash_admin, a rule with a lanflash_ comment of
// their own, and the old form of the tag (a pid and a start time).
TEST_F(FirewallNet, AnAdministratorsLanflashNamesStay)
{
    ASSERT_TRUE(nft(kDesktopFilter));
    ASSERT_TRUE(
        nft("add table inet lanflash_admin\n"
            "add table inet lanflash_1_2\n"
            "insert rule inet filter input tcp dport 22 accept comment \"lanflash_ssh\"\n"
            "insert rule inet filter input tcp dport 80 accept comment \"lanflash_1_2\"\n"));
    remove_stale_firewall_changes();
    ASSERT_EQ(add_tftp_helper(), 0);
    remove_firewall_changes();
    const std::string listed = ruleset();
    for (const char* stays :
         {"table inet lanflash_admin", "table inet lanflash_1_2",
          "tcp dport 22 accept comment \"lanflash_ssh\"", "comment \"lanflash_1_2\""})
        EXPECT_NE(listed.find(stays), std::string::npos) << stays << "\n" << listed;
    EXPECT_EQ(listed.find(firewall_tag()), std::string::npos) << listed;
}

void table_in_new_pid_namespace(int out, int hold)
{
    // The first child of a new PID namespace is its pid 1, as in a container.
    if (unshare(CLONE_NEWPID) != 0)
        return;
    const pid_t child = fork();
    if (child == 0) {
        const bool added = add_tftp_helper() == 0 && getpid() == 1;
        const std::string line = (added ? firewall_tag() : std::string("none")) + "\n";
        (void)!write(out, line.data(), line.size());
        char c;
        (void)!read(hold, &c, 1);
        _exit(0);  // killed, in effect: nothing removed
    }
    waitpid(child, nullptr, 0);
}

// A live run in another PID namespace (its pid means nothing here) keeps its
// table; once it has ended the next clean-up takes it.
TEST_F(FirewallNet, ALiveRunInAnotherPidNamespaceKeepsItsTable)
{
    Child other = in_child(table_in_new_pid_namespace);
    ASSERT_TRUE(is_run_tag(other.line)) << other.line;
    EXPECT_TRUE(tag_is_live(other.line));
    remove_stale_firewall_changes();
    ASSERT_EQ(add_tftp_helper(), 0);
    EXPECT_NE(ruleset().find("table inet " + other.line), std::string::npos);
    end_child(other);
    EXPECT_FALSE(tag_is_live(other.line));
    remove_stale_firewall_changes();
    EXPECT_EQ(ruleset().find(other.line), std::string::npos);
    EXPECT_NE(ruleset().find(firewall_tag()), std::string::npos);
}

}  // namespace
