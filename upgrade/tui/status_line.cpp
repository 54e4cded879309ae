/*
 * Shows the status text with a bar or a step's progress: redrawn in place on a terminal, written
 * as a new line per change elsewhere. The setters only store values and queue step titles; show()
 * does the writing. On a terminal draw() writes queued titles first, then fits the status into the
 * width. finish() makes the next draw without an open prompt the last one, and ended_ silences
 * everything after it.
 */
#include "upgrade/tui/status_line.h"

#include <algorithm>

#include "upgrade/tui/terminal_writer.h"

namespace {
constexpr int kBarWidth = 20;
constexpr int kShortestBar = 5;

std::string bar_of(int percent, int width)
{
    // Rounds down: 47 percent of width 20 gives 9 marks and 11 dots. percent must be within 0 to
    // 100, or a count turns negative and converts to a huge size.
    const int filled = percent * width / 100;
    return "[" + std::string(static_cast<std::size_t>(filled), '#') +
           std::string(static_cast<std::size_t>(width - filled), '.') + "]";
}

std::string one_line(std::string text)
{
    // A line break or tab would upset a line that is measured by its size and redrawn in place.
    std::replace(text.begin(), text.end(), '\t', ' ');
    std::replace(text.begin(), text.end(), '\n', ' ');
    return text;
}
}  // namespace

void StatusLine::set_step(const StepInfo& step)
{
    // Compared before step_ is overwritten, so new percentages within the same step do not queue
    // its title again.
    if (writer_.tty() && step.number > 0 && step.number != step_.number)
        titles_.push_back(step_title(step));
    step_ = step;
}

std::string StatusLine::fitted_bar(int room) const
{
    const bool stepped = step_.number > 0;
    if (position_ < 0 && !stepped)
        return "";
    // A step with a negative percentage gets no bar, only its progress numbers if its elapsed time
    // is known.
    const bool barred = !stepped || step_.percent >= 0;
    const int percent = std::clamp(stepped ? step_.percent : position_, 0, 100);
    std::string numbers;
    if (stepped && step_.elapsed >= 0)
        numbers = step_progress(step_);
    else if (barred)
        numbers = std::to_string(percent) + "%";
    if (!numbers.empty())
        numbers = " " + numbers;
    // The bar gives way first, then the numbers; never the words.
    if (barred)
        for (int width = kBarWidth; width >= kShortestBar; --width) {
            // With " 100%" as numbers the text takes width + 8 columns: a room of 20 gets a bar of
            // 12, and a room under 13 gets the numbers alone.
            std::string text = " " + bar_of(percent, width) + numbers;
            if (static_cast<int>(text.size()) <= room)
                return text;
        }
    return static_cast<int>(numbers.size()) <= room ? numbers : "";
}

void StatusLine::draw(bool promptOpen)
{
    // Returning before the titles are touched keeps them queued while a prompt is open.
    if (!writer_.tty() || promptOpen || ended_)
        return;
    for (const std::string& title : titles_)
        writer_.write_over_status(title + "\n");
    titles_.clear();
    shownStep_ = step_;
    std::string status = one_line(text_);
    // The last column stays free, as filling it can make a terminal wrap.
    const int width = writer_.columns() - 1;
    if (static_cast<int>(status.size()) > width) {
        // Wider than the terminal: whole on a line of its own, once.
        if (status != ownLineText_) {
            ownLineText_ = status;
            writer_.write_over_status(status + "\n");
        }
        // The text now stands above, so the bar gets the whole width; ownLineText_ stops later
        // redraws from repeating it.
        status.clear();
    }
    if (finishing_) {
        // The last words, whole, where the status line was.
        ended_ = true;
        if (!status.empty())
            writer_.write_over_status(status + "\n");
        else
            writer_.write_status_line(fitted_bar(width) + "\n");
        return;
    }
    const int room = std::max(0, width - static_cast<int>(status.size()));
    std::string barText = fitted_bar(room);
    // The leading blank only separates the bar from the words.
    if (status.empty() && !barText.empty() && barText.front() == ' ')
        barText.erase(0, 1);
    writer_.write_status_line(status + barText);
}

void StatusLine::finish(bool promptOpen)
{
    if (!writer_.tty() || ended_)
        return;
    // Stays set if a prompt blocks this draw, so that a later one completes the ending.
    finishing_ = true;
    draw(promptOpen);
}

void StatusLine::show(bool promptOpen)
{
    if (writer_.tty()) {
        draw(promptOpen);
        return;
    }
    if (ended_)
        return;
    if (text_ != shownText_) {
        shownText_ = text_;
        writer_.write("status: " + text_ + "\n");
    }
    if (step_.number > 0) {
        if (step_line_due(shownStep_, step_)) {
            shownStep_ = step_;
            writer_.write("step: " + step_line(step_) + "\n");
        }
        // Once a step is known, "progress:" lines stop.
        return;
    }
    // Clamped before comparing, so moving from 100 to 120 writes nothing new; a negative position
    // is also silent.
    const int percent = std::clamp(position_, 0, 100);
    if (position_ >= 0 && percent != shownPercent_) {
        shownPercent_ = percent;
        writer_.write("progress: " + std::to_string(percent) + "%\n");
    }
}
