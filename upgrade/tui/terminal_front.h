#pragma once
// The terminal front end of upgrade: the dialogs as prompts, a status line and
// a progress bar, for runs over SSH and from scripts. It puts together
//   EventLoop      the wait over signals, the tick, imgserv's codes and input,
//   KeyReader      keys and lines as the prompts take them,
//   PromptStack    the open prompts, the newest answered first,
//   StatusLine     the status text and bar,
//   TerminalWriter the one writer of the terminal's output,
//   TtyModes       the input terminal's modes,
// behind the two interfaces the flow knows: FrontEnd runs a dialog, and
// UserInterface shows what the flow says.
//
// Threads: one thread (the one that calls open() and run_dialog) owns the
// terminal and runs the event loop; every output and every change of the
// parts above happens under one lock, which orders what all threads write.
// Boxes asked from other threads are shown by the loop's thread while the
// asking thread waits (a stop request of the asking thread takes its box
// away). A box asked on the loop's own thread runs a nested loop, so ticks go
// on while it is open.
//
// On a terminal, input is read key by key (the abort hot key Alt+Shift+Q
// arrives as ESC then Q) and the status line is redrawn in place. Otherwise
// answers are read line by line, end of input answers as closing the box
// would, and every change of status or bar is one line of output.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "upgrade/core/secret_input.h"
#include "upgrade/core/ui.h"
#include "upgrade/flow/app.h"
#include "upgrade/tui/event_loop.h"
#include "upgrade/tui/key_reader.h"
#include "upgrade/tui/prompt_stack.h"
#include "upgrade/tui/status_line.h"
#include "upgrade/tui/terminal_writer.h"
#include "upgrade/tui/tty_modes.h"

class TerminalFrontEnd final : public FrontEnd, public UserInterface, private EventLoop::Events {
public:
    // in and out are borrowed (standard input and output in the program).
    TerminalFrontEnd(int in, int out);
    ~TerminalFrontEnd() override;
    TerminalFrontEnd(const TerminalFrontEnd&) = delete;
    TerminalFrontEnd& operator=(const TerminalFrontEnd&) = delete;

    // Takes SIGINT, SIGTERM and SIGHUP into the event loop (EventLoop::open),
    // puts a terminal into key-by-key mode. Call once, before any other
    // thread starts. 0 or -errno.
    int open(ProgressCodes* codes);
    // Gives the terminal its settings back; safe from any thread and twice.
    void restore_terminal();

    int run_dialog(DialogLogic& dialog) override;

    BoxAnswer message_box(const std::string& text, BoxButtons buttons) override;
    bool prompt_password(std::string& password) override;
    void set_status(const std::string& text) override;
    void set_progress(int position) override;
    void enable_button(int id, bool enabled) override;
    void set_title(const std::string& text) override;
    void set_address(const std::string& text) override;
    void set_progress_timer(bool running) override;
    void close_dialog(int status) override;
    void note_answered_box(const std::string& text, BoxAnswer answer) override;
    void set_step(const StepInfo& step) override;
    void tell(const std::string& text) override;
    void password_refused() override { refused_ = true; }

    // Lines from outside the dialog (--verbose): written whole, in order with
    // everything else; an open question is then shown again, whole, with
    // what was typed so far. Blank lines are dropped. Any thread.
    void show_lines(std::string_view text);
    // A run that a program drives: the first start prompt is answered with
    // answer (the address; empty takes the dialog's own), and the run exits
    // once it may, without the exit prompt. Before run_dialog.
    void answer_start(const std::string& answer)
    {
        startAnswer_ = answer;
        answerStart_ = true;
    }
    void exit_when_done() { exitWhenDone_ = true; }

private:
    // The dialog's own prompts, until the run has started and may end.
    void run_start_prompts(DialogLogic& dialog);
    void run_exit_prompt(DialogLogic& dialog);
    // Runs the loop until *prompt is answered; nullptr: until Exit is enabled
    // (or the dialog closes).
    void run_until(Prompt* prompt);
    // Whole lines, written as show_lines says.
    void show_block(const std::string& lines);
    // Asks p from any thread and waits for its answer or the dialog's end;
    // p is not done when it was not answered.
    void ask(Prompt& p);

    void on_signal(uint32_t signo) override;
    void on_tick() override;
    void on_codes() override;
    void on_input() override;
    void hot_key();

    // Gives waiting lines to the prompts, the top one first.
    void feed_prompts();
    // The password on a terminal, read in its line mode without echo.
    void read_password_locked(std::unique_lock<std::mutex>& lock, Prompt& p);
    void show_locked(const Prompt& p);
    void answer_locked(Prompt& p, bool closed, const std::string& line);
    void show_status_locked() { show_status_locked(!prompts_.empty()); }
    void show_status_locked(bool promptOpen);
    bool on_loop_thread() const { return std::this_thread::get_id() == loopThread_; }

    int in_;
    TtyModes modes_;
    EventLoop loop_;
    ProgressCodes* codes_ = nullptr;
    std::thread::id loopThread_;
    // The loop's thread only.
    DialogLogic* dialog_ = nullptr;
    bool exitReady_ = false;  // started: the person now only leaves
    bool asking_ = false;     // the abort question is open
    bool answerStart_ = false;
    std::string startAnswer_;
    bool exitWhenDone_ = false;

    std::mutex m_;  // guards everything below
    std::condition_variable_any answered_;
    TerminalWriter writer_;
    KeyReader keys_;
    PromptStack prompts_;
    StatusLine status_;
    bool exitShown_ = false;
    std::atomic<bool> refused_{false};  // the next password prompt says so
    std::atomic<bool> inTick_{false};   // the loop thread is inside a tick
    std::atomic<bool> closed_{false};
    std::atomic<int> closeStatus_{0};
};
