/*
 * Turns input bytes into whole lines, queued until next_line() takes them. In keyed mode each byte
 * passes the escape decoder and then, while a prompt is open, the line editor; otherwise bytes are
 * only split at line feeds. Both ways build the current line in editing_.
 */
#include "upgrade/tui/key_reader.h"

#include <algorithm>
#include <utility>

#include "upgrade/core/secret_input.h"
#include "upgrade/tui/terminal_writer.h"

namespace {
constexpr unsigned char kEsc = 0x1b;
constexpr unsigned char kCtrlD = 0x04;
constexpr unsigned char kCtrlU = 0x15;
constexpr unsigned char kBackspace = 0x08;
constexpr unsigned char kDelete = 0x7f;
constexpr char kRubOut[] = "\b \b";
}  // namespace

bool KeyReader::take(const char* bytes, std::size_t n, Target target)
{
    bool hot = false;
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (keyed_) {
            // key() stands left of || so that bytes after the hot key are still processed.
            hot = key(c, target) || hot;
        } else if (c == '\n') {
            // Lines ending in CR LF give the same text as those ending in LF.
            if (!editing_.empty() && editing_.back() == '\r')
                editing_.pop_back();
            lines_.push_back(editing_);
            editing_.clear();
        } else {
            editing_ += static_cast<char>(c);
        }
    }
    return hot;
}

void KeyReader::take_end()
{
    ended_ = true;
    if (!keyed_ && !editing_.empty()) {
        lines_.push_back(editing_);
        editing_.clear();
    }
}

bool KeyReader::key(unsigned char c, Target target)
{
    if (escape_ == 1) {
        // Any other byte after ESC ends the sequence and is swallowed.
        escape_ = (c == '[' || c == 'O') ? 2 : 0;
        return c == 'Q';
    }
    if (escape_ == 2) {
        // A byte from 0x40 to 0x7e ends the sequence: in ESC [ 3 ~ the 3 (0x33) keeps state 2 and
        // the ~ (0x7e) leaves it, so neither reaches the line.
        if (c >= 0x40 && c <= 0x7e)
            escape_ = 0;
        return false;
    }
    if (c == kEsc) {
        escape_ = 1;
        return false;
    }
    if (target.open)
        edit(c, target.secret);
    return false;
}

void KeyReader::edit(unsigned char c, bool secret)
{
    if (c == '\r' || c == '\n') {
        lines_.push_back(editing_);
        std::fill(editing_.begin(), editing_.end(), '\0');
        editing_.clear();
        writer_.write("\r\n");
    } else if (c == kDelete || c == kBackspace) {
        if (!editing_.empty()) {
            editing_.pop_back();
            if (!secret)
                writer_.write(kRubOut);
        }
    } else if (c == kCtrlD) {
        // With text already typed, Ctrl-D does nothing.
        if (editing_.empty())
            closeOnce_ = true;
    } else if (c == kCtrlU) {
        // The echo is rubbed out before the clear, because the line's size tells how many
        // characters to erase.
        if (!secret)
            for (std::size_t i = 0; i < editing_.size(); ++i)
                writer_.write(kRubOut);
        editing_.clear();
    } else if (c >= 0x20) {
        editing_ += static_cast<char>(c);
        if (!secret)
            writer_.write(std::string(1, static_cast<char>(c)));
    }
}

bool KeyReader::next_line(std::string& line)
{
    if (lines_.empty())
        return false;
    line = std::move(lines_.front());
    lines_.pop_front();
    return true;
}

// Reading the flag resets it, so one Ctrl-D cannot close two prompts.
bool KeyReader::take_close() { return std::exchange(closeOnce_, false); }

void KeyReader::drop_partial() { wipe_secret(editing_); }
