#pragma once
// The one fatal-error reporter and the process exit it ends in.
#include <atomic>
#include <cstdint>

extern std::atomic<int32_t> g_fatalShown;
// While set, FatalError returns without reporting.
extern std::atomic<bool> g_quietErrors;

// Shows text (verbatim, never a format) once per process through ui(), then
// ends the process with status 1. Returns to its caller only when it did not
// report: a report was already made, or g_quietErrors is set. Any thread.
void FatalError(const char* text);
// As FatalError, but reported also while g_quietErrors is set: failures
// that end the run whatever the script runner has reached (imgserv gone).
void FatalErrorAlways(const char* text);

// Runs the exit cleanups (exit_cleanup.h), flushes the standard streams and
// ends the process with status. Other
// threads may still run, so static destructors are not run (they would race
// with them); everything buffered in stdio reaches its file first.
[[noreturn]] void end_process(int status);

// Test seam: what request_process_exit does instead of end_process. A hook
// may return, and then the caller goes on: FatalError and the "exit" command
// end the process through request_process_exit, never end_process itself.
using ExitHook = void (*)(int status);
void set_exit_hook(ExitHook hook);
// Calls the hook when one is set, else end_process.
void request_process_exit(int status);
// Test seam: forget an earlier report.
void fatal_reset_for_test();
