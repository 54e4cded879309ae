// The bench's one loop: the runs' output, the signals, the person's answers.
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <poll.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/write_all.h"
#include "upgradebench/bench.h"
#include "upgradebench/bench_screen.h"
#include "upgradebench/box_relay.h"

namespace {

// Waits in one poll loop on a signalfd, standard input and two pipes per run, and all state is
// touched from this single thread. Output lines become events that update the port's row and feed
// questions to the relay, and typed answers go back through the relay to the runs' inputs. A run
// that has been reaped, and whose output has ended or been given up, has its port torn down, and
// the loop ends when no port is left unfinished. The caller passes in ports whose runs are already
// set up; nothing here starts one.
constexpr int kTickMs = 250;
// After SIGTERM a run has this long to end by itself before SIGKILL.
constexpr int64_t kTermGraceMs = 30000;
// How long a run's output may stay open once the run has ended.
constexpr int64_t kDrainMs = 2000;

// Steady clock, so setting the PC's time neither shortens nor stretches the grace and drain
// periods. The values only mean something relative to each other.
int64_t now_ms()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// The password test comes first, so the buttons of a password question are not looked at. Buttons
// other than the two known pairs fall through to a plain OK.
const char* hint_for(const Question& q)
{
    if (q.password)
        return "Password (end of input: Exit): ";
    if (q.buttons == "yes_no")
        return "[Yes/No] ";
    if (q.buttons == "ok_cancel")
        return "[OK/Cancel] ";
    return "[OK] ";
}

class Loop {
public:
    // With --json standard output carries nothing but event lines, so the screen writes to
    // standard error and draws no table. Without it, a table needs standard output to be a
    // terminal; otherwise plain lines are written.
    Loop(const BenchOptions& o, std::vector<BenchPort>& ports, int originFd)
        : options_(o), ports_(ports), originFd_(originFd),
          screen_(STDIN_FILENO, o.json ? STDERR_FILENO : STDOUT_FILENO,
                  !o.json && isatty(STDOUT_FILENO)),
          start_(now_ms())
    {
    }
    int run(int signalFd);

private:
    void read_from(BenchPort& p, int fd, std::string& buf, bool& ended, bool isOut);
    void on_line(BenchPort& p, const std::string& line);
    void on_signal(int signalFd);
    void reap();
    void finish_ended();
    void on_stdin();
    void answer_questions();
    void send(const std::vector<Reply>& replies);
    void question_text(std::string& text, bool& secret) const;
    void show();
    void learn_macs();
    BenchPort* port_named(const std::string& name);
    bool all_finished() const;

    const BenchOptions& options_;
    // Refers to the caller's vector, which must outlive the loop and keep its size: the poll slots
    // are matched to the ports by index.
    std::vector<BenchPort>& ports_;
    int originFd_;
    BenchScreen screen_;
    BoxRelay relay_;
    bool asked_ = false;  // over a pipe: the question on top was written
    Question askedQ_;
    int64_t start_;
    int64_t lastMacs_ = 0;
    // Set by SIGTERM and SIGHUP but not by SIGINT, which leaves the decision to the runs. Goes
    // into the exit status.
    bool interrupted_ = false;
    // Time on the now_ms() clock at which remaining runs get SIGKILL; -1 while no end was
    // requested.
    int64_t killAt_ = -1;
    // Turns false once the end of the person's input has been passed on to the runs, which is
    // later than screen_.ended() when no question was open at that moment.
    bool stdinOpen_ = true;
    in_addr device_{};
};

BenchPort* Loop::port_named(const std::string& name)
{
    for (BenchPort& p : ports_)
        if (p.origin.name == name)
            return &p;
    return nullptr;
}

bool Loop::all_finished() const
{
    for (const BenchPort& p : ports_)
        if (!p.finished)
            return false;
    return true;
}

// A reply whose run has already had its input closed is dropped.
void Loop::send(const std::vector<Reply>& replies)
{
    for (const Reply& r : replies)
        if (BenchPort* p = port_named(r.port); p && p->run.in)
            write_all(p->run.in.get(), r.line + "\n");
}

void Loop::on_line(BenchPort& p, const std::string& line)
{
    JsonObject e;
    // Output that is no event is skipped, in JSON mode too, so that stream stays one event per
    // line.
    if (!parse_event_line(line, e))
        return;
    if (options_.json)
        write_all(STDOUT_FILENO, with_port(line, p.origin.name) + "\n");
    const std::string event = text_of(e, "event");
    if (event == "ask") {
        const Question q{text_of(e, "kind") == "password", text_of(e, "text"),
                         text_of(e, "buttons")};
        send(relay_.ask(p.origin.name, q));
        // The replies above must go out first, because closing the input makes the run read end of
        // file.
        if (!stdinOpen_)
            p.run.in.reset();  // nobody answers: the run takes it as closed
    } else if (event == "box" || event == "password" || event == "result") {
        // These events show that the port no longer waits for its question, so the relay must stop
        // offering it.
        relay_.settled(p.origin.name);
    }
    const std::string said = apply_event(p.row, e, now_ms());
    if (!options_.json && !screen_.table() && !said.empty())
        screen_.line(p.origin.name + ": " + said);
}

void Loop::read_from(BenchPort& p, int fd, std::string& buf, bool& ended, bool isOut)
{
    char chunk[8192];
    const ssize_t n = read(fd, chunk, sizeof chunk);
    // Nothing to read just now is not the end; other read errors below count as one, or poll would
    // report the descriptor again on each pass.
    if (n < 0 && (errno == EAGAIN || errno == EINTR))
        return;
    if (n <= 0) {
        ended = true;
        return;
    }
    buf.append(chunk, static_cast<std::size_t>(n));
    // One read may hold several lines or part of one: after "a\nb" the line "a" is handled and "b"
    // stays in buf until its newline arrives.
    for (std::size_t nl; (nl = buf.find('\n')) != std::string::npos;) {
        const std::string line = buf.substr(0, nl);
        buf.erase(0, nl + 1);
        if (isOut)
            on_line(p, line);
        else if (line.find_first_not_of(" \r") != std::string::npos)
            p.lastErr = line;
    }
    if (buf.size() > 1 << 20)
        buf.clear();  // no line is that long: not upgrade's
}

void Loop::on_signal(int signalFd)
{
    signalfd_siginfo si{};
    // The descriptor is non-blocking, so this takes all pending signals and stops when a read
    // returns no full record.
    while (read(signalFd, &si, sizeof si) == sizeof si) {
        if (si.ssi_signo == SIGCHLD)
            continue;  // reaped below
        if (si.ssi_signo == SIGINT) {
            // Ctrl-C as upgrade takes it: each run asks whether to abort
            // (asked here once for all), --yes answers Yes.
            for (BenchPort& p : ports_)
                if (!p.reaped && p.run.pid > 0)
                    kill(p.run.pid, SIGINT);
            continue;
        }
        const bool again = interrupted_;
        interrupted_ = true;
        // Only the first request sets the deadline: one at 100000 gives 130000, and later signals
        // do not push it back.
        if (killAt_ < 0)
            killAt_ = now_ms() + kTermGraceMs;
        // SIGTERM and SIGHUP: a run ends as upgrade does on SIGTERM (its
        // Exit); a second one does not wait for that.
        for (BenchPort& p : ports_)
            if (!p.reaped && p.run.pid > 0)
                kill(p.run.pid, again ? SIGKILL : SIGTERM);
    }
}

// Asks for each run by pid instead of counting SIGCHLD, since several exits can merge into one
// signal. Once reaped, a pid may be reused by another process, so every kill() here checks the
// reaped flag first.
void Loop::reap()
{
    for (BenchPort& p : ports_) {
        if (p.reaped || p.run.pid <= 0)
            continue;
        int status = 0;
        if (waitpid(p.run.pid, &status, WNOHANG) == p.run.pid) {
            p.reaped = true;
            p.reapedAtMs = now_ms();
            p.waitStatus = status;
        }
    }
    // The deadline is not cleared, so SIGKILL is repeated on each pass until the run is reaped.
    if (killAt_ >= 0 && now_ms() >= killAt_)
        for (BenchPort& p : ports_)
            if (!p.reaped && p.run.pid > 0)
                kill(p.run.pid, SIGKILL);
}

void Loop::finish_ended()
{
    for (BenchPort& p : ports_) {
        // A helper that the run left (imgserv for its idle time, say) may
        // hold the run's output open: what the run wrote is read by then.
        const bool drained = (p.outEnded && p.errEnded) || now_ms() - p.reapedAtMs > kDrainMs;
        if (p.finished || !p.reaped || !drained)
            continue;
        // No result arrived, so the row gets a reason built from the wait status, such as "ended
        // with status 3 and no result", followed by the last error line if there was one.
        if (!p.row.ended) {
            std::string why = WIFSIGNALED(p.waitStatus)
                                  ? "ended by signal " + std::to_string(WTERMSIG(p.waitStatus))
                                  : "ended with status " +
                                        std::to_string(WEXITSTATUS(p.waitStatus)) +
                                        " and no result";
            if (!p.lastErr.empty())
                why += ": " + one_line(p.lastErr);
            end_without_result(p.row, why);
            if (!options_.json && !screen_.table())
                screen_.line(p.origin.name + ": " + result_column(p.row));
        }
        relay_.settled(p.origin.name);
        p.run.in.reset();
        p.run.out.reset();
        p.run.err.reset();
        // The descriptors are closed now; these flags make run() put -1 in their poll slots.
        p.outEnded = p.errEnded = true;
        // As soon as its run is over, the port is the PC's again.
        teardown_port(p, originFd_);
        p.finished = true;
    }
}

void Loop::on_stdin()
{
    char buf[1024];
    const ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
    if (n < 0 && (errno == EAGAIN || errno == EINTR))
        return;
    if (n <= 0)
        screen_.take_end();
    else
        screen_.take_input(buf, static_cast<std::size_t>(n));
    std::memset(buf, 0, sizeof buf);
}

void Loop::answer_questions()
{
    std::string line;
    // Answers are taken only while a question is open, so lines typed ahead stay with the screen.
    // When relay_answer does not accept a line, the same question stays on top.
    while (relay_.current() != nullptr && screen_.next_answer(line)) {
        std::string reply;
        if (relay_answer(*relay_.current(), line, reply))
            send(relay_.answer(reply));
        // The line may be the admin password, so both copies are overwritten before they are used
        // again or freed.
        std::fill(line.begin(), line.end(), '\0');
        std::fill(reply.begin(), reply.end(), '\0');
        asked_ = false;  // asked again, or the next one
    }
    // End of input matters only once a question needs an answer; until then the runs keep their
    // inputs open.
    if (relay_.current() == nullptr || !screen_.ended() || !stdinOpen_)
        return;
    // No more answers: every run takes its questions as closed.
    stdinOpen_ = false;
    for (BenchPort& p : ports_)
        p.run.in.reset();
}

// Leaves both arguments as they are when no question is open. Two ports waiting on the same
// question give "[lan1 lan2] ", the question, and the hint on the next line.
void Loop::question_text(std::string& text, bool& secret) const
{
    const Question* q = relay_.current();
    if (q == nullptr)
        return;
    std::string ports;
    for (const std::string& port : relay_.waiting())
        ports += (ports.empty() ? "" : " ") + port;
    secret = q->password;
    text = "[" + ports + "] " +
           (q->password ? std::string("Enter Admin Password\n") : q->text + "\n") + hint_for(*q);
}

void Loop::show()
{
    std::string question;
    bool secret = false;
    question_text(question, secret);
    if (screen_.table()) {
        std::vector<PortRow> rows;
        for (const BenchPort& p : ports_)
            rows.push_back(p.row);
        screen_.draw(table_lines(rows, now_ms(), screen_.width()), question, secret);
        return;
    }
    const Question* q = relay_.current();
    // Without a table, a question is written once and not on every pass; it is written again when
    // it changes, after an answer was taken, or after a time with no question.
    if (q != nullptr && (!asked_ || !(*q == askedQ_))) {
        screen_.line(question);
        askedQ_ = *q;
    }
    asked_ = q != nullptr;
}

// Looks at most once a second, and only for ports in their namespace whose device address is still
// unknown.
void Loop::learn_macs()
{
    if (now_ms() - lastMacs_ < 1000)
        return;
    lastMacs_ = now_ms();
    for (BenchPort& p : ports_)
        if (p.inside && p.row.deviceMac.empty())
            p.row.deviceMac = neighbour_mac_in(p.netns.get(), p.origin.name, device_);
}

int Loop::run(int signalFd)
{
    inet_pton(AF_INET, options_.address.c_str(), &device_);
    while (!all_finished()) {
        // Slot 0 is the signals, 1 standard input, then 2 + 2i and 3 + 2i for port i, so port 1
        // has 4 and 5. Poll ignores a slot with descriptor -1 and leaves its revents 0.
        std::vector<pollfd> fds{{signalFd, POLLIN, 0}};
        const bool wantInput = stdinOpen_ && !screen_.ended();
        fds.push_back({wantInput ? STDIN_FILENO : -1, POLLIN, 0});
        for (BenchPort& p : ports_) {
            fds.push_back({p.outEnded ? -1 : p.run.out.get(), POLLIN, 0});
            fds.push_back({p.errEnded ? -1 : p.run.err.get(), POLLIN, 0});
        }
        show();
        // The time limit keeps the clock-driven work going when nothing arrives: the table, the
        // kill deadline, the drain period and the address lookup.
        poll(fds.data(), fds.size(), kTickMs);
        if (fds[0].revents)
            on_signal(signalFd);
        if (fds[1].revents)
            on_stdin();
        for (std::size_t i = 0; i < ports_.size(); ++i) {
            BenchPort& p = ports_[i];
            if (fds[2 + 2 * i].revents)
                read_from(p, p.run.out.get(), p.outBuf, p.outEnded, true);
            if (fds[3 + 2 * i].revents)
                read_from(p, p.run.err.get(), p.errBuf, p.errEnded, false);
        }
        // Output was read first, so a question that just arrived can be answered in this pass, and
        // a result is in its row before finish_ended() looks for one.
        answer_questions();
        reap();
        finish_ended();
        learn_macs();
    }
    // The last pass changed rows after its drawing, so the final state needs one more.
    show();
    screen_.finish();
    std::vector<PortRow> rows;
    for (const BenchPort& p : ports_)
        rows.push_back(p.row);
    const int status = bench_status(rows, interrupted_);
    if (options_.json)
        write_all(STDOUT_FILENO,
                  summary_event(rows, status, static_cast<double>(now_ms() - start_) / 1000) +
                      "\n");
    for (const std::string& l : summary_lines(rows))
        screen_.line(l);
    return status;
}

}  // namespace

int run_bench(const BenchOptions& options, std::vector<BenchPort>& ports, int originFd)
{
    sigset_t set;
    sigemptyset(&set);
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGCHLD})
        sigaddset(&set, s);
    // Must come before signalfd: an unblocked SIGTERM would end the bench by default action, with
    // the ports still in their namespaces. The signals stay blocked after the return.
    sigprocmask(SIG_BLOCK, &set, nullptr);
    const UniqueFd signals(signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC));
    if (!signals)
        return kBenchNotStarted;
    Loop loop(options, ports, originFd);
    return loop.run(signals.get());
}
