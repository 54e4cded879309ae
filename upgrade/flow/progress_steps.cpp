/*
 * Lets the step shown trail behind the step the flow has reached, so that quick steps still
 * appear. Both are indices into the step list of the path's row: enter() and finish() move the
 * target forward, and advance(), which both end in, moves the shown index after it by at most one
 * per call. info() changes nothing and combines that index with the percentage or the time since
 * the step was entered. The limits of the waits come from the path's row and the phase machines'
 * tick counts.
 */
#include "upgrade/flow/progress_steps.h"

#include <algorithm>
#include <chrono>
#include <span>

#include "upgrade/core/shared.h"
#include "upgrade/flow/path_rows.h"
#include "upgrade/flow/phase_ticks.h"

namespace {

std::span<const FlowStep> steps_of(UpgradePath path) { return path_row(path).steps; }

// A negative count stands for no known length and stays -1. Otherwise the seconds are rounded
// down: the save countdown's 115 ticks of 300 ms make 34.5 and so 34.
int ticks_to_seconds(int ticks) { return ticks < 0 ? -1 : ticks * kTickMs / 1000; }

const char* step_text(FlowStep step)
{
    switch (step) {
    case FlowStep::CheckVersion:
        return "checking the device's firmware";
    case FlowStep::Send:
        return "sending the firmware";
    case FlowStep::DeviceWrites:
        return "the device rewrites its flash";
    case FlowStep::Rebooting:
        return "the device is rebooting";
    case FlowStep::Restoring:
        return "restoring the settings";
    case FlowStep::Saving:
        return "the device saves the settings";
    case FlowStep::DeviceUp:
        return "the device is up";
    }
    return "";
}

int64_t steady_ms()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

int step_most_seconds(UpgradePath path, FlowStep step)
{
    switch (step) {
    case FlowStep::DeviceWrites:
        return ticks_to_seconds(path_row(path).writingTicks);
    case FlowStep::Rebooting:
        return ticks_to_seconds(path_row(path).rebootTicks);
    case FlowStep::Saving:
        return ticks_to_seconds(kSaveDoneTick - kSaveFirstTick);
    default:
        return -1;
    }
}

bool step_runs_whole(UpgradePath path, FlowStep step)
{
    // Waits that follow the device (the echo probe) end with it; the others
    // count ticks.
    return step_most_seconds(path, step) >= 0 && !path_row(path).followRebootByEcho;
}

// An empty function selects the steady clock, which does not jump when the system time is set.
// DirectPath only fills path_ until set_path() is called; info() gives a count of 0 until then.
ProgressSteps::ProgressSteps(std::function<int64_t()> nowMs)
    : nowMs_(nowMs ? std::move(nowMs) : steady_ms), path_(UpgradePath::DirectPath)
{
}

int ProgressSteps::index_of(FlowStep step) const
{
    const auto steps = steps_of(path_);
    const auto it = std::find(steps.begin(), steps.end(), step);
    return it == steps.end() ? -1 : static_cast<int>(it - steps.begin());
}

void ProgressSteps::set_path(UpgradePath path)
{
    // The indices mean something only within one path's list, so the path is fixed once the target
    // has passed index 0.
    if (target_ <= 0 && !finishing_) {
        path_ = path;
        pathKnown_ = true;
    }
}

void ProgressSteps::advance()
{
    // With the step at index 1 shown and index 3 reached, this call shows 2 and the next one 3.
    // The clock restarts on each move, so a wait is timed from when it is shown.
    if (current_ < target_) {
        ++current_;
        enteredMs_ = nowMs_();
        // A step passed on the way is done; the one reached shows its own.
        const bool sending = steps_of(path_)[static_cast<std::size_t>(current_)] == FlowStep::Send;
        percent_ = current_ == target_ ? targetPercent_ : sending ? 100 : -1;
    } else if (current_ == target_) {
        // Only ever raises the percentage, so a lower or absent one leaves the shown value alone.
        percent_ = std::max(percent_, targetPercent_);
    }
    finished_ = finishing_ && current_ == target_;
    if (finished_)
        percent_ = 100;
}

void ProgressSteps::enter(FlowStep step, int percent)
{
    // After finish() the target is fixed, and whatever the flow reports only helps the shown step
    // catch up.
    if (finishing_) {
        advance();
        return;
    }
    const int index = index_of(step);
    // Turns away a step the path lacks, whose index is -1, and one already passed; the shown step
    // may still advance.
    if (index >= 0 && index >= target_) {
        if (index > target_) {
            target_ = index;
            // The percentage belonged to the step before and would otherwise hold the new one up
            // through the maximum below.
            targetPercent_ = -1;
        }
        if (percent >= 0)
            targetPercent_ = std::max(targetPercent_, std::min(percent, 100));
    }
    advance();
}

void ProgressSteps::finish()
{
    if (!finishing_) {
        finishing_ = true;
        target_ = static_cast<int>(steps_of(path_).size()) - 1;
        targetPercent_ = 100;
    }
    advance();
}

StepInfo ProgressSteps::info() const
{
    StepInfo s;
    // Nothing has been entered yet, so the default StepInfo goes back and the list is not indexed
    // with -1.
    if (current_ < 0)
        return s;
    const auto steps = steps_of(path_);
    const FlowStep step = steps[static_cast<std::size_t>(current_)];
    s.number = current_ + 1;
    s.count = pathKnown_ ? static_cast<int>(steps.size()) : 0;
    s.text = step_text(step);
    if (finished_) {
        s.percent = 100;
        return s;
    }
    const int most = step_most_seconds(path_, step);
    if (step == FlowStep::CheckVersion || step == FlowStep::Restoring || most >= 0) {
        // A wait: the seconds so far, never beyond the most it can take.
        int elapsed = static_cast<int>((nowMs_() - enteredMs_) / 1000);
        // The time is capped at the limit, so a late device holds the step at 100 percent: 17 of
        // 34 seconds give 50, 40 seconds still give 100.
        if (most >= 0) {
            elapsed = std::min(elapsed, most);
            s.most = most;
            s.whole = step_runs_whole(path_, step);
            s.percent = most > 0 ? elapsed * 100 / most : 0;
        }
        s.elapsed = elapsed;
    }
    // A percentage reported by the flow takes precedence over the one worked out from time.
    if (percent_ >= 0)
        s.percent = percent_;
    return s;
}
