#include "upgrade/tui/terminal_front.h"

#include <cerrno>
#include <csignal>
#include <unistd.h>

#include "common/stop.h"
#include "upgrade/core/fatal.h"
#include "upgrade/flow/dialog_logic.h"
#include "upgrade/flow/run_status.h"

TerminalFrontEnd::TerminalFrontEnd(int in, int out)
    : in_(in), modes_(in), writer_(out), keys_(writer_), prompts_(writer_), status_(writer_)
{
}

TerminalFrontEnd::~TerminalFrontEnd() { restore_terminal(); }

int TerminalFrontEnd::open(ProgressCodes* codes)
{
    if (int err = loop_.open(); err != 0)
        return err;
    codes_ = codes;
    loopThread_ = std::this_thread::get_id();
    writer_.open();
    modes_.open();
    keys_.set_keyed(modes_.tty());
    prompts_.set_typed(modes_.tty());
    return 0;
}

void TerminalFrontEnd::restore_terminal()
{
    if (modes_.restore() && writer_.tty())
        writer_.write("\n");
}

void TerminalFrontEnd::show_locked(const Prompt& p)
{
    if (inTick_ && !writer_.tty())
        show_status_locked();
    if (p.kind == Prompt::Kind::Password)
        modes_.line_mode(true);
    // A line half typed for the prompt below does not answer this one.
    if (prompts_.shown() != &p)
        keys_.drop_partial();
    prompts_.show(p);
}

void TerminalFrontEnd::answer_locked(Prompt& p, bool closed, const std::string& line)
{
    if (!prompts_.answer(p, closed, line)) {
        show_locked(p);
        return;
    }
    if (p.kind == Prompt::Kind::Password)
        modes_.line_mode(false);
    answered_.notify_all();
}

void TerminalFrontEnd::read_password_locked(std::unique_lock<std::mutex>& lock, Prompt& p)
{
    // On a terminal the password is read by the one secret reader, in the
    // terminal's own line mode; the ticks wait meanwhile.
    std::string secret;
    secret.reserve(kAdminPasswordMax + 1);
    lock.unlock();
    const SecretRead result = read_secret(in_, secret, kAdminPasswordMax);
    lock.lock();
    if (result == SecretRead::TooLong) {
        writer_.write("The password has more than " + std::to_string(kAdminPasswordMax) +
                      " characters.\n");
        show_locked(p);
        return;
    }
    answer_locked(p, result != SecretRead::Ok, secret);
    wipe_secret(secret);
}

void TerminalFrontEnd::feed_prompts()
{
    std::unique_lock lock(m_);
    while (Prompt* p = prompts_.top()) {
        if (p->kind == Prompt::Kind::Password && modes_.tty() && !keys_.has_line() &&
            !keys_.close_pending() && !keys_.ended()) {
            read_password_locked(lock, *p);
            continue;
        }
        std::string line;
        if (keys_.take_close()) {
            answer_locked(*p, true, "");
        } else if (keys_.next_line(line)) {
            answer_locked(*p, false, line);
            wipe_secret(line);
        } else if (keys_.ended()) {
            answer_locked(*p, true, "");
        } else {
            break;
        }
    }
    // The prompt on top changed (answered, or its thread was stopped): what
    // the status and the steps did meanwhile comes first, then the prompt
    // below is asked again, or the status line is given back.
    if (Prompt* top = prompts_.top()) {
        if (top != prompts_.shown()) {
            if (prompts_.shown() == nullptr)
                show_status_locked(false);
            show_locked(*top);
        }
    } else if (prompts_.shown() != nullptr) {
        prompts_.forget_shown();
        show_status_locked(false);
    }
}

void TerminalFrontEnd::show_status_locked(bool promptOpen)
{
    // A fatal box's words are the last: the status it ended is not drawn
    // again below them.
    if (g_fatalShown.load() != 0)
        status_.stop();
    status_.show(promptOpen);
}

void TerminalFrontEnd::ask(Prompt& p)
{
    std::unique_lock lock(m_);
    // A box asked on the loop's own thread may still show while the dialog
    // closes; the password prompt and other threads' boxes are not asked.
    if (closed_.load() && (p.kind == Prompt::Kind::Password || !on_loop_thread()))
        return;
    prompts_.push(p);
    show_locked(p);
    if (on_loop_thread()) {
        lock.unlock();
        run_until(&p);
        lock.lock();
    } else {
        loop_.wake();
        answered_.wait(lock, thread_stop_token(), [&] { return p.done || closed_.load(); });
    }
    if (!p.done) {
        prompts_.remove(p);
        if (p.kind == Prompt::Kind::Password)
            modes_.line_mode(false);
        loop_.wake();
    }
}

BoxAnswer TerminalFrontEnd::message_box(const std::string& text, BoxButtons buttons)
{
    Prompt p;
    p.kind = Prompt::Kind::Box;
    p.text = text;
    p.buttons = buttons;
    ask(p);
    return box_answer(p);
}

bool TerminalFrontEnd::prompt_password(std::string& password)
{
    Prompt p;
    p.kind = Prompt::Kind::Password;
    if (refused_.exchange(false))
        p.text = std::string(kPasswordRefused) + "\n";
    ask(p);
    const bool ok = p.done && !p.closed;
    if (ok)
        password.assign(p.line);
    wipe_secret(p.line);
    return ok;
}

void TerminalFrontEnd::set_status(const std::string& text)
{
    std::lock_guard lock(m_);
    status_.set_text(text);
    if (!on_loop_thread() || !inTick_.load())
        show_status_locked();
}

void TerminalFrontEnd::set_progress(int position)
{
    std::lock_guard lock(m_);
    status_.set_position(position);
    if (!on_loop_thread() || !inTick_.load())
        show_status_locked();
}

void TerminalFrontEnd::set_step(const StepInfo& step)
{
    std::lock_guard lock(m_);
    status_.set_step(step);
    if (!on_loop_thread() || !inTick_.load())
        show_status_locked();
}

void TerminalFrontEnd::tell(const std::string& text) { show_block(text + "\n"); }

void TerminalFrontEnd::enable_button(int, bool) { loop_.wake(); }

void TerminalFrontEnd::set_title(const std::string& text)
{
    std::lock_guard lock(m_);
    writer_.write_over_status("== " + text + " ==\n");
}

void TerminalFrontEnd::set_address(const std::string&) {}

void TerminalFrontEnd::note_answered_box(const std::string& text, BoxAnswer answer)
{
    // Whole, blank lines included, as the box shows it.
    show_block("[" + application_name() + "] " + text + "\n> " + box_answer_name(answer) +
               " (--yes)\n");
}

void TerminalFrontEnd::show_lines(std::string_view text)
{
    std::string lines;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        if (!line.empty())
            (lines += line) += '\n';
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
    if (!lines.empty())
        show_block(lines);
}

void TerminalFrontEnd::show_block(const std::string& lines)
{
    std::lock_guard lock(m_);
    const Prompt* open = prompts_.shown();
    if (!writer_.tty()) {
        writer_.write(lines);
        return;
    }
    if (open == nullptr) {
        writer_.write_below_status(lines);
        status_.draw(false);
        return;
    }
    // The question was the last thing on the screen: below it go the lines,
    // then the question again with what was typed for it.
    writer_.write("\n" + lines);
    prompts_.show(*open);
    if (open->kind != Prompt::Kind::Password)
        writer_.write(keys_.partial());
}

void TerminalFrontEnd::set_progress_timer(bool running) { loop_.set_ticking(running); }

void TerminalFrontEnd::close_dialog(int status)
{
    closeStatus_.store(status);
    closed_.store(true);
    {
        std::lock_guard lock(m_);
        answered_.notify_all();
    }
    loop_.wake();
}
