// tftpscript and the PC's firewall, in the test's private network namespace
// against the real in.tftpd: where nothing filters it loads no libnftables
// and runs one thread; behind a stateful filter that drops what it did not
// ask for, its conntrack helper lets the server's answers in, and its table
// goes with it.
#include <gtest/gtest.h>

#include <chrono>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "common/unique_fd.h"
#include "tests/support/netns.h"
#include "tests/support/program.h"
#include "tests/support/tftpd.h"

namespace {

constexpr int kWaitMs = 5000;

bool nft(const std::string& commands)
{
    TempDir dir;
    return write_file(dir.file("rules.nft"), commands) &&
           run_command({"nft", "-f", dir.file("rules.nft")}) == 0;
}

std::string ruleset()
{
    ProgramRun r = run_program({"nft", "list", "ruleset"});
    return r.out;
}

// Drops all that is new and not from loopback: an answer from a port of the
// server's own comes in only as traffic related to our request.
const char kStatefulFilter[] =
    "table inet filter {\n"
    "  chain input { type filter hook input priority 0; policy drop;\n"
    "    ct state established,related accept\n"
    "    iif lo accept\n"
    "  }\n"
    "}\n";

int thread_count(pid_t pid)
{
    int n = 0;
    DIR* d = opendir(("/proc/" + std::to_string(pid) + "/task").c_str());
    if (!d)
        return -1;
    while (const dirent* e = readdir(d))
        n += e->d_name[0] != '.';
    closedir(d);
    return n;
}

// tftpscript reading its commands from a FIFO, caught at its first prompt:
// what it has loaded and started before any line runs.
class WaitingClient {
public:
    explicit WaitingClient(const TempDir& dir) : fifo_(dir.file("in")), out_(dir.file("out"))
    {
        if (mkfifo(fifo_.c_str(), 0600) != 0)
            return;
        // A reader and writer of our own first: the program's open of its
        // input, and then ours of the writing end, wait for nobody.
        const UniqueFd both(open(fifo_.c_str(), O_RDWR | O_CLOEXEC));
        if (!both)
            return;
        pid_ = spawn_program({TFTPSCRIPT_PATH, DeviceNetns::kDeviceIp}, {fifo_, out_, "", true});
        writer_ = UniqueFd(open(fifo_.c_str(), O_WRONLY | O_CLOEXEC));
    }
    ~WaitingClient() { finish(); }

    // Whether the prompt came within the limit.
    bool prompted() const
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
        while (read_file(out_).find("tftp: ") == std::string::npos)
            if (pid_ <= 0 || std::chrono::steady_clock::now() > until)
                return false;
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return true;
    }
    pid_t pid() const { return pid_; }
    std::string maps() const { return read_file("/proc/" + std::to_string(pid_) + "/maps"); }
    // Sends the lines, closes its input and waits: its exit status.
    int finish(const std::string& lines = "")
    {
        if (writer_ && !lines.empty())
            (void)!write(writer_.get(), lines.data(), lines.size());
        writer_.reset();
        const int status = pid_ > 0 ? wait_program(pid_, kWaitMs * 4) : -1;
        pid_ = -1;
        return status;
    }
    std::string output() const { return read_file(out_); }

private:
    std::string fifo_, out_;
    pid_t pid_ = -1;
    UniqueFd writer_;
};

// One server for both tests: in.tftpd's per-transfer processes outlive a
// stopped server for a few seconds and keep its namespace's veth meanwhile.
class TftpscriptFirewall : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (in_private_netns())
            device_ = new TftpdDevice;
    }
    static void TearDownTestSuite()
    {
        delete device_;
        device_ = nullptr;
    }
    void SetUp() override
    {
        NETNS_REQUIRED();
        ASSERT_TRUE(device_ && device_->ok());
        ASSERT_TRUE(nft("flush ruleset\n"));
    }
    void TearDown() override
    {
        if (in_private_netns())
            nft("flush ruleset\n");
    }
    static inline TftpdDevice* device_ = nullptr;
    TempDir dir_;
};

TEST_F(TftpscriptFirewall, WhereNothingFiltersNoFirewallCodeIsLoadedAndOneThreadRuns)
{
    ASSERT_TRUE(write_file(device_->file("a.bin"), "abc"));
    WaitingClient client(dir_);
    ASSERT_TRUE(client.prompted()) << client.output();
    EXPECT_EQ(thread_count(client.pid()), 1);
    EXPECT_EQ(client.maps().find("libnftables"), std::string::npos);
    EXPECT_EQ(client.finish("get a.bin " + dir_.file("a.bin") + "\n"), 0) << client.output();
    EXPECT_EQ(read_file(dir_.file("a.bin")), "abc");
}

TEST_F(TftpscriptFirewall, BehindAStatefulFilterTheHelperLetsTheAnswersInAndGoesWithIt)
{
    const std::string image(3 * 512 + 7, 'x');
    ASSERT_TRUE(write_file(device_->file("kernel.img"), image));
    ASSERT_TRUE(nft(kStatefulFilter));
    WaitingClient client(dir_);
    ASSERT_TRUE(client.prompted()) << client.output();
    EXPECT_NE(client.maps().find("libnftables"), std::string::npos);
    EXPECT_NE(ruleset().find("type \"tftp\" protocol udp"), std::string::npos) << ruleset();
    EXPECT_EQ(client.finish("get kernel.img " + dir_.file("kernel.img") + "\n"), 0)
        << client.output();
    EXPECT_EQ(read_file(dir_.file("kernel.img")), image);
    EXPECT_EQ(ruleset().find("lanflash_"), std::string::npos) << ruleset();
}

}  // namespace
