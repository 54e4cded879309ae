#pragma once
// The one time source of the program. Tests install a clock of their own so
// that schedules measured in seconds run in microseconds.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <stop_token>

class Clock {
public:
    virtual ~Clock() = default;
    // Milliseconds on a monotonic scale; only differences are meaningful.
    virtual uint32_t now_ms() = 0;
    // Waits up to ms milliseconds or until stop is requested on st.
    // Returns false when the wait ended because of the stop request.
    virtual bool sleep_ms(uint32_t ms, std::stop_token st) = 0;
};

// steady_clock and a condition variable that wakes on a stop request.
class SteadyClock final : public Clock {
public:
    uint32_t now_ms() override;
    bool sleep_ms(uint32_t ms, std::stop_token st) override;
};

Clock& clock_source();
// Installs c (not owned) as the clock; nullptr goes back to the steady clock.
void set_clock_source(Clock* c);
