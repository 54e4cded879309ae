// restore_worker: what it leaves behind for each result, and that a stopped
// worker changes nothing once stop_restore_worker has returned.
#include <gtest/gtest.h>

#include "tests/restore/restore_fixture.h"
#include "upgrade/restore/restore_worker.h"

namespace {

using Worker = RestoreFixture;
using Log = std::vector<std::string>;

TEST_F(Worker, SuccessDeletesMergedFileAndBackup)
{
    write_backup("LAN_IP=10.0.0.1\n");
    device_.config = "LAN_IP=192.168.0.1\n";
    g_restoreState = RestorePending;
    g_quietErrors = true;
    // g_quietErrors is true before the run and true again after it, so only a look from inside a
    // transfer can show that it was false in between.
    device_.hook = [](const std::string&) {
        // Transfer failures during the merge must be reported.
        EXPECT_FALSE(g_quietErrors.load());
        EXPECT_EQ(g_restoreState.load(), RestoreRunning);
    };

    restore_worker(dev_);

    EXPECT_EQ(g_restoreState.load(), RestoreSent);
    EXPECT_TRUE(g_quietErrors.load());
    EXPECT_EQ(device_.received, "LAN_IP=10.0.0.1\r\n");
    EXPECT_FALSE(exists("tarvel.conf"));
    EXPECT_FALSE(exists(g_backupPath));
}

TEST_F(Worker, FailureLeavesBackupAndQuietsErrors)
{
    restore_worker(dev_);
    EXPECT_EQ(g_restoreState.load(), RestoreFailed);
    EXPECT_TRUE(g_quietErrors.load());
}

TEST_F(Worker, TimeoutLeavesQuietFlagToTheTimeoutHandling)
{
    write_backup("LAN_IP=10.0.0.1\n");
    device_.config = "LAN_IP=192.168.0.1\n";
    // The timer expires from inside the get, so the timeout strikes in the middle of the merge and
    // the worker finds its state already changed when it ends.
    device_.hook = [this](const std::string& op) {
        if (op == "get tarvel.conf")
            host_.expire(RestoreTimer);
    };

    restore_worker(dev_);

    EXPECT_EQ(g_restoreState.load(), RestoreTimedOut);
    // Success and failure both end with this flag true; false here shows that the worker skipped
    // that step.
    EXPECT_FALSE(g_quietErrors.load());
    EXPECT_TRUE(exists(g_backupPath));
}

TEST_F(Worker, AbandonedRestoreIsNotOverwritten)
{
    write_backup("LAN_IP=10.0.0.1\n");
    device_.config = "LAN_IP=192.168.0.1\n";
    device_.hook = [](const std::string& op) {
        if (op == "get tarvel.conf")
            g_restoreState = RestoreAbandoned;
    };

    restore_worker(dev_);

    EXPECT_EQ(g_restoreState.load(), RestoreAbandoned);
    EXPECT_TRUE(exists(g_backupPath));
}

// The worker is stopped while it waits in a transfer, as the dialogs do after
// a timeout; afterwards nothing it owns may change.
TEST_F(Worker, StoppedWorkerChangesNothingAfterTheStop)
{
    for (const char* blockedIn : {"get tarvel.conf", "put tarvel.conf"}) {
        SCOPED_TRACE(blockedIn);
        write_backup("LAN_IP=10.0.0.1\n");
        device_.config = "LAN_IP=192.168.0.1\n";
        device_.log.clear();
        device_.received.clear();
        g_restoreState = RestorePending;
        StopGate gate;
        const std::string op = blockedIn;
        device_.hook = [&gate, op](const std::string& now) {
            if (now == op)
                gate.block();
        };

        start_restore_worker(dev_);
        ASSERT_TRUE(gate.wait_entered());
        // Taken while the gate holds the worker, because the merged file may exist at one blocking
        // point and not at the other.
        const bool mergedFileThen = exists("tarvel.conf");
        // Marks set while the worker is held: a late state write by it would replace RestoreAsking
        // and be caught below.
        g_restoreState = RestoreAsking;
        g_quietErrors = true;
        stop_restore_worker();

        EXPECT_EQ(g_restoreState.load(), RestoreAsking);
        EXPECT_TRUE(g_quietErrors.load());
        EXPECT_TRUE(device_.received.empty());
        // The blocked transfer is still the last one logged, so the worker began no other after
        // the gate let it go.
        EXPECT_EQ(device_.log.back(), op);
        EXPECT_EQ(exists("tarvel.conf"), mergedFileThen);
        EXPECT_TRUE(exists(g_backupPath));
        EXPECT_FALSE(host_.running(RestoreTimer));
    }
}

// A retry after a stopped worker: the new merge closes what the stopped one
// left open and completes.
TEST_F(Worker, RetryAfterAStoppedWorkerCompletes)
{
    write_backup("LAN_IP=10.0.0.1\n");
    device_.config = "LAN_IP=192.168.0.1\nMode=1\n";
    StopGate gate;
    device_.hook = [&gate](const std::string& op) {
        if (op == "put tarvel.conf")
            gate.block();
    };
    start_restore_worker(dev_);
    ASSERT_TRUE(gate.wait_entered());
    g_restoreState = RestoreAsking;
    stop_restore_worker();

    // The hook is changed only after stop_restore_worker has returned, since the worker thread may
    // be inside it until then. Left in place, it would block the retry's put as well.
    device_.hook = nullptr;
    start_restore_worker(dev_);
    wait_restore_worker();

    EXPECT_EQ(g_restoreState.load(), RestoreSent);
    // LAN_IP takes the backup's value, while Mode, which the backup lacks, passes through from the
    // device.
    EXPECT_EQ(device_.received, "LAN_IP=10.0.0.1\r\nMode=1\r\n");
    EXPECT_FALSE(exists(g_backupPath));
    EXPECT_FALSE(exists("tarvel.conf"));
    EXPECT_TRUE(g_quietErrors.load());
}

TEST_F(Worker, StopWithoutWorkerDoesNothing)
{
    // With no worker started, both calls must return instead of waiting for a thread.
    stop_restore_worker();
    wait_restore_worker();
    EXPECT_EQ(g_restoreState.load(), RestoreRunning);
}

}  // namespace
