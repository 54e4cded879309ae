/*
 * Leads the person through the boxes of the chosen path and saves the device's settings where the
 * path calls for it. prepare_upgrade_path picks the branch by g_upgradePath; two of the three go
 * through take_backup, which moves an old backup aside before the new one is written. Stop
 * requests are checked after the boxes and the longer steps, and a stop ends the preparation
 * without the exit request that a refusal makes.
 */
#include "upgrade/flow/path_preparation.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <sys/stat.h>
#include <unistd.h>

#include "common/default_address.h"
#include "common/state_dir.h"
#include "common/stop.h"
#include "upgrade/core/fatal.h"
#include "upgrade/core/shared.h"
#include "upgrade/core/ui.h"
#include "upgrade/flow/fill_text.h"
#include "upgrade/flow/run_needs.h"
#include "upgrade/flow/texts.h"
#include "upgrade/res/string_table.h"
#include "upgrade/restore/backup.h"
#include "upgrade/restore/settings_file.h"

PcAddress g_localAddress;

namespace {

// Ends the process the way a declined box does: at once, status 1, no box.
bool decline()
{
    request_process_exit(1);
    return false;
}

// A wanted answer does not count once a stop is pending.
bool confirmed(BoxAnswer answer, BoxAnswer wanted) { return answer == wanted && !stop_requested(); }

// Saves the device's settings as the backup, keeping an earlier one.
bool take_backup(Device& device)
{
    std::string problem;
    // The order matters: keep_earlier_backup needs the path built first, and must finish before
    // the save writes to that path.
    if (build_backup_path() != 0 || ensure_state_dir(&problem) != 0 || keep_earlier_backup() != 0 ||
        device.save_settings_backup() != 0) {
        if (stop_requested())
            return false;
        // Only ensure_state_dir fills in problem; the other failures get the general text.
        if (problem.empty())
            problem = with_values(flow_text::kBackupFailed, {state_dir_path()});
        FatalError(problem.c_str());
        return false;
    }
    return !stop_requested();
}

// The ServerPath asks more: the PC's address decides whether the settings
// can come back after the reboot.
bool prepare_server_path(FlowOps& ops, Device& device)
{
    // Held locally first, so a stopped run leaves g_localAddress as it was.
    PcAddress found = ops.discover_local_address();
    if (stop_requested())
        return false;
    g_localAddress = std::move(found);

    // A comparison of text prefixes: an address shorter than the subnet text counts as outside.
    const bool outside =
        g_localAddress.address.compare(0, std::strlen(kDefaultSubnet), kDefaultSubnet) != 0;
    const bool unavailable = g_restoreState.load() == RestoreUnavailable;
    const char* warning = (unavailable || outside) ? kText110 : kText108;
    if (!confirmed(ui().message_box(warning, BoxButtons::YesNo), BoxAnswer::Yes))
        return stop_requested() ? false : decline();
    if (unavailable) {
        if (!confirmed(ui().message_box(kText109, BoxButtons::OkCancel), BoxAnswer::Ok))
            return stop_requested() ? false : decline();
    } else if (outside) {
        // Stored before the box is shown, so the state holds whatever the answer is.
        g_restoreState.store(RestoreUnavailable);
        if (!confirmed(ui().message_box(kText111, BoxButtons::OkCancel), BoxAnswer::Ok))
            return stop_requested() ? false : decline();
    }
    if (!take_backup(device))
        return false;
    ui().message_box(with_image_list(kText107), BoxButtons::Ok);
    return !stop_requested();
}

}  // namespace

bool prepare_upgrade_path(FlowOps& ops, Device& device)
{
    switch (g_upgradePath.load()) {
    case UpgradePath::DirectPath:
        ui().message_box(with_image_list(kText105), BoxButtons::Ok);
        return !stop_requested();
    case UpgradePath::LegacyPath:
        if (!take_backup(device))
            return false;
        device.load_backup_credentials();
        ui().message_box(with_image_list(kText106), BoxButtons::Ok);
        return !stop_requested();
    case UpgradePath::ServerPath:
        return prepare_server_path(ops, device);
    }
    return false;
}

// Moves the backup by adding a second hard link and then removing the old name.
int32_t keep_earlier_backup()
{
    struct stat st {};
    // lstat does not follow links, so even a dangling symbolic link counts as a backup.
    if (lstat(g_backupPath, &st) != 0)
        return errno == ENOENT ? 0 : -1;
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    const std::string base = state_file_path("router80-") + stamp;
    // Names taken within the same second get "-1" to "-99"; after 100 tries the call fails.
    for (int n = 0; n < 100; ++n) {
        const std::string kept = base + (n ? "-" + std::to_string(n) : "") + ".cfg";
        // link() never replaces a file: an earlier kept backup stays too.
        if (link(g_backupPath, kept.c_str()) != 0) {
            if (errno == EEXIST)
                continue;
            return -1;
        }
        // Both names share one inode, so the mode applies to either; if chmod fails, the old name
        // is still there.
        if (chmod(kept.c_str(), 0600) != 0 || unlink(g_backupPath) != 0)
            return -1;
        return 0;
    }
    return -1;
}
