// The application start: command line, captions, the single-instance guard.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <grp.h>
#include <pwd.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/state_dir.h"
#include "tests/support/flow_fixture.h"
#include "tests/support/netns.h"
#include "upgrade/core/run_dir.h"
#include "upgrade/flow/app.h"
#include "upgrade/flow/command_line.h"
#include "upgrade/flow/restore_dialog.h"
#include "upgrade/flow/run_status.h"
#include "upgrade/flow/upgrade_dialog.h"

namespace {

// Pins how upgrade starts, from the words typed to the moment a dialog may open. Table tests feed
// parse_command_line and compare the fields it fills, and enter_package is tried on real folders.
// AppStart then sends parsed words through run_application with a recording front end and a
// scripted ui, so a test sees which dialog, box, caption and status came out. The guard tests need
// a second process, often under another user, so they fork and bring the child's verdict back as
// its exit status. Working directory and application name belong to the whole process and are put
// back afterwards.
TEST(CommandLine, OnlyExactlyRestoreRestores)
{
    const struct {
        std::vector<std::string> args;
        AppMode mode;
        bool terminal;
    } cases[] = {
        {{}, AppMode::Upgrade, false},
        {{"-restore"}, AppMode::Restore, false},
        {{"--terminal", "-restore"}, AppMode::Restore, true},
        {{"-restore", "--terminal"}, AppMode::Restore, true},
        {{"--terminal"}, AppMode::Upgrade, true},
        {{"-RESTORE"}, AppMode::Usage, false},
        {{" -restore"}, AppMode::Usage, false},
        {{"-restore "}, AppMode::Usage, false},
        {{"-restore", "x"}, AppMode::Usage, false},
        {{""}, AppMode::Usage, false},
        {{"restore"}, AppMode::Usage, false},
    };
    for (const auto& c : cases) {
        const CommandLine cmd = parse_command_line(c.args);
        EXPECT_EQ(cmd.mode, c.mode) << ::testing::PrintToString(c.args);
        EXPECT_EQ(cmd.terminal, c.terminal) << ::testing::PrintToString(c.args);
    }
}

// The standard options win over everything else; other "--" words are bad
// options, while the words of its own (such as "-RESTORE") keep the box.
TEST(CommandLine, StandardOptionsAndThePackageFolder)
{
    // Rows whose request is not None carry Upgrade and an empty package only as fillers; the loop
    // does not compare them. In the row with "-restore" twice, the second one is the value of
    // --package, so it names the folder and does not count as a mode.
    const struct {
        std::vector<std::string> args;
        StandardRequest request;
        AppMode mode;
        std::string package;
    } cases[] = {
        {{"--help"}, StandardRequest::Help, AppMode::Upgrade, ""},
        {{"-h"}, StandardRequest::Help, AppMode::Upgrade, ""},
        {{"-restore", "--terminal", "--help"}, StandardRequest::Help, AppMode::Upgrade, ""},
        {{"--version"}, StandardRequest::Version, AppMode::Upgrade, ""},
        {{"--bogus", "--version"}, StandardRequest::Version, AppMode::Upgrade, ""},
        {{"--version", "--help"}, StandardRequest::Help, AppMode::Upgrade, ""},
        {{"--bogus"}, StandardRequest::BadOption, AppMode::Upgrade, ""},
        {{"--"}, StandardRequest::BadOption, AppMode::Upgrade, ""},
        {{"--package"}, StandardRequest::BadOption, AppMode::Upgrade, ""},
        {{"--package="}, StandardRequest::BadOption, AppMode::Upgrade, ""},
        {{"--package", "/p"}, StandardRequest::None, AppMode::Upgrade, "/p"},
        {{"--package=/p q"}, StandardRequest::None, AppMode::Upgrade, "/p q"},
        {{"-restore", "--package", "-restore"},
         StandardRequest::None,
         AppMode::Restore,
         "-restore"},
        {{"--package", "/p", "x"}, StandardRequest::None, AppMode::Usage, "/p"},
        {{"-RESTORE"}, StandardRequest::None, AppMode::Usage, ""},
        {{"-x"}, StandardRequest::None, AppMode::Usage, ""},
    };
    for (const auto& c : cases) {
        const CommandLine cmd = parse_command_line(c.args);
        const std::string name = ::testing::PrintToString(c.args);
        EXPECT_EQ(cmd.request, c.request) << name;
        if (c.request == StandardRequest::None) {
            EXPECT_EQ(cmd.mode, c.mode) << name;
            EXPECT_EQ(cmd.package, c.package) << name;
        }
        // The problem text is filled for a bad option and for nothing else. With "--bogus
        // --version" the request is Version, so the text must be empty although a bad word came
        // first.
        EXPECT_EQ(cmd.problem.empty(), c.request != StandardRequest::BadOption) << name;
    }
}

// The options of a run that a program drives: flags anywhere, values as
// "--name VALUE" or "--name=VALUE", a missing value a bad option.
TEST(CommandLine, UnattendedOptions)
{
    const struct {
        std::vector<std::string> args;
        bool bad;
        std::string passwordFile;
        bool yes, json, verbose;
    } cases[] = {
        {{"--yes", "--json", "--verbose"}, false, "", true, true, true},
        {{"--yes", "-restore"}, false, "", true, false, false},
        {{"--address", "192.168.0.9", "--yes"}, false, "", true, false, false},
        {{"--address"}, true, "", false, false, false},
        {{"--password-file", "/run/pw", "--json"}, false, "/run/pw", false, true, false},
        {{"--password-file=pw"}, false, "pw", false, false, false},
        {{"--password-file="}, true, "", false, false, false},
        {{"--password-file"}, true, "", false, false, false},
        {{"--yes=1"}, true, "", false, false, false},
    };
    // A flag given a value, as in "--yes=1", is as bad as an option that lacks its own.
    for (const auto& c : cases) {
        const CommandLine cmd = parse_command_line(c.args);
        const std::string name = ::testing::PrintToString(c.args);
        EXPECT_EQ(cmd.request == StandardRequest::BadOption, c.bad) << name;
        // The other fields after a bad option are not pinned, so the values in those rows mean
        // nothing.
        if (c.bad)
            continue;
        // The expected mode comes from the last word alone: "--yes -restore" expects Restore. A
        // new row with -restore in another place would be expected to give Upgrade, so keep it
        // last or add a column for the mode.
        EXPECT_EQ(cmd.mode, c.args.back() == "-restore" ? AppMode::Restore : AppMode::Upgrade)
            << name;
        EXPECT_EQ(cmd.passwordFile, c.passwordFile) << name;
        EXPECT_EQ(cmd.yes, c.yes) << name;
        EXPECT_EQ(cmd.json, c.json) << name;
        EXPECT_EQ(cmd.verbose, c.verbose) << name;
    }
}

// The package folder may be named by its upgrade.ini as well.
TEST(CommandLine, EnteringThePackageFolder)
{
    TempDir dir;
    const std::string package = dir.file("pkg");
    ASSERT_EQ(mkdir(package.c_str(), 0755), 0);
    ASSERT_TRUE(write_file(package + "/upgrade.ini", "x"));
    // With a null buffer getcwd allocates the string itself, hence the free at the end. The path
    // is kept because enter_package changes the directory of the whole process.
    char* here = getcwd(nullptr, 0);
    ASSERT_NE(here, nullptr);
    for (const std::string& path : {package, package + "/", package + "/upgrade.ini"}) {
        // Each path starts from "/", so that package_here cannot be true merely because the
        // previous path had already led into the package.
        ASSERT_EQ(chdir("/"), 0);
        std::string problem;
        EXPECT_TRUE(enter_package(path, &problem)) << path << ": " << problem;
        EXPECT_TRUE(package_here()) << path;
    }
    // The second path lies in a real package folder but names a file that does not exist: a good
    // parent folder is not enough to enter.
    for (const std::string& path : {dir.file("none"), package + "/none.ini"}) {
        ASSERT_EQ(chdir("/"), 0);
        std::string problem;
        EXPECT_FALSE(enter_package(path, &problem)) << path;
        EXPECT_NE(problem.find(path), std::string::npos) << problem;
        EXPECT_FALSE(package_here());
    }
    // Later tests in this process would otherwise run from "/" and resolve their relative paths
    // there.
    ASSERT_EQ(chdir(here), 0);
    std::free(here);
}

// Records which dialog ran and the caption at that moment.
struct RecordingFront : FrontEnd {
    std::string ran, caption;
    int run_dialog(DialogLogic& dialog) override
    {
        switch (dialog.kind()) {
        case DialogKind::Upgrade:
            ran = "upgrade";
            break;
        case DialogKind::Restore:
            ran = "restore";
            break;
        }
        // Read while the dialog is running, because run_application sets the name for each mode
        // and a later run replaces it.
        caption = application_name();
        return 0;
    }
};

// Notes the application name before handing the box to the scripted base, so that captions[i] is
// the caption under which boxes[i] was shown.
struct CaptionUi : ScriptedUi {
    std::vector<std::string> captions;
    BoxAnswer message_box(const std::string& text, BoxButtons buttons) override
    {
        captions.push_back(application_name());
        return ScriptedUi::message_box(text, buttons);
    }
};

class AppStart : public FlowTest {
protected:
    void SetUp() override
    {
        FlowTest::SetUp();
        // Boxes of these tests arrive in captionUi_, so they are read from there and not from the
        // ui_ that other FlowTest fixtures use.
        seams_.ui(captionUi_);
    }
    void TearDown() override
    {
        // run_application leaves its last caption behind, such as "Upgrade Usage: ", and the name
        // is shared by the whole process.
        set_application_name("upgrade");
        close_run_dir(true);
        FlowTest::TearDown();
    }
    // Takes the words through the real parser into run_application. The recordings are emptied
    // first, so what a test reads after a call belongs to that call alone; ops_ and device_ carry
    // over from one call to the next.
    int run(std::vector<std::string> args)
    {
        front_ = RecordingFront{};
        captionUi_.boxes.clear();
        captionUi_.captions.clear();
        return run_application(parse_command_line(args), front_, ops_, device_);
    }
    RecordingFront front_;
    CaptionUi captionUi_;
};

TEST_F(AppStart, DialogsAndCaptions)
{
    EXPECT_EQ(run({}), 0);
    EXPECT_EQ(front_.ran, "upgrade");
    EXPECT_EQ(front_.caption, "upgrade");
    EXPECT_TRUE(captionUi_.boxes.empty());

    EXPECT_EQ(run({"-restore"}), 0);
    EXPECT_EQ(front_.ran, "restore");
    EXPECT_EQ(front_.caption, "Restore setting");
    ASSERT_EQ(captionUi_.boxes.size(), 1u);
    // rfind with position 0 can match only at the start, so a result of 0 means that the box
    // begins with this text.
    EXPECT_EQ(captionUi_.boxes[0].rfind("Attention: \n\nYou ONLY need", 0), 0u);
    EXPECT_EQ(captionUi_.captions[0], "Restore setting");

    for (const char* arg : {"-RESTORE", " -restore"}) {
        EXPECT_EQ(run({arg}), kRunUsage);
        // The recorder was made afresh by run(), so an empty name proves that no dialog was
        // opened.
        EXPECT_EQ(front_.ran, "");
        ASSERT_EQ(captionUi_.boxes.size(), 1u);
        EXPECT_EQ(captionUi_.boxes[0].rfind("Usage: \n\n1. To upgrade, type 'upgrade'.", 0), 0u);
        EXPECT_EQ(captionUi_.captions[0], "Upgrade Usage: ");
    }
}

// Runs body in a child process; its exit status.
template <typename Body>
int in_child(Body body)
{
    // The child works on a copy of the test's memory. An EXPECT that failed in there would not
    // reach the parent, so bodies return a number for what they found.
    const pid_t pid = fork();
    if (pid == 0) {
        set_exit_hook(nullptr);
        // _exit leaves without running destructors or exit handlers. A normal exit could run
        // clean-up that belongs to the parent. Only the low eight bits of the status survive, so
        // bodies must keep to 0 to 255.
        _exit(body());
    }
    if (pid < 0)
        return -1;
    int st = 0;
    // A child ended by a signal gives -1, which cannot be mistaken for a body's result because an
    // exit status is never negative.
    if (waitpid(pid, &st, 0) != pid || !WIFEXITED(st))
        return -1;
    return WEXITSTATUS(st);
}

TEST_F(AppStart, SecondInstanceIsRefusedWhicheverModeRuns)
{
    NETNS_REQUIRED();
    InstanceLock first;
    ASSERT_EQ(first.acquire(), 0);
    // The lock belongs to the process that took it: a second copy of
    // upgrade is another process, and is told which one holds it.
    const std::string box =
        "Another instance of this application is already running, "
        "exiting...\nIt is process " +
        std::to_string(getpid()) + " of user " + getpwuid(geteuid())->pw_name + ".";
    for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"-restore"}}) {
        // The box is compared inside the child, since the parent's captionUi_ never sees it. 99
        // stands for a dialog that ran or a box with other words; otherwise the status of
        // run_application itself comes back.
        EXPECT_EQ(in_child([&] {
                      RecordingFront front;
                      const int status =
                          run_application(parse_command_line(args), front, ops_, device_);
                      const bool boxed = captionUi_.boxes.size() == 1 && captionUi_.boxes[0] == box;
                      return front.ran.empty() && boxed ? status : 99;
                  }),
                  kRunBusy);
    }
}

// A directory as the package makes it: root's, group `gid`, 3770.
class PackageLockDir {
public:
    explicit PackageLockDir(gid_t gid)
        : path_("/tmp/lanflash-run-" + std::to_string(getpid()) + "-" + std::to_string(gid))
    {
        // The mode is set last: mkdir's mode is cut by the umask, and a change of owner may clear
        // the set-group-ID bit. In 03770 that bit gives new files the directory's group, and the
        // sticky bit keeps members from deleting files of others.
        ok_ = mkdir(path_.c_str(), 0700) == 0 && chown(path_.c_str(), 0, gid) == 0 &&
              chmod(path_.c_str(), 03770) == 0;
    }
    ~PackageLockDir() { std::filesystem::remove_all(path_); }
    bool ok() const { return ok_; }
    const std::string& path() const { return path_; }

private:
    std::string path_;
    bool ok_ = false;
};

// Becomes uid:gid with no other group, its own state directory; 98 when not.
bool become(uid_t uid, gid_t gid, const std::string& state)
{
    // The order is forced: once setuid has given up root, the process may no longer change its
    // groups. There is no way back either, so this is called only in a forked child.
    if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0)
        return false;
    setenv("LANFLASH_STATE_DIR", state.c_str(), 1);
    return true;
}

// Root and a member of the group on the same network meet, and the member
// is told who holds the guard; a user outside the group cannot take it, nor
// block it by binding the name an earlier guard used; a run in another
// network namespace does not meet it; the holder's end frees it at once.
TEST_F(AppStart, GuardHoldsAcrossMembersButNotAcrossNetworks)
{
    NETNS_REQUIRED();
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to become another user";
    constexpr uid_t kMember = 65534;  // nobody, in the directory's group
    constexpr uid_t kStranger = 64999;
    // The number serves as user and as group: the directory gets group 65534, and the member later
    // becomes 65534:65534.
    PackageLockDir dir(kMember);
    ASSERT_TRUE(dir.ok());
    const std::string states = dir.path() + "-states";
    ASSERT_EQ(mkdir(states.c_str(), 0700), 0);
    // Set apart from mkdir because the umask would cut the mode. Member and stranger each need to
    // create their own state directory in here.
    ASSERT_EQ(chmod(states.c_str(), 01777), 0);
    InstanceLock first(dir.path());
    ASSERT_EQ(first.acquire(), 0);
    const std::string holder =
        "It is process " + std::to_string(getpid()) + " of user " + getpwuid(0)->pw_name + ".";
    EXPECT_EQ(in_child([&] {
                  if (!become(kMember, kMember, states + "/member"))
                      return 98;
                  InstanceLock second(dir.path());
                  const int got = second.acquire();
                  // Nor can the member remove the held file and make another.
                  struct stat ns {};
                  stat("/proc/self/ns/net", &ns);
                  // The file name carries the inode of the network namespace, so processes in one
                  // namespace meet at one file and those in another use a different one.
                  const std::string held =
                      dir.path() + "/upgrade-net-" + std::to_string(ns.st_ino) + ".lock";
                  // The member may write to the directory, but the file is root's and the sticky
                  // bit forbids its removal. Otherwise the member could lock a new file while the
                  // old one was still held.
                  if (unlink(held.c_str()) == 0)
                      return 97;
                  // 1 means refused and told the right holder. Other outcomes are shifted so that
                  // the status shows them: a lock wrongly taken, 0, gives 50, and -EACCES, which
                  // is -13, gives 37.
                  return got == 1 && second.holder() == holder ? 1 : 50 + got;
              }),
              1);
    EXPECT_EQ(in_child([&] {
                  if (!become(kStranger, kStranger, states + "/stranger"))
                      return 98;
                  InstanceLock outsider(dir.path());
                  // Mode 3770 leaves nothing to users outside the group, so the attempt ends in
                  // -EACCES and the message has to name the group to join.
                  const int got = outsider.acquire();
                  const bool told = outsider.problem().find("group lanflash") != std::string::npos;
                  return got == -EACCES && told ? 2 : 50 + got;
              }),
              2);
    EXPECT_EQ(in_child([&] {
                  // Only the child moves to a new network. The parent still holds its lock, yet
                  // acquire gives 0 because the new namespace leads to another file.
                  if (unshare(CLONE_NEWNET) != 0)
                      return 98;
                  return InstanceLock(dir.path()).acquire();
              }),
              0);
    // Assigning an empty guard releases the held one; the attempts below expect to find it free.
    first = InstanceLock{};

    // The stranger binds the old abstract name and keeps it.
    int ready[2];
    // Nothing is ever written to this pipe. The squatter blocks reading it and wakes at end of
    // file, when the parent closes its write end.
    int done[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(done), 0);
    const pid_t squatter = fork();
    ASSERT_GE(squatter, 0);
    if (squatter == 0) {
        close(ready[0]);
        // Without this the squatter would itself hold a write end open, and its read would never
        // reach end of file.
        close(done[1]);
        if (!become(kStranger, kStranger, states + "/stranger"))
            _exit(98);
        const int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        const char name[] = "QUENBY_LAR_UPGRADE";
        std::memcpy(addr.sun_path + 1, name, sizeof name - 1);
        // An abstract name starts with a zero byte, left by the empty initialiser, and is told
        // apart by its exact length. The length is therefore 2 for the family, 1 for the zero and
        // 18 for the name, 21 in all, without the terminating zero.
        const socklen_t len = offsetof(sockaddr_un, sun_path) + 1 + sizeof name - 1;
        const char bound = bind(fd, reinterpret_cast<sockaddr*>(&addr), len) == 0 ? 'y' : 'n';
        (void)!write(ready[1], &bound, 1);
        char end;
        (void)!read(done[0], &end, 1);
        _exit(0);
    }
    // With the parent's write end closed, a squatter that dies early makes the read below return 0
    // and fail the test instead of blocking it.
    close(ready[1]);
    close(done[0]);
    char bound = 0;
    ASSERT_EQ(read(ready[0], &bound, 1), 1);
    EXPECT_EQ(bound, 'y');
    EXPECT_EQ(in_child([&] {
                  if (!become(kMember, kMember, states + "/member"))
                      return 98;
                  return InstanceLock(dir.path()).acquire();
              }),
              0);
    EXPECT_EQ(InstanceLock(dir.path()).acquire(), 0);
    // Lets the squatter go; it has to come before waitpid, which would otherwise wait for a
    // process that is waiting for this.
    close(done[1]);
    close(ready[0]);
    EXPECT_EQ(waitpid(squatter, nullptr, 0), squatter);
    std::filesystem::remove_all(states);
}

// Where the guard's directory is not root's, it is not used; where the
// package is not installed (a build tree), the lock lies in the state
// directory and says who holds it.
TEST_F(AppStart, GuardDirectoryNotRootsIsRefusedAndMissingFallsBackToTheStateDirectory)
{
    NETNS_REQUIRED();
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to give a directory away";
    PackageLockDir foreign(65534);
    ASSERT_TRUE(foreign.ok());
    // Only the owner changes, after ok() has confirmed the set-up. Root could still write here, so
    // the -EPERM comes from the check of ownership and not from the system's permissions.
    ASSERT_EQ(chown(foreign.path().c_str(), 65534, 65534), 0);
    InstanceLock refused(foreign.path());
    EXPECT_EQ(refused.acquire(), -EPERM);
    EXPECT_NE(refused.problem().find(foreign.path() + " is not a directory of root's"),
              std::string::npos)
        << refused.problem();

    InstanceLock buildTree(foreign.path() + "/missing");
    ASSERT_EQ(buildTree.acquire(), 0);
    struct stat ns {};
    ASSERT_EQ(stat("/proc/self/ns/net", &ns), 0);
    const std::string file =
        state_dir_path() + "/upgrade-net-" + std::to_string(ns.st_ino) + ".lock";
    // The file holds the bare words; the sentence shown to a person adds "It is " before them and
    // a full stop after.
    EXPECT_EQ(read_file(file),
              "process " + std::to_string(getpid()) + " of user " + getpwuid(0)->pw_name);
}

}  // namespace
