#pragma once
// The dialogs' 300 ms timer. Started and stopped from any thread (the upgrade
// worker does both); ticks run on the thread that owns it, the GUI thread.
// A tick runs from the event queue, not inside the timer's own event, so a
// box opened by a tick does not hold the timer: later ticks keep coming in
// the box's loop, as the phase machines expect.
#include <QObject>
#include <QTimer>

#include <atomic>
#include <functional>

#include "upgrade/core/ui.h"

class ProgressTimer : public QObject {
    Q_OBJECT
public:
    static constexpr int kIntervalMs = kTickMs;

    explicit ProgressTimer(std::function<void()> tick, QObject* parent = nullptr);
    // Any thread. After stop() returns no further tick starts.
    void start();
    void stop();
    bool running() const { return running_.load(); }

private:
    void onTimeout();

    std::function<void()> tick_;
    QTimer timer_;
    std::atomic<bool> running_{false};
};
