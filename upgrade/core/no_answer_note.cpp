/*
 * Keeps one process-wide note callback behind a mutex and asks it for a line when a failure text
 * is built.
 */
#include "upgrade/core/no_answer_note.h"

#include <mutex>

namespace {
std::mutex g_noteLock;
NoAnswerNote g_note;
}  // namespace

void set_no_answer_note(NoAnswerNote note)
{
    const std::lock_guard lock(g_noteLock);
    g_note = std::move(note);
}

std::string with_no_answer_note(const char* text)
{
    // Copied out so that the callback, which may be slow, runs without the lock.
    NoAnswerNote note;
    {
        const std::lock_guard lock(g_noteLock);
        note = g_note;
    }
    std::string shown = text;
    if (note) {
        if (const std::string line = note(); !line.empty())
            shown += "\n\n" + line;
    }
    return shown;
}
