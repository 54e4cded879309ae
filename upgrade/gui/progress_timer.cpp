/*
 * Runs a callback periodically while running_ is set. Starting and stopping flip that flag at once
 * but queue the QTimer call, because a QTimer must be driven from its own thread.
 */
#include "upgrade/gui/progress_timer.h"

ProgressTimer::ProgressTimer(std::function<void()> tick, QObject* parent)
    : QObject(parent), tick_(std::move(tick))
{
    timer_.setInterval(kIntervalMs);
    connect(&timer_, &QTimer::timeout, this, &ProgressTimer::onTimeout);
}

void ProgressTimer::start()
{
    running_.store(true);
    QMetaObject::invokeMethod(
        this,
        [this] {
            // A stop() made after this was queued wins.
            if (running_.load())
                timer_.start();
        },
        Qt::QueuedConnection);
}

void ProgressTimer::stop()
{
    running_.store(false);
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (!running_.load())
                timer_.stop();
        },
        Qt::QueuedConnection);
}

void ProgressTimer::onTimeout()
{
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Drops a tick queued before stop().
            if (running_.load())
                tick_();
        },
        Qt::QueuedConnection);
}
