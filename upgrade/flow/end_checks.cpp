// What the upgrade dialog's ticks check before a path may end: the device's
// version once it answers again, and the replies to save-to-flash.
#include <string>

#include "upgrade/core/run_log.h"
#include "upgrade/core/shared.h"
#include "upgrade/core/ui.h"
#include "upgrade/flow/fill_text.h"
#include "upgrade/flow/texts.h"
#include "upgrade/flow/upgrade_dialog.h"
#include "upgrade/web/board.h"

namespace {
constexpr int kVersionRetriesMax = 5;
}  // namespace

UpgradeDialogLogic::AfterStep UpgradeDialogLogic::after_version_tick(bool restoring)
{
    switch (after_.result()) {
    case AfterResult::NotStarted:
        ui().set_status(flow_text::kCheckingAfter);
        after_.start(ops_, device_);
        return AfterStep::Waiting;
    case AfterResult::Running:
        return AfterStep::Waiting;
    case AfterResult::Same:
        return AfterStep::Same;
    case AfterResult::Differs:
        break;
    case AfterResult::Unreadable:
        // Settings wait for the device: it may answer again in a moment. The
        // retries are bounded, --yes answering each.
        if (restoring && g_restoreState.load() != RestoreUnavailable &&
            versionRetries_ < kVersionRetriesMax) {
            if (askingRetry_)
                return AfterStep::Waiting;  // a tick nested in the question
            askingRetry_ = true;
            const bool retry =
                ui().message_box(flow_text::kVersionRetry, BoxButtons::YesNo) == BoxAnswer::Yes;
            askingRetry_ = false;
            if (retry) {
                ++versionRetries_;
                after_.reset();
                return AfterStep::Waiting;
            }
        }
        break;
    }
    const bool differs = after_.result() == AfterResult::Differs;
    const std::string version = after_.device_version();
    std::string text = differs ? with_values(flow_text::kStillRunsFormat, {version})
                               : std::string(flow_text::kAfterUnreadable);
    if (restoring && g_restoreState.load() != RestoreUnavailable)
        text += with_values(flow_text::kSettingsKeptFormat, {g_backupPath});
    end_incomplete(differs ? with_values(flow_text::kStillRunsStatusFormat, {version})
                           : std::string(flow_text::kAfterUnreadableStatus),
                   text);
    return AfterStep::Ended;
}

void UpgradeDialogLogic::end_incomplete(const std::string& status, const std::string& text)
{
    // Ticks nested in the box find the run ended.
    ended_ = true;
    bar(100);
    ui().set_status(status);
    ui().message_box(text, BoxButtons::Ok);
    enable_exit(RunIncomplete);
}

void UpgradeDialogLogic::save_to_flash(bool first)
{
    device_.request_save_to_flash();
    saveWatched_ = true;
    saveIsFirst_ = first;
}

void UpgradeDialogLogic::follow_save_reply()
{
    if (!saveWatched_)
        return;
    const SaveReply reply = device_.save_to_flash_reply();
    if (reply.kind == SaveReply::Pending)
        return;
    saveWatched_ = false;
    if (reply.kind == SaveReply::None)
        return;
    run_log("save-to-flash", save_reply_text(reply));
    // The device keeps its old firmware: the settings for the new one must
    // not reach it.
    if (reply.kind == SaveReply::Refused && saveIsFirst_) {
        const std::string status = "HTTP " + std::to_string(reply.status);
        end_incomplete(with_values(flow_text::kSaveRefusedStatusFormat, {status}),
                       with_values(flow_text::kSaveRefusedFormat, {status, g_backupPath}));
    }
}
