// What the ServerPath asks of its helper programs before anything is sent:
// lanflash-net and netreach must each be given CAP_NET_ADMIN by their file
// capabilities; one of them holding it is not enough. Read as a user that is
// not root, for whom the files' capabilities are what counts.
#include <gtest/gtest.h>

#include <cstdint>
#include <linux/capability.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "tests/support/netns.h"
#include "upgrade/flow/real_ops.h"

namespace {

constexpr uid_t kNobody = 65534;

// The program at path is given caps (a mask of the low 32) by its file
// capabilities, effective or not.
bool give(const std::string& path, uint32_t caps, bool effective = true)
{
    vfs_cap_data data{};
    data.magic_etc = VFS_CAP_REVISION_2 | (effective ? VFS_CAP_FLAGS_EFFECTIVE : 0);
    data.data[0].permitted = caps;
    return setxattr(path.c_str(), "security.capability", &data, sizeof data, 0) == 0;
}

// missing_net_admin as nobody sees it, from a child process.
std::string missing_as_nobody(const std::string& helper, const std::string& netreach)
{
    int out[2];
    if (pipe(out) != 0)
        return "pipe failed";
    const pid_t pid = fork();
    if (pid == 0) {
        close(out[0]);
        if (seteuid(kNobody) != 0)
            _exit(2);
        const std::string text = "[" + missing_net_admin(helper, netreach) + "]";
        _exit(write(out[1], text.data(), text.size()) == static_cast<ssize_t>(text.size()) ? 0 : 3);
    }
    close(out[1]);
    std::string text;
    char buf[512];
    for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;)
        text.append(buf, static_cast<size_t>(n));
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? text : "child failed";
}

TEST(ServerPathPrivileges, BothHelpersMustHoldNetAdmin)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to give the files capabilities";
    constexpr uint32_t kAdmin = 1u << CAP_NET_ADMIN;
    constexpr uint32_t kRaw = 1u << CAP_NET_RAW;
    const struct {
        const char* name;
        uint32_t helper, netreach;
        bool helperEffective;
        const char* says;  // "" where nothing is missing
    } cases[] = {
        {"both", kAdmin | kRaw, kAdmin | kRaw, true, ""},
        {"only lanflash-net", kAdmin | kRaw, kRaw, true, "netreach lacks CAP_NET_ADMIN"},
        {"only netreach", 0, kAdmin, true, "lanflash-net lacks CAP_NET_ADMIN"},
        {"not effective", kAdmin, kAdmin, false, "lanflash-net lacks CAP_NET_ADMIN"},
        {"neither", kRaw, 0, true, "lanflash-net and netreach lack CAP_NET_ADMIN"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
        const std::string helper = dir.file("lanflash-net");
        const std::string netreach = dir.file("netreach");
        ASSERT_TRUE(write_file(helper, "#!/bin/sh\n", 0755));
        ASSERT_TRUE(write_file(netreach, "#!/bin/sh\n", 0755));
        ASSERT_TRUE(c.helper == 0 || give(helper, c.helper, c.helperEffective)) << c.name;
        ASSERT_TRUE(c.netreach == 0 || give(netreach, c.netreach)) << c.name;
        const std::string missing = missing_as_nobody(helper, netreach);
        if (!*c.says) {
            EXPECT_EQ(missing, "[]") << c.name;
            continue;
        }
        EXPECT_EQ(missing.rfind(std::string("[") + c.says, 0), 0u) << c.name << ": " << missing;
        // The grant names exactly the programs that lack it.
        const bool helperLacks = std::string(c.says).starts_with("lanflash-net");
        const bool netreachLacks = std::string(c.says).find("netreach lack") != std::string::npos;
        EXPECT_EQ(missing.find("+ep " + helper) != std::string::npos, helperLacks) << c.name;
        EXPECT_EQ(missing.find("+ep " + netreach) != std::string::npos, netreachLacks) << c.name;
    }
}

}  // namespace
