#pragma once
// While the flow waits for the device's first answer, it installs what says
// which link of the way to the device is broken; the failures of "no
// answer" (the version watchdog, a datagram that cannot be sent) show that
// line below their own text.
#include <functional>
#include <string>

using NoAnswerNote = std::function<std::string()>;

// Installs note (empty: none). Any thread.
void set_no_answer_note(NoAnswerNote note);

// text, then, when a note is installed and has something to say, a blank
// line and the note. The note may take a second (one echo request).
std::string with_no_answer_note(const char* text);

// Installs note for the life of the scope.
class NoAnswerNoteScope {
public:
    explicit NoAnswerNoteScope(NoAnswerNote note) { set_no_answer_note(std::move(note)); }
    ~NoAnswerNoteScope() { set_no_answer_note({}); }
    NoAnswerNoteScope(const NoAnswerNoteScope&) = delete;
    NoAnswerNoteScope& operator=(const NoAnswerNoteScope&) = delete;
};
