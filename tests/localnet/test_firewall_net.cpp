// This process's firewall changes through the real libnftables, in the
// test's private network namespace: nothing here touches the machine's own
// ruleset.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/netns.h"
#include "upgrade/localnet/firewall.h"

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

bool nft(const std::string& commands)
{
    char path[] = "/tmp/lanflash-nft-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0)
        return false;
    close(fd);
    write_file(path, commands);
    const int rc = run_command({"nft", "-f", path}, false);
    unlink(path);
    return rc == 0;
}

// The tag of a process that has ended: its pid and start time, read while
// it still ran.
std::string tag_of_ended_process()
{
    int ready[2];
    if (pipe(ready) != 0)
        return "";
    const pid_t child = fork();
    if (child == 0) {
        char c;
        close(ready[1]);
        (void)!read(ready[0], &c, 1);
        _exit(0);
    }
    close(ready[0]);
    std::ifstream in("/proc/" + std::to_string(child) + "/stat");
    std::string stat;
    std::getline(in, stat);
    std::istringstream rest(stat.substr(stat.rfind(')') + 2));
    std::string field, started;
    for (int n = 3; n <= 22 && rest >> field; ++n)
        started = field;
    close(ready[1]);
    waitpid(child, nullptr, 0);
    return "lanflash_" + std::to_string(child) + "_" + started;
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

// A table or rule of a process that has ended goes at the next start; those
// of a running process (here pid 1, and this test itself) stay.
TEST_F(FirewallNet, StaleChangesOfEndedProcessesAreRemovedLiveOnesKept)
{
    const std::string dead = tag_of_ended_process();
    ASSERT_FALSE(dead.empty());
    EXPECT_FALSE(tag_names_running_process(dead));
    EXPECT_TRUE(tag_names_running_process(firewall_tag()));
    for (const char* notTag : {"lanflash_", "lanflash_x_1", "other_1_2", "lanflash_1_"})
        EXPECT_FALSE(tag_names_running_process(notTag)) << notTag;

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

}  // namespace
