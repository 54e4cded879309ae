/*
 * Puts a saved settings backup back on the device, driven by a dialog. Opening it needs a readable
 * backup; starting it launches a preparation thread that finds the adapter and then starts the
 * restore worker. From there the ticks read g_restoreState, move the bar and decide when the
 * person may leave. The outcome and the exit flag are atomic because the preparation thread sets
 * them as well as the ticks. Leaving ends the preparation first and the worker second, since the
 * preparation could still start a worker.
 */
#include "upgrade/flow/restore_dialog.h"

#include <cstdio>

#include "common/default_address.h"
#include "common/stop.h"
#include "common/unique_file.h"
#include "upgrade/core/fatal.h"
#include "upgrade/core/run_log.h"
#include "upgrade/core/shared.h"
#include "upgrade/core/thread_start.h"
#include "upgrade/core/ui.h"
#include "upgrade/flow/adapter_probe.h"
#include "upgrade/flow/bare_address.h"
#include "upgrade/flow/cable_wait.h"
#include "upgrade/flow/dialog_common.h"
#include "upgrade/flow/texts.h"
#include "upgrade/restore/backup.h"
#include "upgrade/web/board.h"

RestoreDialogLogic::RestoreDialogLogic(FlowOps& ops, Device& device)
    : ops_(ops), device_(device), address_(kDefaultDeviceAddress)
{
}

RestoreDialogLogic::~RestoreDialogLogic()
{
    stop_preparing();
    if (started_)
        ops_.stop_restore_worker();
}

void RestoreDialogLogic::stop_preparing()
{
    preparation_.request_stop();
    // A thread cannot join itself, so a call from the preparation thread only requests the stop.
    if (preparation_.joinable() && preparation_.get_id() != std::this_thread::get_id())
        preparation_.join();
}

void RestoreDialogLogic::prepare()
{
    // Each step runs only if the one before it succeeded. The stop is looked at last, so that one
    // requested during the steps keeps the worker from starting.
    if (wait_for_cable(ops_, device_) && keep_to_adapter(ops_, device_) &&
        give_adapter_address(ops_, device_) && !stop_requested()) {
        ops_.forget_device_neighbour();
        ops_.start_restore_worker();
        ui().set_status(flow_text::kRestoringSettings);
        ui().set_progress_timer(true);
    } else if (!stop_requested()) {
        // Nothing was sent: the person may leave.
        enable_exit(RunIncomplete);
    }
    preparing_.store(false);
}

void RestoreDialogLogic::init()
{
    ui().set_title(flow_text::kRestoreTitle);
    ui().set_progress(0);
    // Opened only to prove that the backup can be read; it is closed again when init returns. A
    // path that cannot be built counts as no backup.
    const UniqueFile backup(build_backup_path() == 0 ? std::fopen(g_backupPath, "r") : nullptr);
    if (!backup)
        FatalError(flow_text::kNoBackup);
    ui().set_status(flow_text::kClickStartRestore);
    ui().set_address(address());
}

void RestoreDialogLogic::start()
{
    if (started_)
        return;
    // In this mode the device is always addressed by the default address.
    if (!take_device_address(device_, address()))
        return;
    // Set only once the address is taken, so a start that failed there can be tried again.
    started_ = true;
    lock_dialog_buttons(exitEnabled_);
    ops_.guard_own_transfers();
    // The wait for the cable may last two minutes: never on the dialog's thread.
    preparing_.store(true);
    std::string problem;
    if (!start_thread(preparation_, "restore preparation", problem, [this](std::stop_token st) {
            set_thread_stop_token(std::move(st));
            prepare();
        })) {
        preparing_.store(false);
        FatalErrorAlways(problem.c_str());
    }
}

void RestoreDialogLogic::enable_exit(int outcome)
{
    // The outcome goes first: whoever sees the exit enabled then also reads the outcome that
    // belongs to it.
    outcome_.store(outcome);
    exitEnabled_.store(true);
    ui().enable_button(kExitButton, true);
}

void RestoreDialogLogic::tick()
{
    if (saveWatched_) {
        const SaveReply reply = device_.save_to_flash_reply();
        // A pending reply is asked for again on the next tick; any other ends the watch, and None
        // leaves no line in the log.
        if (reply.kind != SaveReply::Pending) {
            saveWatched_ = false;
            if (reply.kind != SaveReply::None)
                run_log("save-to-flash", save_reply_text(reply));
        }
    }
    switch (g_restoreState.load()) {
    case RestoreSaving: {
        // The count starts at -15, so the first text waits 15 ticks, about 4.5 s at 300 ms each.
        // The bar moves again from 1, and at 100, some 30 s after zero, the run counts as done.
        const int32_t n = rebootTicks_;
        if (n == 0)
            ui().set_status(flow_text::kConfigRestored);
        if (n == 30)
            ui().set_status(flow_text::kDeviceRebooting);
        if (n == 100) {
            enable_exit(RunDone);
            ui().set_status(flow_text::kSystemUp);
        }
        if (n > 0)
            ui().set_progress(n);
        ++rebootTicks_;
        break;
    }
    case RestoreSent:
        // The state moves on at once, so the save to flash is requested by one tick only.
        g_restoreState.store(RestoreSaving);
        ui().set_status(flow_text::kConfigRestored);
        device_.request_save_to_flash();
        saveWatched_ = true;
        ui().set_progress(100);
        break;
    case RestoreFailed:
    case RestoreAbandoned:
        ui().set_status(flow_text::kRestoreFailed);
        enable_exit(RunIncomplete);
        ui().set_progress(100);
        break;
    case RestoreTimedOut:
        // Set before the box opens: a tick that comes while the question stands finds
        // RestoreAsking and does nothing, instead of asking again.
        g_restoreState.store(RestoreAsking);
        ops_.stop_restore_worker();
        g_quietErrors.store(true);
        if (ui().message_box(flow_text::kRestoreTimeout, BoxButtons::YesNo) == BoxAnswer::Yes) {
            ops_.start_restore_worker();
            restoreTicks_ = 0;
            ui().set_progress(0);
        } else {
            // The next tick finds this state, reports the failure and enables the exit.
            g_restoreState.store(RestoreAbandoned);
        }
        break;
    case RestoreAsking:
        break;
    case RestorePending:
    case RestoreRunning:
    case RestoreSkipped:
    case RestoreUnavailable:
        // Four points a tick: the first shows 0, the eleventh 40.
        ui().set_progress(4 * restoreTicks_);
        ++restoreTicks_;
        break;
    }
}

void RestoreDialogLogic::exit()
{
    ui().set_progress_timer(false);
    // No transfer of the restore goes on once the person has left.
    stop_preparing();
    if (started_)
        ops_.stop_restore_worker();
    ui().close_dialog(run_status());
}

void RestoreDialogLogic::hot_key()
{
    if (ui().message_box(flow_text::kReallyAbort, BoxButtons::YesNoDefaultNo) != BoxAnswer::Yes)
        return;
    // Once the exit is enabled there is nothing left to abort, so the message is left out.
    if (started_ && !exitEnabled_.load())
        ui().tell(flow_text::kAbortedRestore);
    exit();
}
