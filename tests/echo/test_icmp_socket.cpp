// The ICMP socket's wait against another thread's stop request. The raw
// socket filters out every ICMP type, so nothing from the host's own traffic
// can end the wait; it needs CAP_NET_RAW and is skipped without it.
#include <gtest/gtest.h>

#include <atomic>
#include <linux/icmp.h>
#include <netinet/in.h>
#include <stop_token>
#include <sys/socket.h>
#include <thread>

#include "common/icmp_socket.h"
#include "common/stop.h"

namespace {

bool open_deaf_raw_socket(IcmpSocket& s)
{
    if (s.open(IcmpKind::Raw) != 0)
        return false;
    icmp_filter all{~0u};
    return setsockopt(s.fd(), SOL_RAW, ICMP_FILTER, &all, sizeof all) == 0;
}

// A wait that nothing would end for a minute ends when another thread asks
// the waiting thread to stop; a stop asked earlier ends the next wait at once.
TEST(IcmpSocketWait, EndsOnAStopRequestFromAnotherThread)
{
    IcmpSocket s;
    if (!open_deaf_raw_socket(s))
        GTEST_SKIP() << "needs CAP_NET_RAW";
    std::stop_source stop;
    std::atomic<bool> waiting{false};
    std::atomic<int32_t> first{-100};
    std::atomic<int32_t> second{-100};
    std::thread waiter([&] {
        set_thread_stop_token(stop.get_token());
        waiting = true;
        first = s.wait_readable(60000);
        second = s.wait_readable(60000);
        set_thread_stop_token({});
    });
    while (!waiting.load())
        std::this_thread::yield();
    stop.request_stop();
    waiter.join();
    EXPECT_EQ(first.load(), kIcmpStopped);
    EXPECT_EQ(second.load(), kIcmpStopped);
}

TEST(IcmpSocketWait, SilenceWithoutAStopToken)
{
    IcmpSocket s;
    if (!open_deaf_raw_socket(s))
        GTEST_SKIP() << "needs CAP_NET_RAW";
    EXPECT_EQ(s.wait_readable(1), kIcmpSilent);
}

TEST(IcmpSocketWait, ClosedSocketFails)
{
    IcmpSocket s;
    EXPECT_EQ(s.wait_readable(1), kIcmpWaitFailed);
}

}  // namespace
