#include "upgrade/tui/terminal_front.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/signalfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include "common/stop.h"
#include "upgrade/core/secret_input.h"
#include "upgrade/flow/restore_dialog.h"
#include "upgrade/flow/run_status.h"
#include "upgrade/flow/upgrade_dialog.h"

namespace {

constexpr long kTickNs = 300L * 1000 * 1000;
constexpr int kBarWidth = 20;
constexpr unsigned char kEsc = 0x1b;
constexpr unsigned char kCtrlD = 0x04;
constexpr unsigned char kCtrlU = 0x15;
constexpr unsigned char kBackspace = 0x08;
constexpr unsigned char kDelete = 0x7f;

std::string lower(std::string s)
{
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Leading and trailing blanks do not change an answer.
std::string trimmed(const std::string& s)
{
    const auto b = s.find_first_not_of(" \t");
    if (b == std::string::npos)
        return "";
    return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

const char* buttons_hint(BoxButtons b)
{
    switch (b) {
    case BoxButtons::YesNo:
        return "[Yes/No] ";
    case BoxButtons::OkCancel:
        return "[OK/Cancel] ";
    case BoxButtons::Ok:
        break;
    }
    return "[OK] ";
}

// What a typed line answers in a box; false when it answers nothing (asked
// again). An empty line presses the first button, as Enter does in a dialog.
bool parse_answer(BoxButtons buttons, const std::string& line, BoxAnswer& out)
{
    const std::string a = lower(trimmed(line));
    switch (buttons) {
    case BoxButtons::Ok:
        out = BoxAnswer::Ok;
        return true;
    case BoxButtons::YesNo:
        if (a.empty() || a == "y" || a == "yes")
            out = BoxAnswer::Yes;
        else if (a == "n" || a == "no")
            out = BoxAnswer::No;
        else
            return false;
        return true;
    case BoxButtons::OkCancel:
        if (a.empty() || a == "o" || a == "ok")
            out = BoxAnswer::Ok;
        else if (a == "c" || a == "cancel")
            out = BoxAnswer::Cancel;
        else
            return false;
        return true;
    }
    return false;
}

// Closing a box (end of input, the dialog gone) answers as its close box does.
BoxAnswer closed_answer(BoxButtons buttons)
{
    switch (buttons) {
    case BoxButtons::YesNo:
        return BoxAnswer::No;
    case BoxButtons::OkCancel:
        return BoxAnswer::Cancel;
    case BoxButtons::Ok:
        break;
    }
    return BoxAnswer::Ok;
}

constexpr char kPasswordText[] =
    "Enter Admin Password\nPlease type your Admin password and click 'OK' button, or click 'Exit' "
    "button to exit this program.\nPassword (end of input or Ctrl-D: Exit): ";

}  // namespace

TerminalFrontEnd::TerminalFrontEnd(int in, int out) : in_(in), out_(out) {}

TerminalFrontEnd::~TerminalFrontEnd() { restore_terminal(); }

int TerminalFrontEnd::open(ProgressCodes* codes)
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    if (int err = pthread_sigmask(SIG_BLOCK, &set, nullptr); err != 0)
        return -err;
    signals_.reset(signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK));
    timer_.reset(timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK));
    wake_.reset(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!signals_ || !timer_ || !wake_)
        return -errno;
    codes_ = codes;
    loopThread_ = std::this_thread::get_id();
    inTty_ = isatty(in_) == 1;
    outTty_ = isatty(out_) == 1;
    if (inTty_ && tcgetattr(in_, &saved_) == 0) {
        keyed_ = saved_;
        // Key by key, no echo; Ctrl-C still raises SIGINT.
        keyed_.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
        keyed_.c_cc[VMIN] = 1;
        keyed_.c_cc[VTIME] = 0;
        termiosSaved_.store(true);
        tcsetattr(in_, TCSANOW, &keyed_);
    }
    return 0;
}

void TerminalFrontEnd::restore_terminal()
{
    if (termiosSaved_.exchange(false)) {
        tcsetattr(in_, TCSANOW, &saved_);
        if (outTty_) {
            static const char kEndLine[] = "\n";
            [[maybe_unused]] ssize_t n = ::write(out_, kEndLine, 1);
        }
    }
}

void TerminalFrontEnd::wake()
{
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(wake_.get(), &one, sizeof one);
}

void TerminalFrontEnd::write_out(const std::string& text)
{
    const char* p = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        const ssize_t n = ::write(out_, p, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        p += n;
        left -= static_cast<std::size_t>(n);
    }
}

TerminalFrontEnd::Prompt* TerminalFrontEnd::top_locked()
{
    return stack_.empty() ? nullptr : stack_.back();
}

void TerminalFrontEnd::draw_status_locked()
{
    if (!outTty_ || !stack_.empty())
        return;
    winsize ws{};
    int cols = 80;
    if (ioctl(out_, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0)
        cols = ws.ws_col;
    const int percent = std::clamp(position_, 0, 100);
    std::string barText = " [";
    const int filled = percent * kBarWidth / 100;
    barText += std::string(static_cast<std::size_t>(filled), '#');
    barText += std::string(static_cast<std::size_t>(kBarWidth - filled), '.');
    barText += "] " + std::to_string(percent) + "%";
    std::string status = status_;
    std::replace(status.begin(), status.end(), '\t', ' ');
    const int room = std::max(0, cols - 1 - static_cast<int>(barText.size()));
    if (static_cast<int>(status.size()) > room)
        status.resize(static_cast<std::size_t>(room));
    write_out("\r\033[K" + status + (position_ < 0 ? "" : barText));
    statusOnScreen_ = true;
}

void TerminalFrontEnd::show(const Prompt& p)
{
    if (inTick_ && !outTty_)
        show_status_locked();
    if (p.kind == Kind::Password)
        set_line_mode(true);
    // A line half typed for the prompt below does not answer this one.
    if (shownTop_ != &p)
        wipe_secret(editing_);
    shownTop_ = &p;
    // The status line stays above the prompt, as the last thing it said.
    std::string text = outTty_ ? (statusOnScreen_ ? "\n" : "\r\033[K") : "";
    statusOnScreen_ = false;
    switch (p.kind) {
    case Kind::Box:
        text += "[" + application_name() + "] " + p.text + "\n" + buttons_hint(p.buttons);
        break;
    case Kind::Password:
        text += kPasswordText;
        break;
    case Kind::Address:
    case Kind::Start:
    case Kind::Exit:
        text += p.text;
        break;
    }
    if (!inTty_)
        text += "\n";
    write_out(text);
}

void TerminalFrontEnd::answer(Prompt& p, bool closed, const std::string& line)
{
    if (!inTty_)
        write_out("> " +
                  (closed                     ? std::string("(end of input)")
                   : p.kind == Kind::Password ? std::string("(password)")
                                              : line) +
                  "\n");
    BoxAnswer a;
    if (!closed && p.kind == Kind::Box && !parse_answer(p.buttons, line, a)) {
        show(p);
        return;
    }
    // The password edit takes no more than this; a longer line is asked again.
    if (!closed && p.kind == Kind::Password && line.size() > kAdminPasswordMax) {
        show(p);
        return;
    }
    p.done = true;
    p.closed = closed;
    p.line = line;
    if (p.kind == Kind::Password)
        set_line_mode(false);
    remove_locked(p);
    answered_.notify_all();
}

BoxAnswer TerminalFrontEnd::box_answer(const Prompt& p) const
{
    BoxAnswer a = closed_answer(p.buttons);
    if (p.done && !p.closed)
        parse_answer(p.buttons, p.line, a);
    return a;
}

void TerminalFrontEnd::feed_prompts()
{
    std::unique_lock lock(m_);
    while (Prompt* p = top_locked()) {
        if (p->kind == Kind::Password && inTty_ && lines_.empty() && !closeOnce_ && !inputEnded_) {
            // On a terminal the password is read by the one secret reader,
            // in the terminal's own line mode; the ticks wait meanwhile.
            std::string secret;
            secret.reserve(kAdminPasswordMax + 1);
            lock.unlock();
            const SecretRead result = read_password(secret);
            lock.lock();
            if (result == SecretRead::TooLong) {
                write_out("The password has more than " + std::to_string(kAdminPasswordMax) +
                          " characters.\n");
                show(*p);
                continue;
            }
            answer(*p, result != SecretRead::Ok, secret);
            wipe_secret(secret);
            continue;
        }
        if (closeOnce_) {
            closeOnce_ = false;
            answer(*p, true, "");
        } else if (!lines_.empty()) {
            std::string line = std::move(lines_.front());
            lines_.pop_front();
            answer(*p, false, line);
            wipe_secret(line);
        } else if (inputEnded_) {
            answer(*p, true, "");
        } else {
            break;
        }
    }
    // The prompt on top changed (answered, or its thread was stopped): ask it
    // again, or give the status line back.
    if (Prompt* top = top_locked()) {
        if (top != shownTop_)
            show(*top);
    } else if (shownTop_ != nullptr) {
        shownTop_ = nullptr;
        draw_status_locked();
    }
}

SecretRead TerminalFrontEnd::read_password(std::string& secret)
{
    return read_secret(in_, secret, kAdminPasswordMax);
}

void TerminalFrontEnd::set_line_mode(bool lines)
{
    if (!termiosSaved_.load())
        return;
    if (lines) {
        // The terminal's own line editing, without echo, from before the
        // prompt is written: what is typed once it shows is already read
        // as a line.
        termios t = saved_;
        t.c_lflag &= static_cast<tcflag_t>(~ECHO);
        tcsetattr(in_, TCSANOW, &t);
    } else {
        tcsetattr(in_, TCSANOW, &keyed_);
    }
}

void TerminalFrontEnd::remove_locked(const Prompt& p)
{
    stack_.erase(std::remove(stack_.begin(), stack_.end(), &p), stack_.end());
    if (shownTop_ == &p)
        shownTop_ = nullptr;
}

bool TerminalFrontEnd::on_key(unsigned char c)
{
    if (escape_ == 1) {
        escape_ = (c == '[' || c == 'O') ? 2 : 0;
        return c == 'Q';
    }
    if (escape_ == 2) {
        if (c >= 0x40 && c <= 0x7e)
            escape_ = 0;
        return false;
    }
    if (c == kEsc) {
        escape_ = 1;
        return false;
    }
    Prompt* p = top_locked();
    if (p == nullptr)
        return false;
    const bool secret = p->kind == Kind::Password;
    if (c == '\r' || c == '\n') {
        lines_.push_back(editing_);
        std::fill(editing_.begin(), editing_.end(), '\0');
        editing_.clear();
        write_out("\r\n");
    } else if (c == kDelete || c == kBackspace) {
        if (!editing_.empty()) {
            editing_.pop_back();
            if (!secret)
                write_out("\b \b");
        }
    } else if (c == kCtrlD) {
        if (editing_.empty())
            closeOnce_ = true;
    } else if (c == kCtrlU) {
        if (!secret)
            for (std::size_t i = 0; i < editing_.size(); ++i)
                write_out("\b \b");
        editing_.clear();
    } else if (c >= 0x20) {
        editing_ += static_cast<char>(c);
        if (!secret)
            write_out(std::string(1, static_cast<char>(c)));
    }
    return false;
}

void TerminalFrontEnd::hot_key()
{
    if (!hooks_.hot_key || asking_)
        return;
    asking_ = true;
    hooks_.hot_key();
    asking_ = false;
}

void TerminalFrontEnd::on_input()
{
    char buffer[4096];
    const ssize_t n = ::read(in_, buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN))
        return;
    bool hot = false;
    std::unique_lock lock(m_);
    if (n <= 0) {
        inputEnded_ = true;
        if (!inTty_ && !editing_.empty()) {
            lines_.push_back(editing_);
            editing_.clear();
        }
        return;
    }
    for (ssize_t i = 0; i < n; ++i) {
        const unsigned char c = static_cast<unsigned char>(buffer[i]);
        if (inTty_) {
            hot = on_key(c) || hot;
        } else if (c == '\n') {
            if (!editing_.empty() && editing_.back() == '\r')
                editing_.pop_back();
            lines_.push_back(editing_);
            editing_.clear();
        } else {
            editing_ += static_cast<char>(c);
        }
    }
    std::fill(buffer, buffer + sizeof buffer, '\0');
    lock.unlock();
    if (hot)
        hot_key();
}

void TerminalFrontEnd::on_signal()
{
    signalfd_siginfo info{};
    while (::read(signals_.get(), &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        if (info.ssi_signo == SIGINT) {
            hot_key();
        } else if (hooks_.exit) {
            hooks_.exit();
        } else {
            close_dialog(RunAborted);
        }
    }
}

void TerminalFrontEnd::on_tick()
{
    uint64_t expirations = 0;
    if (::read(timer_.get(), &expirations, sizeof expirations) <= 0 || !hooks_.tick)
        return;
    // What a tick shows is what it leaves: a status it sets and then
    // replaces within the same tick is not written out. A box asked inside
    // the tick shows the state so far first.
    inTick_ = true;
    hooks_.tick();
    inTick_ = false;
    std::lock_guard lock(m_);
    show_status_locked();
}

void TerminalFrontEnd::on_codes()
{
    int32_t code = 0;
    while (codes_->read_code(code))
        if (hooks_.code)
            hooks_.code(code);
}

void TerminalFrontEnd::wait_events()
{
    pollfd fds[5];
    nfds_t n = 0;
    const int codesFd = codes_ ? codes_->fd() : -1;
    bool reading;
    {
        std::lock_guard lock(m_);
        reading = !inputEnded_;
    }
    fds[n++] = {wake_.get(), POLLIN, 0};
    fds[n++] = {signals_.get(), POLLIN, 0};
    fds[n++] = {timer_.get(), POLLIN, 0};
    if (codesFd >= 0)
        fds[n++] = {codesFd, POLLIN, 0};
    if (reading)
        fds[n++] = {in_, POLLIN, 0};
    if (poll(fds, n, -1) <= 0)
        return;
    if (fds[0].revents) {
        uint64_t v = 0;
        [[maybe_unused]] ssize_t r = ::read(wake_.get(), &v, sizeof v);
    }
    if (fds[1].revents)
        on_signal();
    if (fds[2].revents)
        on_tick();
    nfds_t i = 3;
    if (codesFd >= 0 && fds[i++].revents)
        on_codes();
    if (reading && fds[i].revents)
        on_input();
}

void TerminalFrontEnd::run_until(Prompt* prompt)
{
    for (;;) {
        feed_prompts();
        if (closed_.load())
            return;
        {
            std::lock_guard lock(m_);
            if (prompt ? prompt->done : (hooks_.exit_ready && hooks_.exit_ready() && !exitShown_))
                return;
        }
        wait_events();
    }
}

int TerminalFrontEnd::run(Hooks hooks, Kind first)
{
    hooks_ = std::move(hooks);
    while (!closed_.load()) {
        Prompt p;
        p.kind = first;
        p.text = first == Kind::Address
                     ? "IP address [192.168.0.1]: "
                     : "Press Enter to start restoring the settings of 192.168.0.1 (Start): ";
        {
            std::lock_guard lock(m_);
            stack_.push_back(&p);
            show(p);
        }
        run_until(&p);
        if (!p.done)
            break;
        if (p.closed) {
            hooks_.exit();
            break;
        }
        hooks_.start(p.closed ? "" : p.line);
        if (hooks_.exit_ready)  // started: the person now only leaves
            break;
    }
    if (!closed_.load())
        run_until(nullptr);
    if (!closed_.load()) {
        Prompt e;
        e.kind = Kind::Exit;
        e.text = "Press Enter to exit: ";
        {
            std::lock_guard lock(m_);
            exitShown_ = true;
            stack_.insert(stack_.begin(), &e);
            if (stack_.size() == 1)
                show(e);
        }
        run_until(&e);
        if (!closed_.load())
            hooks_.exit();
    }
    {
        std::lock_guard lock(m_);
        stack_.clear();
        shownTop_ = nullptr;
    }
    restore_terminal();
    return closeStatus_.load();
}

int TerminalFrontEnd::run_upgrade(UpgradeDialogLogic& dialog)
{
    Hooks hooks;
    hooks.tick = [&dialog] { dialog.tick(); };
    hooks.hot_key = [&dialog] { dialog.hot_key(); };
    hooks.exit = [&dialog] { dialog.exit(); };
    hooks.code = [&dialog](int32_t code) { dialog.progress_code(code); };
    hooks_ = hooks;
    dialog.init();
    if (closed_.load())
        return closeStatus_.load();
    hooks.start = [this, &dialog](const std::string& line) {
        dialog.start(trimmed(line).empty() ? dialog.address() : trimmed(line));
        if (dialog.started())
            hooks_.exit_ready = [&dialog] { return dialog.exit_enabled(); };
    };
    return run(std::move(hooks), Kind::Address);
}

int TerminalFrontEnd::run_restore(RestoreDialogLogic& dialog)
{
    Hooks hooks;
    hooks.tick = [&dialog] { dialog.tick(); };
    hooks.hot_key = [&dialog] { dialog.hot_key(); };
    hooks.exit = [&dialog] { dialog.exit(); };
    hooks_ = hooks;
    dialog.init();
    if (closed_.load())
        return closeStatus_.load();
    hooks.start = [this, &dialog](const std::string&) {
        dialog.start();
        if (dialog.started())
            hooks_.exit_ready = [&dialog] { return dialog.exit_enabled(); };
    };
    return run(std::move(hooks), Kind::Start);
}

BoxAnswer TerminalFrontEnd::message_box(const std::string& text, BoxButtons buttons)
{
    Prompt p;
    p.kind = Kind::Box;
    p.text = text;
    p.buttons = buttons;
    if (on_loop_thread()) {
        {
            std::lock_guard lock(m_);
            stack_.push_back(&p);
            show(p);
        }
        run_until(&p);
        std::lock_guard lock(m_);
        if (!p.done)
            remove_locked(p);
        return box_answer(p);
    }
    std::unique_lock lock(m_);
    if (closed_.load())
        return closed_answer(buttons);
    stack_.push_back(&p);
    show(p);
    wake();
    answered_.wait(lock, thread_stop_token(), [&] { return p.done || closed_.load(); });
    if (!p.done) {
        remove_locked(p);
        wake();
    }
    return box_answer(p);
}

bool TerminalFrontEnd::prompt_password(std::string& password)
{
    Prompt p;
    p.kind = Kind::Password;
    std::unique_lock lock(m_);
    if (closed_.load())
        return false;
    stack_.push_back(&p);
    show(p);
    if (on_loop_thread()) {
        lock.unlock();
        run_until(&p);
        lock.lock();
    } else {
        wake();
        answered_.wait(lock, thread_stop_token(), [&] { return p.done || closed_.load(); });
    }
    if (!p.done) {
        remove_locked(p);
        set_line_mode(false);
        wake();
    }
    const bool ok = p.done && !p.closed;
    if (ok)
        password.assign(p.line);
    wipe_secret(p.line);
    return ok;
}

void TerminalFrontEnd::set_status(const std::string& text)
{
    std::lock_guard lock(m_);
    status_ = text;
    if (!on_loop_thread() || !inTick_.load())
        show_status_locked();
}

void TerminalFrontEnd::set_progress(int position)
{
    std::lock_guard lock(m_);
    position_ = position;
    if (!on_loop_thread() || !inTick_.load())
        show_status_locked();
}

void TerminalFrontEnd::show_status_locked()
{
    if (outTty_) {
        draw_status_locked();
        return;
    }
    if (status_ != shownStatus_) {
        shownStatus_ = status_;
        write_out("status: " + status_ + "\n");
    }
    const int percent = std::clamp(position_, 0, 100);
    if (position_ >= 0 && percent != shownPercent_) {
        shownPercent_ = percent;
        write_out("progress: " + std::to_string(percent) + "%\n");
    }
}

void TerminalFrontEnd::enable_button(int, bool) { wake(); }

void TerminalFrontEnd::set_title(const std::string& text)
{
    std::lock_guard lock(m_);
    write_out((outTty_ ? "\r\033[K" : "") + ("== " + text + " ==\n"));
    statusOnScreen_ = false;
}

void TerminalFrontEnd::set_address(const std::string&) {}

void TerminalFrontEnd::set_progress_timer(bool running)
{
    itimerspec period{};
    if (running) {
        period.it_interval.tv_nsec = kTickNs;
        period.it_value.tv_nsec = kTickNs;
    }
    timerfd_settime(timer_.get(), 0, &period, nullptr);
}

void TerminalFrontEnd::close_dialog(int status)
{
    closeStatus_.store(status);
    closed_.store(true);
    {
        std::lock_guard lock(m_);
        answered_.notify_all();
    }
    wake();
}
