/*
 * Carries one run from the single-instance lock to the exit status. The run log and the run
 * directory are opened next, and then the front end runs the dialog of the chosen mode, whose
 * status becomes the result. The lock is a local of run_application, so it is held until the
 * dialog has returned.
 */
#include "upgrade/flow/app.h"

#include "common/state_dir.h"
#include "upgrade/core/run_dir.h"
#include "upgrade/core/run_log.h"
#include "upgrade/core/ui.h"
#include "upgrade/flow/restore_dialog.h"
#include "upgrade/flow/run_status.h"
#include "upgrade/flow/texts.h"
#include "upgrade/flow/upgrade_dialog.h"

int run_application(const CommandLine& command, FrontEnd& front, FlowOps& ops, Device& device)
{
    set_application_name(flow_text::kAppName);
    InstanceLock lock;
    // Taken before the log and the run directory are opened, so a run that is turned away touches
    // neither.
    const int held = lock.acquire();
    if (held == 1) {
        ui().message_box(std::string(flow_text::kAnotherInstance) + lock.holder(), BoxButtons::Ok);
        return kRunBusy;
    }
    if (held < 0) {
        ui().message_box(lock.problem(), BoxButtons::Ok);
        return kRunBusy;
    }
    // Usage sends nothing and needs no run files, yet it has passed the lock: while another
    // instance runs, it ends with kRunBusy instead of the usage box.
    if (command.mode != AppMode::Usage) {
        open_run_log(state_dir_path(),
                     command.mode == AppMode::Restore ? "upgrade -restore" : "upgrade");
        // Before anything is sent: what the device sends must have a place.
        if (std::string problem; open_run_dir(state_dir_path(), &problem) != 0) {
            run_log("error", problem);
            ui().message_box(problem, BoxButtons::Ok);
            return RunFatal;
        }
        run_log("run", "files of this run in " + run_dir_path());
    }
    switch (command.mode) {
    case AppMode::Upgrade: {
        UpgradeDialogLogic dialog(ops, device);
        return front.run_dialog(dialog);
    }
    case AppMode::Restore: {
        set_application_name(flow_text::kRestoreAppName);
        ui().message_box(flow_text::kRestoreAttention, BoxButtons::Ok);
        RestoreDialogLogic dialog(ops, device);
        return front.run_dialog(dialog);
    }
    case AppMode::Usage:
        break;
    }
    set_application_name(flow_text::kUsageAppName);
    ui().message_box(flow_text::kUsage, BoxButtons::Ok);
    return kRunUsage;
}
