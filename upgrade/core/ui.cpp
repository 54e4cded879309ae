#include "upgrade/core/ui.h"

#include <atomic>
#include <cstdio>
#include <mutex>
#include <unistd.h>

#include "upgrade/core/run_log.h"
#include "upgrade/core/secret_input.h"

namespace {

const char* answer_text(BoxAnswer a)
{
    switch (a) {
    case BoxAnswer::Ok:
        return "OK";
    case BoxAnswer::Yes:
        return "Yes";
    case BoxAnswer::No:
        return "No";
    case BoxAnswer::Cancel:
        return "Cancel";
    }
    return "?";
}

ConsoleUi g_consoleUi;
std::atomic<UserInterface*> g_ui{&g_consoleUi};

// Every front end is reached through this one, so that the run log holds
// what the person was shown and answered, whichever front end shows it.
class LoggedUi final : public UserInterface {
public:
    BoxAnswer message_box(const std::string& text, BoxButtons buttons) override
    {
        run_log("box", text);
        const BoxAnswer a = inner().message_box(text, buttons);
        run_log("answer", answer_text(a));
        return a;
    }
    bool prompt_password(std::string& password) override
    {
        run_log("box", "Enter Admin Password");
        const bool given = inner().prompt_password(password);
        // Whether one was given, never what it is.
        run_log("answer", given ? "OK (a password)" : "Exit");
        return given;
    }
    void set_status(const std::string& text) override
    {
        if (lastStatus_.exchange(text))
            run_log("status", text);
        inner().set_status(text);
    }
    void set_progress(int position) override { inner().set_progress(position); }
    void enable_button(int id, bool enabled) override { inner().enable_button(id, enabled); }
    void set_title(const std::string& text) override { inner().set_title(text); }
    void set_address(const std::string& text) override { inner().set_address(text); }
    void set_progress_timer(bool running) override { inner().set_progress_timer(running); }
    void close_dialog(int status) override
    {
        run_log("close", std::to_string(status));
        inner().close_dialog(status);
    }

private:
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
};

LoggedUi g_loggedUi;

std::mutex g_nameMutex;
std::string g_appName = "upgrade";
}  // namespace

BoxAnswer ConsoleUi::message_box(const std::string& text, BoxButtons buttons)
{
    std::fflush(stdout);
    std::fprintf(stderr, "[%s] %s\n", application_name().c_str(), text.c_str());
    std::fflush(stderr);
    switch (buttons) {
    case BoxButtons::Ok:
        return BoxAnswer::Ok;
    case BoxButtons::OkCancel:
        return BoxAnswer::Cancel;
    case BoxButtons::YesNo:
        break;
    }
    return BoxAnswer::No;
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
            continue;
        case SecretRead::End:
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

void ConsoleUi::enable_button(int, bool) {}

UserInterface& ui() { return g_loggedUi; }

void set_ui(UserInterface* u) { g_ui.store(u ? u : &g_consoleUi); }

std::string application_name()
{
    std::lock_guard lock(g_nameMutex);
    return g_appName;
}

void set_application_name(const std::string& name)
{
    std::lock_guard lock(g_nameMutex);
    g_appName = name;
}
