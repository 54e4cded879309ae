// A thread start that the system refuses (EAGAIN) is told and taken the
// failure way, never std::terminate: each start of the run's threads in turn.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "tests/support/flow_fixture.h"
#include "upgrade/core/run_log.h"
#include "upgrade/core/thread_start.h"
#include "upgrade/flow/restore_dialog.h"
#include "upgrade/flow/upgrade_dialog.h"
#include "upgrade/flow/version_after.h"
#include "upgrade/restore/restore_worker.h"

namespace {

std::mutex g_linesMutex;
std::vector<std::string> g_shown;  // what reached the terminal's writer

void keep_shown(ClientLine, std::string_view text)
{
    std::lock_guard lock(g_linesMutex);
    g_shown.emplace_back(text);
}

class ThreadStarts : public FlowTest {
protected:
    void SetUp() override
    {
        FlowTest::SetUp();
        g_shown.clear();
        route_client_lines_to_log(false, keep_shown);
    }
    void TearDown() override
    {
        fail_thread_starts_for_test(0);
        set_client_sink(nullptr);
        FlowTest::TearDown();
    }
    static const char* refused(const char* what)
    {
        static std::string text;
        text = std::string("cannot start the ") + what + " thread: ";
        return text.c_str();
    }
};

TEST_F(ThreadStarts, TheRefusedStartIsToldAndTheRunGoesItsFailureWay)
{
    // The dialog's worker: the run ends as a failure, with the reason.
    ASSERT_TRUE(write_file("upgrade.ini", "lim=1.0.1.49.27\nrte\nstp\nput\ntou\n"));
    {
        UpgradeDialogLogic dialog(ops_, device_);
        dialog.init();
        fail_thread_starts_for_test(1);
        dialog.start("192.168.0.1");
        ASSERT_FALSE(ui_.boxes.empty());
        EXPECT_EQ(ui_.boxes.back().rfind(refused("dialog's worker"), 0), 0u) << ui_.boxes.back();
        EXPECT_EQ(g_flowExits, std::vector<int>{1});
    }

    // The restore worker: a failed restore, as the ticks know it.
    g_restoreState = RestoreAsking;
    fail_thread_starts_for_test(1);
    start_restore_worker(device_);
    EXPECT_EQ(g_restoreState.load(), RestoreFailed);
    ASSERT_EQ(g_shown.size(), 1u);
    EXPECT_EQ(g_shown[0].rfind(std::string("upgrade: ") + refused("restore worker"), 0), 0u)
        << g_shown[0];

    // The version fetch after the reboot: a version that could not be read.
    AfterVersionCheck after;
    fail_thread_starts_for_test(1);
    after.start(ops_, device_);
    EXPECT_EQ(after.result(), AfterResult::Unreadable);
    ASSERT_EQ(g_shown.size(), 2u);
    EXPECT_NE(g_shown[1].find(refused("version fetch")), std::string::npos);
    EXPECT_TRUE(ops_.log.empty());  // nothing was asked of the device

    // The restore's preparation (the cable, the adapter's address): the run
    // ends as a failure before anything of the restore is sent.
    fatal_reset_for_test();
    g_flowExits.clear();
    {
        RestoreDialogLogic restore(ops_, device_);
        fail_thread_starts_for_test(1);
        restore.start();
        ASSERT_FALSE(ui_.boxes.empty());
        EXPECT_EQ(ui_.boxes.back().rfind(refused("restore preparation"), 0), 0u)
            << ui_.boxes.back();
        EXPECT_EQ(g_flowExits, std::vector<int>{1});
    }

    // A watchdog that cannot run would let the run wait for ever.
    fatal_reset_for_test();
    g_flowExits.clear();
    ThreadWatchdogHost timers;
    fail_thread_starts_for_test(1);
    timers.start(RestoreTimer, 60000);
    ASSERT_FALSE(ui_.boxes.empty());
    EXPECT_EQ(ui_.boxes.back().rfind(refused("watchdog"), 0), 0u) << ui_.boxes.back();
    EXPECT_EQ(g_flowExits, std::vector<int>{1});
}

TEST_F(ThreadStarts, OnlyTheCountedStartsAreRefused)
{
    std::thread t;
    std::string problem;
    fail_thread_starts_for_test(1);
    EXPECT_FALSE(start_thread(t, "first", problem, [] {}));
    EXPECT_EQ(problem.rfind(refused("first"), 0), 0u);
    EXPECT_FALSE(t.joinable());
    ASSERT_TRUE(start_thread(t, "second", problem, [] {}));
    t.join();
}

}  // namespace
