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
    const bool stepped = step_.number > 0;
    if (stepped && step_.number != shownStep_.number) {
        shownStep_ = step_;
        writer_.write_over_status(step_title(step_) + "\n");
    }
    const int percent = std::clamp(stepped ? step_.percent : position_, 0, 100);
    std::string barText;
    if (!stepped || step_.percent >= 0) {
        const int filled = percent * kBarWidth / 100;
        barText = " [" + std::string(static_cast<std::size_t>(filled), '#') +
                  std::string(static_cast<std::size_t>(kBarWidth - filled), '.') + "]";
    }
    if (stepped && step_.elapsed >= 0)
        barText += " " + std::to_string(step_.elapsed) + " s" +
                   (step_.most >= 0 ? " of at most " + std::to_string(step_.most) + " s" : "");
    else if (!stepped || step_.percent >= 0)
        barText += " " + std::to_string(percent) + "%";
    std::string status = text_;
    std::replace(status.begin(), status.end(), '\t', ' ');
    const int room = std::max(0, writer_.columns() - 1 - static_cast<int>(barText.size()));
    if (static_cast<int>(status.size()) > room)
        status.resize(static_cast<std::size_t>(room));
    writer_.write_status_line(status + (position_ < 0 && !stepped ? "" : barText));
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
    if (step_.number > 0) {
        if (step_line_due(shownStep_, step_)) {
            shownStep_ = step_;
            writer_.write("step: " + step_line(step_) + "\n");
        }
        return;
    }
    const int percent = std::clamp(position_, 0, 100);
    if (position_ >= 0 && percent != shownPercent_) {
        shownPercent_ = percent;
        writer_.write("progress: " + std::to_string(percent) + "%\n");
    }
}
