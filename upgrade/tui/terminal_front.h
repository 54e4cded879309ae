#pragma once
// The terminal front end of upgrade: the dialogs as prompts, a status line and
// a progress bar, for runs over SSH and from scripts. One thread (the one that
// calls run_upgrade/run_restore) owns the terminal and runs an event loop
// over standard input, the 300 ms tick, imgserv's progress codes and the
// signals; boxes asked from other threads are shown by that thread while
// the asking thread waits. A box asked on the loop's own thread runs a
// nested loop, so ticks go on while it is open.
//
// On a terminal, input is read key by key (the abort hot key Alt+Shift+Q
// arrives as ESC then Q) and the status line is redrawn in place. Otherwise
// answers are read line by line, end of input answers as closing the box
// would, and every change of status or bar is one line of output.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <termios.h>
#include <thread>
#include <vector>

#include "common/unique_fd.h"
#include "upgrade/core/secret_input.h"
#include "upgrade/core/ui.h"
#include "upgrade/flow/app.h"

class TerminalFrontEnd final : public FrontEnd, public UserInterface {
public:
    // in and out are borrowed (standard input and output in the program).
    TerminalFrontEnd(int in, int out);
    ~TerminalFrontEnd() override;
    TerminalFrontEnd(const TerminalFrontEnd&) = delete;
    TerminalFrontEnd& operator=(const TerminalFrontEnd&) = delete;

    // Blocks SIGINT, SIGTERM and SIGHUP in the calling thread (and so in
    // every thread started later) and takes them through a signalfd; makes
    // the tick and the wake-up descriptors; puts a terminal into key-by-key
    // mode. Call once, before any other thread starts. 0 or -errno.
    int open(ProgressCodes* codes);
    // Gives the terminal its settings back; safe from any thread and twice.
    void restore_terminal();

    int run_upgrade(UpgradeDialogLogic& dialog) override;
    int run_restore(RestoreDialogLogic& dialog) override;

    BoxAnswer message_box(const std::string& text, BoxButtons buttons) override;
    bool prompt_password(std::string& password) override;
    void set_status(const std::string& text) override;
    void set_progress(int position) override;
    void enable_button(int id, bool enabled) override;
    void set_title(const std::string& text) override;
    void set_address(const std::string& text) override;
    void set_progress_timer(bool running) override;
    void close_dialog(int status) override;

private:
    enum class Kind { Box, Password, Address, Start, Exit };
    struct Prompt {
        Kind kind = Kind::Box;
        std::string text;
        BoxButtons buttons = BoxButtons::Ok;
        bool done = false;
        bool closed = false;  // end of input, or the dialog closed
        std::string line;     // the answer
    };
    // What the dialog in the loop is asked to do.
    struct Hooks {
        std::function<void()> tick, hot_key, exit;
        std::function<void(const std::string&)> start;
        std::function<bool()> exit_ready;
        std::function<void(int32_t)> code;
    };

    int run(Hooks hooks, Kind first);
    // Runs the loop until *prompt is answered; nullptr: until Exit is enabled
    // (or the dialog closes).
    void run_until(Prompt* prompt);
    void wait_events();
    void on_input();
    // True when the key completed the abort hot key.
    bool on_key(unsigned char c);
    void hot_key();
    void on_signal();
    void on_tick();
    void on_codes();
    void feed_prompts();
    void answer(Prompt& p, bool closed, const std::string& line);
    void show(const Prompt& p);
    BoxAnswer box_answer(const Prompt& p) const;
    bool on_loop_thread() const { return std::this_thread::get_id() == loopThread_; }
    void wake();
    void write_out(const std::string& text);
    void draw_status_locked();
    // Writes the status and bar where they changed since last shown.
    void show_status_locked();
    Prompt* top_locked();
    void remove_locked(const Prompt& p);
    // The password on a terminal, read in its line mode without echo.
    SecretRead read_password(std::string& secret);
    // The terminal's line mode (for the password) or key by key.
    void set_line_mode(bool lines);

    int in_, out_;
    bool inTty_ = false, outTty_ = false;
    termios saved_{}, keyed_{};
    std::atomic<bool> termiosSaved_{false};
    UniqueFd signals_, timer_, wake_;
    ProgressCodes* codes_ = nullptr;
    std::thread::id loopThread_;
    Hooks hooks_;

    std::mutex m_;  // guards everything below
    std::condition_variable_any answered_;
    std::vector<Prompt*> stack_;        // the top one takes the next line
    const Prompt* shownTop_ = nullptr;  // the prompt asked last
    std::deque<std::string> lines_;
    std::string editing_;  // the line being typed on a terminal
    bool inputEnded_ = false;
    bool closeOnce_ = false;  // Ctrl-D on a terminal: close this box only
    int escape_ = 0;          // 1 after ESC, 2 inside a CSI sequence
    bool asking_ = false;     // the abort question is open
    bool exitShown_ = false;
    std::string status_;
    int position_ = -1;
    std::string shownStatus_;
    bool statusOnScreen_ = false;  // a terminal's last line is the status line
    int shownPercent_ = -1;
    std::atomic<bool> inTick_{false};  // the loop thread is inside a tick
    std::atomic<bool> closed_{false};
    std::atomic<int> closeStatus_{0};
};
