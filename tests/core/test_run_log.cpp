// The run log: one owner-only file per run, the newest ten kept, every line
// stamped; what the person saw and answered goes in, the password does not;
// the TFTP client's lines are logged and shown only where asked.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <dirent.h>
#include <set>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "tests/support/netns.h"
#include "tests/support/test_ui.h"
#include "upgrade/core/client_output.h"
#include "upgrade/core/json_events.h"
#include "upgrade/core/run_log.h"
#include "upgrade/core/run_versions.h"
#include "upgrade/core/ui.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// A directory that can't be opened gives an empty set, the same as one with no files. Names that
// start with a dot are skipped, which drops "." and ".." and hidden files from the counts.
std::set<std::string> names_in(const std::string& dir)
{
    std::set<std::string> names;
    DIR* d = opendir(dir.c_str());
    // When opendir failed the condition yields nullptr at once, so readdir is not called on a null
    // stream.
    while (const dirent* e = d ? readdir(d) : nullptr)
        if (e->d_name[0] != '.')
            names.insert(e->d_name);
    if (d)
        closedir(d);
    return names;
}

// A closing line break adds no empty last entry: "a\nb\n" gives two lines, and so does "a\nb". A
// blank line in the middle is kept as an empty string, so a stray one would show up in the counts
// and patterns the tests check.
std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = text.find('\n', at);
        // Without a further line break, end is npos; the length is then far too large and substr
        // cuts it to the rest of the text.
        lines.push_back(text.substr(at, end - at));
        if (end == std::string::npos)
            break;
        at = end + 1;
    }
    return lines;
}

// The log, the client sink, the answering flag and the front end are set through free functions
// and outlast a test body, so each test hands them back here for the next one to start without
// them.
class RunLog : public ::testing::Test {
protected:
    void TearDown() override
    {
        set_boxes_answered(false);
        close_run_log();
        set_client_sink(nullptr);
        // The front ends that tests install are locals of the test body and are gone by the time
        // this runs, so the pointer must not stay set.
        set_ui(nullptr);
    }
    // Reads the file afresh on each call, while the log is still open. The tests therefore rely on
    // a line being in the file as soon as the call that logged it returns.
    std::string log_text() const { return read_file(run_log_path()); }
    TempDir dir_;
};

TEST_F(RunLog, OneOwnerOnlyFilePerRunAndTheNewestTenKept)
{
    // Twelve earlier logs and two files that are not logs.
    for (int i = 0; i < 12; ++i)
        ASSERT_TRUE(write_file(
            dir_.file("upgrade-202601" + std::to_string(10 + i) + "-120000-1.log"), "old\n", 0600));
    ASSERT_TRUE(write_file(dir_.file("router80.cfg"), "k=v\n", 0600));
    ASSERT_TRUE(write_file(dir_.file("upgrade-notes.txt"), "x\n", 0600));
    // Taken after the set-up and before the log is opened: 12 logs and 2 other files, 14 names.
    const std::set<std::string> before = names_in(dir_.path());

    ASSERT_EQ(open_run_log(dir_.path(), "upgrade"), 0);
    const std::string path = run_log_path();
    // rfind with position 0 can match only at the start, so this is a test for the prefix.
    ASSERT_EQ(path.rfind(dir_.path() + "/upgrade-", 0), 0u) << path;
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    const std::set<std::string> after = names_in(dir_.path());
    EXPECT_TRUE(after.count("router80.cfg"));
    EXPECT_TRUE(after.count("upgrade-notes.txt"));
    // Counted by ending, because upgrade-notes.txt shares the prefix of the logs without being
    // one. It has to survive the clean-up and stay out of this count.
    int logs = 0;
    for (const std::string& n : after)
        logs += n.ends_with(".log") ? 1 : 0;
    EXPECT_EQ(logs, kRunLogsKept);
    // The oldest went: ours and the nine newest of before stay.
    EXPECT_TRUE(after.count(path.substr(dir_.path().size() + 1)));
    // The loop made the dates 20260110 to 20260121. With the new log that is 13, so keeping ten
    // removes the three with the earliest dates.
    EXPECT_FALSE(after.count("upgrade-20260110-120000-1.log"));
    EXPECT_FALSE(after.count("upgrade-20260111-120000-1.log"));
    EXPECT_FALSE(after.count("upgrade-20260112-120000-1.log"));
    EXPECT_TRUE(after.count("upgrade-20260113-120000-1.log"));
    // 14 names before, one log added and three removed leave 12: ten logs and the two other files.
    // A file deleted by mistake would break this sum.
    EXPECT_EQ(before.size() + 1 - 3, after.size());
}

// What a person saw and answered, each line with the time of day; the
// password prompt's answer says only that one was given.
TEST_F(RunLog, StatusesBoxesAndAnswersAreLoggedButNeverThePassword)
{
    // Only the password prompt is replaced; the box further down gets its answer from NullUi.
    struct Person : NullUi {
        bool prompt_password(std::string& password) override
        {
            password.assign("s3cret-Pw");
            return true;
        }
    } person;
    set_ui(&person);
    ASSERT_EQ(open_run_log(dir_.path(), "upgrade -restore"), 0);
    ui().set_status("Checking current firmware version, please wait ...");
    ui().set_status("Checking current firmware version, please wait ...");  // a tick again
    EXPECT_EQ(ui().message_box("Caution!\nTwo lines", BoxButtons::YesNo), BoxAnswer::Yes);
    std::string password;
    EXPECT_TRUE(ui().prompt_password(password));
    EXPECT_EQ(password, "s3cret-Pw");
    // The line breaks around the text must not become lines of their own; the pattern below
    // demands text after the tag, so a blank entry would fail it.
    run_log("error", "\nHost not found: x\n");

    const std::string text = log_text();
    EXPECT_THAT(text, Not(HasSubstr("s3cret")));
    const std::vector<std::string> lines = lines_of(text);
    for (const std::string& line : lines)
        EXPECT_THAT(line,
                    testing::MatchesRegex(R"([0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{3} [a-z]+: .+)"));
    // One start line, one status (the repeated one adds nothing), two for the two-line box, its
    // answer, the password prompt, its answer and the error: 1 + 1 + 2 + 1 + 1 + 1 + 1 = 8.
    ASSERT_EQ(lines.size(), 8u) << text;
    EXPECT_THAT(lines[0], HasSubstr("start: "));
    EXPECT_THAT(lines[0], HasSubstr(": upgrade -restore"));
    EXPECT_THAT(lines[1], HasSubstr(" status: Checking current firmware version"));
    EXPECT_THAT(lines[2], HasSubstr(" box: Caution!"));
    EXPECT_THAT(lines[3], HasSubstr(" box: Two lines"));
    EXPECT_THAT(lines[4], HasSubstr(" answer: yes"));
    EXPECT_THAT(lines[5], HasSubstr(" box: Enter Admin Password"));
    EXPECT_THAT(lines[6], HasSubstr(" answer: OK (a password)"));
    EXPECT_THAT(lines[7], HasSubstr(" error: Host not found: x"));
}

// The client's lines all reach the log; the terminal gets its errors, and
// the rest only with --verbose.
TEST_F(RunLog, ClientLinesAreLoggedAndShownOnlyWhereAsked)
{
    // Static, so that the lambda can use it without a capture and it still exists while the sink
    // stays installed, which is until TearDown. For the same reason it is cleared by hand, as a
    // repeated run in one process would find the old text.
    static std::string shown;
    shown.clear();
    const ClientSink show = [](ClientLine, std::string_view text) { shown += text; };
    ASSERT_EQ(open_run_log(dir_.path(), "upgrade"), 0);
    // Some texts carry their line break in front, some at the end. The log has to make whole lines
    // of both, while the terminal gets the text unchanged.
    const auto write_all_kinds = [] {
        client_printf(ClientLine::Report, "\nReply from: %s: bytes=%d", "192.168.0.1", 32);
        client_write(ClientLine::Report, "\nTimeOut");
        client_printf(ClientLine::Trace, "net_send: sent %d bytes\n", 4);
        client_printf(ClientLine::Error, "can't fopen %s for reading\n", "a.img");
    };

    route_client_lines_to_log(false, show);
    write_all_kinds();
    EXPECT_EQ(shown, "can't fopen a.img for reading\n");

    shown.clear();
    route_client_lines_to_log(true, show);
    write_all_kinds();
    // "TimeOut" ends without a break and the trace line starts without one, so they run together
    // on the terminal. In the log they are still separate entries, as the loop below checks.
    EXPECT_EQ(shown,
              "\nReply from: 192.168.0.1: bytes=32\nTimeOutnet_send: sent 4 bytes\n"
              "can't fopen a.img for reading\n");

    const std::string text = log_text();
    // Each needle includes its tag, which pins the mapping: Report is logged as tftp, Trace as
    // trace and Error as error.
    for (const char* line : {" tftp: Reply from: 192.168.0.1: bytes=32", " tftp: TimeOut",
                             " trace: net_send: sent 4 bytes", " error: can't fopen a.img"}) {
        std::size_t count = 0;
        for (std::size_t at = text.find(line); at != std::string::npos;
             at = text.find(line, at + 1))
            ++count;
        // Once for each of the two passes: the verbose switch changes what is shown, not what is
        // logged.
        EXPECT_EQ(count, 2u) << line << "\n" << text;
    }
}

TEST_F(RunLog, NothingIsWrittenWithoutALog)
{
    EXPECT_EQ(run_log_path(), "");
    run_log("status", "nowhere");  // dropped, no crash
    // The directory was not created, and opening a log must not create it: the call returns the
    // negative errno, no log becomes current, and the listing below finds nothing new.
    EXPECT_EQ(open_run_log(dir_.file("missing"), "upgrade"), -ENOENT);
    EXPECT_EQ(run_log_path(), "");
    EXPECT_TRUE(names_in(dir_.path()).empty());
}

// --yes answers each box with its first button without asking the person,
// and the front end is told; --password-file gives its password once, and a
// second prompt (the device refused it) answers Exit.
TEST_F(RunLog, BoxesAnsweredByFlagAndThePasswordFromAFile)
{
    // This person refuses everything, so a Yes, an Ok or a password can only have come from the
    // flag or the file. The counter shows how often the person was really asked.
    struct Person : NullUi {
        int asked = 0;
        std::vector<std::string> noted;
        BoxAnswer message_box(const std::string&, BoxButtons) override
        {
            ++asked;
            return BoxAnswer::No;
        }
        bool prompt_password(std::string&) override
        {
            ++asked;
            return false;
        }
        void note_answered_box(const std::string& text, BoxAnswer) override
        {
            noted.push_back(text);
        }
    } person;
    set_ui(&person);
    ASSERT_EQ(open_run_log(dir_.path(), "upgrade"), 0);
    set_boxes_answered(true);
    EXPECT_EQ(ui().message_box("a", BoxButtons::YesNo), BoxAnswer::Yes);
    EXPECT_EQ(ui().message_box("b", BoxButtons::OkCancel), BoxAnswer::Ok);
    EXPECT_EQ(ui().message_box("c", BoxButtons::Ok), BoxAnswer::Ok);
    // A question whose Yes is the person's alone goes to the person.
    EXPECT_EQ(ui().message_box("older?", BoxButtons::YesNoPersonOnly), BoxAnswer::No);
    EXPECT_EQ(person.asked, 1);
    set_boxes_answered(false);
    EXPECT_EQ(ui().message_box("d", BoxButtons::YesNo), BoxAnswer::No);
    // Only boxes the flag answered are reported to the front end; "older?" and "d" reached the
    // person directly and are missing here.
    EXPECT_EQ(person.noted, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(person.asked, 2);

    std::string secret = "from-file";
    secret.reserve(kAdminPasswordMax + 1);
    set_given_password(secret, "/tmp/pw");
    // The secret is taken out of the caller's string, so no second copy stays there.
    EXPECT_TRUE(secret.empty());
    std::string password;
    // With the room reserved first, a password up to that length fits without a reallocation,
    // which would leave a copy in freed memory.
    password.reserve(kAdminPasswordMax + 1);
    EXPECT_TRUE(ui().prompt_password(password));
    EXPECT_EQ(password, "from-file");
    // Handing out the password once is not yet a refusal; the source is named only after the
    // second prompt.
    EXPECT_EQ(refused_password_source(), "");
    EXPECT_FALSE(ui().prompt_password(password));
    EXPECT_EQ(refused_password_source(), "/tmp/pw");  // asked again: refused
    EXPECT_EQ(person.asked, 2);                       // never asked: the file answers, then Exit
    EXPECT_THAT(log_text(), Not(HasSubstr("from-file")));
    EXPECT_THAT(log_text(), HasSubstr("answer: yes (--yes)"));
}

// --json: one object per line, texts as JSON strings, the result last.
TEST_F(RunLog, JsonLinesCarryTheTextsAsValues)
{
    // Everything is written before anything is read, in one thread, so the whole output must fit
    // into the pipe's buffer or a write would block for good.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    {
        JsonEvents json(fds[1]);
        json.on_status("Updating Image   60%.");
        json.on_progress(60);
        json.on_progress(60);  // unchanged: no line
        // Out of range: it is reported as 100.
        json.on_progress(140);
        // A line break, quotes, a tab, a backslash and a control character, each of which must be
        // escaped. A raw line break would split the object over two lines. The last argument,
        // false, comes out as "by":"person".
        json.on_box("Caution!\n\"OK\"\t\\ \x01", BoxButtons::OkCancel, BoxAnswer::Cancel, false);
        json.on_password(true);
        json.on_step({4, 6, "the device is rebooting", 14, 12, 82, true});
        json.on_step({5, 6, "restoring the settings", -1, -1, -1, false});  // nulls, not -1
        // The versions are kept outside json, and on_result picks them up from there. No observer
        // is set in this test, so the call adds no line of its own.
        note_versions_before("1.60.10.0.30", "1.60.10.0.68");
        json.on_result(3, "incomplete", "");
    }
    // read returns 0 only once the write end is closed; left open, the loop below would wait
    // forever.
    close(fds[1]);
    std::string out;
    char buf[4096];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;)
        out.append(buf, static_cast<std::size_t>(n));
    close(fds[0]);
    const std::vector<std::string> lines = lines_of(out);
    // One status, two progress lines (60, then 100), one box, one password, two steps and the
    // result.
    ASSERT_EQ(lines.size(), 8u) << out;
    for (const std::string& l : lines)
        EXPECT_THAT(l,
                    testing::MatchesRegex(R"(\{"event":"[a-z]+","time":[0-9]+\.[0-9]{3}(,.*)?\})"));
    EXPECT_THAT(lines[0], HasSubstr(R"("event":"status")"));
    EXPECT_THAT(lines[0], HasSubstr(R"("text":"Updating Image   60%.")"));
    EXPECT_THAT(lines[1], HasSubstr(R"("percent":60})"));
    EXPECT_THAT(lines[2], HasSubstr(R"("percent":100})"));
    EXPECT_THAT(lines[3], HasSubstr(R"("text":"Caution!\n\"OK\"\t\\ \u0001","buttons":"ok_cancel",)"
                                    R"("answer":"cancel","by":"person"})"));
    EXPECT_THAT(lines[4], HasSubstr(R"("event":"password")"));
    EXPECT_THAT(lines[4], HasSubstr(R"("given":true})"));
    EXPECT_THAT(lines[5], HasSubstr(R"("number":4,"count":6,"text":"the device is rebooting",)"
                                    R"("percent":14,"elapsed":12,"most":82,"whole":true})"));
    EXPECT_THAT(lines[6], HasSubstr(R"("number":5,"count":6,"text":"restoring the settings",)"
                                    R"("percent":null,"elapsed":null,"most":null,"whole":false})"));
    EXPECT_THAT(lines[7],
                HasSubstr(R"("status":3,"meaning":"incomplete","log":null,)"
                          R"("device_version":"1.60.10.0.30","package_version":"1.60.10.0.68",)"
                          R"("device_version_after":null})"));
}

// --json: a question that waits for the person is announced before its
// answer, and only such a question: --yes and the password file ask nobody.
// The versions are told once the version check has read them.
TEST_F(RunLog, OnlyQuestionsForThePersonAreAskedAheadAndTheVersionsOnceRead)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    {
        JsonEvents json(fds[1]);
        // From here json hears of boxes, prompts and versions by itself, without direct calls as
        // in the test above.
        set_ui_observer(&json);
        NullUi person;
        set_ui(&person);
        set_boxes_answered(true);
        ui().message_box("answered by --yes", BoxButtons::OkCancel);
        // The flag is still on, yet this kind goes to the person, so it gives two lines: the
        // question ahead, then the box with its answer.
        ui().message_box("older \"1.2\"?", BoxButtons::YesNoPersonOnly);
        set_boxes_answered(false);
        note_versions_before("1.60.10.0.30", "1.60.10.0.68");
        std::string password;
        password.reserve(kAdminPasswordMax + 1);
        ui().prompt_password(password);
        // TearDown does not reset the observer, so it is done here, before json and person go out
        // of scope and leave both pointers dangling.
        set_ui_observer(nullptr);
        set_ui(nullptr);
    }
    close(fds[1]);
    std::string out;
    char buf[4096];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;)
        out.append(buf, static_cast<std::size_t>(n));
    close(fds[0]);
    const std::vector<std::string> lines = lines_of(out);
    // One box by flag, a question and its box, the versions, then a question and its password
    // event: 1 + 2 + 1 + 2 = 6.
    ASSERT_EQ(lines.size(), 6u) << out;
    EXPECT_THAT(lines[0], HasSubstr(R"("event":"box")"));
    EXPECT_THAT(lines[1], HasSubstr(R"("event":"ask","time":)"));
    // The person-only kind is told as plain "yes_no"; what sets it apart is that it is asked at
    // all while the flag is on.
    EXPECT_THAT(lines[1], HasSubstr(R"("kind":"box","text":"older \"1.2\"?","buttons":"yes_no"})"));
    EXPECT_THAT(lines[2], HasSubstr(R"("event":"box")"));
    EXPECT_THAT(lines[3], HasSubstr(R"("event":"versions","time":)"));
    EXPECT_THAT(lines[3],
                HasSubstr(R"("device_version":"1.60.10.0.30","package_version":"1.60.10.0.68"})"));
    EXPECT_THAT(lines[4], HasSubstr(R"("kind":"password","text":"Enter Admin Password"})"));
    EXPECT_THAT(lines[5], HasSubstr(R"("event":"password")"));
}

}  // namespace
