#pragma once
// The watchdogs on Qt timers: started and stopped from any thread, expiring
// on the thread that owns the host (the GUI thread), where
// on_watchdog_timer runs. A stop takes effect when it returns, even if the
// timer's expiry is already queued.
#include <QObject>
#include <QTimer>

#include <atomic>
#include <cstdint>

#include "upgrade/core/watchdog.h"

class QtWatchdogHost final : public QObject, public WatchdogHost {
    Q_OBJECT
public:
    explicit QtWatchdogHost(QObject* parent = nullptr);
    void start(int id, uint32_t period_ms) override;
    void stop(int id) override;

private:
    struct Slot {
        QTimer timer;
        // Bumped by every start and stop; an expiry counts only for the
        // start that armed it.
        std::atomic<uint64_t> generation{0};
        uint64_t armed = 0;  // GUI thread
    };
    Slot* slot(int id);
    void expire(int id);

    Slot version_, restore_;
};
