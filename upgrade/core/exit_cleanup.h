#pragma once
// Work that must be done however the process ends: Exit, the abort hot key,
// a fatal error (all through end_process) and SIGINT, SIGTERM or SIGHUP. A
// lower layer registers it here (localnet: removing the temporary adapter
// address) without the layers above having to know.
//
// Signals: the handler does nothing but write the signal number into a
// pipe; a thread of its own reads it and runs the cleanups there, outside
// signal context, so a cleanup may allocate and take locks. A killed or
// crashed process runs nothing: what a cleanup undoes must expire by itself
// as well.

using ExitCleanup = void (*)();

// Registers fn to run once when the process ends. Registering the same fn
// again is harmless. Any thread.
void register_exit_cleanup(ExitCleanup fn);

// Runs every registered cleanup once, the latest registered first. A second
// caller (another thread ending the process at the same moment) waits until
// the first has finished, so nobody ends the process half-way. Cleanups must
// not end the process themselves. Called by end_process.
void run_exit_cleanups();

// True once run_exit_cleanups has begun: work that a cleanup undoes must not
// be started again after it (a tick adding the address once more).
bool exit_cleanups_started();

// Installs the handlers of SIGINT, SIGTERM and SIGHUP and starts the thread
// that serves them: it runs the cleanups, flushes the standard streams and
// ends the process by the same signal (default action), so the parent sees
// how it ended. Call once from main, before the work starts; later calls do
// nothing. 0, or -errno.
int install_exit_signal_handling();

// Test seam: forgets every registration and the started flag.
void exit_cleanups_reset_for_test();
