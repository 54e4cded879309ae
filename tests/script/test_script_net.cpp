// Whole scripts against the real TFTP server in.tftpd, run in a device
// namespace made by the test: through the interpreter in this process, and
// through the console program tftpscript as a package author runs it.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include "common/version.h"
#include "tests/support/fake_device.h"
#include "tests/support/netns.h"
#include "tests/support/program.h"
#include "tests/support/seams.h"
#include "tests/support/tftpd.h"
#include "upgrade/core/fatal.h"
#include "upgrade/core/shared.h"
#include "upgrade/tftp/script.h"
#include "upgrade/tftp/transfer.h"

namespace {

// Statuses that record_exit was handed, in order. SetUp empties the list, so a test that finds it
// empty at the end knows its own script led to no exit.
std::vector<int> g_exits;
void record_exit(int status) { g_exits.push_back(status); }

// The fixed seed gives the same bytes on every run, so a failure can be repeated. Each byte is the
// low eight bits of one draw, so NUL, CR and LF can turn up too, which a transfer in text mode
// would alter.
std::string random_bytes(size_t n, unsigned seed)
{
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (char& c : s)
        c = static_cast<char>(gen() & 0xff);
    return s;
}

// One device namespace and one server for all tests: in.tftpd's per-transfer
// processes outlive a stopped server for a few seconds and keep a deleted
// namespace's veth, with the same PC address, alive meanwhile.
class ScriptNetTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Without the namespace device_ stays null and serving_ false. That is why each test
        // checks both before it touches device_, also through served().
        if (!in_private_netns())
            return;
        device_ = new TftpdDevice;
        serving_ = device_->ok();
    }
    static void TearDownTestSuite()
    {
        delete device_;
        device_ = nullptr;
    }
    void SetUp() override
    {
        // The interpreter's state belongs to the process, not to the fixture, so it is cleared on
        // both sides of a test: nothing comes in from an earlier one and nothing is left for the
        // next.
        script_reset_for_test();
        seams_.exit_hook(record_exit);
        g_exits.clear();
        // The TFTP client itself, to whatever address the script names.
        device_at_.onGet = [this](const char* remote, const char* local) {
            // The address is asked for at each transfer, not when the hook is set, since the
            // script changes it with connect or a host prefix. address() returns a copy, which
            // lives until the call it is passed to has returned.
            return tftp_get_file(device_at_.address().c_str(), remote, local);
        };
        device_at_.onPut = [this](const char* remote, const char* local) {
            tftp_put_file(device_at_.address().c_str(), remote, local);
        };
    }
    void TearDown() override
    {
        seams_.restore();
        script_reset_for_test();
    }
    static std::string served(const std::string& name) { return read_file(device_->file(name)); }

    static inline TftpdDevice* device_ = nullptr;
    static inline bool serving_ = false;
    TempDir cli_;
    TestSeams seams_;
    FakeDevice device_at_;  // no host until the script names one
};

TEST_F(ScriptNetTest, ScriptPutsAndGetsFilesByteForByte)
{
    NETNS_REQUIRED();
    ASSERT_TRUE(serving_);
    // In blocks of 512 bytes, 70000 is 136 full ones and a last one of 368. 1024 is exactly two,
    // so the transfer needs an empty third block to show its end, and the empty file is one empty
    // block.
    const std::string image = random_bytes(70000, 1), block = random_bytes(1024, 2);
    // Every line ending that netascii treats specially: a bare LF travels as CR LF and a CR as CR
    // NUL, so the CR LF in the text goes out as CR NUL CR LF and has to come back as two bytes.
    const std::string notes = "line one\nline two\r\nbare\rcr\n\n";
    ASSERT_TRUE(write_file(cli_.file("image.bin"), image));
    ASSERT_TRUE(write_file(cli_.file("block.bin"), block));
    ASSERT_TRUE(write_file(cli_.file("empty.bin"), ""));
    ASSERT_TRUE(write_file(cli_.file("notes.txt"), notes));
    // No host until the script names one.
    const std::string script =
        "connect 192.168.0.1\n"
        "binary\n"
        "put " +
        cli_.file("image.bin") +
        " image.bin\n"
        "put " +
        cli_.file("block.bin") +
        " block.bin\n"
        "put " +
        cli_.file("empty.bin") +
        " empty.bin\n"
        "ascii\n"
        "put " +
        cli_.file("notes.txt") +
        " notes.txt\n"
        "get notes.txt " +
        cli_.file("notes-back.txt") +
        "\n"
        "mode binary\n"
        "get 192.168.0.1:image.bin " +
        cli_.file("image-back.bin");  // no LF at the end
    ASSERT_TRUE(write_file(cli_.file("script.ini"), script));

    FILE* f = std::fopen(cli_.file("script.ini").c_str(), "r");
    ASSERT_NE(f, nullptr);
    testing::internal::CaptureStdout();
    EXPECT_EQ(run_script_lines(f, device_at_), ScriptAtEnd);
    std::fflush(stdout);
    const std::string out = testing::internal::GetCapturedStdout();
    std::fclose(f);

    EXPECT_TRUE(g_exits.empty());
    EXPECT_EQ(served("image.bin"), image);
    EXPECT_EQ(served("block.bin"), block);
    EXPECT_EQ(served("empty.bin"), "");
    EXPECT_EQ(read_file(cli_.file("image-back.bin")), image);
    // Netascii both ways gives the text back as it was.
    EXPECT_EQ(read_file(cli_.file("notes-back.txt")), notes);
    // Each line is looked for anywhere in the output, so their order is not checked. The counts of
    // the ascii transfers are not looked at.
    for (const char* line : {"Sent 70000 bytes in\n", "Sent 1024 bytes in\n", "Sent 0 bytes in\n",
                             "Received 70000 bytes\n"})
        EXPECT_NE(out.find(line), std::string::npos) << line << " in:\n" << out;
}

TEST_F(ScriptNetTest, ConsoleProgramRunsAScriptFileToItsEnd)
{
    NETNS_REQUIRED();
    ASSERT_TRUE(serving_);
    // 1543 bytes: three full blocks and a short last one of 7.
    const std::string image = random_bytes(3 * 512 + 7, 3);
    ASSERT_TRUE(write_file(cli_.file("kernel.img"), image));
    // The lines end in CR LF here. A CR kept by the parser would become part of the last file name
    // on the line, and the files read below would not be found.
    ASSERT_TRUE(write_file(cli_.file("s.ini"), "binary\r\nput " + cli_.file("kernel.img") +
                                                   " kernel.img\r\nget kernel.img " +
                                                   cli_.file("back.img") + "\r\n"));
    ProgramRun r = run_program({TFTPSCRIPT_PATH, DeviceNetns::kDeviceIp, cli_.file("s.ini")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Sent 1543 bytes in\nReceived 1543 bytes\n");  // no prompt for a file
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(served("kernel.img"), image);
    EXPECT_EQ(read_file(cli_.file("back.img")), image);
}

TEST_F(ScriptNetTest, ConsoleProgramReadsStandardInputWithThePrompt)
{
    NETNS_REQUIRED();
    ASSERT_TRUE(serving_);
    ASSERT_TRUE(write_file(cli_.file("a.bin"), "abc"));
    ASSERT_TRUE(write_file(cli_.file("in.txt"), "binary\nput " + cli_.file("a.bin") +
                                                    " a.bin\nquit\nput " + cli_.file("a.bin") +
                                                    " later.bin\n"));
    // With no SCRIPT argument the program takes its lines from standard input, here the file given
    // as the second argument.
    ProgramRun r = run_program({TFTPSCRIPT_PATH, DeviceNetns::kDeviceIp}, cli_.file("in.txt"));
    EXPECT_EQ(r.status, 0) << r.err;
    // One prompt for each line read: binary prints nothing, so the first two stand together, and
    // the third is the one that quit answers. A fourth would mean that reading went on after quit.
    EXPECT_EQ(r.out, "tftp: tftp: Sent 3 bytes in\ntftp: ");
    EXPECT_EQ(served("a.bin"), "abc");
    EXPECT_NE(access(device_->file("later.bin").c_str(), F_OK), 0);  // quit came first
}

TEST_F(ScriptNetTest, ConsoleProgramFailsOnAFailedTransferAndOnBadUse)
{
    NETNS_REQUIRED();
    ASSERT_TRUE(serving_);
    ASSERT_TRUE(write_file(cli_.file("missing.ini"), "get no-such-file " + cli_.file("x") + "\n"));
    ProgramRun r = run_program({TFTPSCRIPT_PATH, DeviceNetns::kDeviceIp, cli_.file("missing.ini")});
    EXPECT_EQ(r.status, 1);
    // Code 1 is TFTP's "file not found". The text after the colon is left out of the match.
    EXPECT_NE(r.err.find("Error# 1: "), std::string::npos) << r.err;
    EXPECT_NE(access(cli_.file("x").c_str(), F_OK), 0);  // no empty file left behind

    // Transfers that did not happen: the script goes on, the status says so.
    struct Undone {
        std::string line;
        const char* err;
    };
    // In order: a local file that does not exist, an empty host before the colon, which the HOST
    // argument does not fill in, and a put without a remote name.
    const std::vector<Undone> undone = {
        {"put " + cli_.file("absent") + " a.bin", "can't fopen "},
        {"get :ver " + cli_.file("v"), "no host has been specified\n"},
        {"put " + cli_.file("absent"), "the remote filename must be specified\n"},
    };
    for (const Undone& u : undone) {
        ASSERT_TRUE(
            write_file(cli_.file("undone.ini"), u.line + "\nput " + cli_.file("up") + " up.bin\n"));
        ASSERT_TRUE(write_file(cli_.file("up"), "up"));
        ProgramRun d =
            run_program({TFTPSCRIPT_PATH, DeviceNetns::kDeviceIp, cli_.file("undone.ini")});
        EXPECT_EQ(d.status, 1) << u.line;
        EXPECT_NE(d.err.find(u.err), std::string::npos) << d.err;
        EXPECT_EQ(d.err.back(), '\n') << d.err;
        EXPECT_EQ(served("up.bin"), "up");  // the line after it still ran
    }

    // A server that never answers: given up after the limit (short here).
    ASSERT_TRUE(write_file(cli_.file("silent.ini"), "get ver " + cli_.file("v") + "\n"));
    ProgramRun s = run_program({TFTPSCRIPT_PATH, "-w", "1", "127.0.0.1", cli_.file("silent.ini")});
    EXPECT_EQ(s.status, 1);
    // Compared whole, so any further line on stderr fails the test. The number is the value of -w.
    EXPECT_EQ(
        s.err,
        "[tftpscript] No answer from the TFTP server for 1 seconds: the transfer is given up.\n");
    EXPECT_NE(access(cli_.file("v").c_str(), F_OK), 0);

    struct Case {
        std::vector<std::string> args;
        int status;
        const char* err;
    };
    // Status 2 marks wrong use, against 1 for a failed transfer. The limits are tried one step
    // outside: 128 characters for HOST, -1 and 86401 for the seconds. In "-tx" only the unknown
    // letter is reported, and a "-w" after HOST is taken as the script's name.
    const std::vector<Case> cases = {
        {{}, 2, "tftpscript: missing HOST\n"},
        {{"-x", "h"}, 2, "tftpscript: unknown option: -x\n"},
        {{"-tx", "h"}, 2, "tftpscript: unknown option: -x\n"},
        {{"--bogus", "h"}, 2, "tftpscript: unknown option: --bogus\n"},
        {{"--help=x"}, 2, "tftpscript: unknown option: --help=x\n"},
        {{"h", "s", "extra"}, 2, "tftpscript: too many arguments: extra\n"},
        {{"", "s"}, 2, "tftpscript: HOST is empty\n"},
        {{std::string(128, 'h'), "s"}, 2, "tftpscript: HOST is longer than 127 characters\n"},
        {{"h", cli_.file("none.ini")}, 2, "tftpscript: cannot read the script "},
        {{"-w", "x", "h"}, 2, "tftpscript: -w needs whole seconds from 0 to 86400: x\n"},
        {{"-w", "-1", "h"}, 2, "tftpscript: -w needs whole seconds from 0 to 86400: -1\n"},
        {{"-w", "86401", "h"}, 2, "tftpscript: -w needs whole seconds from 0 to 86400: 86401\n"},
        {{"h", "-w"}, 2, "tftpscript: cannot read the script -w"},
        {{"-w"}, 2, "tftpscript: -w needs a number of seconds\n"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> argv = {TFTPSCRIPT_PATH};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        ProgramRun u = run_program(argv);
        EXPECT_EQ(u.status, c.status) << c.err;
        // Searching backwards from position 0 can match only at the start, so the message must
        // come first and whatever follows it is free.
        EXPECT_EQ(u.err.rfind(c.err, 0), 0u) << u.err;
    }
    // Help that was asked for is a success: it goes to standard output and leaves stderr empty.
    for (const char* option : {"-h", "--help"}) {
        ProgramRun help = run_program({TFTPSCRIPT_PATH, option});
        EXPECT_EQ(help.status, 0) << option;
        EXPECT_EQ(help.out.rfind("usage: tftpscript [-t] [-w SECONDS] HOST [SCRIPT]\n", 0), 0u);
        EXPECT_EQ(help.err, "") << option;
    }
    ProgramRun version = run_program({TFTPSCRIPT_PATH, "--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, std::string("tftpscript (lanflash) ") + kLanflashVersion + "\n");
}

}  // namespace
