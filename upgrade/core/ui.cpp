/*
 * Routes what the flow shows or asks through one wrapper, which ui() returns, to the front end
 * installed by set_ui. On the way the wrapper writes the run log, tells the observer, and answers
 * by itself where --yes or a given password allows it. Status and step calls reach the front end
 * every time, but the log and the observer only when something worth noting changed. The console
 * front end and the rules for box answers and step lines follow below.
 */
#include "upgrade/core/ui.h"

#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>
#include <unistd.h>

#include "upgrade/core/run_log.h"
#include "upgrade/core/secret_input.h"

namespace {

ConsoleUi g_consoleUi;
// Never null: set_ui puts the console front end back when it is handed nullptr, so callers need no
// test.
std::atomic<UserInterface*> g_ui{&g_consoleUi};

std::atomic<UiObserver*> g_observer{nullptr};
std::atomic<bool> g_boxesAnswered{false};
std::mutex g_passwordMutex;  // guards the two below
std::string g_givenPassword;
enum class Given { None, Waiting, Used };
// None asks the person, Waiting holds a password for the next prompt, and Used means it was handed
// out, so that another prompt counts as a refusal. Only forget_given_password or a new
// set_given_password leaves Used.
Given g_given = Given::None;
std::string g_givenSource;  // where the given password came from
bool g_givenRefused = false;

// Every front end is reached through this one, so that the run log holds
// what the person was shown and answered, whichever front end shows it.
class ObservedUi final : public UserInterface {
public:
    BoxAnswer message_box(const std::string& text, BoxButtons buttons) override
    {
        run_log("box", text);
        // A question that only the person answers is asked even with --yes.
        const bool automatic = g_boxesAnswered.load() && buttons != BoxButtons::YesNoPersonOnly;
        BoxAnswer a;
        if (automatic) {
            a = first_box_answer(buttons);
            inner().note_answered_box(text, a);
        } else {
            // The pointer is loaded once, so that the observer tested is the one called even if
            // another thread changes it in between. on_ask is sent only when the person will
            // really be waited for.
            if (UiObserver* o = g_observer.load())
                o->on_ask(text, buttons, false);
            a = inner().message_box(text, buttons);
        }
        run_log("answer", std::string(box_answer_name(a)) + (automatic ? " (--yes)" : ""));
        if (UiObserver* o = g_observer.load())
            o->on_box(text, buttons, a, automatic);
        return a;
    }
    // With a given password the first call finds Waiting, copies it out and returns true; the
    // second finds Used, marks it refused and returns false without asking. With none given, the
    // front end asks.
    bool prompt_password(std::string& password) override
    {
        run_log("box", "Enter Admin Password");
        bool given = false;
        bool fromFile = false;
        {
            // The lock ends before the person is asked: held across a prompt, it would block
            // refused_password_source and the setters for as long as the person takes.
            std::lock_guard lock(g_passwordMutex);
            fromFile = g_given != Given::None;
            if (fromFile) {
                // Asked again, the device did not take it: Exit.
                given = g_given == Given::Waiting;
                g_givenRefused = !given;
                if (given)
                    password.assign(g_givenPassword);
                // Runs on the refused path too, where the text is already empty.
                wipe_secret(g_givenPassword);
                g_given = Given::Used;
            }
        }
        if (!fromFile) {
            if (UiObserver* o = g_observer.load())
                o->on_ask("Enter Admin Password", BoxButtons::OkCancel, true);
            given = inner().prompt_password(password);
        }
        // Whether one was given, never what it is.
        run_log("answer", given
                              ? (fromFile ? "OK (the password file's password)" : "OK (a password)")
                              : "Exit");
        if (UiObserver* o = g_observer.load())
            o->on_password(given);
        return given;
    }
    void set_status(const std::string& text) override
    {
        // Only a changed text is logged and observed; the front end below still gets each call. An
        // empty first status equals the initial text and adds no entry.
        if (lastStatus_.exchange(text)) {
            run_log("status", text);
            if (UiObserver* o = g_observer.load())
                o->on_status(text);
        }
        inner().set_status(text);
    }
    void set_progress(int position) override
    {
        if (UiObserver* o = g_observer.load())
            o->on_progress(position);
        inner().set_progress(position);
    }
    void enable_button(int id, bool enabled) override { inner().enable_button(id, enabled); }
    void set_title(const std::string& text) override { inner().set_title(text); }
    void set_address(const std::string& text) override { inner().set_address(text); }
    void set_progress_timer(bool running) override { inner().set_progress_timer(running); }
    void close_dialog(int status) override
    {
        run_log("close", std::to_string(status));
        inner().close_dialog(status);
    }
    void note_answered_box(const std::string& text, BoxAnswer a) override
    {
        inner().note_answered_box(text, a);
    }
    void set_step(const StepInfo& s) override
    {
        // The decision and the update of lastStep_ share one lock, so two threads reporting the
        // same step cannot both find it due. Logging and the observer wait until the lock is
        // released.
        bool due = false;
        {
            std::lock_guard lock(stepMutex_);
            due = step_line_due(lastStep_, s);
            // Kept only when due, so that later steps are compared with the last one logged rather
            // than with the last tick.
            if (due)
                lastStep_ = s;
        }
        if (due) {
            run_log("step", step_line(s));
            if (UiObserver* o = g_observer.load())
                o->on_step(s);
        }
        inner().set_step(s);
    }
    void tell(const std::string& text) override
    {
        run_log("told", text);
        inner().tell(text);
    }
    void password_refused() override
    {
        run_log("told", kPasswordRefused);
        inner().password_refused();
    }

private:
    // Loaded anew for each call, so a front end installed by set_ui takes effect at the next call.
    // One being replaced must outlive the calls still running in it.
    static UserInterface& inner() { return *g_ui.load(); }

    // The last status logged, so that a tick that sets the same one again
    // adds no entry.
    class LastText {
    public:
        // True when text differs from the one before.
        bool exchange(const std::string& text)
        {
            std::lock_guard lock(m_);
            if (text == last_)
                return false;
            last_ = text;
            return true;
        }

    private:
        std::mutex m_;
        std::string last_;
    };
    LastText lastStatus_;
    std::mutex stepMutex_;  // guards lastStep_
    StepInfo lastStep_;
};

ObservedUi g_observedUi;

constexpr int kStepSecondsPerLine = 10;
constexpr int kStepPercentPerLine = 10;

std::mutex g_nameMutex;
std::string g_appName = "upgrade";
}  // namespace

BoxAnswer ConsoleUi::message_box(const std::string& text, BoxButtons buttons)
{
    // Standard output is flushed first, so that text printed earlier appears before the box when
    // both go to one terminal.
    std::fflush(stdout);
    std::fprintf(stderr, "[%s] %s\n", application_name().c_str(), text.c_str());
    std::fflush(stderr);
    // No input is read here: the box counts as closed at once.
    return closed_box_answer(buttons);
}

bool ConsoleUi::prompt_password(std::string& password)
{
    // Each round takes one line of the input, so a finite input ends it.
    for (;;) {
        std::fprintf(stderr, "Admin password (Ctrl-D to exit): ");
        std::fflush(stderr);
        switch (read_secret(STDIN_FILENO, password, kAdminPasswordMax)) {
        case SecretRead::Ok:
            return true;
        case SecretRead::TooLong:
            std::fprintf(stderr, "The password has more than %zu characters.\n", kAdminPasswordMax);
            // The overlong line was already read to its end, so the next round starts on a fresh
            // line and not on the rest of the old one.
            continue;
        case SecretRead::End:
            // Ends the prompt's line, which the end of input leaves open.
            std::fputc('\n', stderr);
            return false;
        case SecretRead::Failed:
            std::fprintf(stderr, "The password could not be read.\n");
            return false;
        }
    }
}

void ConsoleUi::set_status(const std::string& text)
{
    std::fprintf(stderr, "status: %s\n", text.c_str());
}

void ConsoleUi::set_progress(int) {}

void ConsoleUi::password_refused() { tell(kPasswordRefused); }

void ConsoleUi::tell(const std::string& text)
{
    std::fflush(stdout);
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(stderr);
}

void ConsoleUi::enable_button(int, bool) {}

UserInterface& ui() { return g_observedUi; }

void set_ui_observer(UiObserver* o) { g_observer.store(o); }

void observe_versions(const std::string& device, const std::string& package)
{
    if (UiObserver* o = g_observer.load())
        o->on_versions(device, package);
}

void set_boxes_answered(bool on) { g_boxesAnswered.store(on); }

bool boxes_answered() { return g_boxesAnswered.load(); }

// Leaves the caller's string empty: the text is copied into the kept one, then the source is
// wiped. A refusal recorded for an earlier password is forgotten.
void set_given_password(std::string& secret, const std::string& source)
{
    std::lock_guard lock(g_passwordMutex);
    g_givenSource = source;
    g_givenRefused = false;
    // Wiped before reserve, which may move to a new block and would leave the old text behind in
    // the freed one.
    wipe_secret(g_givenPassword);
    g_givenPassword.reserve(kAdminPasswordMax + 1);
    g_givenPassword.assign(secret);
    wipe_secret(secret);
    g_given = Given::Waiting;
}

void forget_given_password()
{
    std::lock_guard lock(g_passwordMutex);
    wipe_secret(g_givenPassword);
    g_given = Given::None;
    g_givenSource.clear();
    g_givenRefused = false;
}

std::string refused_password_source()
{
    std::lock_guard lock(g_passwordMutex);
    // Also empty when the refused password was given without a source.
    return g_givenRefused ? g_givenSource : std::string();
}

void set_ui(UserInterface* u) { g_ui.store(u ? u : &g_consoleUi); }

const char* box_answer_name(BoxAnswer a)
{
    switch (a) {
    case BoxAnswer::Ok:
        return "ok";
    case BoxAnswer::Yes:
        return "yes";
    case BoxAnswer::No:
        return "no";
    case BoxAnswer::Cancel:
        return "cancel";
    }
    // Reached only by a value outside the enum; the switch has no default, so compilers can warn
    // about an unhandled answer.
    return "ok";
}

BoxAnswer closed_box_answer(BoxButtons buttons)
{
    switch (buttons) {
    case BoxButtons::Ok:
        return BoxAnswer::Ok;
    case BoxButtons::YesNo:
    case BoxButtons::YesNoDefaultNo:
    case BoxButtons::YesNoPersonOnly:
        return BoxAnswer::No;
    case BoxButtons::OkCancel:
        return BoxAnswer::Cancel;
    }
    return BoxAnswer::Ok;
}

BoxAnswer default_box_answer(BoxButtons buttons)
{
    // YesNoDefaultNo is where this differs from first_box_answer: Enter says No, --yes says Yes.
    if (buttons == BoxButtons::YesNoDefaultNo || buttons == BoxButtons::YesNoPersonOnly)
        return BoxAnswer::No;
    return first_box_answer(buttons);
}

BoxAnswer first_box_answer(BoxButtons buttons)
{
    switch (buttons) {
    case BoxButtons::Ok:
    case BoxButtons::OkCancel:
        return BoxAnswer::Ok;
    case BoxButtons::YesNo:
    case BoxButtons::YesNoDefaultNo:
        return BoxAnswer::Yes;
    case BoxButtons::YesNoPersonOnly:
        return BoxAnswer::No;
    }
    return BoxAnswer::Ok;
}

std::string application_name()
{
    std::lock_guard lock(g_nameMutex);
    // Returned as a copy, so the caller's text stays valid when another thread sets a new name.
    return g_appName;
}

void set_application_name(const std::string& name)
{
    std::lock_guard lock(g_nameMutex);
    g_appName = name;
}

std::string step_title(const StepInfo& s)
{
    std::string title = "Step " + std::to_string(s.number);
    if (s.count > 0)
        title += " of " + std::to_string(s.count);
    return title + ": " + s.text;
}

std::string step_progress(const StepInfo& s)
{
    // Seconds win over percent when a step carries both.
    if (s.elapsed >= 0) {
        std::string text = std::to_string(s.elapsed) + " s";
        if (s.most >= 0)
            text += (s.whole ? " of " : " of at most ") + std::to_string(s.most) + " s";
        return text;
    }
    if (s.percent >= 0)
        return std::to_string(s.percent) + " %";
    return "";
}

std::string step_line(const StepInfo& s, const char* separator)
{
    const std::string progress = step_progress(s);
    return progress.empty() ? step_title(s) : step_title(s) + separator + progress;
}

// Compares whole tens, not differences: a wait going from 19 s to 20 s is due (1 against 2), from
// 20 s to 29 s it is not. A move backwards into another ten counts as well, while a new text under
// the same number and count does not.
bool step_line_due(const StepInfo& shown, const StepInfo& now)
{
    if (now.number == 0)
        return false;
    if (now.number != shown.number || now.count != shown.count)
        return true;
    // An unset -1 divides to 0, so a wait that starts within the step already shown gets its first
    // extra line at 10 s.
    if (now.elapsed >= 0)
        return now.elapsed / kStepSecondsPerLine != shown.elapsed / kStepSecondsPerLine;
    return now.percent / kStepPercentPerLine != shown.percent / kStepPercentPerLine ||
           (now.percent == 100 && shown.percent != 100);
}
