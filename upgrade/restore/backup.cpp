#include "upgrade/restore/backup.h"

#include <atomic>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "common/state_dir.h"
#include "common/stop.h"
#include "common/unique_fd.h"
#include "upgrade/core/device.h"
#include "upgrade/core/exit_cleanup.h"
#include "upgrade/core/fatal.h"
#include "upgrade/core/shared.h"
#include "upgrade/restore/settings_file.h"

namespace {

// The backup's file while it is being fetched. Set only by the thread that
// fetches it; the exit cleanup removes it when the process ends mid-fetch
// (a failed transfer ends it from inside the TFTP client).
char g_partPath[kBackupPathSize + 8];
std::atomic<bool> g_partPending{false};

void remove_part_file()
{
    if (g_partPending.exchange(false))
        unlink(g_partPath);
}

}  // namespace

int32_t build_backup_path()
{
    std::string path = state_file_path(kBackupFile);
    if (path.size() >= static_cast<std::size_t>(kBackupPathSize))
        return -1;
    copy_text(g_backupPath, kBackupPathSize, path.c_str());
    return 0;
}

int32_t save_settings_backup(Device& device)
{
    if (stop_requested())
        return -1;
    std::string problem;
    if (ensure_state_dir(&problem) != 0) {
        FatalError(problem.c_str());
        return -1;
    }
    if (build_backup_path() != 0)
        return -1;
    const std::string part = std::string(g_backupPath) + ".part";
    unlink(g_backupPath);
    unlink(part.c_str());
    copy_text(g_partPath, sizeof g_partPath, part.c_str());
    register_exit_cleanup(remove_part_file);
    // Made before the transfer so that the fetched bytes land in a file that
    // only the owner can read; the transfer keeps the mode of a file it
    // truncates. Kept open, so that the mode is set on this very file and
    // the name is renamed only while it still names it.
    const UniqueFd fd(
        open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd)
        return -1;
    g_partPending.store(true);
    const bool whole = device.get_file(kDeviceSettingsFile, part.c_str()) == 0;
    if (stop_requested())
        return -1;
    // Nothing of a failed fetch is left behind.
    if (!whole) {
        remove_part_file();
        return -1;
    }
    struct stat made {};
    struct stat named {};
    if (fchmod(fd.get(), 0600) != 0 || fstat(fd.get(), &made) != 0 ||
        lstat(part.c_str(), &named) != 0 || made.st_dev != named.st_dev ||
        made.st_ino != named.st_ino || std::rename(part.c_str(), g_backupPath) != 0) {
        g_partPending.store(false);
        unlink(part.c_str());
        return -1;
    }
    g_partPending.store(false);
    return 0;
}
