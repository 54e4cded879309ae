// get and put against the real in.tftpd of tftpd-hpa, serving from the
// device side of a private pair of network namespaces. Every transfer is
// byte-compared; netascii is checked on the wire as well (the byte count of
// the transfer is the converted size).
#include <gtest/gtest.h>

#include <filesystem>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>

#include "tests/support/netns.h"
#include "tests/support/tftpd.h"
#include "tests/tftp/engine_fixture.h"

using namespace tftptest;
using ::testing::internal::CaptureStderr;
using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStderr;
using ::testing::internal::GetCapturedStdout;

namespace {

// Requests a stop of the current thread's transfer if it is not over by then,
// so that a broken exchange fails the test instead of hanging it.
class Deadline {
public:
    // The members are built in declaration order, so source_ and seams_ exist before timer_ starts
    // the thread that uses source_. Were timer_ declared first, the thread could touch a stop
    // source not yet constructed.
    explicit Deadline(int seconds)
        : timer_([this, seconds](std::stop_token st) {
              std::mutex m;
              std::condition_variable_any cv;
              std::unique_lock lock(m);
              // Nobody notifies this variable and the predicate stays false, so the wait ends in
              // just two ways: the time runs out, or the destructor asks the timer to stop. The
              // check that follows tells them apart, and only a timeout stops the transfer.
              cv.wait_for(lock, st, std::chrono::seconds(seconds), [] { return false; });
              if (!st.stop_requested())
                  source_.request_stop();
          })
    {
        seams_.stop_token(source_.get_token());
    }
    ~Deadline()
    {
        // Wakes the wait early, so a transfer that ends in a second does not hold the test for the
        // full time. The join comes before source_ is destroyed, which the thread may still be
        // using.
        timer_.request_stop();
        timer_.join();
    }
    bool expired() const { return source_.stop_requested(); }

private:
    std::stop_source source_;
    TestSeams seams_;
    std::jthread timer_;
};

// The same n and seed give the same bytes, so a test can rebuild the expected content by calling
// this again instead of keeping it.
std::string random_bytes(size_t n, unsigned seed)
{
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>(gen() & 0xff);
    // Make sure the interesting netascii bytes are there in every size.
    const std::string spice = std::string("\r\n\r\0\n\r\xc8\r\r", 9);
    // Copies from the end backwards, so the last bytes of the file are the reverse of the literal:
    // a long enough file ends in CR LF CR, and its final CR must still be converted. With n = 0
    // neither loop runs.
    for (size_t i = 0; i < n && i < spice.size(); ++i)
        s[n - 1 - i] = spice[i];
    return s;
}

// LF goes out as CR LF and CR as CR NUL, one extra byte for each of them: "a\r\n" is 3 bytes in
// the file and 5 on the wire.
size_t netascii_size(const std::string& s)
{
    size_t n = s.size();
    for (char c : s)
        if (c == '\n' || c == '\r')
            ++n;
    return n;
}

// Shared by the tests of a suite and replaced between suites: googletest runs the two static hooks
// below once for Interop and once for Transfers.
TftpdDevice* g_server = nullptr;

class Interop : public TftpFixture {
protected:
    static void SetUpTestSuite() { g_server = new TftpdDevice; }
    static void TearDownTestSuite()
    {
        delete g_server;
        g_server = nullptr;
    }
    void SetUp() override
    {
        TftpFixture::SetUp();
        // Set after the base class has done its own set-up, so that nothing there can replace the
        // address.
        host_ = DeviceNetns::kDeviceIp;
    }
    bool scripted_net() const override { return false; }
};

struct Case {
    bool put;
    int32_t mode;
    size_t size;
};

// Serves as test name and as file name on both sides, so it must be unique per case and purely
// alphanumeric. {true, Netascii, 513} gives "PutNetascii513B", and 40 << 20 gives a size of
// "40MiB".
std::string case_name(const Case& c)
{
    std::string size =
        c.size >= (1u << 20) ? std::to_string(c.size >> 20) + "MiB" : std::to_string(c.size) + "B";
    return std::string(c.put ? "Put" : "Get") + (c.mode == Octet ? "Octet" : "Netascii") + size;
}

class Transfers : public Interop, public ::testing::WithParamInterface<Case> {};

TEST_P(Transfers, ArriveByteForByte)
{
    NETNS_REQUIRED();
    ASSERT_TRUE(g_server && g_server->ok()) << "in.tftpd did not start";
    const Case& c = GetParam();
    const std::string name = case_name(c);
    // The seed depends on size and mode alone, so a failing case can be repeated with identical
    // content.
    const std::string content = random_bytes(c.size, static_cast<unsigned>(c.size * 2 + c.mode));
    const size_t wire = c.mode == Octet ? c.size : netascii_size(content);
    g_transferMode = c.mode;

    std::string out;
    {
        Deadline deadline(180);
        CaptureStdout();
        if (c.put) {
            ASSERT_TRUE(write_file(local(name), content));
            tftp_put_file(host(), name.c_str(), local(name).c_str());
        } else {
            ASSERT_TRUE(write_file(g_server->file(name), content));
            tftp_get_file(host(), name.c_str(), local(name).c_str());
        }
        out = GetCapturedStdout();
        ASSERT_FALSE(deadline.expired()) << "transfer did not finish";
    }
    // googletest evaluates the streamed part only when the check fails, so front() is not called
    // on an empty list.
    EXPECT_TRUE(ui_.boxes.empty()) << ui_.boxes.front();
    EXPECT_EQ(out, (c.put ? "Sent " : "Received ") + std::to_string(wire) +
                       (c.put ? " bytes in\n" : " bytes\n"));
    EXPECT_EQ(g_transferBytes.load(), static_cast<int64_t>(wire));
    const std::string arrived = read_file(c.put ? g_server->file(name) : local(name));
    EXPECT_EQ(arrived.size(), content.size());
    // Compared as a bool, because EXPECT_EQ would print both strings on a mismatch, up to 40 MiB
    // each.
    EXPECT_TRUE(arrived == content) << "content differs";
    if (c.put) {
        EXPECT_EQ(g_bytesSent.load(), static_cast<int32_t>(wire));
    }
}

// 511, 512 and 513 surround the standard TFTP block of 512 bytes; a file of exactly 512 needs an
// empty block after it to mark the end. At that block size 40 MiB takes 81920 blocks, more than a
// 16-bit block number can count without wrapping.
std::vector<Case> all_cases()
{
    std::vector<Case> cases;
    for (bool put : {false, true})
        for (int32_t mode : {Octet, Netascii})
            for (size_t size : {size_t{0}, size_t{511}, size_t{512}, size_t{513}, size_t{1} << 20,
                                size_t{40} << 20})
                cases.push_back(Case{put, mode, size});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Tftpd, Transfers, ::testing::ValuesIn(all_cases()),
                         [](const auto& info) { return case_name(info.param); });

TEST_F(Interop, MissingFileEndsWithTheServersError)
{
    NETNS_REQUIRED();
    ASSERT_TRUE(g_server && g_server->ok()) << "in.tftpd did not start";
    Deadline deadline(30);
    CaptureStderr();
    CaptureStdout();
    tftp_get_file(host(), "no-such-file", local("x").c_str());
    // The count line is printed even though the server refused the request.
    EXPECT_EQ(GetCapturedStdout(), "Received 0 bytes\n");
    EXPECT_EQ(GetCapturedStderr(), "Error# 1: File not found\n");
    EXPECT_EQ(ui_.boxes,
              std::vector<std::string>{"Error: File not found.\n\n This program will be closed."});
    EXPECT_EQ(g_exitRequests.load(), 1);
    EXPECT_FALSE(deadline.expired());
}

TEST_F(Interop, GetPastItsLimitKeepsNothing)
{
    NETNS_REQUIRED();
    ASSERT_TRUE(g_server && g_server->ok()) << "in.tftpd did not start";
    ASSERT_TRUE(write_file(g_server->file("big.dat"), random_bytes(10000, 5)));
    ASSERT_TRUE(write_file(g_server->file("small.dat"), random_bytes(4096, 6)));
    g_transferMode = Octet;
    // The limit is inclusive: 10000 bytes pass it and leave no local file, while 4096 bytes arrive
    // complete.
    g_getLimit = 4096;
    Deadline deadline(30);
    CaptureStderr();
    tftp_get_file(host(), "big.dat", local("big").c_str());
    EXPECT_TRUE(g_getLimitPassed.load());
    EXPECT_EQ(GetCapturedStderr(), "big.dat is larger than 4096 bytes: not kept\n");
    EXPECT_FALSE(std::filesystem::exists(local("big")));
    // A file of the limit's size arrives whole.
    tftp_get_file(host(), "small.dat", local("small").c_str());
    // The test does not clear the flag itself, so this also checks that a new get forgets the
    // previous one's result.
    EXPECT_FALSE(g_getLimitPassed.load());
    EXPECT_EQ(read_file(local("small")), random_bytes(4096, 6));
    // The limit is a global that outlives this call, so it is put back to 0 once both transfers
    // are over.
    g_getLimit = 0;
    EXPECT_TRUE(ui_.boxes.empty());
    EXPECT_FALSE(deadline.expired());
}

}  // namespace
