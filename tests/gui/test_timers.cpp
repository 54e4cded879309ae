#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QThread>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <sys/socket.h>
#include <thread>
#include <vector>

#include "common/unique_fd.h"
#include "tests/gui/gui_test_support.h"
#include "upgrade/core/fatal.h"
#include "upgrade/core/shared.h"
#include "upgrade/core/ui.h"
#include "upgrade/gui/progress_timer.h"
#include "upgrade/gui/qt_user_interface.h"
#include "upgrade/gui/qt_watchdog_host.h"
#include "upgrade/gui/readable_notifier.h"

// These run on Qt's own timers, in real time: the waits are a few of the
// timer's periods, and every check is of order, not of timing.
namespace {

bool on_gui_thread() { return QThread::currentThread() == QApplication::instance()->thread(); }

TEST(ProgressTimer, WorkerStartsAndStopsItTicksRunOnTheGuiThread)
{
    std::atomic<int> ticks{0};
    std::atomic<bool> offThread{false};
    ProgressTimer timer([&] {
        if (!on_gui_thread())
            offThread = true;
        ++ticks;
    });
    EXPECT_EQ(ProgressTimer::kIntervalMs, 300);
    std::thread([&] { timer.start(); }).join();
    EXPECT_TRUE(wait_for([&] { return ticks.load() >= 2; }));
    std::thread([&] { timer.stop(); }).join();
    const int atStop = ticks.load();
    QTest::qWait(2 * ProgressTimer::kIntervalMs);
    EXPECT_EQ(ticks.load(), atStop) << "no tick after stop returned";
    EXPECT_FALSE(offThread.load());
}

// A box opened by a tick runs its own loop; the timer keeps ticking in it,
// so the phase machines' nested ticks happen as they always have.
TEST(ProgressTimer, TicksGoOnWhileATickHasABoxOpen)
{
    QtUserInterface qtUi;
    set_ui(&qtUi);
    int ticks = 0, depth = 0, maxDepth = 0, ticksWhileOpen = 0;
    ProgressTimer* self = nullptr;
    ProgressTimer timer([&] {
        ++ticks;
        maxDepth = std::max(maxDepth, ++depth);
        if (ticks == 1) {
            WhenBoxOpens answer([&](QMessageBox* box) {
                // Stay open for three more ticks (or give up), then answer.
                auto* poll = new QTimer(box);
                QElapsedTimer open;
                open.start();
                QObject::connect(poll, &QTimer::timeout, box, [&, box, open] {
                    if (ticks >= 4 || open.hasExpired(5000)) {
                        ticksWhileOpen = ticks - 1;
                        click(box, QMessageBox::No);
                    }
                });
                poll->start(20);
            });
            ui().message_box("Do you want to retry now?", BoxButtons::YesNo);
            self->stop();
        }
        --depth;
    });
    self = &timer;
    timer.start();
    EXPECT_TRUE(wait_for([&] { return ticks >= 1 && depth == 0 && !timer.running(); }, 10000));
    EXPECT_GE(ticksWhileOpen, 3);
    EXPECT_EQ(maxDepth, 2);
    set_ui(nullptr);
}

class WatchdogHostTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        set_watchdog_host(&host_);
        g_restoreState = RestoreRunning;
    }
    void TearDown() override
    {
        set_watchdog_host(nullptr);
        g_restoreState = RestorePending;
    }
    QtWatchdogHost host_;
};

TEST_F(WatchdogHostTest, StartedByAWorkerExpiresOnceOnTheGuiThread)
{
    std::thread([&] { host_.start(RestoreTimer, 20); }).join();
    EXPECT_TRUE(wait_for([] { return g_restoreState.load() == RestoreTimedOut; }));
    // The expiry stopped it: it does not fire again.
    g_restoreState = RestoreRunning;
    QTest::qWait(100);
    EXPECT_EQ(g_restoreState.load(), RestoreRunning);
}

TEST_F(WatchdogHostTest, AStopTakesEffectWhenItReturns)
{
    // Stopped while its expiry may already be waiting in the queue.
    std::thread([&] {
        host_.start(RestoreTimer, 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        host_.stop(RestoreTimer);
    }).join();
    QTest::qWait(100);
    EXPECT_EQ(g_restoreState.load(), RestoreRunning);

    // A restart counts from the new start only.
    std::thread([&] {
        host_.start(RestoreTimer, 60000);
        host_.start(RestoreTimer, 20);
    }).join();
    EXPECT_TRUE(wait_for([] { return g_restoreState.load() == RestoreTimedOut; }));
}

TEST(ReadableNotifier, CodesFromAnotherThreadArriveInOrderOnTheGuiThread)
{
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, fds), 0);
    UniqueFd reader(fds[0]), writer(fds[1]);
    std::vector<int32_t> codes;
    bool offThread = false;
    ReadableNotifier notifier(reader.get(), [&] {
        offThread |= !on_gui_thread();
        int32_t code;
        while (recv(reader.get(), &code, sizeof code, MSG_DONTWAIT) == sizeof code)
            codes.push_back(code);
    });
    const std::vector<int32_t> sent = {0, 10000, 57, 77, 10002};
    std::thread([&] {
        for (int32_t code : sent)
            ASSERT_EQ(send(writer.get(), &code, sizeof code, 0), ssize_t(sizeof code));
    }).join();
    EXPECT_TRUE(wait_for([&] { return codes.size() == sent.size(); }));
    EXPECT_EQ(codes, sent);
    EXPECT_FALSE(offThread);
}

}  // namespace
