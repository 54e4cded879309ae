#include "upgrade/flow/app.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>

#include "common/state_dir.h"
#include "upgrade/core/run_log.h"
#include "upgrade/core/ui.h"
#include "upgrade/flow/restore_dialog.h"
#include "upgrade/flow/run_status.h"
#include "upgrade/flow/texts.h"
#include "upgrade/flow/upgrade_dialog.h"

int InstanceLock::acquire()
{
    if (int err = ensure_state_dir(&problem_); err != 0)
        return err;
    const std::string path = state_file_path(kInstanceLockName);
    UniqueFd fd(open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd)
        return -errno;
    if (flock(fd.get(), LOCK_EX | LOCK_NB) != 0)
        return errno == EWOULDBLOCK ? 1 : -errno;
    fd_ = std::move(fd);
    return 0;
}

int run_application(const CommandLine& command, FrontEnd& front, FlowOps& ops)
{
    set_application_name(flow_text::kAppName);
    InstanceLock lock;
    const int held = lock.acquire();
    if (held == 1) {
        ui().message_box(flow_text::kAnotherInstance, BoxButtons::Ok);
        return kRunBusy;
    }
    if (held < 0) {
        ui().message_box(lock.problem().empty()
                             ? "Error: cannot lock " + state_file_path(kInstanceLockName) + "!"
                             : lock.problem(),
                         BoxButtons::Ok);
        return kRunBusy;
    }
    if (command.mode != AppMode::Usage)
        open_run_log(state_dir_path(),
                     command.mode == AppMode::Restore ? "upgrade -restore" : "upgrade");
    switch (command.mode) {
    case AppMode::Upgrade: {
        UpgradeDialogLogic dialog(ops);
        return front.run_dialog(dialog);
    }
    case AppMode::Restore: {
        set_application_name(flow_text::kRestoreAppName);
        ui().message_box(flow_text::kRestoreAttention, BoxButtons::Ok);
        RestoreDialogLogic dialog(ops);
        return front.run_dialog(dialog);
    }
    case AppMode::Usage:
        break;
    }
    set_application_name(flow_text::kUsageAppName);
    ui().message_box(flow_text::kUsage, BoxButtons::Ok);
    return kRunUsage;
}
