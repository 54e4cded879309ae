#pragma once
// The steps of an upgrade as the person is told them, counted for the path
// the run takes ("Step 4 of 5: the device is rebooting"): each step either
// moves with the bytes (a percentage) or is a time-driven wait, shown as the
// seconds it has taken against the most it can take. A step once left is
// never shown again, and the last one ends at 100 %. The count is told only
// once the path is known, so that it never changes. The steps are shown one
// after the other, each for at least one call of enter() (one tick), even
// when the flow passed one in less. Not thread-safe: the dialog's tick feeds
// it.
#include <cstdint>
#include <functional>

#include "upgrade/core/shared.h"
#include "upgrade/core/ui.h"

enum class FlowStep { CheckVersion, Send, DeviceWrites, Rebooting, Restoring, Saving, DeviceUp };

class ProgressSteps {
public:
    // nowMs: a monotonic clock in milliseconds (tests inject one).
    explicit ProgressSteps(std::function<int64_t()> nowMs = {});

    // The path the run takes; it counts the steps. Taken only while the
    // first step runs: the path is chosen there.
    void set_path(UpgradePath path);
    // The flow is in step; percent (0..100) for a step that moves with the
    // bytes. A step the path does not have, or one before the one reached,
    // changes nothing; a percentage never goes back within a step. The step
    // shown moves at most one step further per call.
    void enter(FlowStep step, int percent = -1);
    // The run has done its job: the last step, at 100 %. Moves at most one
    // step per call too; call until finished() to pass every step.
    void finish();
    bool finished() const { return finished_; }

    StepInfo info() const;

private:
    int index_of(FlowStep step) const;
    // Shows the next step towards the one reached.
    void advance();

    std::function<int64_t()> nowMs_;
    UpgradePath path_;
    bool pathKnown_ = false;
    int current_ = -1;
    int percent_ = -1;
    int target_ = -1;
    int targetPercent_ = -1;
    int64_t enteredMs_ = 0;
    bool finishing_ = false;
    bool finished_ = false;
};

// The most seconds step can take on path, from the tick counts of the phase
// machines and the echo probe's window; -1 when the step is not a
// time-driven wait or has no known end.
int step_most_seconds(UpgradePath path, FlowStep step);
// Whether that wait always runs its full length: a count of ticks, not a
// wait for the device that can end early.
bool step_runs_whole(UpgradePath path, FlowStep step);
