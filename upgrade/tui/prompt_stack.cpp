/*
 * Asks questions and takes typed lines as their answers. show() writes a prompt and remembers it
 * as shown; answer() checks a line against the prompt's kind, stores it in the prompt and takes
 * the prompt off the stack. box_answer() later parses the stored line again to find the button.
 * The stack holds bare pointers, so a prompt must be removed before it is destroyed.
 */
#include "upgrade/tui/prompt_stack.h"

#include <algorithm>
#include <cctype>

#include "upgrade/tui/terminal_writer.h"

namespace {

constexpr char kPasswordText[] =
    "Enter Admin Password\nPlease type your Admin password and click 'OK' button, or click 'Exit' "
    "button to exit this program.\nPassword (end of input or Ctrl-D: Exit): ";

std::string lower(std::string s)
{
    // tolower() is undefined for negative values other than EOF, which a plain char above 0x7f can
    // be; hence the cast.
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

const char* buttons_hint(BoxButtons b)
{
    switch (b) {
    case BoxButtons::YesNo:
        return "[Yes/No] ";
    case BoxButtons::YesNoDefaultNo:
    case BoxButtons::YesNoPersonOnly:
        return "[Yes/No, Enter: No] ";
    case BoxButtons::OkCancel:
        return "[OK/Cancel] ";
    case BoxButtons::Ok:
        break;
    }
    return "[OK] ";
}

// What a typed line answers in a box; false when it answers nothing (asked
// again). An empty line presses the default button, as Enter does in a
// dialog (default_box_answer).
bool parse_answer(BoxButtons buttons, const std::string& line, BoxAnswer& out)
{
    // Blanks and case do not matter: "  Yes " is compared as "yes".
    const std::string a = lower(trimmed(line));
    if (a.empty()) {
        out = default_box_answer(buttons);
        return true;
    }
    switch (buttons) {
    // A box with a single button takes any line as OK.
    case BoxButtons::Ok:
        out = BoxAnswer::Ok;
        return true;
    case BoxButtons::YesNo:
    case BoxButtons::YesNoDefaultNo:
    case BoxButtons::YesNoPersonOnly:
        if (a == "y" || a == "yes")
            out = BoxAnswer::Yes;
        else if (a == "n" || a == "no")
            out = BoxAnswer::No;
        else
            return false;
        return true;
    case BoxButtons::OkCancel:
        if (a == "o" || a == "ok")
            out = BoxAnswer::Ok;
        else if (a == "c" || a == "cancel")
            out = BoxAnswer::Cancel;
        else
            return false;
        return true;
    }
    return false;
}

}  // namespace

std::string trimmed(const std::string& line)
{
    // For "  yes " b is 2 and the last non-blank is at 4, so 4 - 2 + 1 = 3 characters are kept. A
    // line of blanks must return early, as substr() throws on a start of npos.
    const auto b = line.find_first_not_of(" \t");
    if (b == std::string::npos)
        return "";
    return line.substr(b, line.find_last_not_of(" \t") - b + 1);
}

BoxAnswer box_answer(const Prompt& p)
{
    // The closed answer is the starting value and stays for a prompt not yet answered, since
    // parse_answer() writes its result only when it returns true.
    BoxAnswer a = closed_box_answer(p.buttons);
    if (p.done && !p.closed)
        parse_answer(p.buttons, p.line, a);
    return a;
}

void PromptStack::remove(const Prompt& p)
{
    // Prompts are matched by address, not content; removing one that is not on the stack changes
    // nothing. shown_ is reset too, so that it never outlasts the prompt's place here.
    stack_.erase(std::remove(stack_.begin(), stack_.end(), &p), stack_.end());
    if (shown_ == &p)
        shown_ = nullptr;
}

void PromptStack::clear()
{
    stack_.clear();
    shown_ = nullptr;
}

void PromptStack::show(const Prompt& p)
{
    shown_ = &p;
    std::string text;
    switch (p.kind) {
    case Prompt::Kind::Box:
        text = "[" + application_name() + "] " + p.text + "\n" + buttons_hint(p.buttons);
        break;
    case Prompt::Kind::Password:
        text = p.text + kPasswordText;
        break;
    case Prompt::Kind::Address:
    case Prompt::Kind::Start:
    case Prompt::Kind::Exit:
        text = p.text;
        break;
    }
    // Without a terminal no typed line break follows the question, so it is added here.
    if (!typed_)
        text += "\n";
    writer_.write_below_status(text);
}

bool PromptStack::answer(Prompt& p, bool closed, const std::string& line)
{
    // Written before the checks, so a refused line is recorded as well. A password is replaced by
    // a fixed word and never written out.
    if (!typed_)
        writer_.write("> " +
                      (closed                             ? std::string("(end of input)")
                       : p.kind == Prompt::Kind::Password ? std::string("(password)")
                                                          : line) +
                      "\n");
    // Parsed only to learn whether the line is an answer; the button itself is dropped here and
    // worked out again by box_answer().
    BoxAnswer a;
    if (!closed && p.kind == Prompt::Kind::Box && !parse_answer(p.buttons, line, a))
        return false;
    // The password edit takes no more than this; a longer line is asked again.
    if (!closed && p.kind == Prompt::Kind::Password && line.size() > kAdminPasswordMax)
        return false;
    // Closing skips both checks and so always succeeds. Address, Start and Exit prompts accept any
    // line, even an empty one; judging it is left to whoever asked.
    p.done = true;
    p.closed = closed;
    p.line = line;
    remove(p);
    return true;
}
