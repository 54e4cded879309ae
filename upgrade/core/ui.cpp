#include "upgrade/core/ui.h"

#include <atomic>
#include <cstdio>
#include <mutex>
#include <unistd.h>

#include "upgrade/core/secret_input.h"

namespace {
ConsoleUi g_consoleUi;
std::atomic<UserInterface*> g_ui{&g_consoleUi};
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

UserInterface& ui() { return *g_ui.load(); }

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
