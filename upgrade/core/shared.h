#pragma once
// Process-wide words that more than one subsystem of upgrade reads or writes.
// Words that two threads meet on are atomic; the texts are written only while
// the flow guarantees that nobody reads them (see each comment).
#include <atomic>
#include <cstdint>
#include <string>

// The ways an upgrade goes, chosen by the version check. Switched on without
// a default, so that a new path is a compile error wherever it must be
// handled.
enum class UpgradePath : int32_t { LegacyPath = 0, DirectPath = 1, ServerPath = 2 };

// TransferPhase values of g_transferPhase.
enum TransferPhase : int32_t {
    PhaseScriptRunning = 0,
    PhaseScriptDone = 1,
    PhaseDeviceSilent = 2,
    PhaseDeviceUp = 3,
    PhaseRunnerDone = 4,
};

enum RestoreState : int32_t {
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

extern std::atomic<UpgradePath> g_upgradePath;  // starts as DirectPath
extern std::atomic<int32_t> g_transferPhase;    // TransferPhase
extern std::atomic<int32_t> g_restoreState;     // RestoreState
extern std::atomic<int32_t> g_bytesSent;        // progress numerator
extern std::atomic<int32_t> g_bytesToSend;      // progress denominator

// Device address text (at most 128 characters). Written by Start and by the
// script commands "connect" and "host:" on the thread that runs the step,
// while the user-interface thread may read it for the save-to-flash request:
// once threads run, it is written only by set_device_ip and read only by
// device_ip, which take one lock.
constexpr int kDeviceIpSize = 129;
extern char g_deviceIp[kDeviceIpSize];
void set_device_ip(const char* text);
std::string device_ip();

// The adapter the device is cabled to (--interface): its interface index,
// -1 while none is chosen, and its name. Written by set_device_adapter on
// the main thread before the dialog opens; read by every thread after.
extern std::atomic<int32_t> g_deviceAdapter;
void set_device_adapter(int32_t index, const std::string& name);
std::string device_adapter_name();

// "user:password" for HTTP Basic authorization; empty means none. Secret:
// never written to a log, a trace line or a file.
constexpr int kCredentialsSize = 256;
extern char g_credentials[kCredentialsSize];

// Full path of the settings backup "router80.cfg" in the state directory.
constexpr int kBackupPathSize = 1024;
extern char g_backupPath[kBackupPathSize];

// Copies text into a fixed buffer, cut to fit and always terminated.
void copy_text(char* dst, int size, const char* src);
// dst = name ":" the first password_len bytes of password (up to a NUL),
// cut to fit its size and always terminated: an account for Basic
// authorization.
void join_account(char* dst, int size, const char* name, const char* password, size_t password_len);
