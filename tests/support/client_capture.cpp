/*
 * Diverts the client's output lines into two strings, one for the report lines and one for all
 * others, each with its own flag. Starting a kind sets its flag, empties its string and installs
 * the shared sink, which appends to that string or passes the text on to stdout or stderr. Taking
 * a kind clears the flag and hands the string over. One mutex guards the flags and strings.
 */
#include "tests/support/client_capture.h"

#include <cstdio>
#include <mutex>

#include "upgrade/core/client_output.h"

namespace {

struct Caught {
    std::mutex m;
    bool report = false, errors = false;
    std::string reportText, errorText;
};

Caught& caught()
{
    static Caught c;
    return c;
}

void catching_sink(ClientLine kind, std::string_view text)
{
    Caught& c = caught();
    {
        const std::lock_guard lock(c.m);
        const bool report = kind == ClientLine::Report;
        if (report ? c.report : c.errors) {
            (report ? c.reportText : c.errorText).append(text);
            return;
        }
    }
    FILE* to = kind == ClientLine::Report ? stdout : stderr;
    std::fwrite(text.data(), 1, text.size(), to);
    std::fflush(to);
}

void start(bool Caught::*which, std::string Caught::*text)
{
    Caught& c = caught();
    {
        const std::lock_guard lock(c.m);
        c.*which = true;
        (c.*text).clear();
    }
    set_client_sink(catching_sink);
}

std::string take(bool Caught::*which, std::string Caught::*text)
{
    Caught& c = caught();
    const std::lock_guard lock(c.m);
    c.*which = false;
    std::string out;
    out.swap(c.*text);
    // Both kinds share the one sink, so it has to stay while the other is still being caught.
    if (!c.report && !c.errors)
        set_client_sink(nullptr);
    return out;
}

}  // namespace

void capture_client_report() { start(&Caught::report, &Caught::reportText); }
void capture_client_errors() { start(&Caught::errors, &Caught::errorText); }
std::string captured_client_report() { return take(&Caught::report, &Caught::reportText); }
std::string captured_client_errors() { return take(&Caught::errors, &Caught::errorText); }
