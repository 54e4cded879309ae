#pragma once
// --json: what the person is shown and answers, as one JSON object per line
// on a descriptor (standard output), for programs that drive upgrade. The
// schema is in docs/json.md; texts travel as values, so that no reader has
// to parse them.
#include <string>
#include <string_view>

#include "upgrade/core/ui.h"

class JsonEvents final : public UiObserver {
public:
    explicit JsonEvents(int fd);

    void on_status(const std::string& text) override;
    void on_progress(int position) override;
    void on_box(const std::string& text, BoxButtons buttons, BoxAnswer answer,
                bool automatic) override;
    void on_password(bool given) override;
    void on_ask(const std::string& text, BoxButtons buttons, bool password) override;
    void on_versions(const std::string& device, const std::string& package) override;
    void on_step(const StepInfo& s) override;
    // The last line: the exit status, what it means in a word, and the
    // run's log (null without one).
    void on_result(int status, const char* meaning, const std::string& log);

private:
    // Writes {"event":event,"time":seconds,<fields>} and a line break, whole.
    void write(std::string_view event, const std::string& fields);

    int fd_;
    long long startNs_;
    int lastPercent_ = -1;
};

// text as a JSON string, quotes included; bytes that are not well-formed
// UTF-8 become U+FFFD, so that every line is valid UTF-8.
std::string json_string(std::string_view text);
