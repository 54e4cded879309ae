#include "upgrade/core/watchdog.h"

#include <atomic>

#include "common/clock.h"
#include "upgrade/core/fatal.h"
#include "upgrade/core/no_answer_note.h"
#include "upgrade/core/shared.h"
#include "upgrade/core/thread_start.h"

namespace {
std::atomic<WatchdogHost*> g_host{nullptr};
std::mutex g_noteMutex;  // guards g_timeoutNote
std::string g_timeoutNote;

WatchdogHost& builtin_host()
{
    // Never destroyed: a timer thread may still be asleep at process end.
    static ThreadWatchdogHost* host = new ThreadWatchdogHost;
    return *host;
}
}  // namespace

ThreadWatchdogHost::~ThreadWatchdogHost()
{
    stop(VersionTimer);
    stop(RestoreTimer);
}

void ThreadWatchdogHost::start(int id, uint32_t period_ms)
{
    stop(id);
    std::string problem;
    {
        std::lock_guard lock(m_);
        auto timer = std::make_unique<std::jthread>();
        if (start_thread(*timer, "watchdog", problem, [id, period_ms](std::stop_token st) {
                if (clock_source().sleep_ms(period_ms, st))
                    on_watchdog_timer(id);
            })) {
            slot(id) = std::move(timer);
            return;
        }
    }
    // A time-out that can never come would let the run wait for ever.
    FatalErrorAlways(problem.c_str());
}

void ThreadWatchdogHost::stop(int id)
{
    std::unique_ptr<std::jthread> t;
    {
        std::lock_guard lock(m_);
        t = std::move(slot(id));
    }
    if (!t)
        return;
    t->request_stop();
    // The expiry handler itself stops its timer: never join oneself.
    if (t->get_id() == std::this_thread::get_id())
        t->detach();
}

void set_watchdog_host(WatchdogHost* h) { g_host.store(h); }

WatchdogHost& watchdog_host()
{
    WatchdogHost* h = g_host.load();
    return h ? *h : builtin_host();
}

void start_watchdog(WatchdogTimer timer)
{
    watchdog_host().start(timer, timer == VersionTimer ? kVersionTimerMs : kRestoreTimerMs);
}

void stop_watchdog(WatchdogTimer timer) { watchdog_host().stop(timer); }

void set_version_timeout_note(const std::string& line)
{
    std::lock_guard lock(g_noteMutex);
    g_timeoutNote = line;
}

std::string version_timeout_note()
{
    std::lock_guard lock(g_noteMutex);
    return g_timeoutNote;
}

std::string version_timeout_text()
{
    // The broken link, where one is found, comes first: the firewall's note
    // is its last link and is said there.
    const std::string linked = with_no_answer_note(kVersionTimeoutText);
    if (linked != kVersionTimeoutText)
        return linked;
    const std::string note = version_timeout_note();
    return note.empty() ? std::string(kVersionTimeoutText)
                        : kVersionTimeoutText + std::string("\n\n") + note;
}

void on_watchdog_timer(int id)
{
    if (id == VersionTimer) {
        stop_watchdog(VersionTimer);
        FatalError(version_timeout_text().c_str());
    } else if (id == RestoreTimer) {
        stop_watchdog(RestoreTimer);
        g_restoreState.store(RestoreTimedOut);
    }
}
