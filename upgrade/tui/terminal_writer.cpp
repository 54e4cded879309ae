/*
 * Puts each kind of output together with the line break or clear sequence it needs and sends it in
 * one write. write_status_line sets statusOnScreen_, the other two status calls clear it, and
 * plain write leaves it alone.
 */
#include "upgrade/tui/terminal_writer.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include "common/write_all.h"

namespace {
constexpr char kClearLine[] = "\r\033[K";
constexpr int kDefaultColumns = 80;
}  // namespace

TerminalWriter::TerminalWriter(int out) : out_(out) {}

void TerminalWriter::open() { tty_ = isatty(out_) == 1; }

int TerminalWriter::columns() const
{
    winsize ws{};
    if (ioctl(out_, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0)
        return ws.ws_col;
    return kDefaultColumns;
}

void TerminalWriter::write(const std::string& text) const { write_all(out_, text); }

void TerminalWriter::write_below_status(const std::string& text)
{
    // The line break keeps a drawn status line; without one, the current line is cleared first.
    std::string out = tty_ ? (statusOnScreen_ ? "\n" : kClearLine) : "";
    statusOnScreen_ = false;
    write(out + text);
}

void TerminalWriter::write_over_status(const std::string& text)
{
    write((tty_ ? kClearLine : "") + text);
    statusOnScreen_ = false;
}

void TerminalWriter::write_status_line(const std::string& line)
{
    write(kClearLine + line);
    statusOnScreen_ = true;
}
