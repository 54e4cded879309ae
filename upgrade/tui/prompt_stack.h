#pragma once
// The prompts open at once, newest on top: the dialog's own prompt, its
// boxes, and the boxes of worker threads, each waiting for the line that
// answers it. The prompt on top takes the next line; what it was asked, and
// what a typed line answers, is written here.
//
// Threads: not thread-safe; the front end calls it with its lock held. A
// prompt belongs to the thread that asks it and stays on the stack until it
// is answered or that thread removes it.
#include <string>
#include <vector>

#include "upgrade/core/ui.h"

class TerminalWriter;

struct Prompt {
    enum class Kind { Box, Password, Address, Start, Exit };
    Kind kind = Kind::Box;
    // A box's text; what the dialog's own prompts ask; a line before the
    // password prompt's own text.
    std::string text;
    BoxButtons buttons = BoxButtons::Ok;
    bool done = false;
    bool closed = false;  // end of input, or the dialog closed
    std::string line;     // the answer
};

class PromptStack {
public:
    // writer must outlive the stack.
    explicit PromptStack(TerminalWriter& writer) : writer_(writer) {}

    // Where answers are not typed on a terminal, each prompt ends its line
    // and each answer is written after it.
    void set_typed(bool typed) { typed_ = typed; }

    void push(Prompt& p) { stack_.push_back(&p); }
    // Under every open prompt: it is asked once they are answered.
    void push_under(Prompt& p) { stack_.insert(stack_.begin(), &p); }
    Prompt* top() { return stack_.empty() ? nullptr : stack_.back(); }
    bool empty() const { return stack_.empty(); }
    std::size_t size() const { return stack_.size(); }
    void remove(const Prompt& p);
    void clear();

    // The prompt asked last, while it is open.
    const Prompt* shown() const { return shown_; }
    void forget_shown() { shown_ = nullptr; }
    // Asks p (again).
    void show(const Prompt& p);
    // Takes line (or the closing of the prompt) as p's answer and removes p.
    // False when the line answers nothing: p stays, to be asked again.
    bool answer(Prompt& p, bool closed, const std::string& line);

private:
    TerminalWriter& writer_;
    bool typed_ = false;
    std::vector<Prompt*> stack_;
    const Prompt* shown_ = nullptr;
};

// A line without its leading and trailing blanks, which change no answer.
std::string trimmed(const std::string& line);
// What p's answer is as a box's: a closed box answers as its close box does
// (closed_box_answer).
BoxAnswer box_answer(const Prompt& p);
