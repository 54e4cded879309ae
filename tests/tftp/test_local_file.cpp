// Local files of a transfer: netascii and octet in both directions, the state
// carried between blocks, the end checks and the failure reporter.
#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "tests/support/client_capture.h"
#include "tests/tftp/engine_fixture.h"
#include "upgrade/tftp/local_file.h"

using namespace tftptest;

namespace {

class LocalFileTest : public TftpFixture {
protected:
    void SetUp() override
    {
        TftpFixture::SetUp();
        // Tests below compare the full list of boxes, including the same text twice in a row, so
        // each report has to be recorded.
        ui_.show_every = true;
    }

    // Reads the whole file in calls of the given capacities (the last one
    // repeated) until a call returns 0; the chunk of each call.
    std::vector<std::string> read_chunks(const std::string& content, std::vector<int32_t> caps,
                                         int32_t mode)
    {
        write_file(local("in"), content);
        FILE* f = file_open(local("in").c_str(), "rb");
        EXPECT_NE(f, nullptr);
        std::vector<std::string> chunks;
        // The bound ends the test if a reader never returns 0. A negative result, which means a
        // read error, ends the loop as well.
        for (size_t i = 0; f && i < 10000; ++i) {
            // caps must not be empty, since size() - 1 would wrap around, and no capacity may
            // exceed the 600 bytes of buf. With {2} every call asks for 2 bytes.
            const int32_t cap = caps[std::min(i, caps.size() - 1)];
            uint8_t buf[600];
            const int32_t n = read_local(f, buf, cap, mode);
            if (n <= 0)
                break;
            chunks.emplace_back(reinterpret_cast<char*>(buf), static_cast<size_t>(n));
        }
        if (f)
            file_close(f);
        return chunks;
    }

    // Writes each packet in turn and closes; the file's content.
    std::string write_packets(const std::vector<std::string>& packets, int32_t mode)
    {
        FILE* f = file_open(local("out").c_str(), "wb");
        EXPECT_NE(f, nullptr);
        for (const std::string& p : packets)
            write_local(f, reinterpret_cast<const uint8_t*>(p.data()),
                        static_cast<int32_t>(p.size()), mode);
        // Closing comes before reading back: netascii output is buffered until then, and a CR
        // still waiting for its partner is reported only here.
        file_close(f);
        return read_file(local("out"));
    }
};

// Takes numbers so that NUL and values above 127 can be written plainly, without the length and
// escape pitfalls of string literals.
std::string bytes(std::initializer_list<int> v)
{
    std::string s;
    for (int b : v)
        s += static_cast<char>(b);
    return s;
}

// ---- netascii reader ----

struct ReadCase {
    const char* name;
    std::string content;
    std::vector<int32_t> caps;
    // What each call must return, in order; an empty list means that the first call already
    // returns nothing.
    std::vector<std::string> chunks;
};

class NetasciiRead : public LocalFileTest, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(NetasciiRead, ExpandsLineEndsAndCarriesAPendingByte)
{
    const ReadCase& c = GetParam();
    EXPECT_EQ(read_chunks(c.content, c.caps, Netascii), c.chunks);
    EXPECT_TRUE(ui_.boxes.empty());
}

// The one-byte and two-byte outputs show where the reader has to remember something. "a\n" with
// room for 2 yields "a\r", and the LF is held for the next call. At a block boundary, 511 letters
// plus the CR fill 512 bytes and the LF travels alone. A CR LF already in the file is not treated
// as a pair: each byte is expanded, giving CR NUL CR LF.
INSTANTIATE_TEST_SUITE_P(
    Table, NetasciiRead,
    ::testing::Values(ReadCase{"LfBecomesCrLf", "a\nb", {512}, {"a\r\nb"}},
                      ReadCase{"CrBecomesCrNul", "a\rb", {512}, {std::string("a\r\0b", 4)}},
                      ReadCase{"CrLfInTheFile", "\r\n", {512}, {std::string("\r\0\r\n", 4)}},
                      ReadCase{"PairSplitByCapacity", "a\n", {2}, {"a\r", "\n"}},
                      ReadCase{"CrNulSplit", "a\rb", {2}, {"a\r", std::string("\0b", 2)}},
                      ReadCase{"OtherBytesUnchanged",
                               bytes({0, 0xC8, 0xff, 'x'}),
                               {512},
                               {bytes({0, 0xC8, 0xff, 'x'})}},
                      ReadCase{"BlockBoundary",
                               std::string(511, 'x') + "\n",
                               {512},
                               {std::string(511, 'x') + "\r", "\n"}},
                      ReadCase{"Empty", "", {512}, {}}),
    [](const auto& info) { return info.param.name; });

// A call without room must consume nothing as well as return 0: the third call still gets all
// three bytes of the file.
TEST_F(LocalFileTest, NetasciiReadOfNoCapacityReturnsAtOnce)
{
    write_file(local("in"), "abc");
    FILE* f = file_open(local("in").c_str(), "rb");
    uint8_t buf[4];
    EXPECT_EQ(read_local(f, buf, 0, Netascii), 0);
    EXPECT_EQ(read_local(f, buf, -3, Netascii), 0);
    EXPECT_EQ(read_local(f, buf, 4, Netascii), 3);
    file_close(f);
}

// ---- netascii writer ----

struct WriteCase {
    const char* name;
    std::vector<std::string> packets;
    // Expected content of the local file after folding, with LF for CR LF and CR for CR NUL.
    std::string stored;
    // Reports in the order they are raised, without line breaks; each one must show up both as a
    // box and as a line on standard error.
    std::vector<std::string> reports;
};

class NetasciiWrite : public LocalFileTest, public ::testing::WithParamInterface<WriteCase> {};

TEST_P(NetasciiWrite, FoldsPairsAcrossPackets)
{
    const WriteCase& c = GetParam();
    capture_client_errors();
    EXPECT_EQ(write_packets(c.packets, Netascii), c.stored);
    std::string err;
    for (const std::string& r : c.reports)
        err += r + "\n";
    EXPECT_EQ(captured_client_errors(), err);
    EXPECT_EQ(ui_.boxes, c.reports);
}

// A CR is held until the next byte decides its meaning, even if that byte is in the next packet.
// If neither LF nor NUL follows, the CR is dropped and the other byte is stored as it is. So in CR
// CR LF the second CR is stored as that other byte and does not start a new pair, which leaves CR
// LF in the file. 0xc8 must be printed as two digits, without sign extension.
INSTANTIATE_TEST_SUITE_P(
    Table, NetasciiWrite,
    ::testing::Values(
        WriteCase{"CrLfIsLf", {"a\r\nb"}, "a\nb", {}},
        WriteCase{"CrNulIsCr", {std::string("a\r\0b", 4)}, "a\rb", {}},
        WriteCase{"CrThenOther", {"a\rXb"}, "aXb", {"CR followed by 0x58"}},
        WriteCase{"CrThenHighByte", {"\r" + bytes({0xC8})}, bytes({0xC8}), {"CR followed by 0xc8"}},
        WriteCase{"CrLfSplit", {"a\r", "\nb"}, "a\nb", {}},
        WriteCase{"CrNulSplit", {"a\r", std::string("\0b", 2)}, "a\rb", {}},
        WriteCase{"CrCr", {"\r\r\n"}, "\r\n", {"CR followed by 0x0d"}},
        WriteCase{"FinalCr", {"ab\r"}, "ab", {"final character was a CR"}},
        WriteCase{"LoneLfKept", {"a\nb"}, "a\nb", {}}),
    [](const auto& info) { return info.param.name; });

// ---- octet ----

TEST_F(LocalFileTest, OctetPassesEveryByteValueBothWays)
{
    // Three rounds make 768 bytes, one full block of 512 and a rest of 256, so values such as CR,
    // LF, NUL and 0xff are seen in a full block as well as in a short one.
    std::string all;
    for (int round = 0; round < 3; ++round)
        for (int b = 0; b < 256; ++b)
            all += static_cast<char>(b);
    EXPECT_EQ(read_chunks(all, {512}, Octet),
              (std::vector<std::string>{all.substr(0, 512), all.substr(512)}));
    EXPECT_EQ(write_packets({all.substr(0, 512), all.substr(512)}, Octet), all);
    EXPECT_TRUE(ui_.boxes.empty());
}

TEST_F(LocalFileTest, OctetReadFillsWholeBlocksFromAPipe)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    FILE* f = fdopen(fds[0], "rb");
    ASSERT_EQ(write(fds[1], "abc", 3), 3);
    ASSERT_EQ(write(fds[1], "defg", 4), 4);
    // Without this close the reader would wait for more data instead of seeing the end of the file
    // after 7 bytes.
    close(fds[1]);
    uint8_t buf[512];
    // The bytes of both writes must come back as one block. In TFTP a block that is not full ends
    // the transfer, so a short read in mid-file would cut the file off.
    EXPECT_EQ(read_local(f, buf, 512, Octet), 7);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 7), "abcdefg");
    EXPECT_EQ(read_local(f, buf, 512, Octet), 0);
    fclose(f);
}

// ---- the end checks and standard output ----

TEST_F(LocalFileTest, CloseReportsACharacterTheReaderStillHeld)
{
    write_file(local("in"), "\n");
    FILE* f = file_open(local("in").c_str(), "rb");
    uint8_t buf[1];
    // There is room only for the CR of the expanded LF, so the LF stays pending inside the reader
    // when the file is closed.
    EXPECT_EQ(read_local(f, buf, 1, Netascii), 1);
    capture_client_errors();
    file_close(f);
    EXPECT_EQ(captured_client_errors(), "nextchar >= 0\n");
    EXPECT_EQ(ui_.boxes, std::vector<std::string>{"nextchar >= 0"});

    // The next open forgets it.
    f = file_open(local("in").c_str(), "rb");
    file_close(f);
    // Still the one box from before: opening clears the held character, so this close has nothing
    // to report.
    EXPECT_EQ(ui_.boxes.size(), 1u);
}

TEST_F(LocalFileTest, StandardOutputIsWrittenCheckedButNeverClosed)
{
    // The file "-" is the stream itself, not the client's report.
    ::testing::internal::CaptureStdout();
    FILE* f = file_open("-", "wb");
    // Asserted first, because the rest of the test writes to the stream and goes on using it after
    // file_close.
    ASSERT_EQ(f, stdout);
    const std::string packet = "out\r\nlast\r";
    write_local(f, reinterpret_cast<const uint8_t*>(packet.data()),
                static_cast<int32_t>(packet.size()), Netascii);
    file_close(f);
    EXPECT_EQ(ui_.boxes, std::vector<std::string>{"final character was a CR"});
    std::printf("still open\n");
    // CR LF was folded to LF and the unpaired final CR was dropped, so the later text follows
    // "last" directly.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "out\nlaststill open\n");
    EXPECT_NE(fcntl(STDOUT_FILENO, F_GETFD), -1);
}

TEST_F(LocalFileTest, OctetToStandardOutputKeepsOrderWithBufferedText)
{
    ::testing::internal::CaptureStdout();
    std::printf("tftp: ");  // buffered, as the prompt is
    FILE* f = file_open("-", "wb");
    write_local(f, reinterpret_cast<const uint8_t*>("data"), 4, Octet);
    file_close(f);
    // The text waiting in the stdio buffer must leave before the octet data; otherwise "data"
    // could overtake "tftp: " on the same descriptor.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "tftp: data");
}

// A planted link in a directory that others can write must not redirect
// what the device sends into another file.
TEST_F(LocalFileTest, WriteNeverFollowsASymbolicLink)
{
    write_file(local("target"), "keep");
    ASSERT_EQ(symlink(local("target").c_str(), local("ver").c_str()), 0);
    EXPECT_EQ(file_open(local("ver").c_str(), "wb"), nullptr);
    // Opening for writing truncates at once, so intact content shows that the link was refused
    // before its target was touched.
    EXPECT_EQ(read_file(local("target")), "keep");
    // A dangling link does not create its target either.
    ASSERT_EQ(symlink(local("created").c_str(), local("dangling").c_str()), 0);
    EXPECT_EQ(file_open(local("dangling").c_str(), "wb"), nullptr);
    EXPECT_NE(access(local("created").c_str(), F_OK), 0);
}

TEST_F(LocalFileTest, OpenSetsTheFirstBlockAndTracesWhenAsked)
{
    g_trace = true;
    capture_client_errors();
    FILE* f = file_open(local("t").c_str(), "wb");
    EXPECT_EQ(captured_client_errors(), "file_open: opened " + local("t") + ", mode = wb\n");
    ASSERT_NE(f, nullptr);
    file_close(f);
    EXPECT_EQ(file_open(local("missing").c_str(), "rb"), nullptr);
    // Files of a transfer are not handed to programs started meanwhile.
    f = file_open(local("t").c_str(), "rb");
    // F_GETFD returns a set of flags, so the close-on-exec bit is masked out before comparing.
    EXPECT_EQ(fcntl(fileno(f), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
    file_close(f);
}

// ---- failures ----

TEST_F(LocalFileTest, ReadFailuresAreReportedAndEndTheBlock)
{
    // A directory opens but cannot be read.
    FILE* f = file_open(dir_.path().c_str(), "rb");
    ASSERT_NE(f, nullptr);
    uint8_t buf[512];
    capture_client_errors();
    // Failure is negative, which keeps it apart from the 0 returned at the end of a file. Each
    // mode has its own report text.
    EXPECT_LT(read_local(f, buf, 512, Octet), 0);
    EXPECT_LT(read_local(f, buf, 512, Netascii), 0);
    EXPECT_EQ(captured_client_errors(),
              "read error on local file\nread err from getc on local file\n");
    EXPECT_EQ(ui_.boxes, (std::vector<std::string>{"read error on local file",
                                                   "read err from getc on local file"}));
    file_release(f);
}

TEST_F(LocalFileTest, WriteFailuresAreReported)
{
    // On Linux this device opens normally and fails writes with "no space left", which gives a
    // write error without filling a disk.
    FILE* f = file_open("/dev/full", "wb");
    ASSERT_NE(f, nullptr);
    write_local(f, reinterpret_cast<const uint8_t*>("abc"), 3, Octet);
    EXPECT_EQ(ui_.boxes, std::vector<std::string>{"write error to local file, i = -1"});
    // Netascii output is buffered: the failure shows when the file closes.
    write_local(f, reinterpret_cast<const uint8_t*>("abc"), 3, Netascii);
    file_close(f);
    EXPECT_EQ(ui_.boxes.back(), "fclose error");
}

TEST_F(LocalFileTest, UnknownModeIsReportedByReaderAndWriter)
{
    write_file(local("in"), "abc");
    FILE* f = file_open(local("in").c_str(), "rb");
    uint8_t buf[8];
    // 2 and -1 lie on either side of the known modes. The reader returns 0, as at the end of a
    // file, so only the report reveals the problem.
    EXPECT_EQ(read_local(f, buf, 8, 2), 0);
    write_local(f, buf, 1, -1);
    file_close(f);
    EXPECT_EQ(ui_.boxes, (std::vector<std::string>{"unknown MODE value", "unknown MODE value"}));
}

TEST_F(LocalFileTest, ReportFailureCutsTheTextAndNeverUsesArgumentsAsFormat)
{
    capture_client_errors();
    // The second argument is full of conversions and must come out literally. If it were used as a
    // format anywhere on the way, %n and %s would access arguments that do not exist.
    EXPECT_EQ(report_failure("%s", "%n%s%d"), 0);
    // A line of its own on standard error; the report itself has no break.
    EXPECT_EQ(captured_client_errors(), "%n%s%d\n");
    EXPECT_EQ(ui_.boxes.back(), "%n%s%d");

    const std::string longText(400, 'L');
    capture_client_errors();
    report_failure("%s", longText.c_str());
    EXPECT_EQ(captured_client_errors(), longText + "\n");
    // Standard error gets all 400 letters, while the box and g_errorText get at most
    // kErrorTextSize - 1, which leaves room for the terminating NUL.
    EXPECT_EQ(ui_.boxes.back(), longText.substr(0, kErrorTextSize - 1));
    EXPECT_EQ(std::string(g_errorText), longText.substr(0, kErrorTextSize - 1));
}

TEST_F(LocalFileTest, QuietedReportsLeaveTheTextButShowNothing)
{
    // Quieting suppresses the box and the exit request only; the line on standard error and the
    // stored text remain for the caller to use.
    g_quietErrors = true;
    capture_client_errors();
    report_failure("fclose error");
    EXPECT_EQ(captured_client_errors(), "fclose error\n");
    EXPECT_TRUE(ui_.boxes.empty());
    EXPECT_EQ(std::string(g_errorText), "fclose error");
    EXPECT_EQ(g_exitRequests.load(), 0);
}

}  // namespace
