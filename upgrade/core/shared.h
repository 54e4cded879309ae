#pragma once
// Process-wide words that more than one subsystem of upgrade reads or writes.
// Words that two threads meet on are atomic; the texts are written only while
// the flow guarantees that nobody reads them. Each declaration names its
// writers and their threads. The threads (docs/development.md, "Life of one
// upgrade"): the user-interface thread (Qt's GUI thread, or the terminal's
// event loop: the ticks, Start, Exit, the boxes), the dialog's worker (the
// checks, the version check, the path's preparation), the script runner,
// the restore worker, the fetch of the version after the reboot, the
// watchdog timers' threads (the terminal's; Qt runs them on its GUI thread).
#include <atomic>
#include <cstdint>
#include <string>

// The ways an upgrade goes, chosen by the version check. Switched on without
// a default, so that a new path is a compile error wherever it must be
// handled.
enum class UpgradePath : int32_t { LegacyPath = 0, DirectPath = 1, ServerPath = 2 };

// Where the script runner is. Scoped, so that a switch without a case for
// each value warns; its values are named without the type, as before.
enum class TransferPhase : int32_t {
    PhaseScriptRunning = 0,
    PhaseScriptDone = 1,
    PhaseDeviceSilent = 2,
    PhaseDeviceUp = 3,
    PhaseRunnerDone = 4,
};
using enum TransferPhase;

enum class RestoreState : int32_t {
    RestorePending = 0,
    RestoreRunning = 1,
    RestoreSent = 2,
    RestoreSaving = 3,
    RestoreFailed = -1,
    RestoreTimedOut = -2,
    RestoreAbandoned = -3,
    RestoreAsking = -4,
    RestoreSkipped = -5,
    RestoreUnavailable = -6,
};
using enum RestoreState;

// Starts as DirectPath. Written once per run by check_firmware_version
// (flow/version_check.cpp) on the dialog's worker, before the runner starts;
// read by every thread after.
extern std::atomic<UpgradePath> g_upgradePath;
// Written by script_runner (tftp/script_runner.cpp: ScriptRunning,
// ScriptDone, RunnerDone) and, through it, by the echo probe
// (tftp/echo_probe.cpp: DeviceSilent, DeviceUp), all on the script runner's
// thread; read by the ticks on the user-interface thread. Tests set it.
extern std::atomic<TransferPhase> g_transferPhase;
// Writers and their threads:
// - the user-interface thread: Start (flow/upgrade_dialog.cpp, Unavailable
//   for an address other than the default), the phase ticks
//   (flow/phase_ticks.cpp: Pending, Skipped, Saving, Asking, Abandoned), the
//   restore dialog's ticks (flow/restore_dialog.cpp: Saving, Asking,
//   Abandoned), the RestoreTimer expiry under Qt (core/watchdog.cpp:
//   TimedOut);
// - the dialog's worker: the ServerPath's preparation
//   (flow/path_preparation.cpp: Unavailable off the default subnet);
// - the restore worker (restore/restore_worker.cpp: Running, then Sent,
//   TimedOut or Failed by compare-exchange, never over Abandoned), behind
//   the restore write gate so that a stopped worker writes nothing;
// - the terminal's RestoreTimer thread (core/watchdog.cpp: TimedOut).
extern std::atomic<RestoreState> g_restoreState;
// Progress numerator: the bytes of the puts so far. Added to by the TFTP
// engine (tftp/engine.cpp) on the thread of the transfer (the script
// runner; the worker for the lock key); cleared by the user-interface
// thread once the runner has stopped (flow/upgrade_dialog.cpp
// stop_upgrade_work, flow/phase_ticks.cpp before the restore).
extern std::atomic<int32_t> g_bytesSent;
// Progress denominator: the bytes the path's script puts. Written by
// start_upgrade_script (flow/path_script.cpp) on the dialog's worker, before
// the runner starts; read by the ticks.
extern std::atomic<int32_t> g_bytesToSend;

// The real device's state (upgrade/flow/real_device.h), read and written
// only there: everything else asks the Device it is given.
//
// Device address text (at most 128 characters). Written through
// Device::set_address by Start (flow/dialog_common.cpp, user-interface
// thread) and by the script lines "connect" and "host:" (tftp/script.cpp,
// script runner's thread), while other threads read it (the save-to-flash
// request on the user-interface thread, the restore worker's transfers):
// once threads run, it is written only by set_device_ip and read only by
// device_ip, which take one lock.
constexpr int kDeviceIpSize = 129;
extern char g_deviceIp[kDeviceIpSize];
void set_device_ip(const char* text);
std::string device_ip();

// The adapter the device is cabled to (--interface): its interface index,
// -1 while none is chosen, and its name. Written through Device::set_adapter
// by take_interface (flow/adapter_choice.cpp) on the main thread before the
// dialog opens; read by every thread after.
extern std::atomic<int32_t> g_deviceAdapter;
void set_device_adapter(int32_t index, const std::string& name);
std::string device_adapter_name();

// "user:password" for HTTP Basic authorization; empty means none. Secret:
// never written to a log, a trace line or a file. Written through
// Device::set_credentials by the board identification (web/board.cpp, a
// typed password: dialog's worker) and by load_backup_credentials (the
// LegacyPath's preparation: dialog's worker), before the save-to-flash
// requests that read it on the user-interface thread.
constexpr int kCredentialsSize = 256;
extern char g_credentials[kCredentialsSize];

// Full path of the settings backup "router80.cfg" in the state directory.
// Written by build_backup_path (restore/backup.cpp) on the dialog's worker
// (the path's preparation) or on the user-interface thread (the restore
// dialog's opening), before the restore worker that reads it starts.
constexpr int kBackupPathSize = 1024;
extern char g_backupPath[kBackupPathSize];

// Copies text into a fixed buffer, cut to fit and always terminated.
void copy_text(char* dst, int size, const char* src);
// dst = name ":" the first password_len bytes of password (up to a NUL),
// cut to fit its size and always terminated: an account for Basic
// authorization.
void join_account(char* dst, int size, const char* name, const char* password, size_t password_len);
