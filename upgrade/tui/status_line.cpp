#include "upgrade/tui/status_line.h"

#include <algorithm>

#include "upgrade/tui/terminal_writer.h"

namespace {
constexpr int kBarWidth = 20;
}

void StatusLine::draw(bool promptOpen)
{
    if (!writer_.tty() || promptOpen)
        return;
    const int percent = std::clamp(position_, 0, 100);
    std::string barText = " [";
    const int filled = percent * kBarWidth / 100;
    barText += std::string(static_cast<std::size_t>(filled), '#');
    barText += std::string(static_cast<std::size_t>(kBarWidth - filled), '.');
    barText += "] " + std::to_string(percent) + "%";
    std::string status = text_;
    std::replace(status.begin(), status.end(), '\t', ' ');
    const int room = std::max(0, writer_.columns() - 1 - static_cast<int>(barText.size()));
    if (static_cast<int>(status.size()) > room)
        status.resize(static_cast<std::size_t>(room));
    writer_.write_status_line(status + (position_ < 0 ? "" : barText));
}

void StatusLine::show(bool promptOpen)
{
    if (writer_.tty()) {
        draw(promptOpen);
        return;
    }
    if (text_ != shownText_) {
        shownText_ = text_;
        writer_.write("status: " + text_ + "\n");
    }
    const int percent = std::clamp(position_, 0, 100);
    if (position_ >= 0 && percent != shownPercent_) {
        shownPercent_ = percent;
        writer_.write("progress: " + std::to_string(percent) + "%\n");
    }
}
