#pragma once
// The one writer of the terminal's output: every byte the terminal front end
// shows goes through here, so that what is on the screen (is the last line
// the status line?) is known in one place.
//
// Threads: write() keeps no state and may be called from any thread; the
// other calls change what the writer knows of the screen and are made with
// the front end's lock held, which also orders the output of all threads.
#include <string>

class TerminalWriter {
public:
    // out is borrowed (standard output in the program).
    explicit TerminalWriter(int out);

    // Asks once whether out is a terminal; before any other call.
    void open();
    // On a terminal the status line is redrawn in place; elsewhere every
    // change is a line of its own.
    bool tty() const { return tty_; }
    // Width of the terminal, 80 where it cannot be told.
    int columns() const;

    // The bytes as they are, all of them unless out fails.
    void write(const std::string& text) const;
    // Text below the status line, which stays on the screen as the last
    // thing it said.
    void write_below_status(const std::string& text);
    // Text in place of the status line.
    void write_over_status(const std::string& text);
    // Redraws the status line in place (a terminal only).
    void write_status_line(const std::string& line);

private:
    int out_;
    bool tty_ = false;
    bool statusOnScreen_ = false;  // a terminal's last line is the status line
};
