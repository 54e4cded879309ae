// The paths that carry the settings, each once from the caution box to its
// last status, through the dialogs on the offscreen platform against the
// simulated device of the matching family. The sample package runs as it
// ships; netreach, imgserv and libconvert.so are found beside the program,
// as upgrade finds them in bin/.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "tests/gui/desktop_run_fixture.h"
#include "tests/support/program.h"
#include "tests/support/random_bytes.h"
#include "upgrade/flow/real_device.h"
#include "upgrade/flow/real_ops.h"
#include "upgrade/flow/texts.h"
#include "upgrade/localnet/net_helper.h"
#include "upgrade/res/string_table.h"

namespace {

// The device's settings before the upgrade and the new firmware's defaults;
// kMerged is the defaults with every carried value of the old settings (all
// but the version and the link state), with CR LF line ends.
constexpr char kOldSettings[] =
    "Version=1.60.10.0.14\nSYS_Name=admin\nSYS_Password=\nPPP_Name=user@isp.example\n"
    "PPP_Password=ppp-secret\nMode=2\neth_connected=1\nOldOnly=7\n";
constexpr char kNewDefaults[] =
    "Version=1.60.10.0.68\nSYS_Name=admin\nSYS_Password=\nPPP_Name=\n"
    "PPP_Password=\nMode=0\neth_connected=0\nNewOnly=1\n";
constexpr char kMerged[] =
    "Version=1.60.10.0.68\r\nSYS_Name=admin\r\nSYS_Password=\r\nPPP_Name=user@isp.example\r\n"
    "PPP_Password=ppp-secret\r\nMode=2\r\neth_connected=0\r\nNewOnly=1\r\n";

// Long enough for the reboots and the restore's fixed waits, bounded all the same.
constexpr qint64 kPathLimitMs = 300000;

ino_t net_namespace(const std::string& pid)
{
    struct stat st {};
    return stat(("/proc/" + pid + "/ns/net").c_str(), &st) == 0 ? st.st_ino : 0;
}

// Processes in this test's network namespace other than the test itself:
// whatever the run started and left behind.
std::vector<pid_t> others_in_our_namespace()
{
    std::vector<pid_t> found;
    const ino_t ours = net_namespace("self");
    if (DIR* proc = opendir("/proc")) {
        while (const dirent* e = readdir(proc)) {
            const pid_t pid = static_cast<pid_t>(std::atol(e->d_name));
            if (pid > 0 && pid != getpid() && net_namespace(e->d_name) == ours)
                found.push_back(pid);
        }
        closedir(proc);
    }
    return found;
}

std::string addresses() { return run_program({"ip", "-4", "-o", "addr", "show"}).out; }

class DesktopPathsTest : public DesktopRun {
protected:
    // The sample package with a rootfs image of its own, and a device of
    // family with the old settings and the new defaults.
    bool package_and_device(const char* family)
    {
        rootfs_ = random_bytes(2 * 1024 * 1024, 21);
        return copy_sample(package_,
                           {"upgrade.ini", "ver.dat", "tftplock.key", "convert.ini", "kernel.img",
                            "tftpupd1.ini", "tftpupd2.ini", "tftpupdt.ini"}) &&
               write_file(package_ + "/rootfs.img", rootfs_) &&
               write_file(work_.file("old.conf"), kOldSettings) &&
               write_file(work_.file("defaults.conf"), kNewDefaults) &&
               start_device({"--family", family, "--announce-interval", "0.5", "--settings",
                             work_.file("old.conf"), "--defaults", work_.file("defaults.conf")});
    }
    std::string backup() const { return read_file(state_ + "/router80.cfg"); }
    bool backup_exists() const
    {
        struct stat st {};
        return stat((state_ + "/router80.cfg").c_str(), &st) == 0;
    }
    // Answers the box that says text with OK, noting the backup as it is then.
    Person::Step ok_noting_backup(const char* text, std::string& seen)
    {
        return {box_open(text), [this, text, &seen] {
                    seen = backup();
                    click_through_window(box_saying(text), QMessageBox::Ok);
                }};
    }

    std::string rootfs_;
};

// LegacyPath: the images, save-to-flash into the new firmware, then after
// the reboot the saved settings merged into its defaults and stored.
TEST_F(DesktopPathsTest, LegacyPathCarriesTheSettings)
{
    ASSERT_TRUE(package_and_device("legacy"));
    StatusLog log;
    std::string backupAtStart;
    Person person(app()->userInterface(),
                  {
                      {box_open(kText104), answer(kText104, QMessageBox::Ok)},
                      click_start(),
                      ok_noting_backup(kText106, backupAtStart),
                      exit_at(flow_text::kUpgradeCompleted),
                  },
                  kPathLimitMs);

    RealDevice device;
    RealFlowOps ops(device);
    EXPECT_EQ(app()->run(CommandLine{}, ops, device), 0);
    EXPECT_TRUE(person.finished()) << "steps taken: " << person.stepsTaken() << log.story();
    EXPECT_EQ(g_exitRequests.load(), 0);
    EXPECT_EQ(backupAtStart, kOldSettings);
    EXPECT_TRUE(log.cameInOrder({
        flow_text::kTransferCompletedFlash,
        flow_text::kPreparingRestore,
        flow_text::kRestoringSettings,
        flow_text::kConfigRestored,
    })) << log.story();
    EXPECT_EQ(read_file(store_ + "/kernel.img"), read_file(package_ + "/kernel.img"));
    EXPECT_EQ(read_file(store_ + "/rootfs.img"), rootfs_);
    EXPECT_EQ(read_file(store_ + "/flash.conf"), kMerged);
    EXPECT_EQ(read_file(store_ + "/version"), "1.60.10.0.68-ALDER\n");
    EXPECT_FALSE(backup_exists());
}

// ServerPath: netreach finds the PC's address, the PC sends its files, the
// device fetches its images from imgserv after save-to-flash, and after the
// reboot the settings go back. Nothing started by the run outlives it, and
// the PC's addresses are as they were.
TEST_F(DesktopPathsTest, ServerPathWithImgservAndTheRestore)
{
    const std::string before = addresses();
    ASSERT_TRUE(package_and_device("server"));
    StatusLog log;
    std::string backupAtStart;
    Person person(app()->userInterface(),
                  {
                      {box_open(kText104), answer(kText104, QMessageBox::Ok)},
                      click_start(),
                      {box_open(kText108), answer(kText108, QMessageBox::Yes)},
                      ok_noting_backup(kText107, backupAtStart),
                      exit_at(flow_text::kUpgradeCompleted),
                  },
                  kPathLimitMs);

    RealDevice device;
    RealFlowOps ops(device);
    EXPECT_EQ(app()->run(CommandLine{}, ops, device), 0);
    EXPECT_TRUE(person.finished())
        << "steps taken: " << person.stepsTaken() << log.story() << device_log();
    EXPECT_EQ(g_exitRequests.load(), 0);
    EXPECT_EQ(backupAtStart, kOldSettings);
    EXPECT_TRUE(log.cameInOrder({
        flow_text::kWaitReboot,
        flow_text::kRestoringSettings,
        flow_text::kConfigRestored,
    })) << log.story();
    EXPECT_EQ(read_file(store_ + "/fetched/kernel.img"), read_file(package_ + "/kernel.img"));
    EXPECT_EQ(read_file(store_ + "/fetched/rootfs.img"), rootfs_);
    EXPECT_EQ(read_file(store_ + "/flash.conf"), kMerged);
    EXPECT_EQ(read_file(state_ + "/localip.ini"), "192.168.0.1\n192.168.0.100");
    EXPECT_FALSE(backup_exists());

    // The run is over: as at the end of upgrade, lanflash-net's socket closes
    // and it undoes what it did and ends.
    net_helper_stop();
    // imgserv was told to quit at the reboot; it may still be on its way out.
    std::vector<pid_t> left = others_in_our_namespace();
    for (int i = 0; i < 50 && !left.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        left = others_in_our_namespace();
    }
    for (pid_t pid : left) {
        ADD_FAILURE() << "left running: " << read_file("/proc/" + std::to_string(pid) + "/cmdline");
        kill(pid, SIGKILL);
    }
    EXPECT_EQ(addresses(), before);
}

}  // namespace
