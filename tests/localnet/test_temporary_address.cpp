// The temporary adapter address, as the kernel's address list shows it: its
// lifetime, its renewal, its removal however the process ends, and the
// addresses it must never touch.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <linux/capability.h>
#include <net/if.h>
#include <string>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "tests/support/lan.h"
#include "tests/support/netns.h"
#include "upgrade/core/exit_cleanup.h"
#include "upgrade/core/fatal.h"
#include "upgrade/localnet/temporary_address.h"

namespace {

constexpr char kIf[] = "tmpad0";
constexpr char kMask[] = "255.255.255.0";

// The line of `ip -o addr` for address on the test interface; "" when absent.
std::string address_line(const std::string& address)
{
    const std::string list = capture({"ip", "-4", "-o", "addr", "show", "dev", kIf}).out;
    const size_t at = list.find(" inet " + address + "/");
    if (at == std::string::npos)
        return "";
    const size_t start = list.rfind('\n', at);
    const size_t end = list.find('\n', at);
    return list.substr(start == std::string::npos ? 0 : start + 1,
                       end == std::string::npos ? std::string::npos : end - start - 1);
}

bool wait_until_absent(const std::string& address, int limit_ms)
{
    for (int waited = 0; waited < limit_ms; waited += 50) {
        if (address_line(address).empty())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return address_line(address).empty();
}

// Sets or clears CAP_NET_ADMIN in the calling thread's effective set.
bool set_net_admin(bool on)
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
    if (syscall(SYS_capget, &header, data) != 0)
        return false;
    if (on)
        data[0].effective |= 1u << CAP_NET_ADMIN;
    else
        data[0].effective &= ~(1u << CAP_NET_ADMIN);
    return syscall(SYS_capset, &header, data) == 0;
}

class TemporaryAddress : public ::testing::Test {
protected:
    void SetUp() override
    {
        NETNS_REQUIRED();
        // A veth pair with both ends here: an interface nothing else uses.
        ASSERT_EQ(run_command({"ip", "link", "add", kIf, "type", "veth", "peer", "name",
                               std::string(kIf) + "p"}),
                  0);
        ASSERT_EQ(run_command({"ip", "addr", "add", "192.168.0.100/24", "dev", kIf}), 0);
        ASSERT_EQ(run_command({"ip", "link", "set", kIf, "up"}), 0);
        index_ = if_nametoindex(kIf);
        set_temporary_address_lifetime(kTemporaryAddressLifetimeS);
    }
    void TearDown() override
    {
        run_exit_cleanups();
        exit_cleanups_reset_for_test();
        set_temporary_address_lifetime(kTemporaryAddressLifetimeS);
        run_command({"ip", "link", "del", kIf});
    }
    // Runs body in a child process, which signals readiness by writing to
    // the pipe; the parent then acts on it and returns its wait status.
    template <typename Body, typename Then>
    int in_child(Body body, Then then)
    {
        int ready[2];
        if (pipe(ready) != 0)
            return -1;
        const pid_t pid = fork();
        if (pid == 0) {
            close(ready[0]);
            body(ready[1]);
            _exit(99);
        }
        close(ready[1]);
        char byte = 0;
        const bool told = read(ready[0], &byte, 1) == 1;
        close(ready[0]);
        then(pid, told && byte == 'y');
        int status = 0;
        waitpid(pid, &status, 0);
        return status;
    }
    uint32_t index_ = 0;
};

TEST_F(TemporaryAddress, AddedWithALifetimeRenewedByEachAddAndRemoved)
{
    ASSERT_EQ(os_generation(), 1);
    ASSERT_EQ(add_temporary_address("192.168.0.99", kMask, index_), 0);
    const uint32_t context = g_addressContext.load();
    EXPECT_NE(context, 0u);
    EXPECT_NE(address_line("192.168.0.99").find("192.168.0.99/24"), std::string::npos);
    EXPECT_NE(address_line("192.168.0.99").find("valid_lft 30sec preferred_lft 30sec"),
              std::string::npos)
        << address_line("192.168.0.99");

    // The kernel counts the lifetime down in whole seconds.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    EXPECT_EQ(address_line("192.168.0.99").find("valid_lft 30sec"), std::string::npos);
    ASSERT_EQ(add_temporary_address("192.168.0.99", kMask, index_), 0);
    EXPECT_NE(address_line("192.168.0.99").find("valid_lft 30sec"), std::string::npos);
    EXPECT_EQ(g_addressContext.load(), context);

    EXPECT_EQ(remove_temporary_address(), 0);
    EXPECT_EQ(address_line("192.168.0.99"), "");
    EXPECT_EQ(remove_temporary_address(), -1);  // nothing left to delete
    EXPECT_NE(address_line("192.168.0.100"), "");
}

TEST_F(TemporaryAddress, RemoveTakesTheLastAddOnlyAndTheExitCleanupTheRest)
{
    ASSERT_EQ(add_temporary_address("192.168.0.99", kMask, index_), 0);
    const uint32_t first = g_addressContext.load();
    ASSERT_EQ(add_temporary_address("192.168.0.98", kMask, index_), 0);
    EXPECT_NE(g_addressContext.load(), first);
    EXPECT_EQ(remove_temporary_address(), 0);
    EXPECT_EQ(address_line("192.168.0.98"), "");
    EXPECT_NE(address_line("192.168.0.99"), "");
    run_exit_cleanups();
    EXPECT_EQ(address_line("192.168.0.99"), "");
    EXPECT_NE(address_line("192.168.0.100"), "");
    // Once the process is ending, no tick adds it again.
    EXPECT_EQ(add_temporary_address("192.168.0.99", kMask, index_), -1);
    EXPECT_EQ(address_line("192.168.0.99"), "");
}

TEST_F(TemporaryAddress, AnAddressTheAdapterAlreadyHasIsLeftAlone)
{
    // The PC's own address, as the flow passes it: refused, and it keeps
    // its permanent life through every later step.
    const uint32_t before = g_addressContext.load();
    EXPECT_EQ(add_temporary_address("192.168.0.100", kMask, index_), -1);
    EXPECT_EQ(g_addressContext.load(), before);
    EXPECT_EQ(add_temporary_address("not an address", kMask, index_), -1);
    EXPECT_EQ(add_temporary_address("192.168.0.99", "255.0.255.0", index_), -1);
    remove_temporary_address();
    run_exit_cleanups();
    EXPECT_NE(address_line("192.168.0.100").find("valid_lft forever"), std::string::npos);
}

TEST_F(TemporaryAddress, AnAddressMadePermanentSinceIsNoLongerOurs)
{
    ASSERT_EQ(add_temporary_address("192.168.0.99", kMask, index_), 0);
    ASSERT_EQ(run_command({"ip", "addr", "change", "192.168.0.99/24", "dev", kIf, "valid_lft",
                           "forever", "preferred_lft", "forever"}),
              0);
    EXPECT_EQ(add_temporary_address("192.168.0.99", kMask, index_), -1);
    EXPECT_EQ(remove_temporary_address(), -1);
    run_exit_cleanups();
    EXPECT_NE(address_line("192.168.0.99").find("valid_lft forever"), std::string::npos);
}

TEST_F(TemporaryAddress, AnAddressReplacedByAnotherSinceIsNoLongerOurs)
{
    // A DHCP client's address of the same value: added afresh after ours
    // went, or ours given its lifetime in place. Neither is cut or deleted.
    const std::vector<std::vector<std::string>> others = {
        {"ip", "addr", "del", "192.168.0.99/24", "dev", kIf},
        {"ip", "addr", "add", "192.168.0.99/24", "dev", kIf, "valid_lft", "3600", "preferred_lft",
         "3600"},
    };
    for (size_t replaced = 0; replaced < 2; ++replaced) {
        SCOPED_TRACE(replaced ? "changed in place" : "deleted and added again");
        ASSERT_EQ(add_temporary_address("192.168.0.99", kMask, index_), 0);
        // The kernel's stamps count hundredths of a second.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        if (replaced)
            ASSERT_EQ(run_command({"ip", "addr", "change", "192.168.0.99/24", "dev", kIf,
                                   "valid_lft", "3600", "preferred_lft", "3600"}),
                      0);
        else
            for (const auto& argv : others)
                ASSERT_EQ(run_command(argv), 0);
        EXPECT_EQ(add_temporary_address("192.168.0.99", kMask, index_), -1);
        EXPECT_EQ(remove_temporary_address(), -1);
        run_exit_cleanups();
        exit_cleanups_reset_for_test();
        const std::string line = address_line("192.168.0.99");
        EXPECT_TRUE(line.find("valid_lft 3600sec") != std::string::npos ||
                    line.find("valid_lft 3599sec") != std::string::npos)
            << line;
        ASSERT_EQ(run_command(others[0]), 0);
    }
}

TEST_F(TemporaryAddress, GateClosedWithoutNetAdmin)
{
    ASSERT_TRUE(set_net_admin(false));
    EXPECT_EQ(os_generation(), 0);
    EXPECT_EQ(add_temporary_address("192.168.0.99", kMask, index_), 0);
    EXPECT_EQ(remove_temporary_address(), 0);
    ASSERT_TRUE(set_net_admin(true));
    EXPECT_EQ(os_generation(), 1);
    EXPECT_EQ(address_line("192.168.0.99"), "");
}

TEST_F(TemporaryAddress, KilledProcessAddressExpires)
{
    in_child(
        [&](int ready) {
            set_temporary_address_lifetime(2);
            const bool added = add_temporary_address("192.168.0.97", kMask, index_) == 0;
            [[maybe_unused]] ssize_t n = write(ready, added ? "y" : "n", 1);
            pause();
        },
        [&](pid_t pid, bool added) {
            EXPECT_TRUE(added);
            // Bounded by the 2 s asked for; a loaded machine may list it a
            // second or more later.
            const std::string line = address_line("192.168.0.97");
            kill(pid, SIGKILL);
            const size_t at = line.find("valid_lft ");
            ASSERT_NE(at, std::string::npos) << line;
            const std::string left = line.substr(at + 10, line.find("sec", at) - at - 10);
            EXPECT_TRUE(left == "0" || left == "1" || left == "2") << line;
        });
    EXPECT_NE(address_line("192.168.0.97"), "");
    // The kernel's own expiry: a delayed work of its own, checked at whole
    // seconds and shared by every namespace, which a loaded machine runs
    // late; the bound is generous, the wait ends as soon as it is gone.
    EXPECT_TRUE(wait_until_absent("192.168.0.97", 30000));
}

TEST_F(TemporaryAddress, RemovedWhenTheProcessEndsThroughEndProcess)
{
    const int status = in_child(
        [&](int ready) {
            const bool added = add_temporary_address("192.168.0.96", kMask, index_) == 0;
            [[maybe_unused]] ssize_t n = write(ready, added ? "y" : "n", 1);
            end_process(3);
        },
        [&](pid_t, bool added) { EXPECT_TRUE(added); });
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << status;
    EXPECT_EQ(address_line("192.168.0.96"), "");
}

TEST_F(TemporaryAddress, RemovedWhenTheProcessIsAskedToEndBySignal)
{
    for (int signo : {SIGTERM, SIGINT}) {
        const int status = in_child(
            [&](int ready) {
                const bool ok = install_exit_signal_handling() == 0 &&
                                add_temporary_address("192.168.0.95", kMask, index_) == 0;
                [[maybe_unused]] ssize_t n = write(ready, ok ? "y" : "n", 1);
                for (int i = 0; i < 100; ++i)
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
            },
            [&](pid_t pid, bool ok) {
                EXPECT_TRUE(ok);
                EXPECT_NE(address_line("192.168.0.95"), "");
                kill(pid, signo);
            });
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signo) << status;
        EXPECT_EQ(address_line("192.168.0.95"), "") << signo;
    }
}

}  // namespace
