#include "upgrade/flow/version_check.h"

#include <cstdio>
#include <unistd.h>

#include "common/package_files.h"
#include "common/regular_file.h"
#include "common/stop.h"
#include "common/text_line.h"
#include "common/unique_file.h"
#include "upgrade/core/decimal_int.h"
#include "upgrade/core/fatal.h"
#include "upgrade/core/no_answer_note.h"
#include "upgrade/core/run_dir.h"
#include "upgrade/core/watchdog.h"
#include "upgrade/flow/package_settings.h"
#include "upgrade/flow/texts.h"
#include "upgrade/flow/tokens.h"
#include "upgrade/flow/version_after.h"
#include "upgrade/tftp/transfer.h"

std::atomic<int32_t> g_versionCheckActive{0};

namespace {

// The device's name for its version line.
constexpr int64_t kDeviceVersionLimit = 4096;
constexpr std::size_t kVersionLineSize = 512;

}  // namespace

VersionLine parse_version_line(const char* line)
{
    VersionLine v;
    const char* p = line;
    if (!next_token(p, " -\r\n", v.versionText))
        return v;
    v.hasProductType = next_token(p, " \r\n", v.productType);
    const char* q = v.versionText.c_str();
    std::string part;
    for (int i = 0; i < 8 && next_token(q, ". ", part); ++i)
        v.numbers[i] = decimal_int(part.c_str());
    return v;
}

bool read_version_file(const char* path, VersionLine& out)
{
    const UniqueFile file(open_regular_file(path, "r"));
    if (!file)
        return false;
    char line[kVersionLineSize];
    const bool got = read_text_line(file.get(), line, sizeof line) > 0;
    if (got)
        out = parse_version_line(line);
    return got;
}

UpgradePath choose_upgrade_path(const VersionLine& device, const VersionLine& package,
                                const int32_t lim[8])
{
    if (device.numbers[2] < 10 && package.numbers[2] >= 10)
        return UpgradePath::ServerPath;
    for (int i = 2; i <= 4; ++i) {
        if (device.numbers[i] != lim[i])
            return device.numbers[i] < lim[i] ? UpgradePath::LegacyPath : UpgradePath::DirectPath;
    }
    return UpgradePath::DirectPath;
}

namespace {

// The package's own "ver.dat"; a missing or empty one ends the program.
bool read_package_version(VersionLine& package)
{
    UniqueFile file(open_regular_file(kPackageVersionFile, "r"));
    if (!file) {
        FatalError(flow_text::kNoPackageVersion);
        return false;
    }
    char line[kVersionLineSize];
    const bool got = read_text_line(file.get(), line, sizeof line) > 0;
    file.close();
    if (!got) {
        FatalError(flow_text::kEmptyPackageVersion);
        return false;
    }
    package = parse_version_line(line);
    return true;
}

// The exchange that the version watchdog bounds: the lock key out, the
// device's version file in, at fetched. True when the get came whole.
bool fetch_device_version(FlowOps& ops, Device& device, const std::string& fetched)
{
    // Until the version file is here, a failure of no answer says which link
    // to the device is broken.
    const NoAnswerNoteScope note([&ops] { return ops.no_answer_note(); });
    start_watchdog(VersionTimer);
    device.put_file(kLockKeyFile, kLockKeyFile);
    // A version file is one line: a device's file past a few KiB is not one,
    // and none of it is kept.
    g_getLimit.store(kDeviceVersionLimit);
    // Only what this very get received decides the path: nothing an earlier
    // run left under the name is ever read.
    unlink(fetched.c_str());
    const int32_t got = device.read_version(fetched.c_str());
    g_getLimit.store(0);
    stop_watchdog(VersionTimer);
    return got == 0;
}

}  // namespace

int32_t check_firmware_version(FlowOps& ops, Device& box)
{
    g_transferMode.store(Octet);
    const std::string fetched = run_file_path(kDeviceVersionFile);
    const bool got = fetch_device_version(ops, box, fetched);
    if (stop_requested())
        return kCheckStopped;

    VersionLine device;
    if (!got || !read_version_file(fetched.c_str(), device))
        return kCheckNoVersion;
    g_versionCheckActive.store(1);
    std::string deviceType;
    if (device.hasProductType) {
        deviceType = device.productType;
    } else {
        const char* board = box.identify_board();
        if (stop_requested())
            return kCheckStopped;
        if (board == nullptr) {
            FatalError(flow_text::kUnknownHardware);
            return kCheckStopped;
        }
        deviceType = board;
    }

    VersionLine package;
    if (!read_package_version(package))
        return kCheckStopped;
    if (package.hasProductType && package.productType != deviceType) {
        FatalError(flow_text::kProductMismatch);
        return kCheckStopped;
    }
    if (device.numbers[1] != 0 && device.numbers[1] != package.numbers[1]) {
        FatalError(flow_text::kProductMismatch);
        return kCheckStopped;
    }

    const UpgradePath path = choose_upgrade_path(device, package, g_packageSettings.lim);
    switch (path) {
    case UpgradePath::ServerPath:
        // An imgserv left from an earlier run must quit before a new one starts.
        ops.notify_server_shutdown();
        break;
    case UpgradePath::LegacyPath:
    case UpgradePath::DirectPath:
        break;
    }
    remember_versions(device, package);
    g_upgradePath.store(path);
    g_versionCheckActive.store(0);
    return kCheckChosen;
}
