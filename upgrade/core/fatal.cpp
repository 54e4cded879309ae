/*
 * Turns a fatal error into one message box and the end of the process. Both reporters go through
 * report_and_exit, which stops the watchdog, shows the text and then asks for the exit, by the
 * hook or end_process.
 */
#include "upgrade/core/fatal.h"

#include <cstdio>
#include <unistd.h>

#include "upgrade/core/exit_cleanup.h"
#include "upgrade/core/ui.h"
#include "upgrade/core/watchdog.h"

std::atomic<int32_t> g_fatalShown{0};
std::atomic<bool> g_quietErrors{false};

namespace {
std::atomic<ExitHook> g_exitHook{nullptr};

void report_and_exit(const char* text, bool quietable)
{
    if (g_fatalShown.load())
        return;
    if (quietable && g_quietErrors.load())
        return;
    // The load above is only a quick way out; this exchange decides, so of two threads arriving
    // together one reports and the other returns.
    if (g_fatalShown.exchange(1))
        return;
    stop_watchdog(VersionTimer);
    ui().message_box(text ? text : "", BoxButtons::Ok);
    request_process_exit(1);
}
}  // namespace

void end_process(int status)
{
    run_exit_cleanups();
    std::fflush(nullptr);
    _exit(status);
}

void set_exit_hook(ExitHook hook) { g_exitHook.store(hook); }

void request_process_exit(int status)
{
    if (ExitHook hook = g_exitHook.load())
        hook(status);
    else
        end_process(status);
}

void fatal_reset_for_test() { g_fatalShown.store(0); }

void FatalError(const char* text) { report_and_exit(text, true); }

void FatalErrorAlways(const char* text) { report_and_exit(text, false); }
