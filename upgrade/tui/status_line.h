#pragma once
// The dialog's status text and progress bar. On a terminal they are one line
// redrawn in place below everything else, unless a prompt holds the last
// line; elsewhere each change is a line of its own ("status: ...",
// "progress: N%"). Once the flow tells its step, that takes the bar's place:
// a terminal shows each step's title as a line of its own and the step's
// percentage or seconds on the status line; elsewhere the lines are those
// that step_line_due asks for ("step: ..."), never one per move of the bar.
// Nothing shown is lost on a terminal: the titles of the steps that began
// while a prompt held the screen come once it is given back; the words of
// the status are never cut (the bar is shortened, then left out, and a text
// wider than the terminal comes as a line of its own); at the end the status
// stands whole on a line of its own.
//
// Threads: not thread-safe; the front end calls it with its lock held.
#include <string>
#include <vector>

#include "upgrade/core/ui.h"

class TerminalWriter;

class StatusLine {
public:
    // writer must outlive the status line.
    explicit StatusLine(TerminalWriter& writer) : writer_(writer) {}

    void set_text(const std::string& text) { text_ = text; }
    // Below 0: no bar yet; above 100 shows a full bar.
    void set_position(int position) { position_ = position; }
    void set_step(const StepInfo& step);
    // Writes the status and bar where they changed since last shown.
    void show(bool promptOpen);
    // Redraws the line on a terminal while no prompt is open.
    void draw(bool promptOpen);
    // The run has ended: on a terminal, the titles not yet shown and the
    // status whole on a line of its own (once no prompt holds the screen);
    // nothing is drawn afterwards.
    void finish(bool promptOpen);
    // Nothing more is drawn (after a fatal box, whose words are the last).
    void stop() { ended_ = true; }

private:
    // The bar and the step's progress that fit room columns beside the text
    // ("" when not even the numbers fit).
    std::string fitted_bar(int room) const;

    TerminalWriter& writer_;
    std::string text_;
    int position_ = -1;
    std::string shownText_;
    std::string ownLineText_;  // a status too wide, written as a line
    int shownPercent_ = -1;
    StepInfo step_;
    StepInfo shownStep_;
    std::vector<std::string> titles_;  // steps begun, not yet shown (terminal)
    bool finishing_ = false;
    bool ended_ = false;
};
