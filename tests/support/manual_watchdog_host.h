#pragma once
// A watchdog host for tests: remembers which timers run; expire() fires one
// by hand.
#include <mutex>

#include "upgrade/core/watchdog.h"

class ManualWatchdogHost final : public WatchdogHost {
public:
    void start(int id, uint32_t period_ms) override;
    void stop(int id) override;
    bool running(int id) const;
    int starts(int id) const;
    // Fires the timer if it runs (as the platform would); true if it did.
    bool expire(int id);

private:
    mutable std::mutex m_;
    bool versionRunning_ = false, restoreRunning_ = false;
    int versionStarts_ = 0, restoreStarts_ = 0;
};
