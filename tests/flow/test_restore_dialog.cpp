// The restore dialog's logic tick by tick.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "common/state_dir.h"
#include "tests/support/flow_fixture.h"
#include "upgrade/flow/restore_dialog.h"
#include "upgrade/flow/run_status.h"
#include "upgrade/restore/backup.h"

namespace {

// Takes RestoreDialogLogic through init, start, ticks and exit without a real timer or device. The
// tests play the restore's side themselves by writing g_restoreState, and the next tick reacts to
// it by moving the bar, changing the status, asking a question or starting an operation. A backup
// must exist before init, and the preparation begun by start must be over before ticks are
// counted. The last test swaps in its own operations to follow the adapter's setup.
class RestoreDialogTest : public FlowTest {
protected:
    // An ASSERT that fails in here returns from this helper only; the calling test carries on.
    void with_backup()
    {
        ASSERT_EQ(ensure_state_dir(), 0);
        ASSERT_EQ(build_backup_path(), 0);
        ASSERT_TRUE(write_file(g_backupPath, "SYS_Name=admin\n", 0600));
    }
    // Start, and the end of its preparation (no cable to look at here).
    void start()
    {
        dialog_.start();
        // The preparation ends without any tick, so it is polled, with 2000 sleeps of 1 ms as the
        // limit, about two seconds or somewhat more.
        for (int i = 0; i < 2000 && dialog_.preparing(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_FALSE(dialog_.preparing());
    }
    void ticks(int n)
    {
        for (int i = 0; i < n; ++i)
            dialog_.tick();
    }
    // Built on the base class's ops_ and device_, which are constructed before it and destroyed
    // after it.
    RestoreDialogLogic dialog_{ops_, device_};
};

TEST_F(RestoreDialogTest, WithoutBackupTheProgramEnds)
{
    dialog_.init();
    ASSERT_EQ(ui_.boxes.size(), 1u);
    EXPECT_EQ(ui_.boxes[0].rfind("Cannot find configuration record of your device!\n\n", 0), 0u);
    EXPECT_EQ(g_flowExits, std::vector<int>{1});
}

TEST_F(RestoreDialogTest, SuccessfulRestoreTo116TicksAfterTheSentState)
{
    with_backup();
    dialog_.init();
    EXPECT_TRUE(ui_.boxes.empty());
    EXPECT_EQ(ui_.status, "Please click <Start> to begin restore settings ...");
    start();
    EXPECT_EQ(device_.address(), "192.168.0.1");
    EXPECT_EQ(ui_.status, "Restoring previous settings ...");
    EXPECT_FALSE(ui_.exitEnabled);
    EXPECT_TRUE(ui_.timer);
    EXPECT_EQ(ops_.log, std::vector<std::string>{"restore-start"});

    g_restoreState = RestoreRunning;
    // The bar moves 4 per tick, starting from 0 on the first: 25 * 4 = 100 after 26 ticks, and 35
    // * 4 = 140 after 36.
    ticks(26);
    EXPECT_EQ(ui_.progress, 100);  // full after 25 ticks
    ticks(10);
    EXPECT_EQ(ui_.progress, 140);  // a position above 100 shows a full bar
    g_restoreState = RestoreSent;
    dialog_.tick();
    EXPECT_EQ(g_restoreState.load(), RestoreSaving);
    EXPECT_EQ(ui_.progress, 100);
    // The tick that sees RestoreSent also starts the save, once, and moves the state on to
    // RestoreSaving.
    EXPECT_EQ(ops_.count("save-to-flash"), 1);
    EXPECT_EQ(ui_.status, "Configuration restored, please wait for the device to reboot ...");
    ticks(15);
    EXPECT_EQ(ui_.progress, 100);
    // The text does not change on the 16th tick, so only an emptied history can show that it was
    // set again.
    ui_.statuses.clear();
    dialog_.tick();  // the 16th: the same text again
    EXPECT_EQ(ui_.statuses,
              std::vector<std::string>{
                  "Configuration restored, please wait for the device to reboot ..."});
    // From this 17th tick the bar shows the tick count less 16: 1 here, 30 after 46 ticks, 99
    // after 115 and 100 after 116. The exit stays disabled until that last one.
    dialog_.tick();
    EXPECT_EQ(ui_.progress, 1);
    ticks(29);
    EXPECT_EQ(ui_.progress, 30);
    EXPECT_EQ(ui_.status, "System on the device is rebooting ...");
    ticks(69);
    EXPECT_FALSE(ui_.exitEnabled);
    dialog_.tick();  // 116 ticks after the state-2 tick
    EXPECT_EQ(ui_.progress, 100);
    EXPECT_EQ(ui_.status, "System is up, please exit this program.");
    EXPECT_TRUE(ui_.exitEnabled);
    EXPECT_EQ(dialog_.run_status(), RunDone);
    dialog_.exit();
    EXPECT_EQ(ui_.closed, RunDone);
}

TEST_F(RestoreDialogTest, FailureAndTimeout)
{
    with_backup();
    dialog_.init();
    start();
    g_restoreState = RestoreRunning;
    ticks(5);
    // Runs while a box is open, as a timer would that goes on firing behind the question. Ticks
    // must then have no effect, or the same time-out could ask again.
    ui_.inBox = [this] {
        const int before = ui_.progress;
        ticks(3);  // the question is open: nothing changes
        EXPECT_EQ(ui_.progress, before);
    };
    ui_.answers = {BoxAnswer::Yes};
    g_restoreState = RestoreTimedOut;
    dialog_.tick();
    EXPECT_TRUE(g_quietErrors.load());
    // A retry stops the old restore before it starts the new one, and the bar and tick count begin
    // again from 0.
    EXPECT_EQ(ops_.log,
              (std::vector<std::string>{"restore-start", "restore-stop", "restore-start"}));
    EXPECT_EQ(ui_.progress, 0);
    EXPECT_EQ(dialog_.restore_ticks(), 0);
    EXPECT_EQ(ui_.boxes.size(), 1u);

    ui_.answers = {BoxAnswer::No};
    g_restoreState = RestoreTimedOut;
    dialog_.tick();
    ui_.inBox = nullptr;
    EXPECT_EQ(g_restoreState.load(), RestoreAbandoned);
    // Answering No only marks the restore as abandoned; it takes one more tick to show the failure
    // and enable the exit.
    dialog_.tick();
    EXPECT_EQ(ui_.status, "Restore setting failed, please exit this program.");
    EXPECT_TRUE(ui_.exitEnabled);
    EXPECT_EQ(dialog_.run_status(), RunIncomplete);
    EXPECT_EQ(ui_.boxes.size(), 2u);
}

TEST_F(RestoreDialogTest, HotKeyAsksAndYesCloses)
{
    with_backup();
    dialog_.init();
    start();
    ui_.answers = {BoxAnswer::No};
    dialog_.hot_key();
    // -1 means the dialog has not been closed.
    EXPECT_EQ(ui_.closed, -1);
    // No scripted answer is left for this second question, which then counts as a yes. Only that
    // yes stops the restore.
    dialog_.hot_key();
    EXPECT_EQ(ui_.boxes, (std::vector<std::string>{"Do you really want to abort?",
                                                   "Do you really want to abort?"}));
    EXPECT_EQ(ui_.closed, RunAborted);
    EXPECT_EQ(ops_.count("restore-stop"), 1);
}

// The same adapter and address as an upgrade's: the device found by ARP on
// its adapter, that adapter given an address of the device's subnet, then
// the restore.
struct BarePc : FakeFlowOps {
    std::vector<std::string> added;
    bool look_at_cable(std::vector<Adapter>& out) override
    {
        Adapter a;
        a.index = 4;
        a.name = "enp3s0";
        a.carrier = true;
        out = {a};
        return true;
    }
    ArpResult probe_arp(const Adapter&, const std::string& target, const ArpSchedule&,
                        MacAddress* mac) override
    {
        *mac = {2, 0, 0, 0, 0, 1};
        // Only the device's own address answers, so a probe of another address finds it silent.
        return target == "192.168.0.1" ? ArpResult::Answered : ArpResult::Silent;
    }
    int add_adapter_address(const std::string& address, uint32_t adapter) override
    {
        added.push_back(address + " " + std::to_string(adapter));
        // Logged beside the restore's operations, so that the order of the two can be checked.
        log.push_back("address");
        return 0;
    }
};

TEST_F(RestoreDialogTest, TheDevicesAdapterGetsAnAddressBeforeTheRestore)
{
    with_backup();
    BarePc pc;
    // The device writes to the same log as pc, which keeps one sequence for both.
    FakeDevice device(pc.log);
    {
        RestoreDialogLogic dialog(pc, device);
        dialog.init();
        dialog.start();
        // Polled here again because the start() helper works on dialog_, not on this local dialog.
        for (int i = 0; i < 2000 && dialog.preparing(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_FALSE(dialog.preparing());
        EXPECT_EQ(device.adapter_name(), "enp3s0");
        EXPECT_EQ(pc.added, std::vector<std::string>{"192.168.0.100 4"});
        EXPECT_EQ(pc.log, (std::vector<std::string>{"address", "restore-start"}));
        EXPECT_EQ(ui_.status, "Restoring previous settings ...");
        EXPECT_TRUE(ui_.timer);
        dialog.exit();
    }
}

}  // namespace
