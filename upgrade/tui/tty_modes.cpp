#include "upgrade/tui/tty_modes.h"

#include <unistd.h>

void TtyModes::open()
{
    tty_ = isatty(in_) == 1;
    if (tty_ && tcgetattr(in_, &saved_) == 0) {
        keyed_ = saved_;
        // Key by key, no echo; Ctrl-C still raises SIGINT.
        keyed_.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
        keyed_.c_cc[VMIN] = 1;
        keyed_.c_cc[VTIME] = 0;
        changed_.store(true);
        tcsetattr(in_, TCSANOW, &keyed_);
    }
}

void TtyModes::line_mode(bool lines)
{
    if (!changed_.load())
        return;
    if (lines) {
        // The terminal's own line editing, without echo, from before the
        // prompt is written: what is typed once it shows is already read
        // as a line.
        termios t = saved_;
        t.c_lflag &= static_cast<tcflag_t>(~ECHO);
        tcsetattr(in_, TCSANOW, &t);
    } else {
        tcsetattr(in_, TCSANOW, &keyed_);
    }
}

bool TtyModes::restore()
{
    if (!changed_.exchange(false))
        return false;
    tcsetattr(in_, TCSANOW, &saved_);
    return true;
}
