#pragma once
// The first step of the upgrade worker: the device's version against the
// package's, and the choice of the path.
#include <atomic>
#include <cstdint>
#include <string>

#include "upgrade/core/shared.h"
#include "upgrade/flow/flow_ops.h"

// Set while the device's version line is being evaluated (board
// identification included); the progress tick then moves the bar by itself.
extern std::atomic<int32_t> g_versionCheckActive;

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

// Sends "tftplock.key", fetches the device's "ver.dat" as "ver" of the run
// directory (only a get that succeeded is read), compares it
// with the package's "ver.dat" and chooses the path (stored in
// g_upgradePath). Every failure but a missing version goes to FatalError.
// Upgrade worker thread.
int32_t check_firmware_version(FlowOps& ops, Device& device);
