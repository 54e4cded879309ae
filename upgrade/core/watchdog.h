#pragma once
// The two watchdogs. They are started from worker threads and expire on the
// thread of whoever implements WatchdogHost (the GUI thread once the dialogs
// exist), where on_watchdog_timer runs.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

enum WatchdogTimer : int { VersionTimer = 70, RestoreTimer = 71 };

// Periods in milliseconds.
constexpr uint32_t kVersionTimerMs = 15000;
constexpr uint32_t kRestoreTimerMs = 50000;

inline constexpr char kVersionTimeoutText[] =
    "Error: Cannot retrieve version number. \n\nPlease check the network connection.";

// One line added to kVersionTimeoutText when the version timer expires (the
// likelier cause, where the flow knows one); empty for none. Any thread.
void set_version_timeout_note(const std::string& line);
std::string version_timeout_note();
// kVersionTimeoutText with the line that names the broken link to the device
// (no_answer_note.h), else with the note.
std::string version_timeout_text();

class WatchdogHost {
public:
    virtual ~WatchdogHost() = default;
    // (Re)starts timer id; on expiry the host calls on_watchdog_timer(id).
    virtual void start(int id, uint32_t period_ms) = 0;
    // Harmless when the timer does not run.
    virtual void stop(int id) = 0;
};

// For console programs: one thread per running timer, sleeping on the
// installed clock, ended by a stop request.
class ThreadWatchdogHost final : public WatchdogHost {
public:
    ~ThreadWatchdogHost() override;
    void start(int id, uint32_t period_ms) override;
    void stop(int id) override;

private:
    std::mutex m_;
    std::unique_ptr<std::jthread> version_, restore_;
    std::unique_ptr<std::jthread>& slot(int id) { return id == VersionTimer ? version_ : restore_; }
};

// Installs h (not owned); nullptr goes back to the built-in ThreadWatchdogHost.
void set_watchdog_host(WatchdogHost* h);
WatchdogHost& watchdog_host();

void start_watchdog(WatchdogTimer timer);
void stop_watchdog(WatchdogTimer timer);

// Runs timer from its construction to the end of the scope, whichever return
// leaves it.
class WatchdogScope {
public:
    explicit WatchdogScope(WatchdogTimer timer) : timer_(timer) { start_watchdog(timer_); }
    ~WatchdogScope() { stop_watchdog(timer_); }
    WatchdogScope(const WatchdogScope&) = delete;
    WatchdogScope& operator=(const WatchdogScope&) = delete;

private:
    WatchdogTimer timer_;
};
void on_watchdog_timer(int id);
