// merge_settings against a device in memory: the order of the transfers, the
// files it leaves, the watchdog and its results.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "tests/restore/restore_fixture.h"
#include "tests/support/test_ui.h"
#include "upgrade/core/exit_cleanup.h"
#include "upgrade/core/fatal.h"
#include "upgrade/core/ui.h"

namespace {

using Merge = RestoreFixture;
using Log = std::vector<std::string>;

TEST_F(Merge, FetchesMergesAndSendsBack)
{
    write_backup("LAN_IP=10.0.0.1\nSYS_Password=secret\n");
    device_.config = "LAN_IP=192.168.0.1\r\nSYS_Password=admin\r\nMode=1\r\n";
    // The fetched file holds the device's passwords: owner only from the start.
    device_.hook = [](const std::string& op) {
        if (op == "get tarvel.conf") {
            EXPECT_EQ(mode_of("router82.cfg"), 0600);
        }
    };

    EXPECT_EQ(merge_settings(dev_), kMergeSent);

    EXPECT_EQ(device_.log, (Log{"put tftplock.key", "get tarvel.conf", "put tarvel.conf"}));
    EXPECT_EQ(device_.received, "LAN_IP=10.0.0.1\r\nSYS_Password=secret\r\nMode=1\r\n");
    EXPECT_EQ(g_transferMode.load(), Octet);
    EXPECT_EQ(host_.starts(RestoreTimer), 1);
    EXPECT_FALSE(host_.running(RestoreTimer));
    EXPECT_FALSE(exists("router82.cfg"));
    // The merged file stays for the worker to delete; it holds passwords.
    EXPECT_EQ(read_file("tarvel.conf"), device_.received);
    EXPECT_EQ(mode_of("tarvel.conf"), 0600);
    EXPECT_TRUE(exists(g_backupPath));
}

TEST_F(Merge, MissingBackupFailsAtOnce)
{
    EXPECT_EQ(merge_settings(dev_), kMergeFailed);
    EXPECT_TRUE(device_.log.empty());
    EXPECT_EQ(host_.starts(RestoreTimer), 0);
    EXPECT_FALSE(exists("router82.cfg"));
    EXPECT_FALSE(exists("tarvel.conf"));
    EXPECT_EQ(g_restoreState.load(), RestoreRunning);
}

TEST_F(Merge, TimerExpiryDuringTheMergeGivesMinusTwoButTheFileIsSent)
{
    write_backup("LAN_IP=10.0.0.1\n");
    device_.config = "LAN_IP=192.168.0.1\n";
    device_.hook = [this](const std::string& op) {
        if (op == "get tarvel.conf") {
            EXPECT_TRUE(host_.expire(RestoreTimer));
        }
    };

    EXPECT_EQ(merge_settings(dev_), kMergeTimedOut);
    EXPECT_EQ(g_restoreState.load(), RestoreTimedOut);
    EXPECT_EQ(device_.received, "LAN_IP=10.0.0.1\r\n");
    EXPECT_FALSE(host_.running(RestoreTimer));
}

TEST_F(Merge, NothingFetchedFailsAndStopsTheTimer)
{
    write_backup("LAN_IP=10.0.0.1\n");
    device_.answerGet = false;

    EXPECT_EQ(merge_settings(dev_), kMergeFailed);
    EXPECT_EQ(device_.log, (Log{"put tftplock.key", "get tarvel.conf"}));
    EXPECT_EQ(host_.starts(RestoreTimer), 1);
    EXPECT_FALSE(host_.running(RestoreTimer));
    EXPECT_FALSE(exists("tarvel.conf"));
    EXPECT_FALSE(exists("router82.cfg"));
}

TEST_F(Merge, MergedFileThatCannotBeMadeFails)
{
    struct Case {
        const char* name;
        std::function<void()> block;
    };
    const Case cases[] = {
        {"a directory in the way", [] { mkdir("tarvel.conf", 0700); }},
        // Never written through a link someone planted.
        {"a symbolic link", [] { ASSERT_EQ(symlink("victim", "tarvel.conf"), 0); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_backup("LAN_IP=10.0.0.1\n");
        device_.config = "LAN_IP=192.168.0.1\n";
        device_.log.clear();
        c.block();

        EXPECT_EQ(merge_settings(dev_), kMergeFailed);
        EXPECT_EQ(device_.log, (Log{"put tftplock.key", "get tarvel.conf"}));
        EXPECT_FALSE(exists("router82.cfg"));
        EXPECT_FALSE(exists("victim"));
        EXPECT_FALSE(host_.running(RestoreTimer));
        rmdir("tarvel.conf");
        unlink("tarvel.conf");
    }
}

// Settings that could not be read must not be replaced by the new
// firmware's defaults on the device.
TEST_F(Merge, UnreadableBackupSendsNothing)
{
    ASSERT_EQ(ensure_state_dir(), 0);
    ASSERT_EQ(mkdir(g_backupPath, 0700), 0);  // opens, but every read fails
    device_.config = "LAN_IP=192.168.0.1\n";

    EXPECT_EQ(merge_settings(dev_), kMergeFailed);
    EXPECT_EQ(device_.log, (Log{"put tftplock.key", "get tarvel.conf"}));
    EXPECT_FALSE(exists("tarvel.conf"));
    EXPECT_FALSE(exists("router82.cfg"));
    EXPECT_FALSE(host_.running(RestoreTimer));
}

TEST_F(Merge, SavedValuesOfAnEarlierMergeAreForgotten)
{
    write_backup("LAN_IP=10.0.0.1\n");
    device_.config = "LAN_IP=192.168.0.1\nMode=1\n";
    ASSERT_EQ(merge_settings(dev_), kMergeSent);

    // The second backup carries Mode only (a merge that carries nothing is
    // not sent at all).
    write_backup("Mode=2\n");
    ASSERT_EQ(merge_settings(dev_), kMergeSent);
    EXPECT_EQ(device_.received, "LAN_IP=192.168.0.1\r\nMode=2\r\n");
}

TEST_F(Merge, BackupIsSavedOwnerOnly)
{
    device_.config = "LAN_IP=10.0.0.1\r\nSYS_Password=secret\r\n";
    const std::string state = dir_.file("state");
    ASSERT_EQ(save_settings_backup(dev_), 0);

    EXPECT_EQ(std::string(g_backupPath), state + "/router80.cfg");
    EXPECT_EQ(read_file(g_backupPath), device_.config);
    EXPECT_EQ(mode_of(g_backupPath), 0600);
    EXPECT_EQ(mode_of(state), 0700);
    EXPECT_FALSE(exists(state + "/router80.cfg.part"));

    // A second save replaces the first.
    device_.config = "LAN_IP=10.0.0.2\n";
    ASSERT_EQ(save_settings_backup(dev_), 0);
    EXPECT_EQ(read_file(g_backupPath), device_.config);
    EXPECT_EQ(mode_of(g_backupPath), 0600);
}

// A fetch that fails leaves neither a backup nor its part file; neither does
// a process that ends inside the fetch (the exit cleanups run then).
TEST_F(Merge, AFailedBackupFetchLeavesNoPartFile)
{
    const std::string state = dir_.file("state");
    device_.answerGet = false;
    EXPECT_EQ(save_settings_backup(dev_), -1);
    EXPECT_FALSE(exists(state + "/router80.cfg"));
    EXPECT_FALSE(exists(state + "/router80.cfg.part"));

    device_.answerGet = true;
    bool partDuringFetch = false;
    bool partAfterCleanup = true;
    device_.hook = [&](const std::string& op) {
        if (op != "get tarvel.conf")
            return;
        partDuringFetch = exists(state + "/router80.cfg.part");
        run_exit_cleanups();  // as end_process does when the transfer fails fatally
        partAfterCleanup = exists(state + "/router80.cfg.part");
    };
    save_settings_backup(dev_);
    exit_cleanups_reset_for_test();
    device_.hook = nullptr;
    EXPECT_TRUE(partDuringFetch);
    EXPECT_FALSE(partAfterCleanup);
    EXPECT_FALSE(exists(state + "/router80.cfg.part"));
}

struct BoxRecorder : NullUi {
    std::string text;
    BoxAnswer message_box(const std::string& t, BoxButtons buttons) override
    {
        text = t;
        return NullUi::message_box(t, buttons);
    }
};
std::vector<int> g_exitStatus;
void record_exit(int status) { g_exitStatus.push_back(status); }

// The backup holds the device's passwords: a state directory that someone
// could have swapped for a link is refused, and the person is told why.
TEST_F(Merge, BackupRefusesAStateDirectoryThatIsALink)
{
    ASSERT_EQ(mkdir(dir_.file("elsewhere").c_str(), 0700), 0);
    ASSERT_EQ(symlink(dir_.file("elsewhere").c_str(), dir_.file("state").c_str()), 0);
    device_.config = "SYS_Password=secret\n";
    BoxRecorder ui;
    set_ui(&ui);
    set_exit_hook(record_exit);
    g_exitStatus.clear();
    EXPECT_EQ(save_settings_backup(dev_), -1);
    set_exit_hook(nullptr);
    set_ui(nullptr);
    EXPECT_EQ(ui.text,
              "The state directory " + dir_.file("state") + " is a symbolic link; it is not used.");
    EXPECT_EQ(g_exitStatus, std::vector<int>{1});
    EXPECT_TRUE(device_.log.empty());
    EXPECT_FALSE(exists(dir_.file("elsewhere/router80.cfg.part")));
}

}  // namespace
