#pragma once
// The one way the flow talks to the person. The Qt dialogs implement it; the
// console programs use ConsoleUi; tests script it. Every call may come from
// any thread: an implementation that owns a GUI thread marshals to it and
// makes the calling thread wait for the answer.
#include <cstddef>
#include <string>

enum class BoxButtons { Ok, YesNo };
enum class BoxAnswer { Ok, Yes, No };

// Longest admin password the prompts accept.
constexpr std::size_t kAdminPasswordMax = 128;

class UserInterface {
public:
    virtual ~UserInterface() = default;
    // A message box captioned with the application name; waits for the answer.
    virtual BoxAnswer message_box(const std::string& text, BoxButtons buttons) = 0;
    // The admin password prompt. True with the typed text (at most
    // kAdminPasswordMax characters, possibly empty) on OK; false on Exit or
    // close. The caller reserves the string's room first and wipes it after
    // use (upgrade/core/secret_input.h); an implementation writes the text
    // into that room and keeps no copy.
    virtual bool prompt_password(std::string& password) = 0;
    virtual void set_status(const std::string& text) = 0;
    virtual void set_progress(int position) = 0;
    // Button ids as the dialogs number them: 1 Start, 2 Exit.
    virtual void enable_button(int id, bool enabled) = 0;
};

// Text on standard error; Yes/No boxes answer No; the password is read from
// standard input without echo on a terminal (an empty line is an empty
// password, end of input counts as Exit).
class ConsoleUi final : public UserInterface {
public:
    BoxAnswer message_box(const std::string& text, BoxButtons buttons) override;
    bool prompt_password(std::string& password) override;
    void set_status(const std::string& text) override;
    void set_progress(int position) override;
    void enable_button(int id, bool enabled) override;
};

UserInterface& ui();
// Installs u (not owned); nullptr goes back to the console implementation.
void set_ui(UserInterface* u);

// The application name that captions every box.
std::string application_name();
void set_application_name(const std::string& name);
