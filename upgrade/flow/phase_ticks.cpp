// The 300 ms tick of the upgrade dialog: each path's phase machine moves one
// step per tick, turning the shared words into bar positions and status
// texts, and acts at fixed tick counts.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <unistd.h>

#include "common/imgserv_channel.h"
#include "common/package_files.h"
#include "upgrade/core/fatal.h"
#include "upgrade/core/run_dir.h"
#include "upgrade/core/shared.h"
#include "upgrade/core/ui.h"
#include "upgrade/flow/package_settings.h"
#include "upgrade/flow/path_preparation.h"
#include "upgrade/flow/path_rows.h"
#include "upgrade/flow/phase_ticks.h"
#include "upgrade/flow/texts.h"
#include "upgrade/flow/upgrade_dialog.h"
#include "upgrade/flow/version_check.h"
#include "upgrade/res/string_table.h"

namespace {

// The progressValue_ at which the LegacyPath and DirectPath machines enter their closing part.
// Sent percentages are also held to it where more bytes went out than the total counts.
constexpr int32_t kDone = 100;

// A status built from a fixed format and numbers, with the fixed tail.
std::string status_text(const char* format, int32_t a, const char* tail)
{
    // The buffer bounds only the formatted part, which snprintf cuts at 127 characters if need be;
    // the tail is appended outside it and is never cut.
    char text[128];
    std::snprintf(text, sizeof text, format, static_cast<int>(a));
    return std::string(text) + tail;
}

std::string status_text(const char* format, int32_t a, int32_t b, const char* tail)
{
    char text[128];
    std::snprintf(text, sizeof text, format, static_cast<int>(a), static_cast<int>(b));
    return std::string(text) + tail;
}

// Percentage of the script's bytes sent, truncated toward zero.
int64_t percent_sent() { return int64_t{g_bytesSent.load()} * 100 / g_bytesToSend.load(); }

// ticks × rate, truncated toward zero and held inside 32 bits.
int64_t scaled(int64_t ticks, double rate)
{
    // 7 ticks at a rate of 0.5 give 3.5 and so 3. The range is checked while the value is still a
    // double, because converting one that does not fit the integer type is undefined.
    const double v = std::trunc(static_cast<double>(ticks) * rate);
    // Written as a negated comparison so that a NaN, which compares false with everything, also
    // ends at the lower limit instead of reaching the cast.
    if (!(v > std::numeric_limits<int32_t>::min()))
        return std::numeric_limits<int32_t>::min();
    if (v > std::numeric_limits<int32_t>::max())
        return std::numeric_limits<int32_t>::max();
    return static_cast<int64_t>(v);
}

}  // namespace

void UpgradeDialogLogic::bar(int64_t position)
{
    // Tick counts are widened to 64 bits before they are multiplied, so a position can exceed an
    // int; it is clamped here because narrowing it would change its value.
    if (position > std::numeric_limits<int>::max())
        position = std::numeric_limits<int>::max();
    if (position < std::numeric_limits<int>::min())
        position = std::numeric_limits<int>::min();
    ui().set_progress(static_cast<int>(position));
}

// server_tick() calls this on every tick of the later imgserv phases, so the request is repeated
// for as long as they last.
void UpgradeDialogLogic::add_temporary_address()
{
    ops_.add_temporary_address(g_localAddress.address.c_str(), flow_text::kTemporaryMask,
                               static_cast<uint32_t>(g_localAddress.adapter));
}

void UpgradeDialogLogic::tick()
{
    // Checked twice: a run that has ended does nothing more, and follow_save_reply() may itself
    // end it, after which no phase may move or write a status.
    if (ended_)
        return;
    follow_save_reply();
    if (ended_)
        return;
    report_step();
    // An active version check holds the path's machine still, so none of its tick counts advance.
    // The bar only sweeps: tick 33 shows 99, tick 34 wraps to 2.
    if (g_versionCheckActive.load()) {
        bar(int64_t{c_.checkTicks} * 3 % 100);
        ++c_.checkTicks;
        return;
    }
    switch (g_upgradePath.load()) {
    case UpgradePath::LegacyPath:
        switch (legacyStage_) {
        case LegacyStage::Transfer:
            legacy_transfer_tick();
            break;
        // Lasts a single tick, so the reboot countdown begins on the second tick after the save
        // request.
        case LegacyStage::SaveRequested:
            legacyStage_ = LegacyStage::Restarting;
            break;
        case LegacyStage::Restarting:
            reboot_restore_tick(true);
            break;
        }
        break;
    case UpgradePath::DirectPath:
        direct_tick();
        break;
    case UpgradePath::ServerPath:
        server_tick();
        break;
    }
}

void UpgradeDialogLogic::legacy_transfer_tick()
{
    // percent_sent() divides by this total, so a zero must leave before it is called.
    if (g_bytesToSend.load() == 0)
        return;
    const int64_t p = percent_sent();
    const int32_t* s = g_packageSettings.stp;
    const double* r = g_packageSettings.rte;
    if (p >= 0 && p <= 100 && g_transferPhase.load() == PhaseScriptRunning) {
        const int32_t c = c_.phaseTicks;
        // s[0] to s[5] are the tick counts at which the timed phases end, and whatever lies beyond
        // s[5] is shown as image components of 100 ticks each. With k = 250 the text says
        // component 3 at 50 percent; k = 100 already opens component 2 at 0.
        if (c > s[5]) {
            const int64_t k = int64_t{c} - s[5];
            ui().set_status(status_text(flow_text::kImageComponentFormat,
                                        static_cast<int32_t>(k / 100 + 1),
                                        static_cast<int32_t>(k % 100), flow_text::kPercentDot));
            bar(k % 100);
            // Set while the script may still be running; the closing part below also waits for the
            // transfer phase to leave PhaseScriptRunning.
            progressValue_.store(kDone);
        } else {
            int phase = 0;
            // A phase includes its own end count: with s[0] = 40, tick 40 still belongs to phase 0
            // and tick 41 is the first of phase 1. The search stops at 5, the last entry that s, r
            // and the texts are read at here.
            while (phase < 5 && c > s[phase])
                ++phase;
            const int64_t from = phase == 0 ? 0 : s[phase - 1];
            ui().set_status(flow_text::kPhaseTexts[phase]);
            // The bar restarts in each phase, since only the ticks since the previous end count
            // are scaled by the phase's rate.
            bar(scaled(c - from, r[phase]));
        }
        ++c_.phaseTicks;
    }
    // A device that takes the images before the image phase's tick count has
    // them all the same and waits for the save-to-flash request.
    if (g_transferPhase.load() != PhaseScriptRunning)
        progressValue_.store(kDone);
    if (progressValue_.load() == kDone && g_transferPhase.load() != PhaseScriptRunning) {
        // Read once, so every comparison below sees the same count even where a branch moves
        // finishTicks on.
        const int32_t d = c_.finishTicks;
        if (d == 0) {
            bar(100);
            // A transfer that finished before tick s[5] gives zero or less here, and the maximum
            // turns that into component 1: 150 ticks short gives -1 + 1 = 0, shown as 1.
            const int64_t n = std::max<int64_t>((int64_t{c_.phaseTicks} - s[5]) / 100 + 1, 1);
            ui().set_status(status_text(flow_text::kImageComponentDoneFormat,
                                        static_cast<int32_t>(n), flow_text::kPercentDot));
        }
        if (d == kFlashTextTick)
            ui().set_status(flow_text::kTransferCompletedFlash);
        if (d == kSaveRequestTick) {
            // A nonzero result takes the run on to saving and restoring. Leaving
            // LegacyStage::Transfer also means this function is not called again; zero ends the
            // run here.
            if (ops_.bind_converter() != 0) {
                legacyStage_ = LegacyStage::SaveRequested;
                save_to_flash(true);
                ui().set_status(flow_text::kPreparingRestore);
            } else {
                // The count passes kSaveRequestTick before the end is announced, so a tick taken
                // during the calls below could not enter this branch again.
                ++c_.finishTicks;
                enable_exit(RunDone);
                g_quietErrors.store(false);
                ui().set_status(current_path_row().doneStatus);
                end_with_success(flow_text::kLegacySuccess);
            }
        }
        // Runs from 0 at tick 10 to 100 at tick 60, so the bar is full just when the save request
        // is due.
        if (d >= kFlashTextTick)
            bar(2 * (int64_t{d} - kFlashTextTick));
        ++c_.finishTicks;
    }
}

void UpgradeDialogLogic::direct_tick()
{
    // A script that ended having sent less than its total (or nothing that
    // counts) still goes on to the reboot watch and its end.
    const bool scriptOver = g_transferPhase.load() != PhaseScriptRunning;
    // Nothing to measure yet, and a zero total must not reach the division in percent_sent().
    if (g_bytesToSend.load() == 0 && !scriptOver)
        return;
    const int64_t p = g_bytesToSend.load() == 0 ? kDone : percent_sent();
    // Forces the closing part below although the percentage never got there; with 60 percent sent
    // and the script over, progressValue_ still becomes 100.
    if (scriptOver && p < kDone)
        progressValue_.store(kDone);
    else if (p > 0) {
        progressValue_.store(static_cast<int32_t>(p > kDone ? kDone : p));
        if (g_transferPhase.load() == PhaseScriptRunning) {
            bar(progressValue_.load());
            ui().set_status(status_text(flow_text::kUpdatingImageFormat, progressValue_.load(),
                                        flow_text::kPercentDot));
        }
    } else if (p == 0) {
        // Nothing counted yet: the bar sweeps in steps of 5 and wraps every 20 ticks, which is 6
        // seconds.
        bar(int64_t{c_.directWaitTicks} * 5 % 100);
        ++c_.directWaitTicks;
    }
    if (progressValue_.load() == kDone) {
        // From here the bar shows activity rather than a percentage and replaces the position set
        // above in the same tick. PhaseRunnerDone overrides it with 100.
        bar(int64_t{c_.directEndTicks} * 5 % 100);
        ++c_.directEndTicks;
        switch (g_transferPhase.load()) {
        case PhaseScriptDone:
            ui().set_status(flow_text::kTransferCompletedDirect);
            break;
        case PhaseDeviceSilent:
            ui().set_status(flow_text::kSystemRebooting);
            break;
        case PhaseDeviceUp:
            // Remembered because PhaseRunnerDone follows both a device that answered and a probe
            // that gave up, and the phase alone does not tell them apart.
            deviceCameUp_ = true;
            // Only AfterStep::Same finishes the run here. While the answer is awaited the next
            // tick asks again, and an ended run has nothing left to show.
            if (after_version_tick(false) == AfterStep::Same) {
                ui().set_status(current_path_row().doneStatus);
                enable_exit(RunDone);
            }
            break;
        case PhaseRunnerDone:
            bar(100);
            if (deviceCameUp_) {
                if (after_version_tick(false) == AfterStep::Same) {
                    ui().set_status(current_path_row().doneStatus);
                    enable_exit(RunDone);
                }
                break;
            }
            // The probe gave up (or had no socket): no wait without a word.
            // Until the run has an end of its own, Exit would abort it.
            if (run_status() == RunAborted) {
                ui().set_status(flow_text::kDeviceNotBack);
                enable_exit(RunIncomplete);
            }
            break;
        case PhaseScriptRunning:
            break;
        }
    }
}

void UpgradeDialogLogic::server_tick()
{
    // Looked at before the code is acted on: an imgserv that ended without reporting kImgservDone
    // would otherwise leave the dialog waiting for its next code.
    if (c_.serverStarted && progressValue_.load() != kImgservDone && ops_.server_ended()) {
        // Its last codes may still wait on the channel: a kImgservNoDevice among them
        // says why it ended.
        if (ProgressCodes* codes = ops_.progress_codes())
            for (int32_t last = 0; codes->read_code(last);)
                progressValue_.store(last);
        if (progressValue_.load() != kImgservNoDevice && progressValue_.load() != kImgservDone) {
            FatalErrorAlways(flow_text::kServerFailed);
            return;
        }
    }
    const int32_t code = progressValue_.load();
    // The runner's quieting is for the device's reboot; nothing else ends
    // the run once imgserv has given up.
    if (code == kImgservNoDevice) {
        FatalErrorAlways(flow_text::kServerTimeout);
        return;
    }
    // In these two codes the script's bytes still drive the display; imgserv is launched from here
    // once they reach 100 percent.
    if (code == kImgservStarted || code == kImgservWaiting) {
        // As on the DirectPath, a script that is over goes on to imgserv
        // whatever it counted.
        const bool scriptOver = g_transferPhase.load() != PhaseScriptRunning;
        if (g_bytesToSend.load() == 0 && !scriptOver)
            return;
        // The lock key's bytes count as sent but not in the total, so a
        // small package passes 100 % and must still start imgserv.
        const int64_t p = scriptOver || g_bytesToSend.load() == 0
                              ? kDone
                              : std::min<int64_t>(percent_sent(), kDone);
        // Reached only while the script runs, as a finished script or a zero total has already
        // been turned into 100.
        if (p == 0) {
            bar(int64_t{c_.serverWaitTicks} * 3 % 100);
            ++c_.serverWaitTicks;
            return;
        }
        if (p > 0) {
            ui().set_status(flow_text::kPhaseTexts[3] + std::string(": \t") + std::to_string(p) +
                            flow_text::kPercentCompleted);
            bar(p);
        }
        if (p == 100) {
            if (!c_.serverStarted) {
                // Set before the launch, so the save request and the start are made once even if
                // the launch fails. Later ticks take the other branch and sweep the bar until
                // imgserv reports a different code.
                c_.serverStarted = true;
                save_to_flash(false);
                if (ops_.run_program(flow_text::kServerCommand, false) != 0)
                    FatalErrorAlways(flow_text::kServerFailed);
            } else {
                bar(int64_t{c_.serverFlashTicks} * 3 % 100);
                ui().set_status(flow_text::kPhaseTexts[2]);
                add_temporary_address();
                ++c_.serverFlashTicks;
            }
        }
        return;
    }
    // Handled apart from the codes below, which are put into the status text as numbers.
    if (code == kImgservDone) {
        reboot_restore_tick(false);
        return;
    }
    ui().set_status(status_text(flow_text::kServerImageFormat, code, flow_text::kPercentDot));
    add_temporary_address();
}

void UpgradeDialogLogic::reboot_restore_tick(bool legacy)
{
    // Once the settings are sent, the save countdown takes over with a counter of its own and the
    // reboot counter stands still.
    if (g_restoreState.load() == RestoreSaving) {
        save_countdown(legacy ? c_.legacySaveTicks : c_.serverSaveTicks);
        return;
    }
    // A reference, because reboot_countdown() may jump the counter forward or hold it, and the bar
    // and the increment below must act on the changed value.
    int32_t& ticks = legacy ? c_.legacyRebootTicks : c_.serverRebootTicks;
    reboot_countdown(legacy, ticks);
    // Comes after the countdown so that a restore state set in this tick is acted on in the same
    // tick.
    follow_restore_state(legacy);
    // One bar position per three ticks: 0 at tick 75 and 91 at tick 350, where the restore is
    // decided.
    if (ticks >= kRebootBarTick)
        bar((int64_t{ticks} - kRebootBarTick) / 3);
    ++ticks;
}

// Counts below zero are a silent lead-in. From 0 on the count is also the bar position, so
// kSaveDoneTick coincides with a full bar, 30 seconds after tick 0.
void UpgradeDialogLogic::save_countdown(int32_t& ticks)
{
    if (ticks == 0)
        ui().set_status(flow_text::kConfigRestored);
    if (ticks == kSaveRebootingTick)
        ui().set_status(flow_text::kDeviceRebooting);
    if (ticks == kSaveDoneTick) {
        enable_exit(RunDone);
        ui().set_status(current_path_row().doneStatus);
    }
    if (ticks >= 0)
        bar(ticks);
    ++ticks;
}

void UpgradeDialogLogic::reboot_countdown(bool legacy, int32_t& ticks)
{
    // The LegacyPath has no imgserv to let go, so its first tick jumps from 0 to 75. The caller
    // then shows bar position 0 and counts on from 76.
    if (legacy && ticks == 0) {
        ticks = kRebootBarTick;
        g_restoreState.store(RestorePending);
        return;
    }
    // Due 7.5 seconds into the count. The equality makes it happen once, since the counter does
    // not stand still here.
    if (!legacy && ticks == kServerQuitTick) {
        ops_.notify_server_shutdown();
        ops_.remove_temporary_address();
        bar(0);
        ui().set_status(flow_text::kWaitReboot);
    }
    if (ticks == kRebootingTextTick)
        ui().set_status(flow_text::kDeviceRebooting);
    // Without a restore to come, the rebooting text stays instead of promising one.
    if (ticks == kRestoringTextTick && g_restoreState.load() != RestoreUnavailable)
        ui().set_status(flow_text::kRestoringSettings);
    // The ServerPath gets here after 350 ticks, 105 seconds; the LegacyPath, starting at 75, after
    // 275 ticks or 82.5 seconds.
    if (ticks != kRestoreTick)
        return;
    // The device is back: what it runs decides whether the run goes on.
    switch (after_version_tick(true)) {
    case AfterStep::Waiting:
        // Cancels the increment in reboot_restore_tick(): 350 becomes 349 and then 350 again, so
        // the next tick asks once more.
        --ticks;  // the countdown stands until the answer
        return;
    case AfterStep::Ended:
        return;
    case AfterStep::Same:
        break;
    }
    if (g_restoreState.load() == RestoreUnavailable) {
        // Stored before the message box, so a tick that runs while the box is open no longer finds
        // RestoreUnavailable.
        g_restoreState.store(RestoreSkipped);
        ui().set_status(flow_text::kSystemUp);
        enable_exit(RunIncomplete);
        ui().message_box(kText112, BoxButtons::Ok);
    } else if (g_restoreState.load() == RestorePending) {
        // The order matters: the threads are stopped before the byte count is cleared, or one
        // still running could add to it, and only then does the restore worker start.
        stop_threads();
        g_bytesSent.store(0);
        ops_.notify_server_shutdown();
        ops_.start_restore_worker();
    }
}

// Acts on the restore worker's outcome. RestoreSent and RestoreTimedOut are replaced before
// anything else is done, so each is handled once per occurrence.
void UpgradeDialogLogic::follow_restore_state(bool legacy)
{
    switch (g_restoreState.load()) {
    case RestoreSent:
        // From the next tick on this state sends reboot_restore_tick() into the save countdown, so
        // the save request below is made once.
        g_restoreState.store(RestoreSaving);
        ui().set_status(flow_text::kConfigRestored);
        save_to_flash(false);
        break;
    // The state is left as it is, so later ticks come through here again and repeat the same
    // status and exit setting.
    case RestoreFailed:
    case RestoreAbandoned:
        ui().set_status(flow_text::kUpgradeCompleted);
        enable_exit(RunIncomplete);
        if (legacy)
            unlink(run_file_path(kDeviceVersionFile).c_str());
        break;
    case RestoreTimedOut:
        // Covers the time the question is open: a tick running meanwhile finds a state without an
        // action and cannot ask twice.
        g_restoreState.store(RestoreAsking);
        ops_.stop_restore_worker();
        g_quietErrors.store(true);
        // A refusal only changes the state; the next tick finds RestoreAbandoned and ends the
        // restore as incomplete.
        if (ui().message_box(kText113, BoxButtons::YesNo) == BoxAnswer::Yes)
            ops_.start_restore_worker();
        else
            g_restoreState.store(RestoreAbandoned);
        break;
    case RestorePending:
    case RestoreRunning:
    case RestoreSaving:
    case RestoreAsking:
    case RestoreSkipped:
    case RestoreUnavailable:
        break;
    }
}
