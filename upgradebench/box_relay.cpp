/*
 * Keeps two lists: questions still open, each with the ports that wait on it, and answers given,
 * each with the ports that have had it. ask serves a port from the second list or queues it in the
 * first; answer moves the front of the first list to the second and returns one reply per waiting
 * port. relay_answer keeps no state and turns typed text into the word a box expects.
 */
#include "upgradebench/box_relay.h"

#include <algorithm>
#include <cctype>

BoxRelay::~BoxRelay()
{
    // Passwords do not outlive the bench in its memory.
    for (Given& g : given_)
        std::fill(g.line.begin(), g.line.end(), '\0');
}

std::vector<Reply> BoxRelay::ask(const std::string& port, const Question& q)
{
    // A port waits on one question at most, so a new one takes it off any older one first.
    settled(port);
    for (Given& g : given_) {
        // insert both tests and records: second is true only for a port that has not had this
        // answer yet.
        if (g.q == q && g.ports.insert(port).second)
            return {{port, g.line}};
    }
    // Asked again by a port that had the answer: the person decides anew.
    for (auto it = given_.begin(); it != given_.end();)
        it = it->q == q ? given_.erase(it) : it + 1;
    for (Open& o : open_) {
        if (o.q == q) {
            o.ports.push_back(port);
            return {};
        }
    }
    open_.push_back({q, {port}});
    return {};
}

void BoxRelay::settled(const std::string& port)
{
    for (Open& o : open_)
        o.ports.erase(std::remove(o.ports.begin(), o.ports.end(), port), o.ports.end());
    // Dropping a question without ports keeps the front one that somebody waits for; if the front
    // goes, the next in line becomes current.
    open_.erase(
        std::remove_if(open_.begin(), open_.end(), [](const Open& o) { return o.ports.empty(); }),
        open_.end());
}

const Question* BoxRelay::current() const { return open_.empty() ? nullptr : &open_.front().q; }

std::vector<std::string> BoxRelay::waiting() const
{
    return open_.empty() ? std::vector<std::string>{} : open_.front().ports;
}

std::vector<Reply> BoxRelay::answer(const std::string& line)
{
    if (open_.empty())
        return {};
    Open o = std::move(open_.front());
    open_.pop_front();
    std::vector<Reply> replies;
    Given g{o.q, line, {}};
    for (const std::string& port : o.ports) {
        replies.push_back({port, line});
        g.ports.insert(port);
    }
    given_.push_back(std::move(g));
    return replies;
}

bool relay_answer(const Question& q, const std::string& typed, std::string& line)
{
    if (q.password) {
        line = typed;
        return true;
    }
    std::string a;
    for (const char c : typed)
        if (c != ' ' && c != '\t')
            a += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Blanks alone give an empty line whatever the buttons are, and an ok box takes any other text
    // as ok.
    if (a.empty() || q.buttons == "ok") {
        line = a.empty() ? "" : "ok";
        return true;
    }
    struct Word {
        const char* buttons;
        const char* shortForm;
        const char* word;
    };
    static const Word kWords[] = {{"yes_no", "y", "yes"},
                                  {"yes_no", "n", "no"},
                                  {"ok_cancel", "o", "ok"},
                                  {"ok_cancel", "c", "cancel"}};
    // For yes_no, " Y " has become "y" here and gives "yes"; "ok" matches no row, so line stays as
    // it was.
    for (const Word& w : kWords) {
        if (q.buttons == w.buttons && (a == w.shortForm || a == w.word)) {
            line = w.word;
            return true;
        }
    }
    return false;
}
