#pragma once
// The dialog's status text and progress bar. On a terminal they are one line
// redrawn in place below everything else, unless a prompt holds the last
// line; elsewhere each change is a line of its own ("status: ...",
// "progress: N%").
//
// Threads: not thread-safe; the front end calls it with its lock held.
#include <string>

class TerminalWriter;

class StatusLine {
public:
    // writer must outlive the status line.
    explicit StatusLine(TerminalWriter& writer) : writer_(writer) {}

    void set_text(const std::string& text) { text_ = text; }
    // Below 0: no bar yet; above 100 shows a full bar.
    void set_position(int position) { position_ = position; }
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
};
