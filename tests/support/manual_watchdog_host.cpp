/*
 * Keeps a running flag and a start count per timer under one mutex, with no real clock; every id
 * other than VersionTimer shares the restore pair.
 */
#include "tests/support/manual_watchdog_host.h"

void ManualWatchdogHost::start(int id, uint32_t)
{
    std::lock_guard lock(m_);
    (id == VersionTimer ? versionRunning_ : restoreRunning_) = true;
    ++(id == VersionTimer ? versionStarts_ : restoreStarts_);
}

void ManualWatchdogHost::stop(int id)
{
    std::lock_guard lock(m_);
    (id == VersionTimer ? versionRunning_ : restoreRunning_) = false;
}

bool ManualWatchdogHost::running(int id) const
{
    std::lock_guard lock(m_);
    return id == VersionTimer ? versionRunning_ : restoreRunning_;
}

int ManualWatchdogHost::starts(int id) const
{
    std::lock_guard lock(m_);
    return id == VersionTimer ? versionStarts_ : restoreStarts_;
}

bool ManualWatchdogHost::expire(int id)
{
    if (!running(id))
        return false;
    // running() has released m_ by now, so the handler may call start() or stop() here without
    // deadlock.
    on_watchdog_timer(id);
    return true;
}
