#include "upgrade/restore/backup.h"

#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "common/state_dir.h"
#include "common/stop.h"
#include "common/unique_fd.h"
#include "upgrade/core/fatal.h"
#include "upgrade/core/shared.h"
#include "upgrade/restore/settings_file.h"
#include "upgrade/tftp/transfer_ops.h"

int32_t build_backup_path()
{
    std::string path = state_file_path(kBackupFile);
    if (path.size() >= static_cast<std::size_t>(kBackupPathSize))
        return -1;
    copy_text(g_backupPath, kBackupPathSize, path.c_str());
    return 0;
}

int32_t save_settings_backup()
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
    // Made before the transfer so that the fetched bytes land in a file that
    // only the owner can read; the transfer keeps the mode of a file it
    // truncates. Kept open, so that the mode is set on this very file and
    // the name is renamed only while it still names it.
    const UniqueFd fd(
        open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd)
        return -1;
    device_get_file(kDeviceSettingsFile, part.c_str());
    if (stop_requested())
        return -1;
    struct stat made {};
    struct stat named {};
    if (fchmod(fd.get(), 0600) != 0 || fstat(fd.get(), &made) != 0 ||
        lstat(part.c_str(), &named) != 0 || made.st_dev != named.st_dev ||
        made.st_ino != named.st_ino || std::rename(part.c_str(), g_backupPath) != 0) {
        unlink(part.c_str());
        return -1;
    }
    return 0;
}
