/*
 * Turns what the user interface reports into JSON lines on one descriptor. The on_ methods build
 * their fields as ready JSON, with texts passed through json_string, and hand them to write, which
 * adds the event name and time and sends the line. A file-wide mutex guards both the output and
 * the last percent. on_result takes the versions from run_versions, so they must be noted before
 * it is called.
 */
#include "upgrade/core/json_events.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <mutex>

#include "common/write_all.h"
#include "upgrade/core/outside_text.h"
#include "upgrade/core/run_versions.h"

namespace {

std::mutex g_writeMutex;  // lines from several threads never interleave

// A monotonic clock, so setting the system time during a run does not bend the event times.
long long monotonic_ns()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

const char* buttons_name(BoxButtons b)
{
    switch (b) {
    case BoxButtons::Ok:
        return "ok";
    // A reader of the lines cannot tell these three apart.
    case BoxButtons::YesNo:
    case BoxButtons::YesNoDefaultNo:
    case BoxButtons::YesNoPersonOnly:
        return "yes_no";
    case BoxButtons::OkCancel:
        return "ok_cancel";
    }
    return "ok";
}

}  // namespace

std::string json_string(std::string_view raw)
{
    // A reader of JSON needs UTF-8: outside bytes inside a text that are
    // not are replaced.
    const std::string text = valid_utf8(raw);
    std::string out = "\"";
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\r':
            out += "\\r";
            break;
        default:
            if (u < 0x20 || u == 0x7f) {
                char esc[8];
                std::snprintf(esc, sizeof esc, "\\u%04x", u);
                out += esc;
            } else {
                out += c;  // valid UTF-8 by now
            }
        }
    }
    return out + "\"";
}

JsonEvents::JsonEvents(int fd) : fd_(fd), startNs_(monotonic_ns()) {}

// fields goes in as it is, so callers must pass finished name and value pairs without a comma at
// the front; when empty, the line ends after the time.
void JsonEvents::write(std::string_view event, const std::string& fields)
{
    char time[32];
    std::snprintf(time, sizeof time, "%.3f", static_cast<double>(monotonic_ns() - startNs_) / 1e9);
    const std::string line = "{\"event\":" + json_string(event) + ",\"time\":" + time +
                             (fields.empty() ? "" : "," + fields) + "}\n";
    // Taken only once the line is complete, so other threads wait for the write and not for the
    // formatting.
    std::lock_guard lock(g_writeMutex);
    write_all(fd_, line);
}

void JsonEvents::on_status(const std::string& text)
{
    write("status", "\"text\":" + json_string(text));
}

void JsonEvents::on_progress(int position)
{
    // Positions 100 and 120 both give 100, so the second writes no line. lastPercent_ starts at
    // -1, outside this range, so a first 0 is still reported.
    const int percent = std::clamp(position, 0, 100);
    {
        // This scope must end before write(), which locks the same non-recursive mutex.
        std::lock_guard lock(g_writeMutex);
        if (percent == lastPercent_)
            return;
        lastPercent_ = percent;
    }
    write("progress", "\"percent\":" + std::to_string(percent));
}

namespace {
// Negative numbers do not reach the output: -1 becomes null, while 0 stays 0.
std::string json_count(int n) { return n < 0 ? "null" : std::to_string(n); }
}  // namespace

void JsonEvents::on_step(const StepInfo& s)
{
    write("step", "\"number\":" + std::to_string(s.number) +
                      ",\"count\":" + std::to_string(s.count) + ",\"text\":" + json_string(s.text) +
                      ",\"percent\":" + json_count(s.percent) +
                      ",\"elapsed\":" + json_count(s.elapsed) + ",\"most\":" + json_count(s.most) +
                      ",\"whole\":" + (s.whole ? "true" : "false"));
}

void JsonEvents::on_box(const std::string& text, BoxButtons buttons, BoxAnswer answer,
                        bool automatic)
{
    write("box", "\"text\":" + json_string(text) + ",\"buttons\":\"" + buttons_name(buttons) +
                     "\",\"answer\":\"" + box_answer_name(answer) + "\",\"by\":\"" +
                     (automatic ? "yes_option" : "person") + "\"");
}

void JsonEvents::on_ask(const std::string& text, BoxButtons buttons, bool password)
{
    if (password)
        write("ask", "\"kind\":\"password\",\"text\":" + json_string(text));
    else
        write("ask", "\"kind\":\"box\",\"text\":" + json_string(text) + ",\"buttons\":\"" +
                         buttons_name(buttons) + "\"");
}

void JsonEvents::on_versions(const std::string& device, const std::string& package)
{
    write("versions", "\"device_version\":" + json_string(device) +
                          ",\"package_version\":" + json_string(package));
}

void JsonEvents::on_password(bool given)
{
    write("password", std::string("\"given\":") + (given ? "true" : "false"));
}

namespace {
std::string json_text_or_null(const std::string& text)
{
    // null, not an empty string, tells a reader that there is no such text.
    return text.empty() ? "null" : json_string(text);
}
}  // namespace

// meaning must not be null, since json_string needs its length; log may be empty.
void JsonEvents::on_result(int status, const char* meaning, const std::string& log)
{
    const RunVersions v = run_versions();
    write("result", "\"status\":" + std::to_string(status) + ",\"meaning\":" +
                        json_string(meaning) + ",\"log\":" + json_text_or_null(log) +
                        ",\"device_version\":" + json_text_or_null(v.device) +
                        ",\"package_version\":" + json_text_or_null(v.package) +
                        ",\"device_version_after\":" + json_text_or_null(v.after));
}
