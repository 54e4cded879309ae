#pragma once
// The three steps of the upgrade worker: the version check with the path
// choice, the path's preparation, and the start of the path's script.
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "upgrade/core/shared.h"
#include "upgrade/flow/flow_ops.h"

// Set while the device's version line is being evaluated (board
// identification included); the progress tick then moves the bar by itself.
extern std::atomic<int32_t> g_versionCheckActive;

// The PC address that netreach found (ServerPath), and its adapter (-1 while
// none). Written by the worker before the script starts, read by the ticks.
extern PcAddress g_localAddress;

// The first line of a version file: "1.60.10.0.30-ALDER".
struct VersionLine {
    std::string versionText;
    bool hasProductType = false;
    std::string productType;
    int32_t numbers[8] = {};
};

// Splits one line (without its end) into a VersionLine.
VersionLine parse_version_line(const char* line);
// Reads the first line of path (at most 511 characters). False when the file
// cannot be opened or holds no line.
bool read_version_file(const char* path, VersionLine& out);

// The path rules: device number 3 below 10 and package number 3 at least 10:
// ServerPath; device numbers 3..5 below lim slots 2..4: LegacyPath; else
// DirectPath.
UpgradePath choose_upgrade_path(const VersionLine& device, const VersionLine& package,
                                const int32_t lim[8]);

// Results of check_firmware_version: the path is chosen; the device's
// version is missing or empty; a quieted FatalError or a stop request ended
// it (the worker goes no further).
constexpr int32_t kCheckChosen = 0;
constexpr int32_t kCheckNoVersion = -1;
constexpr int32_t kCheckStopped = -2;

// Sends "tftplock.key", fetches the device's "ver.dat" as "ver", compares it
// with the package's "ver.dat" and chooses the path (stored in
// g_upgradePath). Every failure but a missing version goes to FatalError.
// Upgrade worker thread.
int32_t check_firmware_version(FlowOps& ops);

// The path's boxes, subnet checks and settings backup. False when the
// person declined (the process exit was requested) or the thread was asked
// to stop: the worker then goes no further.
bool prepare_upgrade_path(FlowOps& ops);

// Script file of each path.
const char* script_file_for(UpgradePath path);

// The put lines of a script read to its end: the bytes their local files
// hold ("tftplock.key" not counted) and the files that do not open.
struct ScriptFiles {
    int64_t total = 0;
    std::vector<std::string> missing;
};
ScriptFiles scan_script_files(std::FILE* script);

// What the rest of the run on the chosen path will need and lacks: the
// path's script and every file it puts, the state directory, and the
// privileges of ops.missing_privileges. One message for the person naming
// each missing piece and how to get it, or "" when nothing is missing.
std::string missing_for_run(FlowOps& ops);
// missing_for_run before anything of the path is sent: a message ends the
// run through FatalError. False when the worker goes no further.
bool check_run_needs(FlowOps& ops);

// On the ServerPath, before netreach and imgserv: when the PC's firewall
// would drop what the device sends (the discovery datagram, the TFTP
// requests to imgserv), asks the person whether to let it in for this run.
// No (or rules that cannot be added) ends the run through FatalError with
// the commands that let it in. False when the worker goes no further.
bool let_device_traffic_in(FlowOps& ops);

// Opens the path's script into g_scriptFile, totals the bytes its put lines
// send into g_bytesToSend, shows the path's status and starts the runner
// thread into runner. A put line whose local file does not open refuses the
// package with "Error: <name> is not found!" before anything is sent. False
// when it did not start the runner.
bool start_upgrade_script(FlowOps& ops, std::jthread& runner);

// Keeps an existing backup under a dated name ("router80-20261215-113005.cfg",
// mode 0600) in the state directory, so that a new backup never destroys
// settings that were not restored. 0 (also when there is none), or -1.
int32_t keep_earlier_backup();
