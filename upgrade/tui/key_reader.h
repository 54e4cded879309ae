#pragma once
// Input as the prompts take it: whole lines, the end of input, Ctrl-D and the
// abort hot key. On a terminal input comes key by key: the reader edits the
// line (Backspace, Ctrl-U), echoes it unless it is secret, and decodes escape
// sequences (Alt+Shift+Q arrives as ESC then Q; the keys' CSI and SS3
// sequences are skipped whole). Elsewhere input is split into lines.
//
// Threads: not thread-safe; the front end calls it with its lock held.
#include <cstddef>
#include <deque>
#include <string>

class TerminalWriter;

class KeyReader {
public:
    // A terminal's keys are echoed through writer, which must outlive this.
    explicit KeyReader(TerminalWriter& writer) : writer_(writer) {}

    // Key by key (a terminal) or line by line; before any input.
    void set_keyed(bool keyed) { keyed_ = keyed; }

    // What the prompt on top takes while input arrives: keys pressed while
    // no prompt is open are dropped, and a secret one's keys are not echoed.
    struct Target {
        bool open = false;
        bool secret = false;
    };
    // Takes bytes read from input. True when they completed the hot key.
    bool take(const char* bytes, std::size_t n, Target target);
    // Input ended (or failed): a line typed without its line break counts.
    void take_end();

    bool has_line() const { return !lines_.empty(); }
    // The oldest whole line; false when none waits.
    bool next_line(std::string& line);
    // Ctrl-D on an empty line closes the prompt on top, once.
    bool take_close();
    bool close_pending() const { return closeOnce_; }
    bool ended() const { return ended_; }
    // A prompt other than the one typed for is on top: a half typed line
    // does not answer it.
    void drop_partial();
    // The line being typed, to show again under a question asked again.
    const std::string& partial() const { return editing_; }

private:
    // True when the key completed the hot key.
    bool key(unsigned char c, Target target);
    void edit(unsigned char c, bool secret);

    TerminalWriter& writer_;
    bool keyed_ = false;
    std::deque<std::string> lines_;
    std::string editing_;  // the line being typed
    bool ended_ = false;
    bool closeOnce_ = false;  // Ctrl-D on a terminal: close this prompt only
    int escape_ = 0;          // 1 after ESC, 2 inside a CSI or SS3 sequence
};
