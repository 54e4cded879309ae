// The command interpreter and the script runner, with the transfers and the
// echo probe replaced by recorders: which transfers a line asks for, with
// which host and mode, and what the user reads.
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "common/clock.h"
#include "common/stop.h"
#include "tests/support/fake_device.h"
#include "tests/support/seams.h"
#include "upgrade/core/fatal.h"
#include "upgrade/core/shared.h"
#include "upgrade/tftp/script.h"
#include "upgrade/tftp/script_check.h"
#include "upgrade/tftp/script_runner.h"
#include "upgrade/tftp/transfer.h"

namespace {

// One recorded transfer with the host, mode and phase in force when it began. The defaulted
// comparison covers each field, so a transfer made in the wrong phase fails a test as surely as a
// wrong name.
struct Call {
    std::string op, remote, local, host;
    int32_t mode;
    int32_t phase;
    bool operator==(const Call&) const = default;
};

// The runner tests fill these from a second thread but read them only after joining it, so they
// need no lock.
std::vector<Call> g_calls;
std::vector<int> g_exits;
// When set, it points at the stop source inside a RunnerTest, whose TearDown clears it before that
// object is destroyed.
std::stop_source* g_stopOnTransfer = nullptr;
int g_echoCalls = 0;

// Each transfer with the device's address at its start.
void record(const char* op, const char* remote, const char* local, const std::string& host)
{
    // Mode and phase are read now, because later lines of the same script may change them.
    g_calls.push_back({op, remote, local, host, g_transferMode.load(), g_transferPhase.load()});
    // The stop is asked for after the call is recorded, so the transfer that triggers it still
    // counts and only what follows may be missing.
    if (g_stopOnTransfer)
        g_stopOnTransfer->request_stop();
}

// A device that stops answering and comes back.
EchoResult fake_echo(const char*, std::atomic<int32_t>* phase)
{
    // Both phases are stored at once, without waiting; the second, PhaseDeviceUp, is the one that
    // the runner's next wait records.
    ++g_echoCalls;
    phase->store(PhaseDeviceSilent);
    phase->store(PhaseDeviceUp);
    return EchoDeviceBack;
}

// Unlike a real exit this returns to its caller, so the code under test goes on running and has to
// stop by its own return path.
void record_exit(int status) { g_exits.push_back(status); }

// The order is remote, then local, while a script's put line names the local file first: "put a b"
// is expected as put("b", "a").
Call put(const char* remote, const char* local, int32_t mode = Netascii,
         const char* host = "192.168.0.1")
{
    return {"put", remote, local, host, mode, PhaseScriptRunning};
}
// Here the order matches the script line: "get r l" is expected as get("r", "l").
Call get(const char* remote, const char* local, int32_t mode = Netascii,
         const char* host = "192.168.0.1")
{
    return {"get", remote, local, host, mode, PhaseScriptRunning};
}

// The command-error line as the user sees it.
std::string error_line(const std::string& command, const std::string& message)
{
    // The C library supplies the running program's name, so the expected text holds whatever the
    // test binary is called. For an unknown command the message is the word itself: 'hel' command
    // error: hel.
    std::string s =
        std::string(program_invocation_short_name) + ": '" + command + "' command error";
    if (!message.empty())
        s += ": " + message;
    return s + "\n";
}

// A script as a real file: the reader sees what it sees in production.
FILE* script_file(const std::string& text)
{
    // The temporary file vanishes when it is closed, which is up to the caller. The rewind is
    // needed because the reader would otherwise start where the writing ended, at the end of the
    // file.
    FILE* f = std::tmpfile();
    std::fwrite(text.data(), 1, text.size(), f);
    std::rewind(f);
    return f;
}

// Collects what is written to a FILE in memory. Nothing is dropped between calls of text(), so
// each call returns the whole output since construction.
class Capture {
public:
    Capture() : f_(open_memstream(&buf_, &len_)) {}
    ~Capture()
    {
        // The stream is closed first because fclose may still write to the buffer or move it; only
        // then is buf_ final and ready to be freed.
        std::fclose(f_);
        std::free(buf_);
    }
    FILE* file() { return f_; }
    std::string text()
    {
        // buf_ and len_ are only brought up to date by a flush or a close.
        std::fflush(f_);
        return std::string(buf_, len_);
    }

private:
    // Both are declared before f_ so that they are initialised first: open_memstream receives
    // their addresses, and initialisers running after it could overwrite what it stored.
    char* buf_ = nullptr;
    size_t len_ = 0;
    FILE* f_;
};

class ScriptTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        script_reset_for_test();
        seams_.exit_hook(record_exit);
        // The address is read at the moment of the transfer, not when the hook is installed, so a
        // host changed by an earlier line shows up in the record.
        device_.onGet = [this](const char* remote, const char* local) {
            record("get", remote, local, device_.address());
            return 0;
        };
        device_.onPut = [this](const char* remote, const char* local) {
            record("put", remote, local, device_.address());
        };
        set_script_echo_probe(fake_echo);
        set_script_output(out_.file(), err_.file());
        device_.set_address("192.168.0.1");
        // These tests call the interpreter without the runner, so the phase that put() and get()
        // expect is set by hand.
        g_transferPhase.store(PhaseScriptRunning);
        g_calls.clear();
        g_exits.clear();
        g_echoCalls = 0;
    }
    void TearDown() override
    {
        seams_.restore();
        set_script_echo_probe(nullptr);
        // The script code must let go of the capture streams here, because out_ and err_ are
        // destroyed with the fixture soon after.
        set_script_output(nullptr, nullptr);
        script_reset_for_test();
        g_quietErrors.store(false);
        g_upgradePath.store(UpgradePath::DirectPath);
    }
    ScriptOutcome run(const std::string& text)
    {
        FILE* f = script_file(text);
        // run_script_lines leaves the file open, so it is closed here; script_runner, by contrast,
        // closes its own at a normal end.
        ScriptOutcome r = run_script_lines(f, device_);
        std::fclose(f);
        return r;
    }
    std::string out() { return out_.text(); }
    std::string err() { return err_.text(); }

    Capture out_, err_;
    TestSeams seams_;
    FakeDevice device_;
};

struct LineCase {
    const char* script;
    std::vector<Call> calls;
    std::string errors;  // concatenated error lines
};

// A missing name or host prevents the transfer, an extra word is noticed only after the command
// has acted, and a colon in a local name is reported while the transfer goes ahead. No error ends
// the script: after the refused "mode BINARY" the put still runs, in the old mode.
TEST_F(ScriptTest, LinesAskForTheRightTransfersAndReportTheRightErrors)
{
    const std::vector<LineCase> cases = {
        {"put a b\n", {put("b", "a")}, ""},
        // The command has taken effect before the extra word is noticed.
        {"put a b c\n", {put("b", "a")}, error_line("put", "trailing garbage")},
        {"get r l\n", {get("r", "l")}, ""},
        {"get onlyone\n", {}, error_line("get", "the local filename must be specified")},
        {"get\n", {}, error_line("get", "the remote filename must be specified")},
        {"put\n", {}, error_line("put", "the local filename must be specified")},
        {"put onlyone\n", {}, error_line("put", "the remote filename must be specified")},
        // Reported, and the transfer still goes on with the name as written.
        {"get r a:b\n",
         {get("r", "a:b")},
         error_line("get", "can't have 'host:' in local filename")},
        {"put a:b r\n",
         {put("r", "a:b")},
         error_line("put", "can't have 'host:' in local filename")},
        // An empty host before the colon leaves no host at all.
        {"get :r l\n", {}, error_line("get", "no host has been specified")},
        {"Help\nhel\nHELP\n",
         {},
         error_line("Help", "Help") + error_line("hel", "hel") + error_line("HELP", "HELP")},
        {"mode BINARY\nput a b\n",
         {put("b", "a", Netascii)},
         error_line("mode", "mode must be 'ascii' or 'binary'")},
        {"mode\nput a b\n",
         {put("b", "a", Netascii)},
         error_line("mode", "a mode type must be specified")},
        {"mode binary\nput a b\nmode ascii\nput c d\n",
         {put("b", "a", Octet), put("d", "c", Netascii)},
         ""},
        {"binary\nget r l\nascii\nget r2 l2\n",
         {get("r", "l", Octet), get("r2", "l2", Netascii)},
         ""},
        {"binary x\n", {}, error_line("binary", "trailing garbage")},
        {"mode ascii binary\n", {}, error_line("mode", "trailing garbage")},
        {"connect\nput a b\n", {put("b", "a")}, error_line("connect", "missing hostname")},
        {"connect 10.1.2.3\nput a b\n", {put("b", "a", Netascii, "10.1.2.3")}, ""},
        {"connect 10.1.2.3 -5\nput a b\n",
         {put("b", "a", Netascii, "10.1.2.3")},
         error_line("connect", "invalid port number")},
        {"connect 10.1.2.3 69 x\n", {}, error_line("connect", "trailing garbage")},
        // Blanks and tabs of any count separate words; leading ones are skipped.
        {" \t put\t\ta   b \t\n", {put("b", "a")}, ""},
    };
    for (const LineCase& c : cases) {
        SCOPED_TRACE(c.script);
        TearDown();
        SetUp();
        // A capture for each case keeps its errors apart; err_ would add them up over the whole
        // table.
        Capture err;
        set_script_output(out_.file(), err.file());
        EXPECT_EQ(run(c.script), ScriptAtEnd);
        EXPECT_EQ(g_calls, c.calls);
        EXPECT_EQ(err.text(), c.errors);
        EXPECT_TRUE(g_exits.empty());
    }
}

// In upgrade a package's script keeps inside the package and to the device:
// a line that breaks the rules transfers nothing, changes no host and ends
// the run; the lines that keep to them run as before.
TEST_F(ScriptTest, ConfinedScriptsReachNothingButThePackageAndTheDevice)
{
    confine_scripts("192.168.0.1");
    for (const char* line : {"get ver.dat ../x\n", "get ver.dat /tmp/x\n", "get ver.dat .x\n",
                             "put /etc/passwd loot\n", "put kernel.img 10.0.0.9:loot\n",
                             "get 10.0.0.9:ver.dat v\n", "connect 10.0.0.9\n"}) {
        // Every one of these lines has to end the run with status 1 by itself, so the fatal state
        // is cleared before each along with the records.
        fatal_reset_for_test();
        g_calls.clear();
        g_exits.clear();
        run(line);
        EXPECT_TRUE(g_calls.empty()) << line;
        EXPECT_EQ(g_exits, std::vector<int>{1}) << line;
        // A refused connect or host prefix must be caught before it takes effect, not undone by a
        // later line.
        EXPECT_EQ(device_.address(), "192.168.0.1") << line;
    }
    fatal_reset_for_test();
    g_calls.clear();
    g_exits.clear();
    // Naming the device's own address is within the rules, both as a connect and as a prefix.
    run("connect 192.168.0.1\nget 192.168.0.1:ver.dat v\n");
    EXPECT_EQ(g_calls, (std::vector<Call>{get("ver.dat", "v")}));
    EXPECT_TRUE(g_exits.empty());
    confine_scripts("");
}

TEST_F(ScriptTest, HostPrefixChangesTheHostForThisAndLaterTransfers)
{
    run("get 192.168.1.1:ver local\nget ver.dat ver\nput a 10.0.0.9:b:c\n");
    EXPECT_EQ(g_calls, (std::vector<Call>{get("ver", "local", Netascii, "192.168.1.1"),
                                          get("ver.dat", "ver", Netascii, "192.168.1.1"),
                                          put("b:c", "a", Netascii, "10.0.0.9")}));
    EXPECT_EQ(device_.address(), "10.0.0.9");
    EXPECT_EQ(err(), "");
}

TEST_F(ScriptTest, ConnectRecordsThePortWordEvenWhenRejected)
{
    // Digits are read up to the first other character, so "12abc" gives 12 and "abc" gives 0, and
    // values out of range are clamped to the 32-bit limits. The lowest one is written as a
    // subtraction because 2147483648 does not fit an int.
    const std::vector<std::pair<const char*, int32_t>> ports = {{"-5", -5},
                                                                {"69", 69},
                                                                {"+7", 7},
                                                                {"12abc", 12},
                                                                {"abc", 0},
                                                                {"99999999999", 2147483647},
                                                                {"-99999999999", -2147483647 - 1}};
    for (const auto& [word, value] : ports) {
        SCOPED_TRACE(word);
        run(std::string("connect h ") + word + "\n");
        EXPECT_EQ(g_connectPort.load(), value);
    }
    // Two errors for seven words: only the negative numbers are rejected, while "abc", recorded as
    // 0, passes without a message.
    EXPECT_EQ(err(), error_line("connect", "invalid port number") +
                         error_line("connect", "invalid port number"));
}

TEST_F(ScriptTest, StatusShowsModeVerboseAndTrace)
{
    // One prompt follows each of the eight lines and none comes before the first. The address
    // given by SetUp does not count as a connection, so each status says "Not connected".
    run("status\nbinary\ntrace\nstatus\nverbose\ntrace\nascii\nstatus\n");
    EXPECT_EQ(out(),
              "Not connected\nmode = netascii, verbose = off, trace = off\ntftp: "
              "tftp: tftp: "
              "Not connected\nmode = octet (binary), verbose = off, trace = on\ntftp: "
              "tftp: tftp: tftp: "
              "Not connected\nmode = netascii, verbose = on, trace = off\ntftp: ");
    // trace is a switch: the script uses it twice, which brings the flag back to off.
    EXPECT_FALSE(g_trace.load());
}

TEST_F(ScriptTest, HelpListsEveryCommandInTableOrder)
{
    // The order is that of character codes, which puts "?" before the letters.
    const std::string list =
        "  ?\n  ascii\n  binary\n  connect\n  exit\n  get\n  help\n  mode\n  put\n  quit\n"
        "  status\n  trace\n  verbose\n";
    run("help\n?\n");
    EXPECT_EQ(out(), list + "tftp: " + list + "tftp: ");
}

TEST_F(ScriptTest, ExitAndQuitEndTheProcessWithStatusZeroBeforeTheRest)
{
    for (const char* word : {"exit", "quit"}) {
        SCOPED_TRACE(word);
        g_exits.clear();
        g_calls.clear();
        // No trailing-word check: the process is gone before it.
        EXPECT_EQ(run(std::string("put a b\n") + word + " now\nput c d\n"), ScriptExited);
        EXPECT_EQ(g_exits, std::vector<int>{0});
        EXPECT_EQ(g_calls, std::vector<Call>{put("b", "a")});
    }
    EXPECT_EQ(err(), "");
}

TEST_F(ScriptTest, BlankLinesRunNothingButStillPrompt)
{
    // Three blank lines, status and one more blank line make five prompts; a line of blanks and
    // tabs counts as blank.
    run("\n \t \n\t\nstatus\n\n");
    EXPECT_EQ(out(),
              "tftp: tftp: tftp: Not connected\nmode = netascii, verbose = off, trace = off\ntftp: "
              "tftp: ");
    EXPECT_EQ(err(), "");
}

TEST_F(ScriptTest, PromptCanBeTurnedOff)
{
    set_script_prompt(false);
    // The switch must silence a direct call as well as the prompts after lines.
    write_script_prompt();
    run("\nput a b\n");
    EXPECT_EQ(out(), "");
    EXPECT_EQ(g_calls.size(), 1u);
}

TEST_F(ScriptTest, LastLineWithoutLineFeedRunsCompletely)
{
    // The end of the file ends the second line, which gets its prompt like the first.
    run("binary\nput image.bin image.bin");
    EXPECT_EQ(g_calls, std::vector<Call>{put("image.bin", "image.bin", Octet)});
    EXPECT_EQ(out(), "tftp: tftp: ");
}

TEST_F(ScriptTest, CarriageReturnBeforeLineFeedBelongsToTheLineEnd)
{
    // If the CR stayed on the line, "binary\r" would be an unknown command and the put would ask
    // for "b\r".
    run("binary\r\nput a b\r\nput c\rd e\r\n");
    // A lone CR is an ordinary character of a word.
    EXPECT_EQ(g_calls, (std::vector<Call>{put("b", "a", Octet), put("e", "c\rd", Octet)}));
    EXPECT_EQ(err(), "");
}

TEST_F(ScriptTest, LongLinesRunInPartsOf511Characters)
{
    struct Case {
        std::string line;
        std::vector<Call> calls;
        std::string out, errors;
    };
    // 600 characters: "verbose" padded to 511, then "trace" padded to 89.
    std::string six = "verbose";
    // 7 letters and 504 blanks fill the first part; 5 letters and 84 tabs make up the other 89.
    // One line of the file thus runs two commands and brings two prompts.
    six.resize(511, ' ');
    six += "trace";
    six.resize(600, '\t');
    // Exactly 511 characters before the LF: the LF alone is the next part.
    std::string full = "put a b";
    // The second part is a blank line: it runs nothing but adds the second prompt.
    full.resize(511, ' ');
    // A part boundary inside a word cuts it; each half is a word of its part.
    std::string cut = "put a ";
    // The first part ends after 509 + 2 characters and reads "put a bb"; the rest, "bbb x",
    // becomes a line whose command bbb is unknown.
    cut.resize(509, ' ');
    cut += "bbbbb x";
    const std::vector<Case> cases = {
        {six + "\nstatus\n",
         {},
         "tftp: tftp: Not connected\nmode = netascii, verbose = on, trace = on\ntftp: ",
         ""},
        {full + "\n", {put("b", "a")}, "tftp: tftp: ", ""},
        {cut + "\n", {put("bb", "a")}, "tftp: tftp: ", error_line("bbb", "bbb")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line.size());
        // Without the reset, verbose and trace switched on by the first case would carry over into
        // the others.
        script_reset_for_test();
        g_calls.clear();
        Capture out, err;
        set_script_output(out.file(), err.file());
        run(c.line);
        EXPECT_EQ(g_calls, c.calls);
        EXPECT_EQ(out.text(), c.out);
        EXPECT_EQ(err.text(), c.errors);
    }
}

TEST_F(ScriptTest, WordsUpTo127CharactersPassAndLongerOnesRefuseTheLine)
{
    const std::string w127(127, 'n');
    const std::string w128(128, 'n');
    run("put " + w127 + " r\n");
    EXPECT_EQ(g_calls, std::vector<Call>{put("r", w127.c_str())});
    EXPECT_EQ(err(), "");

    g_calls.clear();
    // A word that is too long is refused both as an argument and as the command. In the second
    // case the error quotes the word cut to its first 127 characters.
    run("put " + w128 + " r\nput a b\n" + w128 + "\n");
    // The refused line runs nothing; the script goes on.
    EXPECT_EQ(g_calls, std::vector<Call>{put("b", "a")});
    EXPECT_EQ(err(), error_line("put", "word longer than 127 characters") +
                         error_line(w127, "word longer than 127 characters"));

    // A host word longer than the device address buffer never reaches it.
    run("connect " + std::string(300, '1') + "\n");
    EXPECT_EQ(device_.address(), "192.168.0.1");
}

TEST_F(ScriptTest, GetTokenStopsAtTheLineEndForGood)
{
    FILE* f = script_file("  one\ttwo  \nthree");
    // get_token takes its words from the line that read_script_line fetched last, so each line has
    // to be read before its words.
    ASSERT_TRUE(read_script_line(f));
    char w[kWordSize];
    ASSERT_NE(get_token(w), nullptr);
    EXPECT_STREQ(w, "one");
    ASSERT_NE(get_token(w), nullptr);
    EXPECT_STREQ(w, "two");
    EXPECT_EQ(get_token(w), nullptr);
    // Asked again after the end, it must still return null and not run on into "three" on the next
    // line.
    EXPECT_EQ(get_token(w), nullptr);
    ASSERT_TRUE(read_script_line(f));
    ASSERT_NE(get_token(w), nullptr);
    EXPECT_STREQ(w, "three");
    EXPECT_EQ(get_token(w), nullptr);
    EXPECT_FALSE(read_script_line(f));
    std::fclose(f);

    // A cut word fills the buffer exactly and never writes past it.
    f = script_file(std::string(400, 'x') + " y\n");
    ASSERT_TRUE(read_script_line(f));
    // The extra bytes beyond the word buffer are filled with a known character, so a write past
    // kWordSize would show.
    char guarded[kWordSize + 8];
    std::memset(guarded, '#', sizeof guarded);
    ASSERT_NE(get_token(guarded), nullptr);
    EXPECT_EQ(std::strlen(guarded), 127u);
    EXPECT_EQ(guarded[kWordSize], '#');
    // The other 273 characters of the long word are skipped; they do not come back as a second
    // word.
    ASSERT_NE(get_token(w), nullptr);
    EXPECT_STREQ(w, "y");
    std::fclose(f);
}

TEST_F(ScriptTest, CommandTableIsSortedAndSearchedExactly)
{
    // Strictly less, so a name listed twice would fail too.
    for (int i = 1; i < kCommandCount; ++i)
        EXPECT_LT(std::strcmp(g_commandTable[i - 1].name, g_commandTable[i].name), 0);
    for (const CommandEntry& row : g_commandTable)
        EXPECT_EQ(find_command(row.name), &row) << row.name;
    // The words include a sort position before the first entry ("!") and after the last ("zz"),
    // beginnings and extensions of real names, and other letter case.
    for (const char* word : {"Help", "hel", "helpx", "", "!", "zz", "a", "?x", "QUIT", "\xff"})
        EXPECT_EQ(find_command(word), nullptr) << word;
}

TEST_F(ScriptTest, InterruptGuardMakesSigintHarmlessAndWritesThePrompt)
{
    // The signal action belongs to the whole process, so the old one is kept here and put back at
    // the end.
    struct sigaction saved = {};
    sigaction(SIGINT, nullptr, &saved);

    struct sigaction dfl = {};
    dfl.sa_handler = SIG_DFL;
    // The default is set explicitly, because a test program started with SIGINT ignored would take
    // the guard's other branch.
    sigaction(SIGINT, &dfl, nullptr);
    install_interrupt_guard();
    struct sigaction now = {};
    sigaction(SIGINT, nullptr, &now);
    EXPECT_NE(now.sa_handler, SIG_DFL);
    EXPECT_NE(now.sa_handler, SIG_IGN);
    // raise returns only after the handler has run, so the prompt is already written when the next
    // line looks. With the default action still in place the test program would end here.
    std::raise(SIGINT);  // we are still here
    EXPECT_EQ(out(), "tftp: ");

    // Already ignored: stays ignored.
    struct sigaction ign = {};
    ign.sa_handler = SIG_IGN;
    sigaction(SIGINT, &ign, nullptr);
    install_interrupt_guard();
    sigaction(SIGINT, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_IGN);

    // A handler of the program's own (the dialog's exit cleanups) stays the
    // one handler: Ctrl-C still ends the run through it.
    struct sigaction own = {};
    own.sa_handler = [](int) {};
    sigemptyset(&own.sa_mask);
    sigaction(SIGINT, &own, nullptr);
    install_interrupt_guard();
    sigaction(SIGINT, nullptr, &now);
    EXPECT_EQ(now.sa_handler, own.sa_handler);

    sigaction(SIGINT, &saved, nullptr);
}

// ---- the runner ----

// Time that moves only by the runner's waits; records each wait with the
// words the runner had written before it.
class RecordingClock final : public Clock {
public:
    // One wait together with the phase and the error flag as they stood when it began, which shows
    // that the runner set them before waiting.
    struct Wait {
        uint32_t ms;
        int32_t phase;
        bool quiet;
        bool operator==(const Wait&) const = default;
    };
    uint32_t now_ms() override { return now_; }
    bool sleep_ms(uint32_t ms, std::stop_token st) override
    {
        // Recorded before the stop is looked at, so an interrupted wait is in the list too.
        waits.push_back({ms, g_transferPhase.load(), g_quietErrors.load()});
        if (stopAtWait == waits.size() && stopper)
            stopper->request_stop();
        // A stopped wait returns false and leaves the time where it was; a full one jumps ahead at
        // once without sleeping.
        if (st.stop_requested())
            return false;
        now_ += ms;
        return true;
    }
    std::vector<Wait> waits;
    // Counts from 1, since the current wait is already in the list when the two are compared; 0
    // therefore never matches and means no stop.
    size_t stopAtWait = 0;
    std::stop_source* stopper = nullptr;

private:
    uint32_t now_ = 1000;
};

class RunnerTest : public ScriptTest {
protected:
    void SetUp() override
    {
        ScriptTest::SetUp();
        seams_.clock(clock_);
        g_quietErrors.store(false);
    }
    void TearDown() override
    {
        g_stopOnTransfer = nullptr;
        // A stopped runner leaves its file here, while a finished one leaves null. The exchange
        // takes the pointer out, so it cannot be closed a second time.
        if (FILE* f = g_scriptFile.exchange(nullptr))
            std::fclose(f);
        ScriptTest::TearDown();
    }
    // Runs script_runner on a thread of its own with a stop token, as the
    // flow starts it.
    int32_t run_runner(const std::string& text, bool followRebootByEcho)
    {
        g_scriptFile.store(script_file(text));
        g_transferPhase.store(PhaseRunnerDone);  // the runner must write 0 first
        // Neither 0 nor 1, the two results the tests expect, so a value that was never assigned
        // would be noticed.
        int32_t result = -1;
        std::thread t([&] {
            // The token is set for the calling thread, so this has to happen inside the new thread
            // and before the runner starts.
            set_thread_stop_token(stop_.get_token());
            result = script_runner(device_, followRebootByEcho);
        });
        t.join();
        return result;
    }
    RecordingClock clock_;
    std::stop_source stop_;
};

TEST_F(RunnerTest, PhasesWithoutFollowingTheReboot)
{
    for (UpgradePath path : {UpgradePath::LegacyPath, UpgradePath::ServerPath}) {
        SCOPED_TRACE(static_cast<int>(path));
        clock_.waits.clear();
        g_calls.clear();
        g_quietErrors.store(false);
        g_upgradePath.store(path);  // the runner takes no rule from the path
        // 1 stands for a run that reached its end; the tests with a stop or an exit line expect 0.
        EXPECT_EQ(run_runner("binary\nput a b\n", false), 1);
        // 0 while the lines run, 1 and quiet errors for the 1000 ms, then 4.
        ASSERT_EQ(g_calls.size(), 1u);
        EXPECT_EQ(g_calls[0].phase, PhaseScriptRunning);
        // The list holds exactly one wait: without following the reboot there is no second one of
        // 5000 ms.
        EXPECT_EQ(clock_.waits, (std::vector<RecordingClock::Wait>{{1000, PhaseScriptDone, true}}));
        EXPECT_EQ(g_transferPhase.load(), PhaseRunnerDone);
        EXPECT_TRUE(g_quietErrors.load());
        EXPECT_EQ(g_scriptFile.load(), nullptr);  // closed by the runner
        EXPECT_EQ(g_echoCalls, 0);
    }
}

TEST_F(RunnerTest, FollowingTheRebootByEchoComesBeforeTheEnd)
{
    g_upgradePath.store(UpgradePath::LegacyPath);  // the argument decides, not the path
    EXPECT_EQ(run_runner("put a b\n", true), 1);
    EXPECT_EQ(g_echoCalls, 1);
    // The second wait already sees PhaseDeviceUp, so the probe ran between the two waits, and
    // PhaseRunnerDone was written only after both.
    EXPECT_EQ(clock_.waits, (std::vector<RecordingClock::Wait>{{1000, PhaseScriptDone, true},
                                                               {5000, PhaseDeviceUp, true}}));
    EXPECT_EQ(g_transferPhase.load(), PhaseRunnerDone);
}

TEST_F(RunnerTest, StopBetweenLinesRunsNoFurtherLineAndWritesNoWord)
{
    g_upgradePath.store(UpgradePath::LegacyPath);
    g_stopOnTransfer = &stop_;  // the first transfer asks for the stop
    EXPECT_EQ(run_runner("put a b\nput c d\nput e f\n", false), 0);
    EXPECT_EQ(g_calls, std::vector<Call>{put("b", "a")});
    // The runner wrote this at its start over the PhaseRunnerDone left by run_runner, and nothing
    // after the stop.
    EXPECT_EQ(g_transferPhase.load(), PhaseScriptRunning);
    EXPECT_FALSE(g_quietErrors.load());
    EXPECT_TRUE(clock_.waits.empty());
    EXPECT_NE(g_scriptFile.load(), nullptr);  // left for the one that stopped it
    EXPECT_EQ(out(), "");                     // not even the prompt
}

TEST_F(RunnerTest, StopDuringTheWaitsEndsTheRunnerWithoutPhaseFour)
{
    // Stopped in the 1000 ms wait.
    clock_.stopper = &stop_;
    clock_.stopAtWait = 1;
    EXPECT_EQ(run_runner("put a b\n", true), 0);
    // The phase stays at the value set before the interrupted wait, and the probe is not started
    // although following the reboot was asked for.
    EXPECT_EQ(g_transferPhase.load(), PhaseScriptDone);
    EXPECT_EQ(g_echoCalls, 0);

    // Stopped in the 5000 ms wait after the echo probe.
    std::stop_source fresh;
    // A stop request cannot be withdrawn, so the second half needs a new source. Assigning it to
    // stop_ keeps the address that clock_.stopper holds, and run_runner takes its token from the
    // same object.
    stop_ = fresh;
    // stopAtWait is compared with the length of this list, so it must start empty for 2 to mean
    // the 5000 ms wait of this run.
    clock_.waits.clear();
    clock_.stopper = &stop_;
    clock_.stopAtWait = 2;
    EXPECT_EQ(run_runner("put a b\n", true), 0);
    EXPECT_EQ(g_echoCalls, 1);
    EXPECT_EQ(g_transferPhase.load(), PhaseDeviceUp);
}

TEST_F(RunnerTest, ExitLineEndsTheProcessBeforeAnyPhaseChange)
{
    g_upgradePath.store(UpgradePath::LegacyPath);
    // The recorded exit returns, so the runner itself must give up with 0: it leaves out the put,
    // the waits and the echo that its argument asks for.
    EXPECT_EQ(run_runner("quit\nput a b\n", true), 0);
    EXPECT_EQ(g_exits, std::vector<int>{0});
    EXPECT_TRUE(g_calls.empty());
    EXPECT_EQ(g_transferPhase.load(), PhaseScriptRunning);
}

}  // namespace
