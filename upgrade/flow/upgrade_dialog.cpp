#include "upgrade/flow/upgrade_dialog.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <unistd.h>

#include "common/default_address.h"
#include "common/imgserv_channel.h"
#include "common/stop.h"
#include "upgrade/core/fatal.h"
#include "upgrade/core/run_dir.h"
#include "upgrade/core/run_log.h"
#include "upgrade/core/shared.h"
#include "upgrade/core/ui.h"
#include "upgrade/core/watchdog.h"
#include "upgrade/flow/bare_address.h"
#include "upgrade/flow/cable_wait.h"
#include "upgrade/flow/device_traffic.h"
#include "upgrade/flow/dialog_common.h"
#include "upgrade/flow/fill_text.h"
#include "upgrade/flow/package_settings.h"
#include "upgrade/flow/path_preparation.h"
#include "upgrade/flow/path_script.h"
#include "upgrade/flow/run_needs.h"
#include "upgrade/flow/texts.h"
#include "upgrade/flow/version_check.h"
#include "upgrade/res/string_table.h"
#include "upgrade/restore/settings_file.h"
#include "upgrade/tftp/script_runner.h"
#include "upgrade/tftp/transfer.h"

namespace {
constexpr std::size_t kAddressMax = kDeviceIpSize - 1;  // the edit takes 128 characters
}

UpgradeDialogLogic::UpgradeDialogLogic(FlowOps& ops, std::function<int64_t()> nowMs)
    : ops_(ops), address_(kDefaultDeviceAddress), steps_(std::move(nowMs))
{
}

UpgradeDialogLogic::~UpgradeDialogLogic() { stop_threads(); }

void UpgradeDialogLogic::init()
{
    ui().set_title(flow_text::kUpgradeTitle);
    ui().set_address(address_);
    ui().set_progress(0);
    if (load_package_settings() != 1)
        FatalError(flow_text::kSettingsMissing);
    ui().set_status(flow_text::kTypeAddress);
    ui().message_box(kText104, BoxButtons::Ok);
}

void UpgradeDialogLogic::start(const std::string& address)
{
    if (started_)
        return;
    address_ = address.substr(0, kAddressMax);
    if (!take_device_address(address_))
        return;
    started_ = true;
    lock_dialog_buttons(exitEnabled_);
    progressValue_.store(0);
    // Only the default address is known to come back after the reboot.
    if (address_ != kDefaultDeviceAddress)
        g_restoreState.store(RestoreUnavailable);
    ui().set_status(flow_text::kCheckingVersion);
    worker_ = std::jthread([this](std::stop_token st) {
        set_thread_stop_token(std::move(st));
        worker();
    });
}

void UpgradeDialogLogic::worker()
{
    ui().set_progress_timer(true);
    if (!check_before_sending())
        return;
    const std::string route = ops_.route_to(device_ip());
    run_log("device", "address " + device_ip() + (route.empty() ? "" : ", " + route));
    ops_.guard_own_transfers();
    // Said with a failed check: what may have dropped the device's answers.
    const std::string firewall = ops_.firewall_note(device_ip());
    set_version_timeout_note(firewall);
    // Exit stays as the check has it: a front end may take an enabled Exit
    // for the end of the run. The abort (Ctrl-C, the hot key) ends the wait.
    if (!wait_for_cable(ops_) || !give_adapter_address(ops_) || stop_requested())
        return;
    ops_.forget_device_neighbour();
    const int32_t result = check_firmware_version(ops_);
    if (result == kCheckStopped || stop_requested())
        return;
    ui().set_progress_timer(false);
    if (result == kCheckNoVersion) {
        ui().set_status(flow_text::kVersionNotFound);
        if (!firewall.empty())
            ui().message_box(firewall, BoxButtons::Ok);
        enable_exit(RunIncomplete);
        return;
    }
    ui().set_status(flow_text::kVersionRetrieved);
    if (!confirm_versions()) {
        if (stop_requested())
            return;
        ui().set_status(
            with_values(flow_text::kNothingSentFormat, {remembered_device_version().versionText}));
        enable_exit(RunAborted);
        return;
    }
    if (!check_run_needs(ops_) || !let_device_traffic_in(ops_) || !prepare_upgrade_path(ops_) ||
        !start_upgrade_script(ops_, runner_))
        return;
    ui().set_progress_timer(true);
}

void UpgradeDialogLogic::enable_exit(int outcome)
{
    // RunDone comes from the tick alone, the one user of the steps.
    // Every step up to the last is told, however quickly the end came.
    if (outcome == RunDone) {
        do {
            steps_.finish();
            ui().set_step(steps_.info());
        } while (!steps_.finished());
    }
    outcome_.store(outcome);
    exitEnabled_.store(true);
    ui().enable_button(kExitButton, true);
}

namespace {

// The step after the images are on the device, from the restore's state.
FlowStep restart_step()
{
    switch (g_restoreState.load()) {
    case RestoreRunning:
    case RestoreSent:
    case RestoreTimedOut:
    case RestoreAsking:
        return FlowStep::Restoring;
    case RestoreSaving:
        return FlowStep::Saving;
    default:
        return FlowStep::Rebooting;
    }
}

}  // namespace

void UpgradeDialogLogic::report_step()
{
    const int32_t toSend = g_bytesToSend.load();
    const bool sending = g_transferPhase.load() == PhaseScriptRunning;
    if (g_versionCheckActive.load() || (toSend == 0 && sending)) {
        steps_.enter(FlowStep::CheckVersion);
        ui().set_step(steps_.info());
        return;
    }
    const UpgradePath path = g_upgradePath.load();
    steps_.set_path(path);
    // A script may end having counted none of its total.
    const int sent = toSend > 0 ? static_cast<int>(std::clamp<int64_t>(
                                      int64_t{g_bytesSent.load()} * 100 / toSend, 0, 100))
                                : 0;
    switch (path) {
    case UpgradePath::LegacyPath:
        if (legacyStage_ == LegacyStage::Transfer)
            steps_.enter(sending ? FlowStep::Send : FlowStep::DeviceWrites, sending ? sent : -1);
        else
            steps_.enter(restart_step());
        break;
    case UpgradePath::ServerPath: {
        const int32_t code = progressValue_.load();
        if (code == kImgservStarted || code == kImgservWaiting)
            steps_.enter(c_.serverStarted ? FlowStep::DeviceWrites : FlowStep::Send,
                         c_.serverStarted ? -1 : sent);
        else if (code == kImgservDone)
            steps_.enter(restart_step());
        else if (code > 0 && code <= 100)
            steps_.enter(FlowStep::DeviceWrites, code);
        break;
    }
    case UpgradePath::DirectPath:
        switch (g_transferPhase.load()) {
        case PhaseScriptRunning:
            steps_.enter(FlowStep::Send, sent);
            break;
        case PhaseScriptDone:
            steps_.enter(FlowStep::DeviceWrites);
            break;
        case PhaseDeviceSilent:
            steps_.enter(FlowStep::Rebooting);
            break;
        case PhaseDeviceUp:
            // Its whole only once it names the package's version.
            steps_.enter(FlowStep::DeviceUp, after_.result() == AfterResult::Same ? 100 : -1);
            break;
        default:
            break;
        }
        break;
    }
    ui().set_step(steps_.info());
}

int UpgradeDialogLogic::run_status() const { return outcome_.load(); }

void UpgradeDialogLogic::wait_worker()
{
    if (worker_.joinable())
        worker_.join();
}

void UpgradeDialogLogic::stop_threads()
{
    after_.stop();
    if (worker_.joinable()) {
        worker_.request_stop();
        worker_.join();
    }
    // The worker alone starts the runner: once it has ended, runner_ is ours.
    if (runner_.joinable()) {
        runner_.request_stop();
        runner_.join();
    }
    tftp_abort_transfer();
    if (std::FILE* script = g_scriptFile.exchange(nullptr))
        std::fclose(script);
}

void UpgradeDialogLogic::stop_upgrade_work()
{
    ui().set_progress_timer(false);
    // A restore worker's transfer must not go on after Exit either; it is
    // stopped first, so that nothing transfers while the leftovers of the
    // stopped threads are closed.
    ops_.stop_restore_worker();
    stop_threads();
    g_bytesSent.store(0);
}

void UpgradeDialogLogic::exit() { exit_telling(""); }

void UpgradeDialogLogic::exit_telling(const std::string& advice)
{
    stop_upgrade_work();
    switch (g_upgradePath.load()) {
    case UpgradePath::ServerPath:
        unlink(run_file_path(kDeviceSettingsFile).c_str());
        ops_.notify_server_shutdown();
        break;
    case UpgradePath::LegacyPath:
    case UpgradePath::DirectPath:
        break;
    }
    // An address added for imgserv never outlives the dialog.
    ops_.remove_temporary_address();
    // Said once everything has stopped, before the dialog closes.
    if (!advice.empty())
        ui().tell(advice);
    ui().close_dialog(run_status());
}

std::string UpgradeDialogLogic::abort_advice() const
{
    // A run that has its end already said it in its status.
    if (!started_ || exitEnabled_.load())
        return started_ ? "" : flow_text::kAbortedBeforeImages;
    if (g_transferPhase.load() == PhaseScriptRunning)
        return g_versionCheckActive.load() || g_bytesToSend.load() == 0
                   ? flow_text::kAbortedBeforeImages
                   : with_values(flow_text::kAbortedWhileSending, {address_});
    switch (g_restoreState.load()) {
    case RestoreRunning:
    case RestoreSent:
    case RestoreSaving:
    case RestoreTimedOut:
    case RestoreAsking:
        return flow_text::kAbortedBeforeSettings;
    default:
        break;
    }
    const bool restoreLater = g_upgradePath.load() != UpgradePath::DirectPath &&
                              g_restoreState.load() != RestoreUnavailable &&
                              g_restoreState.load() != RestoreSkipped;
    return std::string(flow_text::kAbortedWhileRewriting) +
           (restoreLater ? flow_text::kAbortedRestoreLater : "");
}

void UpgradeDialogLogic::hot_key()
{
    if (ui().message_box(flow_text::kReallyAbort, BoxButtons::YesNoDefaultNo) == BoxAnswer::Yes)
        exit_telling(abort_advice());
}

void UpgradeDialogLogic::progress_code(int32_t code) { progressValue_.store(code); }

void end_with_success(const char* text)
{
    if (g_fatalShown.exchange(1))
        return;
    stop_watchdog(VersionTimer);
    ui().message_box(text, BoxButtons::Ok);
    request_process_exit(RunDone);
}
