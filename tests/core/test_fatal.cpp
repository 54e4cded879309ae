/*
 * Drives FatalError and the watchdog timers with the message box, the process exit and the timer
 * host replaced by recorders, so that a fatal error can be observed without ending the test
 * process. Text and exit status land in the fixture's box recorder and in two globals, which the
 * tests read afterwards. Two tests work without the fixture: one lets a child process really exit,
 * the other runs a timer on a real thread.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/manual_watchdog_host.h"
#include "tests/support/seams.h"
#include "tests/support/test_ui.h"
#include "upgrade/core/fatal.h"
#include "upgrade/core/shared.h"
#include "upgrade/core/ui.h"
#include "upgrade/core/watchdog.h"

namespace {

struct RecordingUi : NullUi {
    std::atomic<int> boxes{0};
    // A plain string, unlike the counter: it relies on a single thread getting as far as the box,
    // and on the test reading it after the threads are joined.
    std::string last;
    BoxAnswer message_box(const std::string& text, BoxButtons) override
    {
        last = text;
        boxes++;
        return BoxAnswer::Ok;
    }
};

std::atomic<int> g_exits{0};
std::atomic<int> g_lastStatus{-1};
// Returns, unlike a real exit, so FatalError comes back to its caller and the test can go on to
// its checks.
void record_exit(int status)
{
    g_exits++;
    g_lastStatus = status;
}

class FatalTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The once-only state outlives a test; without the reset, a report in one test would
        // silence FatalError in the next.
        fatal_reset_for_test();
        g_quietErrors = false;
        g_exits = 0;
        seams_.ui(ui_).exit_hook(record_exit).watchdog_host(host_);
    }
    void TearDown() override
    {
        seams_.restore();
        g_quietErrors = false;
        fatal_reset_for_test();
    }
    RecordingUi ui_;
    ManualWatchdogHost host_;
    TestSeams seams_;
};

TEST_F(FatalTest, ReportsOnceAmongRacingThreads)
{
    std::vector<std::jthread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([] { FatalError("boom"); });
    // Destroying the jthreads joins them, so the checks below see the final counts.
    threads.clear();
    EXPECT_EQ(ui_.boxes.load(), 1);
    EXPECT_EQ(ui_.last, "boom");
    EXPECT_EQ(g_exits.load(), 1);
    EXPECT_EQ(g_lastStatus.load(), 1);
}

TEST_F(FatalTest, QuietSuppressesUntilCleared)
{
    g_quietErrors = true;
    FatalError("hidden");
    EXPECT_EQ(ui_.boxes.load(), 0);
    EXPECT_EQ(g_exits.load(), 0);
    // The suppressed call must not use up the single report, or "shown" would be lost as well.
    g_quietErrors = false;
    FatalError("shown");
    EXPECT_EQ(ui_.boxes.load(), 1);
    EXPECT_EQ(ui_.last, "shown");
}

TEST_F(FatalTest, TextIsNeverAFormat)
{
    FatalError("100%s %n %d");
    EXPECT_EQ(ui_.last, "100%s %n %d");
}

TEST_F(FatalTest, FatalStopsTheVersionTimer)
{
    start_watchdog(VersionTimer);
    ASSERT_TRUE(host_.running(VersionTimer));
    FatalError("x");
    EXPECT_FALSE(host_.running(VersionTimer));
}

TEST_F(FatalTest, VersionTimerExpiryReportsTheVersionText)
{
    start_watchdog(VersionTimer);
    EXPECT_TRUE(host_.expire(VersionTimer));
    EXPECT_FALSE(host_.running(VersionTimer));
    EXPECT_EQ(ui_.last, kVersionTimeoutText);
    EXPECT_EQ(g_lastStatus.load(), 1);
}

TEST_F(FatalTest, RestoreTimerExpiryOnlySetsTheState)
{
    // The state is process-wide, so the test sets it to running first and puts it back to pending
    // at the end.
    g_restoreState = RestoreRunning;
    start_watchdog(RestoreTimer);
    EXPECT_TRUE(host_.expire(RestoreTimer));
    EXPECT_EQ(g_restoreState.load(), RestoreTimedOut);
    EXPECT_EQ(ui_.boxes.load(), 0);
    EXPECT_FALSE(host_.running(RestoreTimer));
    EXPECT_FALSE(host_.expire(RestoreTimer));  // one-shot
    g_restoreState = RestorePending;
}

TEST(FatalDeath, EndsTheProcessWithStatusOne)
{
    // The statement runs in a child process without the fixture's exit hook, so the exit is real;
    // "bye" is matched against the child's stderr. The host is not deleted, since the process ends
    // with it.
    EXPECT_EXIT(
        {
            set_watchdog_host(new ManualWatchdogHost);
            FatalError("bye");
        },
        ::testing::ExitedWithCode(1), "bye");
}

TEST(ThreadWatchdog, ExpiresOnItsOwnThreadAndStopsCleanly)
{
    ThreadWatchdogHost host;
    const RestoreState before = g_restoreState.load();
    g_restoreState = RestoreRunning;
    host.start(RestoreTimer, 1);
    // Polls for about two seconds at most, though the timer is set to 1 ms, so a slow machine
    // doesn't fail the test.
    for (int i = 0; i < 2000 && g_restoreState.load() != RestoreTimedOut; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(g_restoreState.load(), RestoreTimedOut);
    host.start(RestoreTimer, 60000);
    // If stop waited out the sleep, the test would hang here for a minute.
    host.stop(RestoreTimer);  // returns at once: the sleep honours the stop
    g_restoreState = before;
}

}  // namespace
