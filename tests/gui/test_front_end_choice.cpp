// How the upgrade program picks its front end: the dialogs where a display is
// named and can be opened and --terminal is not given, the terminal
// otherwise, without Qt ever being initialised. Mostly Qt is pointed at a
// platform that does not exist, so a program that initialises it ends at once
// with Qt's own complaint.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "common/unique_fd.h"
#include "common/version.h"
#include "tests/support/netns.h"

namespace {

using namespace std::chrono_literals;

struct Ended {
    bool exited = false;
    int status = -1;  // exit status, or the signal that ended it
    std::string output;
    std::vector<std::string> left;  // what the run left in its directory
};

// Runs bin/upgrade with exactly env, standard input empty; ends it (by its
// pid) if it is still there after 10 s. Without any capability, as the
// package installs it (root's are dropped on the way), unless
// holding_capabilities: then as root runs it, and upgrade drops the QT_*
// variables before anything reads them.
Ended run_upgrade(const std::vector<std::string>& args, std::vector<std::string> env,
                  bool holding_capabilities = false)
{
    TempDir dir;
    const std::string out = dir.file("out");
    env.push_back("LANFLASH_STATE_DIR=" + dir.file("state"));
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    posix_spawn_file_actions_addchdir_np(&fa, dir.path().c_str());
    std::vector<std::string> argv = {UPGRADE_PATH};
    if (!holding_capabilities)
        argv = {"/usr/bin/setpriv", "--bounding-set=-all", "--inh-caps=-all", "--", UPGRADE_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargs, cenv;
    for (auto& a : argv)
        cargs.push_back(a.data());
    cargs.push_back(nullptr);
    for (auto& e : env)
        cenv.push_back(e.data());
    cenv.push_back(nullptr);
    pid_t pid = -1;
    const int err = posix_spawn(&pid, cargs[0], &fa, nullptr, cargs.data(), cenv.data());
    posix_spawn_file_actions_destroy(&fa);
    Ended ended;
    if (err != 0)
        return ended;
    int status = 0;
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > end) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(10ms);
    }
    ended.exited = WIFEXITED(status);
    ended.status = ended.exited ? WEXITSTATUS(status) : WIFSIGNALED(status) ? WTERMSIG(status) : -1;
    ended.output = read_file(out);
    if (DIR* d = opendir(dir.path().c_str())) {
        while (const dirent* e = readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                ended.left.push_back(e->d_name);
        closedir(d);
    }
    return ended;
}

constexpr int kUsageStatus = 4;
constexpr char kNoSuchPlatform[] = "QT_QPA_PLATFORM=none-such";
// A display number that no X server of this machine has.
constexpr char kAbsentX11[] = "DISPLAY=:65001";
constexpr char kTerminalUsageBox[] = "[Upgrade Usage: ] Usage: ";

TEST(FrontEndChoice, TheTerminalRunsWithoutQtWhereNoDisplayIsNamedOrItWasAskedFor)
{
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::vector<std::string> env;
    };
    const Case cases[] = {
        {"no display", {"bogus"}, {kNoSuchPlatform}},
        {"empty DISPLAY", {"bogus"}, {"DISPLAY=", kNoSuchPlatform}},
        {"--terminal on X11", {"--terminal", "bogus"}, {"DISPLAY=:77", kNoSuchPlatform}},
        {"--terminal on Wayland",
         {"bogus", "--terminal"},
         {"WAYLAND_DISPLAY=wayland-77", kNoSuchPlatform}},
    };
    for (const Case& c : cases) {
        const Ended ended = run_upgrade(c.args, c.env);
        EXPECT_TRUE(ended.exited) << c.name << ": " << ended.output;
        EXPECT_EQ(ended.status, kUsageStatus) << c.name;
        EXPECT_NE(ended.output.find(kTerminalUsageBox), std::string::npos)
            << c.name << ": " << ended.output;
        EXPECT_EQ(ended.output.find("none-such"), std::string::npos)
            << c.name << ": " << ended.output;
    }
}

TEST(FrontEndChoice, TheDialogsRunWhereADisplayIsNamed)
{
    for (const char* display : {"DISPLAY=:77", "WAYLAND_DISPLAY=wayland-77"}) {
        const Ended ended = run_upgrade({"bogus"}, {display, kNoSuchPlatform});
        // Qt was initialised: it gave up on the platform before any box.
        EXPECT_FALSE(ended.exited) << display << ": " << ended.output;
        EXPECT_EQ(ended.status, SIGABRT) << display;
        EXPECT_NE(ended.output.find("\"none-such\""), std::string::npos)
            << display << ": " << ended.output;
        EXPECT_EQ(ended.output.find(kTerminalUsageBox), std::string::npos)
            << display << ": " << ended.output;
    }
}

// Run holding capabilities (as root), upgrade never lets Qt see the platform
// named by QT_QPA_PLATFORM: it goes with the other QT_* variables, and the
// display named but not reachable leaves the terminal.
TEST(FrontEndChoice, WithCapabilitiesTheQtVariablesAreDropped)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root's capabilities";
    const Ended ended = run_upgrade({"bogus"}, {"DISPLAY=:77", kNoSuchPlatform}, true);
    EXPECT_TRUE(ended.exited) << ended.output;
    EXPECT_EQ(ended.status, kUsageStatus);
    EXPECT_EQ(ended.output.find("none-such"), std::string::npos) << ended.output;
    EXPECT_NE(ended.output.find(kTerminalUsageBox), std::string::npos) << ended.output;
}

// As under sudo: a display is named, but its server does not let us in. The
// terminal runs, and says why.
TEST(FrontEndChoice, ADisplayThatCannotBeOpenedLeavesTheTerminal)
{
    // The last one has no XDG_RUNTIME_DIR to be found in.
    for (const char* display :
         {kAbsentX11, "WAYLAND_DISPLAY=/nonexistent/wayland-0", "WAYLAND_DISPLAY=wayland-0"}) {
        const Ended ended = run_upgrade({"bogus"}, {display});
        EXPECT_TRUE(ended.exited) << display << ": " << ended.output;
        EXPECT_EQ(ended.status, kUsageStatus) << display;
        EXPECT_NE(ended.output.find("cannot be opened; the terminal is used instead"),
                  std::string::npos)
            << display << ": " << ended.output;
        EXPECT_NE(ended.output.find(kTerminalUsageBox), std::string::npos)
            << display << ": " << ended.output;
    }
}

// A Wayland compositor's socket that accepts connections counts as a desktop.
TEST(FrontEndChoice, AReachableDisplayTakesTheDialogs)
{
    TempDir dir;
    const std::string path = dir.file("wayland-0");
    UniqueFd compositor(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    ASSERT_LT(path.size(), sizeof addr.sun_path);
    path.copy(addr.sun_path, path.size());
    ASSERT_EQ(bind(compositor.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(compositor.get(), 4), 0);
    const Ended ended = run_upgrade({"bogus"}, {"WAYLAND_DISPLAY=" + path});
    // Qt was started (and found no platform it could open there).
    EXPECT_FALSE(ended.exited) << ended.output;
    EXPECT_EQ(ended.output.find(kTerminalUsageBox), std::string::npos) << ended.output;
    EXPECT_EQ(ended.output.find("cannot be opened"), std::string::npos) << ended.output;
}

// The standard options are answered before anything else: with a display
// named (Qt would end at once on the platform that does not exist), run
// where no package is, they open no window, take no lock, make no state
// directory and write nothing but the answer.
TEST(FrontEndChoice, StandardOptionsAnswerWithoutWindowLockOrFile)
{
    const struct {
        std::vector<std::string> args;
        int status;
        const char* starts;
    } cases[] = {
        {{"--help"}, 0, "Usage: upgrade [--terminal] "},
        {{"-h"}, 0, "Usage: upgrade "},
        {{"-restore", "--help"}, 0, "Usage: upgrade "},
        {{"--version"}, 0, "upgrade (lanflash) "},
        {{"--bogus"}, kUsageStatus, "upgrade: unknown option '--bogus'\nusage: upgrade "},
        {{"--package"}, kUsageStatus, "upgrade: --package needs the folder"},
    };
    for (const auto& c : cases) {
        for (const char* display : {"DISPLAY=:77", "WAYLAND_DISPLAY=wayland-77"}) {
            const std::string name = ::testing::PrintToString(c.args) + " " + display;
            const Ended ended = run_upgrade(c.args, {display, kNoSuchPlatform});
            EXPECT_TRUE(ended.exited) << name << ": " << ended.output;
            EXPECT_EQ(ended.status, c.status) << name;
            EXPECT_EQ(ended.output.rfind(c.starts, 0), 0u) << name << ": " << ended.output;
            EXPECT_EQ(ended.output.find("none-such"), std::string::npos) << name;
            EXPECT_EQ(ended.left, std::vector<std::string>{"out"}) << name;
        }
    }
    EXPECT_EQ(run_upgrade({"--version"}, {}).output,
              std::string("upgrade (lanflash) ") + kLanflashVersion + "\n");
}

// A package folder that cannot be entered ends the run before any window;
// a run in a folder without upgrade.ini says where to start it.
TEST(FrontEndChoice, APackageFolderThatIsNotThere)
{
    const Ended missing =
        run_upgrade({"--package", "/nonexistent/pkg"}, {"DISPLAY=:77", kNoSuchPlatform});
    EXPECT_TRUE(missing.exited) << missing.output;
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.output.find("upgrade: the package folder /nonexistent/pkg cannot be found"),
              std::string::npos)
        << missing.output;
    const Ended here = run_upgrade({}, {});
    EXPECT_TRUE(here.exited) << here.output;
    EXPECT_EQ(here.status, 1);
    EXPECT_NE(here.output.find("Error: upgrade.ini is not found!"), std::string::npos)
        << here.output;
    EXPECT_NE(here.output.find("cd into that folder first, or name it with --package DIR"),
              std::string::npos)
        << here.output;
}

}  // namespace
