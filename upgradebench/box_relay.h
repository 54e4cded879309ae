#pragma once
// The questions of the runs, asked of the person once for every port that
// asks the same: the same kind, text and buttons. The answer goes to each
// port that waits for it, and to a port that asks the same later; a port
// that asks the same question a second time (the device refused the
// password, say) is asked again. Questions that differ are asked one by one,
// in the order they came. No I/O here: questions in, answers out.
#include <deque>
#include <set>
#include <string>
#include <utility>
#include <vector>

struct Question {
    bool password = false;
    std::string text;
    std::string buttons;  // "ok", "yes_no", "ok_cancel"; "" for a password
    bool operator==(const Question&) const = default;
};

// A line for a port's standard input.
struct Reply {
    std::string port;
    std::string line;
};

class BoxRelay {
public:
    BoxRelay() = default;
    ~BoxRelay();
    BoxRelay(const BoxRelay&) = delete;
    BoxRelay& operator=(const BoxRelay&) = delete;

    // port asks q. The reply when an earlier answer to the same question
    // answers it; otherwise q waits for the person.
    std::vector<Reply> ask(const std::string& port, const Question& q);
    // port's question was answered or its run ended: it waits no more.
    void settled(const std::string& port);
    // The question to put to the person now; nullptr when none waits.
    const Question* current() const;
    // The ports that wait for current().
    std::vector<std::string> waiting() const;
    // The person's answer (a line as upgrade's terminal reads it) to
    // current(): a reply for each port that waits for it.
    std::vector<Reply> answer(const std::string& line);

private:
    struct Open {
        Question q;
        std::vector<std::string> ports;
    };
    struct Given {
        Question q;
        std::string line;
        std::set<std::string> ports;  // ports that had it
    };
    std::deque<Open> open_;
    std::vector<Given> given_;
};

// A typed answer as upgrade's terminal takes it ("y" -> "yes"); false when it
// answers nothing for those buttons (asked again). An empty line is the
// box's Enter, as at upgrade's own prompt.
bool relay_answer(const Question& q, const std::string& typed, std::string& line);
