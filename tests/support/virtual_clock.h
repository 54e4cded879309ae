#pragma once
// A clock for tests: time moves only when someone sleeps on it or advance()
// is called, so schedules of minutes run in microseconds.
#include <atomic>
#include <cstdint>
#include <functional>
#include <stop_token>

#include "common/clock.h"

class VirtualClock final : public Clock {
public:
    uint32_t now_ms() override { return now_.load(); }
    // Moves time on by ms at once; false when stop was already requested.
    bool sleep_ms(uint32_t ms, std::stop_token st) override
    {
        if (on_sleep)
            on_sleep();
        if (st.stop_requested())
            return false;
        now_.fetch_add(ms);
        return !st.stop_requested();
    }
    void advance(uint32_t ms) { now_.fetch_add(ms); }
    // Called as every sleep begins (a test's stop request in mid-pause).
    std::function<void()> on_sleep;

private:
    std::atomic<uint32_t> now_{1000};
};
