/*
 * Runs two timers that any thread may start or stop, while the QTimers themselves are touched only
 * by calls queued to the host's thread. Each start or stop bumps the slot's generation at once,
 * and its queued part acts only while that number is the newest.
 */
#include "upgrade/gui/qt_watchdog_host.h"

QtWatchdogHost::QtWatchdogHost(QObject* parent) : QObject(parent)
{
    for (int id : {int(VersionTimer), int(RestoreTimer)}) {
        Slot* s = slot(id);
        connect(&s->timer, &QTimer::timeout, this, [this, id] { expire(id); });
    }
}

QtWatchdogHost::Slot* QtWatchdogHost::slot(int id)
{
    return id == VersionTimer ? &version_ : id == RestoreTimer ? &restore_ : nullptr;
}

void QtWatchdogHost::start(int id, uint32_t period_ms)
{
    Slot* s = slot(id);
    if (!s)
        return;
    const uint64_t generation = s->generation.fetch_add(1) + 1;
    QMetaObject::invokeMethod(
        this,
        [s, generation, period_ms] {
            if (s->generation.load() != generation)
                return;
            s->armed = generation;
            s->timer.start(static_cast<int>(period_ms));
        },
        Qt::QueuedConnection);
}

void QtWatchdogHost::stop(int id)
{
    Slot* s = slot(id);
    if (!s)
        return;
    const uint64_t generation = s->generation.fetch_add(1) + 1;
    QMetaObject::invokeMethod(
        this,
        [s, generation] {
            if (s->generation.load() == generation)
                s->timer.stop();
        },
        Qt::QueuedConnection);
}

void QtWatchdogHost::expire(int id)
{
    Slot* s = slot(id);
    // After start (1) and stop (2), an expiry already under way finds armed 1 against generation 2
    // and is dropped.
    if (s->armed != s->generation.load()) {
        s->timer.stop();
        return;
    }
    on_watchdog_timer(id);
}
