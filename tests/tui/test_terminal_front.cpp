// The terminal front end on pipes (answers line by line) and on a pseudo
// terminal (key by key, the hot key, no echo of the password).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <pty.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

#include "common/state_dir.h"
#include "common/stop.h"
#include "tests/support/box_kinds.h"
#include "tests/support/flow_fixture.h"
#include "upgrade/flow/restore_dialog.h"
#include "upgrade/flow/run_status.h"
#include "upgrade/restore/backup.h"
#include "upgrade/tui/status_line.h"
#include "upgrade/tui/terminal_front.h"
#include "upgrade/tui/terminal_writer.h"

namespace {

using namespace std::chrono_literals;

// open() takes SIGINT and SIGTERM into the front end's loop; a test binary
// stays stoppable by them.
int open_front(TerminalFrontEnd& front)
{
    const int result = front.open(nullptr);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    return result;
}

// Plays the person: reads what the front end writes to `from` and, each time
// the next expected text has appeared, writes its answer to `to`. Bounded:
// gives up after 20 s.
class Person {
public:
    Person(int from, int to, std::vector<std::pair<std::string, std::string>> steps,
           std::function<void(std::size_t)> at_step = nullptr)
        : thread_([=, this](std::stop_token st) { run(st, from, to, steps, at_step); })
    {
    }
    std::string seen()
    {
        thread_.join();
        return seen_;
    }
    bool finished() const { return finished_; }

private:
    void run(std::stop_token st, int from, int to,
             std::vector<std::pair<std::string, std::string>> steps,
             std::function<void(std::size_t)> at_step)
    {
        std::size_t next = 0, searchFrom = 0;
        const auto end = std::chrono::steady_clock::now() + 20s;
        while (!st.stop_requested() && std::chrono::steady_clock::now() < end) {
            while (next < steps.size()) {
                const auto at = seen_.find(steps[next].first, searchFrom);
                if (at == std::string::npos)
                    break;
                searchFrom = at + steps[next].first.size();
                if (at_step)
                    at_step(next);
                [[maybe_unused]] ssize_t n =
                    write(to, steps[next].second.data(), steps[next].second.size());
                ++next;
            }
            if (next == steps.size()) {
                finished_ = true;
                if (!steps.empty())
                    break;
            }
            pollfd p{from, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0)
                continue;
            char buf[4096];
            const ssize_t n = read(from, buf, sizeof buf);
            if (n <= 0)
                break;
            seen_.append(buf, static_cast<std::size_t>(n));
        }
    }
    std::string seen_;
    std::atomic<bool> finished_{false};
    std::jthread thread_;
};

class TerminalPipes : public FlowTest {
protected:
    void SetUp() override
    {
        FlowTest::SetUp();
        ASSERT_EQ(pipe2(in_, O_CLOEXEC), 0);
        ASSERT_EQ(pipe2(out_, O_CLOEXEC), 0);
        front_ = std::make_unique<TerminalFrontEnd>(in_[0], out_[1]);
        ASSERT_EQ(open_front(*front_), 0);
        seams_.ui(*front_);
    }
    void TearDown() override
    {
        seams_.restore();
        front_.reset();
        for (int fd : {in_[0], in_[1], out_[0], out_[1]})
            if (fd >= 0)
                close(fd);
        FlowTest::TearDown();
    }
    void end_input()
    {
        close(in_[1]);
        in_[1] = -1;
    }
    int in_[2] = {-1, -1}, out_[2] = {-1, -1};
    std::unique_ptr<TerminalFrontEnd> front_;
};

TEST_F(TerminalPipes, AnswersLineByLineAndEndOfInputClosesTheBox)
{
    const std::string lines = "maybe\nno\n\ncancel\n";
    ASSERT_EQ(write(in_[1], lines.data(), lines.size()), static_cast<ssize_t>(lines.size()));
    end_input();
    EXPECT_EQ(front_->message_box("first?", BoxButtons::YesNo), BoxAnswer::No);
    EXPECT_EQ(front_->message_box("second", BoxButtons::OkCancel), BoxAnswer::Ok);
    EXPECT_EQ(front_->message_box("third", BoxButtons::OkCancel), BoxAnswer::Cancel);
    EXPECT_EQ(front_->message_box("fourth?", BoxButtons::YesNo), BoxAnswer::No);
    EXPECT_EQ(front_->message_box("fifth", BoxButtons::Ok), BoxAnswer::Ok);
    std::string password = "unchanged";
    EXPECT_FALSE(front_->prompt_password(password));
    EXPECT_EQ(password, "unchanged");
    front_->set_status("Preparing data, please wait...");
    front_->set_progress(40);
    front_->set_progress(40);
    front_->set_progress(140);
    close(out_[1]);
    out_[1] = -1;
    Person reader(out_[0], -1, {});
    const std::string out = reader.seen();
    EXPECT_NE(out.find("[upgrade] first?\n[Yes/No] \n> maybe\n[upgrade] first?\n[Yes/No] \n> no\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("[upgrade] fourth?\n[Yes/No] \n> (end of input)\n"), std::string::npos);
    EXPECT_NE(out.find("status: Preparing data, please wait...\nprogress: 40%\nprogress: 100%\n"),
              std::string::npos);
}

// A whole DirectPath's worth of ticks: the bar wraps 60 times, the steps
// move forward. A script reads a line per step and a few per step's
// progress, never one per move of the bar.
TEST_F(TerminalPipes, StepsReplaceTheWrappingBarWithBoundedLines)
{
    front_->set_status("Updating Image   0%.");
    front_->set_progress(0);  // before any step: the bar as it is
    int elapsedMs = 0;
    for (int tick = 0; tick < 1200; ++tick) {
        elapsedMs += 300;
        StepInfo s{2, 5, "sending the firmware", std::min(tick, 100), -1, -1};
        if (tick >= 200)
            s = {4, 5, "the device is rebooting", 0, std::min(elapsedMs / 1000 - 60, 90), 90};
        front_->set_progress(tick * 5 % 100);
        front_->set_step(s);
    }
    front_->set_step({5, 5, "the device is up", 100, -1, -1});
    close(out_[1]);
    out_[1] = -1;
    Person reader(out_[0], -1, {});
    const std::string out = reader.seen();
    EXPECT_LT(std::count(out.begin(), out.end(), '\n'), 30) << out;
    EXPECT_NE(out.find("status: Updating Image   0%.\nprogress: 0%\n"
                       "step: Step 2 of 5: sending the firmware, 0 %\n"
                       "step: Step 2 of 5: sending the firmware, 10 %\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("step: Step 4 of 5: the device is rebooting, 0 s of at most 90 s\n"
                       "step: Step 4 of 5: the device is rebooting, 10 s of at most 90 s\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("progress: 5%"), std::string::npos) << out;
    EXPECT_TRUE(out.ends_with("at most 90 s\nstep: Step 5 of 5: the device is up, 100 %\n")) << out;
}

// On a terminal: each step's title once, as a line of its own, and the wait
// as seconds against its most on the status line, never a wrapping bar.
TEST(TerminalStatusLine, StepTitlesAsLinesAndWaitsInSeconds)
{
    int master = -1, slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    std::string out;
    {
        TerminalWriter writer(slave);
        writer.open();
        ASSERT_TRUE(writer.tty());
        StatusLine line(writer);
        line.set_text("System is rebooting, please wait ... ");
        for (int second = 0; second <= 12; ++second) {
            line.set_position(second * 15 % 100);
            line.set_step({4, 5, "the device is rebooting", second * 100 / 90, second, 90});
            line.show(false);
        }
        line.set_text("System is up, please exit this program.");
        line.set_step({5, 5, "the device is up", 100, -1, -1});
        line.show(false);
        Person reader(master, -1, {});
        close(slave);
        out = reader.seen();
    }
    close(master);
    const auto title = out.find("Step 4 of 5: the device is rebooting\r\n");
    ASSERT_NE(title, std::string::npos) << out;
    EXPECT_EQ(out.find("Step 4 of 5", title + 1), std::string::npos) << out;
    // At 80 columns the bar gives way to the words: never a word cut.
    EXPECT_NE(out.find("System is rebooting, please wait ...  [##................] 12 s of at most "
                       "90 s"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("Step 5 of 5: the device is up\r\n"), std::string::npos) << out;
    EXPECT_NE(out.find("System is up, please exit this program. [####################] 100%"),
              std::string::npos)
        << out;
    // The dialog's bar (15 % a second) is not what the line shows.
    EXPECT_EQ(out.find("] 45%"), std::string::npos) << out;
}

// What a pseudo terminal of 80 columns shows of a status line after run().
std::string on_80_columns(const std::function<void(StatusLine&)>& run)
{
    int master = -1, slave = -1;
    winsize ws{};
    ws.ws_col = 80;
    ws.ws_row = 24;
    if (openpty(&master, &slave, nullptr, nullptr, &ws) != 0)
        return "";
    std::string out;
    {
        TerminalWriter writer(slave);
        writer.open();
        StatusLine line(writer);
        run(line);
        Person reader(master, -1, {});
        close(slave);
        out = reader.seen();
    }
    close(master);
    return out;
}

// At 80 columns the words of a status are never cut: the bar is shortened,
// then left out; a text wider than the terminal comes as a line of its own.
// At the end the status stands whole on a line of its own and nothing is
// drawn after it, nor after a stop (a fatal box).
TEST(TerminalStatusLine, WordsAreNeverCutAndTheEndStandsWhole)
{
    const std::string kWide(100, 'w');
    const StepInfo writing{3, 6, "the device rewrites its flash", 50, 9, 18, true};
    const StepInfo rebooting{4, 5, "the device is rebooting", 100, 90, 90, false};
    struct Case {
        std::string text;
        StepInfo step;
        const char* shown;  // on the status line, whole
        const char* last;   // the end of the output
    } cases[] = {
        {"Updating Image   42%.",
         {2, 5, "sending the firmware", 42, -1, -1},
         "Updating Image   42%. [########............] 42%",
         "Updating Image   42%.\r\n"},
        {"System is rebooting, please wait ... ", rebooting,
         "please wait ...  [##################] 90 s of at most 90 s", "please wait ... \r\n"},
        {"Transfer completed, rearranging flash memory, please wait... ", writing,
         "Transfer completed, rearranging flash memory, please wait...  9 s of 18 s",
         "please wait... \r\n"},
        {"Device did not answer again, check cable and power, then exit.", rebooting,
         "\x1b[KDevice did not answer again, check cable and power, then exit.", "then exit.\r\n"},
        {kWide, rebooting, "\r\n\r\x1b[K[####################] 90 s of at most 90 s",
         "] 90 s of at most 90 s\r\n"},
    };
    for (const Case& c : cases) {
        const std::string out = on_80_columns([&](StatusLine& line) {
            line.set_text(c.text);
            line.set_step(c.step);
            line.show(false);
            line.finish(false);
            line.show(false);
        });
        EXPECT_NE(out.find(c.shown), std::string::npos) << out;
        EXPECT_NE(out.find(c.text), std::string::npos) << out;
        // The end: the status whole, then nothing more.
        EXPECT_TRUE(out.ends_with(c.last)) << out;
    }
    const std::string stopped = on_80_columns([](StatusLine& line) {
        line.set_text("System is rebooting, please wait ... ");
        line.stop();
        line.show(false);
        line.finish(false);
    });
    EXPECT_EQ(stopped, "");
}

// Steps that began while a prompt held the screen are each told once it is
// given back, before the status line.
TEST(TerminalStatusLine, StepsBegunUnderAPromptComeAfterIt)
{
    const std::string out = on_80_columns([](StatusLine& line) {
        line.set_text("Transfer completed, rearranging flash, please wait... ");
        line.set_step({3, 5, "the device rewrites its flash", 0, 0, 90});
        line.show(false);
        for (const StepInfo& s : {StepInfo{4, 5, "the device is rebooting", 0, 0, 90},
                                  StepInfo{5, 5, "the device is up", 100, -1, -1}}) {
            line.set_step(s);
            line.show(true);
        }
        line.set_text("System is up, please exit this program.");
        line.show(false);
    });
    const auto rebooting = out.find("Step 4 of 5: the device is rebooting\r\n");
    const auto up = out.find("Step 5 of 5: the device is up\r\n");
    ASSERT_NE(rebooting, std::string::npos) << out;
    ASSERT_NE(up, std::string::npos) << out;
    EXPECT_LT(rebooting, up);
    EXPECT_NE(out.find("System is up, please exit this program. [####################] 100%", up),
              std::string::npos)
        << out;
}

TEST_F(TerminalPipes, BoxesOfOtherThreadsAreShownByTheLoopAndAStopClosesThem)
{
    BoxAnswer workerAnswer = BoxAnswer::Ok, stoppedAnswer = BoxAnswer::Ok;
    std::jthread worker, stopped;
    std::stop_source stopBox;  // thread-safe, unlike the jthread object
    // Each thread asks once the box before it is on the screen.
    Person person(
        out_[0], in_[1],
        {{"main?", ""}, {"[OK/Cancel] ", "cancel\n"}, {"stop me?", ""}, {"main?", "yes\n"}},
        [&](std::size_t step) {
            if (step == 0)
                worker = std::jthread([&](std::stop_token st) {
                    set_thread_stop_token(st);
                    workerAnswer = front_->message_box("worker", BoxButtons::OkCancel);
                    stopped = std::jthread([&] {
                        set_thread_stop_token(stopBox.get_token());
                        stoppedAnswer = front_->message_box("stop me?", BoxButtons::YesNo);
                    });
                });
            if (step == 2)
                stopBox.request_stop();
        });
    EXPECT_EQ(front_->message_box("main?", BoxButtons::YesNo), BoxAnswer::Yes);
    person.seen();
    worker.join();
    stopped.join();
    EXPECT_EQ(workerAnswer, BoxAnswer::Cancel);
    EXPECT_EQ(stoppedAnswer, BoxAnswer::No);
    EXPECT_TRUE(person.finished());
}

// An empty line presses every kind of box's first button, as Enter does in
// a window (default_box_answer).
TEST_F(TerminalPipes, EmptyLineGivesTheFirstButtonsAnswerInEveryKindOfBox)
{
    const std::string lines(std::size(kBoxKinds), '\n');
    ASSERT_EQ(write(in_[1], lines.data(), lines.size()), static_cast<ssize_t>(lines.size()));
    for (const BoxKindCase& c : kBoxKinds)
        EXPECT_EQ(front_->message_box(c.what, c.buttons), c.enter) << c.what;
}

// Every kind of box closed without a button answers as closed_box_answer
// says: a worker's box by the worker's stop request, any box by the end of
// the input.
TEST_F(TerminalPipes, ClosedBoxesOfEveryKindGiveTheClosedAnswer)
{
    for (const BoxKindCase& c : kBoxKinds) {
        std::stop_source stop;
        BoxAnswer answer = BoxAnswer::Yes;
        // The box is on the screen before its thread is stopped.
        Person person(out_[0], -1, {{c.what, ""}}, [&](std::size_t) { stop.request_stop(); });
        std::thread worker([&] {
            set_thread_stop_token(stop.get_token());
            answer = front_->message_box(c.what, c.buttons);
        });
        person.seen();
        worker.join();
        EXPECT_TRUE(person.finished()) << c.what;
        EXPECT_EQ(answer, c.closed) << c.what << ", stopped";
    }
    end_input();
    for (const BoxKindCase& c : kBoxKinds)
        EXPECT_EQ(front_->message_box(c.what, c.buttons), c.closed) << c.what << ", end of input";
}

// A restore run on a pseudo terminal: Start by Enter, then Alt+Shift+Q.
TEST_F(FlowTest, TerminalHotKeyAndPasswordWithoutEcho)
{
    int master = -1, slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(ensure_state_dir(), 0);
    ASSERT_EQ(build_backup_path(), 0);
    ASSERT_TRUE(write_file(g_backupPath, "SYS_Name=admin\n", 0600));
    {
        TerminalFrontEnd front(slave, slave);
        ASSERT_EQ(open_front(front), 0);
        seams_.ui(front);
        {
            // The secret reader drops what was typed before it reads: the
            // person types a moment after the prompt shows, as people do.
            Person person(master, master,
                          {{"Password (end of input or Ctrl-D: Exit): ", "s3cr\x7fret\r"}},
                          [](std::size_t) { std::this_thread::sleep_for(500ms); });
            std::string password;
            EXPECT_TRUE(front.prompt_password(password));
            EXPECT_EQ(password, "s3cret");
            EXPECT_EQ(person.seen().find("s3c"), std::string::npos);
        }
        Person person(master, master,
                      {{"(Start): ", "\r"},
                       {"Restoring previous settings ...", "\x1b[A\x1bQ"},
                       {"Do you really want to abort?", "y\r"}});
        RestoreDialogLogic dialog(ops_, device_);
        EXPECT_EQ(front.run_dialog(dialog), RunAborted);
        // The person may not have noted its last step yet when the run ends.
        person.seen();
        EXPECT_TRUE(person.finished());
        seams_.ui(ui_);
    }
    close(slave);
    close(master);
    EXPECT_EQ(ops_.count("restore-start"), 1);
    EXPECT_GE(ops_.count("restore-stop"), 1);
}

// After a fatal box its words are the last: the status it ended is not
// drawn again below them, whatever still sets it.
TEST_F(FlowTest, AfterAFatalBoxTheStatusIsNotDrawnAgain)
{
    int master = -1, slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    std::string after;
    {
        TerminalFrontEnd front(slave, slave);
        ASSERT_EQ(open_front(front), 0);
        front.set_status("System is rebooting, please wait ... ");
        g_fatalShown = 1;  // as FatalError sets it before its box
        {
            Person person(master, master, {{"[OK] ", "\r"}});
            front.message_box("Error: the device is gone", BoxButtons::Ok);
            person.seen();
        }
        front.set_status("System is rebooting, please wait ... ");
        front.set_progress(40);
        Person rest(master, -1, {});
        front.restore_terminal();
        close(slave);
        after = rest.seen();
    }
    close(master);
    EXPECT_EQ(after.find("please wait"), std::string::npos) << after;
}

}  // namespace
