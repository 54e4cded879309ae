#include "common/clock.h"

#include <atomic>
#include <condition_variable>
#include <mutex>

uint32_t SteadyClock::now_ms()
{
    using namespace std::chrono;
    return static_cast<uint32_t>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

bool SteadyClock::sleep_ms(uint32_t ms, std::stop_token st)
{
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock lock(m);
    // wait_for with a stop token returns true only if the predicate held, and
    // the predicate here is never true: the return value tells nothing.
    cv.wait_for(lock, st, std::chrono::milliseconds(ms), [] { return false; });
    return !st.stop_requested();
}

namespace {
SteadyClock g_steadyClock;
std::atomic<Clock*> g_clock{&g_steadyClock};
}  // namespace

Clock& clock_source() { return *g_clock.load(); }

void set_clock_source(Clock* c) { g_clock.store(c ? c : &g_steadyClock); }
