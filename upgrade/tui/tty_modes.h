#pragma once
// The modes of the terminal that input comes from: key by key without echo
// while the front end runs, the terminal's own line editing (still without
// echo) while a password is typed, and the settings it had, given back at
// the end.
//
// Threads: open() and line_mode() on the loop's thread; restore() from any
// thread and more than once (every way out of the process calls it).
#include <atomic>
#include <termios.h>

class TtyModes {
public:
    // in is borrowed (standard input in the program).
    explicit TtyModes(int in) : in_(in) {}

    // Puts a terminal into key-by-key mode; nothing where in is no terminal.
    void open();
    // True where input comes from a terminal.
    bool tty() const { return tty_; }
    // The terminal's line mode (for the password) or key by key.
    void line_mode(bool lines);
    // Gives the terminal its settings back. True when it had been changed.
    bool restore();

private:
    int in_;
    bool tty_ = false;
    termios saved_{}, keyed_{};
    std::atomic<bool> changed_{false};
};
