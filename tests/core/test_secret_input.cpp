// The password reader: line rules on a pipe, echo on a real terminal (a
// pseudo-terminal pair), and the console prompt that uses it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

#include "common/unique_fd.h"
#include "upgrade/core/process.h"
#include "upgrade/core/secret_input.h"
#include "upgrade/core/ui.h"

namespace {

// A pipe whose write end already holds input and is closed.
UniqueFd input_of(const std::string& text)
{
    int p[2];
    if (pipe2(p, O_CLOEXEC) != 0)
        return UniqueFd();
    UniqueFd in(p[0]);
    UniqueFd out(p[1]);
    if (write(out.get(), text.data(), text.size()) != static_cast<ssize_t>(text.size()))
        return UniqueFd();
    return in;
}

TEST(ReadSecret, LinesFromAPipe)
{
    const std::string max(128, 'p');
    struct Case {
        const char* name;
        std::string input;
        SecretRead result;
        std::string secret;
    } cases[] = {
        {"plain", "s3cret\nnext\n", SecretRead::Ok, "s3cret"},
        {"empty line is an empty password", "\nnext\n", SecretRead::Ok, ""},
        {"blanks kept", " a b \n", SecretRead::Ok, " a b "},
        {"last line without break", "tail", SecretRead::Ok, "tail"},
        {"end of input", "", SecretRead::End, ""},
        {"longest", max + "\n", SecretRead::Ok, max},
        {"one too long", max + "x\nnext\n", SecretRead::TooLong, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UniqueFd fd = input_of(c.input);
        ASSERT_TRUE(fd);
        std::string secret = "old";
        EXPECT_EQ(read_secret(fd.get(), secret, 128), c.result);
        EXPECT_EQ(secret, c.secret);
        // Exactly one line is taken: the next read starts after it.
        if (c.input.find("next\n") != std::string::npos) {
            EXPECT_EQ(read_secret(fd.get(), secret, 128), SecretRead::Ok);
            EXPECT_EQ(secret, "next");
        }
    }
}

TEST(ReadSecret, UnreadableDescriptorFails)
{
    std::string secret = "old";
    EXPECT_EQ(read_secret(-1, secret, 128), SecretRead::Failed);
    EXPECT_TRUE(secret.empty());
}

TEST(WipeSecret, ClearsTheWholeAllocation)
{
    std::string s;
    s.reserve(64);
    s = "password";
    const char* block = s.data();
    const size_t room = s.capacity();
    wipe_secret(s);
    EXPECT_TRUE(s.empty());
    ASSERT_EQ(s.data(), block);  // the same block, not a new one
    for (size_t i = 0; i < room; ++i)
        ASSERT_EQ(block[i], '\0') << i;
}

// A pseudo-terminal: what the reader's side echoes comes out of the master.
class Terminal : public ::testing::Test {
protected:
    void SetUp() override
    {
        master_.reset(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
        ASSERT_TRUE(master_);
        ASSERT_EQ(grantpt(master_.get()), 0);
        ASSERT_EQ(unlockpt(master_.get()), 0);
        slave_.reset(open(ptsname(master_.get()), O_RDWR | O_NOCTTY | O_CLOEXEC));
        ASSERT_TRUE(slave_);
    }
    bool echo_on()
    {
        termios t{};
        return tcgetattr(slave_.get(), &t) == 0 && (t.c_lflag & ECHO) != 0;
    }
    // Waits (bounded, real time: the reader is a real thread) until the
    // terminal's echo is as wanted.
    bool echo_becomes(bool on)
    {
        for (int i = 0; i < 5000; ++i) {
            if (echo_on() == on)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }
    // What the terminal showed so far.
    std::string shown()
    {
        std::string out;
        char buf[256];
        pollfd p{master_.get(), POLLIN, 0};
        while (poll(&p, 1, 100) > 0) {
            const ssize_t n = read(master_.get(), buf, sizeof buf);
            if (n <= 0)
                break;
            out.append(buf, static_cast<size_t>(n));
        }
        return out;
    }
    void type(const std::string& text)
    {
        ASSERT_EQ(write(master_.get(), text.data(), text.size()),
                  static_cast<ssize_t>(text.size()));
    }

    UniqueFd master_;
    UniqueFd slave_;
};

TEST_F(Terminal, TypedPasswordIsNotShownAndEchoComesBack)
{
    ASSERT_TRUE(echo_on());
    std::string secret;
    std::atomic<SecretRead> result{SecretRead::Failed};
    std::thread reader([&] { result = read_secret(slave_.get(), secret, 128); });
    ASSERT_TRUE(echo_becomes(false));
    type("hunter2\n");
    reader.join();
    EXPECT_EQ(result.load(), SecretRead::Ok);
    EXPECT_EQ(secret, "hunter2");
    const std::string screen = shown();
    EXPECT_EQ(screen.find("hunter2"), std::string::npos) << screen;
    EXPECT_NE(screen.find('\n'), std::string::npos);  // the Enter still shows
    EXPECT_TRUE(echo_on());
}

TEST_F(Terminal, EndOfInputIsExitAndEchoComesBack)
{
    std::string secret = "old";
    std::atomic<SecretRead> result{SecretRead::Failed};
    std::thread reader([&] { result = read_secret(slave_.get(), secret, 128); });
    ASSERT_TRUE(echo_becomes(false));
    termios t{};
    ASSERT_EQ(tcgetattr(slave_.get(), &t), 0);
    type(std::string(1, static_cast<char>(t.c_cc[VEOF])));  // Ctrl-D
    reader.join();
    EXPECT_EQ(result.load(), SecretRead::End);
    EXPECT_TRUE(secret.empty());
    EXPECT_TRUE(echo_on());
}

// The console prompt on standard input, in a child process of its own
// (standard input is replaced there). Exit code: 0 OK with the expected text,
// 1 Exit, 2 OK with another text.
int prompt_with_input(const std::string& input, const std::string& expected)
{
    UniqueFd in = input_of(input);
    if (!in || dup2(in.get(), STDIN_FILENO) < 0)
        return 3;
    std::string password;
    password.reserve(256);
    if (!ConsoleUi().prompt_password(password))
        return 1;
    return password == expected ? 0 : 2;
}

TEST(ConsoleUiPrompt, LinesOfStandardInput)
{
    // An empty password can be sent ("admin:"); only the end of input exits.
    EXPECT_EXIT(std::_Exit(prompt_with_input("\n", "")), ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(std::_Exit(prompt_with_input("pw\n", "pw")), ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(std::_Exit(prompt_with_input("", "")), ::testing::ExitedWithCode(1), "");
    // Too long: said so, and asked again.
    EXPECT_EXIT(std::_Exit(prompt_with_input(std::string(129, 'x') + "\nshort\n", "short")),
                ::testing::ExitedWithCode(0), "more than 128 characters");
}

TEST(HardenProcess, NotDumpableAndNoCoreFile)
{
    EXPECT_EXIT(
        {
            harden_process();
            rlimit core{};
            getrlimit(RLIMIT_CORE, &core);
            std::_Exit(prctl(PR_GET_DUMPABLE) == 0 && core.rlim_cur == 0 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
