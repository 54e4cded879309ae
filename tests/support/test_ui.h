#pragma once
// What tests put in place of the person.
#include <string>

#include "upgrade/core/ui.h"

// Answers every box with its first button, every prompt with Exit, and
// ignores the rest; tests override what they watch.
struct NullUi : UserInterface {
    BoxAnswer message_box(const std::string&, BoxButtons buttons) override
    {
        // The scripted person says yes to a question only a person answers too.
        return buttons == BoxButtons::YesNoPersonOnly ? BoxAnswer::Yes : first_box_answer(buttons);
    }
    bool prompt_password(std::string&) override { return false; }
    void set_status(const std::string&) override {}
    void set_progress(int) override {}
    void enable_button(int, bool) override {}
};
