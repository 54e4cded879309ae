#pragma once
// The dialog's status text and progress bar. On a terminal they are one line
// redrawn in place below everything else, unless a prompt holds the last
// line; elsewhere each change is a line of its own ("status: ...",
// "progress: N%"). Once the flow tells its step, that takes the bar's place:
// a terminal shows each step's title as a line of its own and the step's
// percentage or seconds on the status line; elsewhere the lines are those
// that step_line_due asks for ("step: ..."), never one per move of the bar.
//
// Threads: not thread-safe; the front end calls it with its lock held.
#include <string>

#include "upgrade/core/ui.h"

class TerminalWriter;

class StatusLine {
public:
    // writer must outlive the status line.
    explicit StatusLine(TerminalWriter& writer) : writer_(writer) {}

    void set_text(const std::string& text) { text_ = text; }
    // Below 0: no bar yet; above 100 shows a full bar.
    void set_position(int position) { position_ = position; }
    void set_step(const StepInfo& step) { step_ = step; }
    // Writes the status and bar where they changed since last shown.
    void show(bool promptOpen);
    // Redraws the line on a terminal while no prompt is open.
    void draw(bool promptOpen);

private:
    TerminalWriter& writer_;
    std::string text_;
    int position_ = -1;
    std::string shownText_;
    int shownPercent_ = -1;
    StepInfo step_;
    StepInfo shownStep_;
};
