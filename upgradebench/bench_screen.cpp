/*
 * Draws the table with its question in place on a terminal, writes plain lines elsewhere, and
 * collects the answers. The constructor changes the terminal's modes and the destructor puts them
 * back. draw remembers what it was given and how many lines it wrote, which lets line and
 * take_input repeat it. Input bytes gather in typing_, move to answers_ at a line end, and leave
 * through next_answer, oldest first.
 */
#include "upgradebench/bench_screen.h"

#include <algorithm>
#include <cstring>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "common/write_all.h"

BenchScreen::BenchScreen(int in, int out, bool table) : in_(in), out_(out), table_(table)
{
    // Both conditions are needed: with piped input the editing keys below are ordinary bytes of an
    // answer.
    keyed_ = table_ && isatty(in_);
    termios t{};
    if (keyed_ && tcgetattr(in_, &t) == 0) {
        saved_.assign(reinterpret_cast<const char*>(&t), sizeof t);
        modesSaved_ = true;
        // Keys one by one without echo; Ctrl-C still sends SIGINT.
        t.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
        // A read waits for at least one byte, with no timeout.
        t.c_cc[VMIN] = 1;
        t.c_cc[VTIME] = 0;
        tcsetattr(in_, TCSANOW, &t);
    }
}

BenchScreen::~BenchScreen()
{
    if (modesSaved_) {
        termios t{};
        std::memcpy(&t, saved_.data(), sizeof t);
        tcsetattr(in_, TCSANOW, &t);
    }
    wipe(typing_);
    for (std::string& a : answers_)
        wipe(a);
}

void BenchScreen::wipe(std::string& s)
{
    // clear alone would leave the characters in the buffer, and an answer may be a password.
    std::fill(s.begin(), s.end(), '\0');
    s.clear();
}

std::size_t BenchScreen::width() const
{
    winsize w{};
    if (table_ && ioctl(out_, TIOCGWINSZ, &w) == 0 && w.ws_col > 0)
        return w.ws_col;
    return table_ ? 80 : 100000;
}

void BenchScreen::draw(const std::vector<std::string>& table, const std::string& question,
                       bool secret)
{
    lastTable_ = table;
    lastQuestion_ = question;
    lastSecret_ = secret;
    const std::size_t cols = width();
    std::vector<std::string> lines = table;
    std::size_t start = 0;
    // A question that ends in a line break yields one more, empty line, and the answer is typed
    // there: "Name?\n" gives "Name?" and "".
    while (start <= question.size() && !question.empty()) {
        const std::size_t end = std::min(question.find('\n', start), question.size());
        lines.push_back(question.substr(start, end - start));
        start = end + 1;
    }
    if (!question.empty())
        lines.back() += secret ? "" : typing_;
    std::string out = "\r";
    // The cursor stands on the last line drawn, so the way to the first is one less: after 5 lines
    // it goes up 4.
    if (drawn_ > 1)
        out += "\x1b[" + std::to_string(drawn_ - 1) + "A";
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::string l = lines[i];
        // One column stays free, since a line that wrapped would take two rows and make drawn_ too
        // small for the next move up.
        if (l.size() >= cols)
            l.resize(cols - 1);
        out += "\x1b[2K" + l + (i + 1 < lines.size() ? "\n" : "");
    }
    // Clears what is left below when this drawing has fewer lines than the one before.
    out += "\x1b[J";
    drawn_ = lines.size();
    write_all(out_, out);
}

void BenchScreen::line(const std::string& text)
{
    if (!table_ || finished_) {
        write_all(out_, text + "\n");
        return;
    }
    // Above the table: the table is drawn again under it.
    std::string out = "\r";
    if (drawn_ > 1)
        out += "\x1b[" + std::to_string(drawn_ - 1) + "A";
    write_all(out_, out + "\x1b[J" + text + "\n");
    // The new text now stands where the table began, so draw must start at the cursor and not
    // climb over it.
    drawn_ = 0;
    draw(lastTable_, lastQuestion_, lastSecret_);
}

void BenchScreen::finish()
{
    // The cursor is still at the end of the last table line; the break puts later lines under it.
    if (table_ && drawn_ > 0)
        write_all(out_, "\n");
    drawn_ = 0;
    finished_ = true;
}

void BenchScreen::take_input(const char* bytes, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i) {
        const char c = bytes[i];
        if (c == '\n' || (keyed_ && c == '\r')) {
            answers_.push_back(typing_);
            wipe(typing_);
        } else if (keyed_ && (c == 0x7f || c == 0x08)) {
            if (!typing_.empty())
                typing_.pop_back();
        } else if (keyed_ && c == 0x04 && typing_.empty()) {
            // Ctrl-D ends the input only on an empty line; after typed characters it is ignored.
            ended_ = true;
        } else if (keyed_ && c == 0x15) {
            // Ctrl-U drops the whole line typed so far.
            wipe(typing_);
        } else if (!keyed_ || static_cast<unsigned char>(c) >= 0x20) {
            typing_ += c;
        }
    }
    // Echo is off, so typed keys become visible only through this redraw.
    if (keyed_)
        draw(lastTable_, lastQuestion_, lastSecret_);
}

void BenchScreen::take_end()
{
    // A last line without its line break counts.
    if (!keyed_ && !typing_.empty()) {
        answers_.push_back(typing_);
        wipe(typing_);
    }
    ended_ = true;
}

bool BenchScreen::next_answer(std::string& line)
{
    if (answers_.empty())
        return false;
    line = answers_.front();
    wipe(answers_.front());
    answers_.erase(answers_.begin());
    return true;
}

void BenchScreen::drop_typed()
{
    // Without keys, the partial line may be the start of an answer piped in ahead, so it is kept.
    // Answers already completed stay queued in both cases.
    if (keyed_)
        wipe(typing_);
}
