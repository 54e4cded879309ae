/*
 * Keeps one PortRow per port up to date from the events of its run, and turns rows into text.
 * apply_event changes the row and returns the line for a pipe; the column functions read the same
 * row for the table, and the summary functions read it at the end. A row ends through a result
 * event or through end_without_result, and row_done is the single test of success behind the
 * columns, the summary and the exit status. Times come in as arguments, on the same clock that
 * stamped the step.
 */
#include "upgradebench/bench_rows.h"

#include <algorithm>
#include <cstdio>

namespace {

// Clamps before narrowing, so a huge number cannot wrap around to a negative one: 5000000000
// becomes 1000000000. Every negative number becomes -1, which the row's fields use for "not
// known".
int as_int(long long v) { return static_cast<int>(std::clamp(v, -1LL, 1000000000LL)); }

std::string first_line(const std::string& text)
{
    // Without a line break find gives npos and substr takes the whole text. If the first line is
    // blank, the whole text is used instead: "\nRetry?" gives "Retry?".
    const std::string line = one_line(text.substr(0, text.find('\n')));
    return line.empty() ? one_line(text) : line;
}

std::string take_step(PortRow& row, const JsonObject& e, int64_t nowMs)
{
    // All step fields are replaced together, so no percentage or time of the previous step stays
    // beside the new text.
    row.stepNumber = as_int(number_of(e, "number", 0));
    row.stepCount = as_int(number_of(e, "count", 0));
    row.stepText = text_of(e, "text");
    row.stepPercent = as_int(number_of(e, "percent"));
    row.stepElapsed = as_int(number_of(e, "elapsed"));
    row.stepMost = as_int(number_of(e, "most"));
    row.stepWhole = flag_of(e, "whole");
    // Must be set before progress_column is called below; with both times equal, the line shows
    // the elapsed seconds just as the run reported them.
    row.stepAtMs = nowMs;
    const std::string progress = progress_column(row, nowMs);
    return step_column(row) + (progress.empty() ? "" : ", " + progress);
}

std::string take_result(PortRow& row, const JsonObject& e)
{
    // Set before row_done and result_column are called below, since both read it.
    row.ended = true;
    row.exitStatus = as_int(number_of(e, "status"));
    // Never left empty by a missing member, because an empty meaning marks a run that ended
    // without a result line.
    row.meaning = text_of(e, "meaning", "unknown");
    row.log = text_of(e, "log");
    // The versions known so far serve as the fallback, so a result that leaves them out does not
    // erase what the versions event brought.
    row.deviceVersion = text_of(e, "device_version", row.deviceVersion);
    row.packageVersion = text_of(e, "package_version", row.packageVersion);
    row.versionAfter = text_of(e, "device_version_after");
    row.asking.clear();
    if (!row_done(row)) {
        // A fatal end says why in its last box; the others in the status line.
        const std::string why =
            row.meaning == "fatal" && !row.lastBox.empty() ? row.lastBox : row.status;
        // Folded onto one line because the reason goes into a table row and a summary line.
        // Meaning "aborted" with status "Waiting" gives "aborted: Waiting".
        row.reason = row.meaning + (why.empty() ? "" : ": " + one_line(why));
    }
    return result_column(row);
}

}  // namespace

std::string one_line(const std::string& text)
{
    // A blank is only remembered when met and is written before the next visible character, so
    // blanks at the end vanish; those at the start are not even remembered. " a \n b " becomes "a
    // b".
    std::string out;
    bool blank = false;
    for (const char c : text) {
        if (c == '\n' || c == ' ' || c == '\t' || c == '\r') {
            blank = !out.empty();
            continue;
        }
        if (blank)
            out += ' ';
        blank = false;
        out += c;
    }
    return out;
}

std::string apply_event(PortRow& row, const JsonObject& e, int64_t nowMs)
{
    // An event of an unknown kind falls through to the end, changes nothing and yields no line.
    const std::string event = text_of(e, "event");
    if (event == "status") {
        row.status = text_of(e, "text");
        return one_line(row.status);
    }
    if (event == "progress") {
        row.percent = as_int(number_of(e, "percent"));
        return "";
    }
    if (event == "step")
        return take_step(row, e, nowMs);
    if (event == "versions") {
        row.deviceVersion = text_of(e, "device_version");
        row.packageVersion = text_of(e, "package_version");
        return "device " + row.deviceVersion + " -> package " + row.packageVersion;
    }
    // The row keeps the whole question, while the pipe gets its first line. Until asking is
    // cleared again, result_column shows "asks".
    if (event == "ask") {
        row.asking = text_of(e, "text");
        return "asks: " + first_line(row.asking);
    }
    // The question is over once its box is reported. The text is kept because a fatal result takes
    // its reason from the last box.
    if (event == "box") {
        row.lastBox = text_of(e, "text");
        row.asking.clear();
        return first_line(row.lastBox) + " -> " + text_of(e, "answer") +
               (text_of(e, "by") == "yes_option" ? " (--yes)" : "");
    }
    if (event == "password") {
        row.asking.clear();
        return flag_of(e, "given") ? "password given" : "no password given";
    }
    if (event == "result")
        return take_result(row, e);
    return "";
}

void end_without_result(PortRow& row, const std::string& why)
{
    // A result line that has already arrived wins, so its meaning and reason are not overwritten
    // when the process is seen to end.
    if (row.ended)
        return;
    row.ended = true;
    row.asking.clear();
    row.reason = why;
}

bool row_done(const PortRow& row) { return row.ended && row.meaning == "done"; }

std::string step_column(const PortRow& row)
{
    if (row.stepNumber <= 0)
        return "";
    std::string s = "Step " + std::to_string(row.stepNumber);
    if (row.stepCount > 0)
        s += " of " + std::to_string(row.stepCount);
    return row.stepText.empty() ? s : s + ": " + row.stepText;
}

std::string progress_column(const PortRow& row, int64_t nowMs)
{
    // The percentage is shown only when no elapsed time is known; with both, the time wins.
    if (row.stepPercent >= 0 && row.stepElapsed < 0)
        return std::to_string(row.stepPercent) + " %";
    if (row.stepElapsed < 0)
        return "";
    // The clock adds whole seconds since the step line, until the run ends. With 30 s reported at
    // 10000 ms and a time now of 17900 ms, 7900 / 1000 adds 7 and gives 37 s.
    int elapsed = row.stepElapsed;
    // Between the run's lines (ten seconds apart) the wait goes on.
    if (!row.ended && nowMs > row.stepAtMs)
        elapsed += static_cast<int>((nowMs - row.stepAtMs) / 1000);
    if (row.stepMost >= 0) {
        // The estimate stops at the limit, so a late step line cannot make it read "95 s of at
        // most 90 s".
        elapsed = std::min(elapsed, row.stepMost);
        return std::to_string(elapsed) + " s of " + (row.stepWhole ? "" : "at most ") +
               std::to_string(row.stepMost) + " s";
    }
    return std::to_string(elapsed) + " s";
}

std::string result_column(const PortRow& row)
{
    // While the run goes on, the cell is empty unless a question is waiting.
    if (!row.ended)
        return row.asking.empty() ? "" : "asks";
    if (row_done(row))
        return "done";
    std::string s = "FAILED: " + row.reason;
    if (!row.log.empty())
        s += "; log " + row.log;
    return s;
}

std::string versions_column(const PortRow& row)
{
    if (row.deviceVersion.empty() && row.packageVersion.empty())
        return "";
    std::string s = (row.deviceVersion.empty() ? "?" : row.deviceVersion) + " -> " +
                    (row.packageVersion.empty() ? "?" : row.packageVersion);
    // Said only when the run has ended and the device does not report the package's version: "1.0
    // -> 2.0 (now 1.0)".
    if (row.ended && !row.versionAfter.empty() && row.versionAfter != row.packageVersion)
        s += " (now " + row.versionAfter + ")";
    return s;
}

std::vector<std::string> table_lines(const std::vector<PortRow>& rows, int64_t nowMs,
                                     std::size_t width)
{
    // Starts at the length of the heading "PORT" and grows to the longest port name.
    std::size_t portWidth = 4;
    for (const PortRow& r : rows)
        portWidth = std::max(portWidth, r.port.size());
    // Pads but never cuts: a text longer than its column pushes the rest of that row to the right.
    auto cell = [](std::string s, std::size_t w) {
        s.resize(std::max(s.size(), w), ' ');
        return s;
    };
    std::vector<std::string> lines;
    lines.push_back(cell("PORT", portWidth) + "  " + cell("DEVICE", 17) + "  " +
                    cell("VERSION", 28) + "  " + cell("STEP", 40) + "  " + cell("PROGRESS", 22) +
                    "  RESULT");
    for (const PortRow& r : rows) {
        std::string step = step_column(r);
        // Cut to 39 characters plus "~", which fills the column's 40 exactly and shows that
        // something was left out.
        if (step.size() > 40)
            step = step.substr(0, 39) + "~";
        lines.push_back(cell(r.port, portWidth) + "  " + cell(r.deviceMac, 17) + "  " +
                        cell(versions_column(r), 28) + "  " + cell(step, 40) + "  " +
                        cell(progress_column(r, nowMs), 22) + "  " + result_column(r));
    }
    // Padding goes first, so a row with an empty last cell ends at its last visible character.
    for (std::string& l : lines) {
        while (!l.empty() && l.back() == ' ')
            l.pop_back();
        if (l.size() > width)
            l.resize(width);
    }
    return lines;
}

std::vector<std::string> summary_lines(const std::vector<PortRow>& rows)
{
    std::vector<std::string> lines;
    for (const PortRow& r : rows) {
        // Unlike the table's result cell, the summary names the log of a successful run too.
        std::string line = r.port + ": " + (row_done(r) ? "done" : "FAILED: " + r.reason);
        if (!r.log.empty())
            line += "; log " + r.log;
        lines.push_back(line);
    }
    const std::string failed = failed_ports(rows);
    lines.push_back(failed.empty() ? "Every port was upgraded." : "Not upgraded: " + failed + ".");
    return lines;
}

std::string summary_event(const std::vector<PortRow>& rows, int status, double seconds)
{
    char time[32];
    std::snprintf(time, sizeof time, "%.3f", seconds);
    std::string ports;
    for (const PortRow& r : rows) {
        if (!ports.empty())
            ports += ",";
        // Texts go through json_quote, which keeps quotes and line breaks in a reason from
        // breaking the JSON line; what is unknown or does not apply is written as a bare null.
        ports += "{\"port\":" + json_quote(r.port) +
                 ",\"result\":" + json_quote(row_done(r) ? "done" : "failed") +
                 ",\"meaning\":" + (r.meaning.empty() ? "null" : json_quote(r.meaning)) +
                 ",\"reason\":" + (row_done(r) ? "null" : json_quote(r.reason)) +
                 ",\"log\":" + (r.log.empty() ? "null" : json_quote(r.log)) + "}";
    }
    return "{\"event\":\"summary\",\"time\":" + std::string(time) +
           ",\"status\":" + std::to_string(status) + ",\"ports\":[" + ports + "]}";
}

int bench_status(const std::vector<PortRow>& rows, bool interrupted)
{
    const bool all = std::all_of(rows.begin(), rows.end(), row_done);
    // Success is tested before the signal: one that comes when every run has already ended done
    // still gives kBenchDone.
    if (all)
        return kBenchDone;
    return interrupted ? kBenchInterrupted : kBenchFailedPorts;
}

std::string failed_ports(const std::vector<PortRow>& rows)
{
    std::string out;
    for (const PortRow& r : rows)
        if (!row_done(r))
            out += (out.empty() ? "" : " ") + r.port;
    return out;
}
