// The FrontEnd half of the terminal front end: a dialog's run and the
// events of its loop, all on the loop's thread.
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <unistd.h>

#include "upgrade/flow/dialog_logic.h"
#include "upgrade/flow/run_status.h"
#include "upgrade/tui/terminal_front.h"

namespace {

// The dialog's own first prompt: where it takes the address, or only Start.
Prompt start_prompt(const DialogLogic& dialog)
{
    Prompt p;
    switch (dialog.kind()) {
    case DialogKind::Upgrade:
        p.kind = Prompt::Kind::Address;
        p.text = "IP address [" + dialog.address() + "]: ";
        break;
    case DialogKind::Restore:
        p.kind = Prompt::Kind::Start;
        p.text =
            "Press Enter to start restoring the settings of " + dialog.address() + " (Start): ";
        break;
    }
    return p;
}

}  // namespace

int TerminalFrontEnd::run_dialog(DialogLogic& dialog)
{
    dialog_ = &dialog;
    exitReady_ = false;
    dialog.init();
    if (closed_.load())
        return closeStatus_.load();
    run_start_prompts(dialog);
    if (!closed_.load())
        run_until(nullptr);
    if (!closed_.load())
        run_exit_prompt(dialog);
    {
        std::lock_guard lock(m_);
        prompts_.clear();
    }
    dialog_ = nullptr;
    restore_terminal();
    return closeStatus_.load();
}

void TerminalFrontEnd::run_start_prompts(DialogLogic& dialog)
{
    // The address the dialog opened with; Enter alone takes the one it
    // holds now, as the dialog's address box would.
    const Prompt first = start_prompt(dialog);
    bool given = answerStart_;
    while (!closed_.load()) {
        Prompt p = first;
        if (given) {
            // Answered by the command line: shown as if typed.
            given = false;
            p.done = true;
            p.line = startAnswer_;
            std::lock_guard lock(m_);
            writer_.write_below_status(p.text + startAnswer_ + " (command line)\n");
        } else {
            {
                std::lock_guard lock(m_);
                prompts_.push(p);
                show_locked(p);
            }
            run_until(&p);
        }
        if (!p.done)
            return;
        if (p.closed) {
            dialog.exit();
            return;
        }
        const std::string typed = trimmed(p.line);
        dialog.start(typed.empty() ? dialog.address() : typed);
        if (dialog.started()) {
            exitReady_ = true;
            return;
        }
    }
}

void TerminalFrontEnd::run_exit_prompt(DialogLogic& dialog)
{
    {
        // The run's last words, whole, before the last prompt.
        std::lock_guard lock(m_);
        status_.finish(!prompts_.empty());
    }
    if (exitWhenDone_) {
        dialog.exit();
        return;
    }
    Prompt e;
    e.kind = Prompt::Kind::Exit;
    e.text = "Press Enter to exit: ";
    {
        std::lock_guard lock(m_);
        exitShown_ = true;
        prompts_.push_under(e);
        if (prompts_.size() == 1)
            show_locked(e);
    }
    run_until(&e);
    if (!closed_.load())
        dialog.exit();
}

void TerminalFrontEnd::run_until(Prompt* prompt)
{
    for (;;) {
        feed_prompts();
        if (closed_.load())
            return;
        int inFd;
        {
            std::lock_guard lock(m_);
            if (prompt ? prompt->done : (exitReady_ && dialog_->exit_enabled() && !exitShown_))
                return;
            inFd = keys_.ended() ? -1 : in_;
        }
        loop_.wait_once(*this, codes_ ? codes_->fd() : -1, inFd);
    }
}

void TerminalFrontEnd::hot_key()
{
    if (dialog_ == nullptr || asking_)
        return;
    asking_ = true;
    dialog_->hot_key();
    asking_ = false;
}

void TerminalFrontEnd::on_signal(uint32_t signo)
{
    if (signo == SIGINT) {
        hot_key();
    } else if (dialog_ != nullptr) {
        dialog_->exit();
    } else {
        close_dialog(RunAborted);
    }
}

void TerminalFrontEnd::on_tick()
{
    if (dialog_ == nullptr)
        return;
    // What a tick shows is what it leaves: a status it sets and then
    // replaces within the same tick is not written out. A box asked inside
    // the tick shows the state so far first.
    inTick_ = true;
    dialog_->tick();
    inTick_ = false;
    std::lock_guard lock(m_);
    show_status_locked();
}

void TerminalFrontEnd::on_codes()
{
    int32_t code = 0;
    while (codes_->read_code(code))
        if (dialog_ != nullptr)
            dialog_->progress_code(code);
}

void TerminalFrontEnd::on_input()
{
    char buffer[4096];
    const ssize_t n = ::read(in_, buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN))
        return;
    std::unique_lock lock(m_);
    if (n <= 0) {
        keys_.take_end();
        return;
    }
    const Prompt* top = prompts_.top();
    const bool hot =
        keys_.take(buffer, static_cast<std::size_t>(n),
                   {top != nullptr, top != nullptr && top->kind == Prompt::Kind::Password});
    std::fill(buffer, buffer + sizeof buffer, '\0');
    lock.unlock();
    if (hot)
        hot_key();
}
