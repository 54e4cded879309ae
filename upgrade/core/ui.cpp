#include "upgrade/core/ui.h"

#include <atomic>
#include <cstdio>
#include <iostream>
#include <mutex>

namespace {
ConsoleUi g_consoleUi;
std::atomic<UserInterface*> g_ui{&g_consoleUi};
std::mutex g_nameMutex;
std::string g_appName = "upgrade";
}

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
    std::fprintf(stderr, "Admin password (empty line to exit): ");
    std::fflush(stderr);
    std::string line;
    if (!std::getline(std::cin, line) || line.empty())
        return false;
    password = line;
    return true;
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
