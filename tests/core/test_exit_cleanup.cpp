/*
 * Registers small callbacks as exit cleanups, runs them and checks the order, the number of runs
 * and what a second caller sees. The registry is shared by the process, so the fixture resets it
 * before and after a test, together with the globals through which the callbacks report.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "upgrade/core/exit_cleanup.h"

namespace {

std::string g_order;
std::atomic<int> g_slowRuns{0};
std::atomic<bool> g_slowDone{false};

void first() { g_order += "first "; }
void second() { g_order += "second "; }
void slow()
{
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    g_slowRuns++;
    g_slowDone = true;
}

class ExitCleanup : public ::testing::Test {
protected:
    void SetUp() override
    {
        exit_cleanups_reset_for_test();
        g_order.clear();
        g_slowRuns = 0;
        g_slowDone = false;
    }
    void TearDown() override { exit_cleanups_reset_for_test(); }
};

TEST_F(ExitCleanup, EachRunsOnceLatestFirst)
{
    register_exit_cleanup(first);
    register_exit_cleanup(second);
    // The repeat neither adds a run nor moves first to the end: latest first still gives "second
    // first ".
    register_exit_cleanup(first);  // again: still once
    EXPECT_FALSE(exit_cleanups_started());
    run_exit_cleanups();
    EXPECT_EQ(g_order, "second first ");
    EXPECT_TRUE(exit_cleanups_started());
    run_exit_cleanups();
    EXPECT_EQ(g_order, "second first ");
}

TEST_F(ExitCleanup, SecondCallerReturnsOnlyAfterTheFirstHasFinished)
{
    register_exit_cleanup(slow);
    std::thread a([] { run_exit_cleanups(); });
    // Without this wait the main thread might begin the run itself and wouldn't be the second
    // caller. The 50 ms sleep in slow keeps the first run busy meanwhile.
    while (!exit_cleanups_started())
        std::this_thread::yield();
    run_exit_cleanups();  // as a second thread ending the process would
    EXPECT_TRUE(g_slowDone.load());
    a.join();
    EXPECT_EQ(g_slowRuns.load(), 1);
}

}  // namespace
