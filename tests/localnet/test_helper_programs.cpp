// Starting the package's helper programs, and the PC address read back from
// netreach: with stand-in programs where a case needs a given outcome, and
// with the real netreach against a device namespace.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <net/if.h>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "common/imgserv_channel.h"
#include "common/stop.h"
#include "common/unique_fd.h"
#include "tests/support/lan.h"
#include "tests/support/netns.h"
#include "tests/support/test_ui.h"
#include "upgrade/core/fatal.h"
#include "upgrade/core/shared.h"
#include "upgrade/localnet/helper_programs.h"
#include "upgrade/localnet/progress_channel.h"

namespace {

// Each box's text is kept with a bar after it, so one string shows how many boxes came, in what
// order and with what words; an empty string means none was opened. The answer is Ok at once, so
// no test waits for a person.
struct RecordingUi : NullUi {
    std::string boxes;
    BoxAnswer message_box(const std::string& text, BoxButtons) override
    {
        boxes += text + "|";
        return BoxAnswer::Ok;
    }
};

// Returns instead of ending anything, so the test process outlives a call of the exit hook.
void ignore_exit(int) {}

// An empty stat file means the pid is no longer in the process table. With zombie_counts false, a
// child that has ended but was not waited for still counts as there, so true also proves that it
// was reaped.
bool gone_or_zombie(pid_t pid, bool zombie_counts)
{
    const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    if (stat.empty())
        return true;
    // The state letter follows the program name, as in "123 (sh) Z 1". The name may itself hold
    // parentheses, so the last one is sought, and two characters on is the letter.
    const size_t paren = stat.rfind(')');
    return zombie_counts && paren != std::string::npos && stat.compare(paren + 2, 1, "Z") == 0;
}

// Looks up to 500 times, 10 ms apart, so gives up after about 5 s. A zombie is not yet gone here.
bool wait_until_gone(pid_t pid)
{
    for (int i = 0; i < 500; ++i) {
        if (gone_or_zombie(pid, false))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

class HelperPrograms : public ::testing::Test {
protected:
    void SetUp() override
    {
        NETNS_REQUIRED();
        // Programs are started from this directory, so a script written there under the name
        // imgserv or netreach is what run_program finds.
        set_program_directory(programs_.path().c_str());
        setenv("LANFLASH_STATE_DIR", state_.path().c_str(), 1);
        fatal_reset_for_test();
        set_ui(&ui_);
        set_exit_hook(ignore_exit);
    }
    void TearDown() override
    {
        // Gives up a server that a test left behind before the directories and the UI go, so the
        // next test starts with server_process_id() at 0.
        notify_server_shutdown();
        set_program_directory(nullptr);
        unsetenv("LANFLASH_STATE_DIR");
        // ui_ dies with the fixture, so the global pointer to it must be cleared first.
        set_ui(nullptr);
        set_exit_hook(nullptr);
        fatal_reset_for_test();
    }
    void script(const std::string& name, const std::string& body)
    {
        ASSERT_TRUE(write_file(programs_.file(name), "#!/bin/sh\n" + body + "\n", 0755));
    }
    std::string exchange_file() const { return read_file(state_.file("localip.ini")); }

    TempDir programs_;
    TempDir state_;
    RecordingUi ui_;
};

TEST_F(HelperPrograms, WithoutWaitingTheChildIsKeptUntilTheShutdownNotice)
{
    // The stand-in reads the notice from the channel end it inherited.
    script("imgserv", "printf '%s|' \"$@\" > " + programs_.file("args") + "\necho \"$" +
                          kChannelFdVariable + "\" > " + programs_.file("env") +
                          "\ndd bs=1 count=1 <&3 > " + programs_.file("notice") + " 2>/dev/null");
    ProgressChannel channel;
    ASSERT_EQ(channel.open(), 0);
    ASSERT_EQ(run_program("imgserv -qnby", false, channel.peer_fd()), 0);
    // The child has its own copy of this end by now; ours has served its purpose once the program
    // is started.
    channel.close_peer();
    const pid_t pid = server_process_id();
    ASSERT_GT(pid, 0);
    EXPECT_EQ(kill(pid, 0), 0);
    EXPECT_EQ(getpgid(pid), pid);  // Ctrl-C at upgrade's terminal does not reach it

    notify_server_shutdown();
    EXPECT_EQ(server_process_id(), 0);
    // It ends after its handle was given up, and is reaped all the same.
    EXPECT_TRUE(wait_until_gone(pid));
    // The files are read only after the process has gone, because the script writes the notice
    // last. printf puts a bar after each argument, so "-qnby|" means exactly one, without the
    // program's name.
    EXPECT_EQ(read_file(programs_.file("args")), "-qnby|");
    EXPECT_EQ(read_file(programs_.file("env")), "3\n");
    EXPECT_EQ(read_file(programs_.file("notice")), "q");
    // A second notice finds nobody, and is no error.
    notify_server_shutdown();
}

// Ctrl-C at upgrade's terminal goes to the terminal's foreground process
// group. upgrade asks before it ends anything; imgserv, in a group of its
// own, goes on serving meanwhile.
TEST_F(HelperPrograms, CtrlCAtTheTerminalDoesNotReachTheServer)
{
    const std::string go = programs_.file("go");
    script("imgserv",
           "for i in $(seq 1 400); do [ -e " + go + " ] && exit 0; sleep 0.025; done\nexit 4");
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const std::string slave = ptsname(master);
    int ready[2];
    // The child writes one byte here once the server is started. Close-on-exec keeps the write end
    // out of the server, so if the child exits early the read below ends instead of hanging.
    ASSERT_EQ(pipe2(ready, O_CLOEXEC), 0);
    const pid_t upgrade = fork();
    if (upgrade == 0) {
        // Plays upgrade: a session on the terminal, SIGINT caught.
        static volatile sig_atomic_t interrupted = 0;
        // A caught signal goes back to its default action in an exec'd program, so a SIGINT that
        // reached the server would kill it. An ignored one would stay ignored there, and the test
        // would prove nothing.
        signal(SIGINT, [](int) { interrupted = 1; });
        // Only a session leader without a terminal can take one as its controlling terminal, so
        // this comes before the open and TIOCSCTTY.
        if (setsid() < 0)
            _exit(10);
        const int tty = open(slave.c_str(), O_RDWR);
        if (tty < 0 || ioctl(tty, TIOCSCTTY, 0) != 0)
            _exit(11);
        if (run_program("imgserv -qnby", false) != 0)
            _exit(12);
        const pid_t server = server_process_id();
        [[maybe_unused]] ssize_t n = write(ready[1], "y", 1);
        int status = 0;
        // The awaited SIGINT may itself cut the wait short; that is not the server's end, so the
        // wait is taken up again.
        while (waitpid(server, &status, 0) < 0 && errno == EINTR) {
        }
        // The result travels as the exit status: 13 without a signal, 14 if the server died of
        // one, else the server's own status, 0 or 4. The setup failures above use 10 to 12.
        _exit(!interrupted ? 13 : WIFEXITED(status) ? WEXITSTATUS(status) : 14);
    }
    close(ready[1]);
    char byte = 0;
    const bool started = read(ready[0], &byte, 1) == 1;
    close(ready[0]);
    EXPECT_TRUE(started);
    if (started) {
        // The terminal turns this byte, Ctrl-C, into SIGINT for its foreground group. It is sent
        // only once the server runs, so that there is something it could wrongly hit.
        EXPECT_EQ(write(master, "\x03", 1), 1);
    }
    // Leaves the signal time to act before the server is allowed to end; otherwise a server that
    // ended first would pass unharmed.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(write_file(go, ""));
    int status = 0;
    waitpid(upgrade, &status, 0);
    close(master);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "13: no SIGINT came, 14: the server was killed";
}

TEST_F(HelperPrograms, ServerThatEndsByItselfIsSeen)
{
    script("imgserv", "exit 1");
    ASSERT_EQ(run_program("imgserv -qnby", false), 0);
    // Kept now, since the id is cleared once the end has been seen.
    const pid_t pid = server_process_id();
    bool ended = false;
    for (int i = 0; i < 500 && !ended; ++i) {
        ended = server_has_ended();
        if (!ended)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(ended);
    EXPECT_EQ(server_process_id(), 0);
    EXPECT_TRUE(gone_or_zombie(pid, false));  // reaped, no zombie left
    // The end is told once: with the server reaped and its id back at 0, there is none left that
    // could have ended.
    EXPECT_FALSE(server_has_ended());
}

TEST_F(HelperPrograms, StopRequestEndsTheWaitedProgramAtOnce)
{
    // exec keeps the shell's pid, so the number in the file is that of the sleep which run_program
    // waits for.
    script("netreach", "echo $$ > " + programs_.file("pid") + "\nexec sleep 30");
    int rc = 1;
    std::jthread worker([&rc](std::stop_token st) {
        // The token belongs to the thread, so it is set on the worker itself, before the wait that
        // it has to break.
        set_thread_stop_token(std::move(st));
        rc = run_program("netreach", true);
    });
    std::string pid;
    for (int i = 0; i < 500 && pid.empty(); ++i) {
        pid = read_file(programs_.file("pid"));
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_FALSE(pid.empty());
    EXPECT_EQ(getpgid(std::stoi(pid)), std::stoi(pid));
    const auto start = std::chrono::steady_clock::now();
    worker.request_stop();
    worker.join();
    // The program would sleep for 30 s, so a return within 5 s can only come from the stop
    // request.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(rc, 0);
    EXPECT_TRUE(gone_or_zombie(std::stoi(pid), false));
}

TEST_F(HelperPrograms, WaitingGivesZeroWhateverTheExitStatusAndPassesNothingElse)
{
    // A descriptor of ours that is not close-on-exec.
    const UniqueFd leak(dup2(STDIN_FILENO, 77));
    ASSERT_TRUE(leak);
    script("tool", "printf '%s|' \"$@\" > " + programs_.file("args") + "\nls /proc/self/fd > " +
                       programs_.file("fds") + "\nexit 3");
    // Runs of blanks and tabs count as one separator, so no empty arguments arise, and the
    // script's exit status 3 still gives 0.
    EXPECT_EQ(run_program("tool  first\tsecond   third", true), 0);
    EXPECT_EQ(read_file(programs_.file("args")), "first|second|third|");
    EXPECT_EQ(read_file(programs_.file("fds")).find("77"), std::string::npos);
    // A program that was waited for is not kept as the server.
    EXPECT_EQ(server_process_id(), 0);
}

TEST_F(HelperPrograms, MissingProgramCannotStart)
{
    EXPECT_EQ(run_program("imgserv -qnby", false), -1);
    EXPECT_EQ(run_program("netreach", true), -1);
    EXPECT_EQ(run_program("", true), -1);
    EXPECT_EQ(server_process_id(), 0);
}

TEST_F(HelperPrograms, NetreachMissingIsANetworkProblem)
{
    const PcAddress found = discover_local_address("192.168.0.1");
    EXPECT_EQ(ui_.boxes, "Network problem: please check your IP configuration.|");
    // The file still holds what was written before the start.
    EXPECT_EQ(exchange_file(), "192.168.0.1");
    EXPECT_EQ(found.address, "192.168.0.1");
    EXPECT_EQ(found.adapter, -1);
}

TEST_F(HelperPrograms, ExchangeFileAsNetreachLeavesIt)
{
    ASSERT_EQ(run_command({"ip", "link", "add", "ad1", "type", "veth", "peer", "name", "ad2"}), 0);
    ASSERT_EQ(run_command({"ip", "addr", "add", "192.168.0.10/24", "dev", "ad1"}), 0);
    ASSERT_EQ(run_command({"ip", "addr", "add", "10.1.1.1/24", "dev", "ad2"}), 0);
    ASSERT_EQ(run_command({"ip", "addr", "add", "10.1.1.2/24", "dev", "ad2"}), 0);
    const int32_t ad2 = static_cast<int32_t>(if_nametoindex("ad2"));
    struct Case {
        const char* what;
        std::string content;
        const char* localIp;
        int32_t index;  // -1: no adapter carries it
    };
    const Case cases[] = {
        {"second adapter, second address", "192.168.0.1\n10.1.1.2", "10.1.1.2", ad2},
        {"trailing blank and carriage return", "192.168.0.1\n10.1.1.2 \r\n", "10.1.1.2", ad2},
        {"leading blanks, a second word", "192.168.0.1\n \t10.1.1.1\tmore", "10.1.1.1", ad2},
        {"netreach found nothing", "192.168.0.1", "192.168.0.1", -1},
        {"matched only exactly", "192.168.0.1\n10.1.1.20", "10.1.1.20", -1},
        {"empty", "", "", -1},
        {"first line longer than the buffer", std::string(40, 'x') + "\n10.1.1.1", "xxxxxxxxx", -1},
    };
    // The stand-in keeps what upgrade wrote for it, then leaves the case's content.
    script("netreach", "cat \"$LANFLASH_STATE_DIR/localip.ini\" > " + programs_.file("seen") +
                           "\ncat " + programs_.file("content") +
                           " > \"$LANFLASH_STATE_DIR/localip.ini\"");
    for (const Case& c : cases) {
        ASSERT_TRUE(write_file(programs_.file("content"), c.content));
        const PcAddress found = discover_local_address("192.168.0.1");
        EXPECT_EQ(found.address, c.localIp) << c.what;
        EXPECT_EQ(found.adapter, c.index) << c.what;
        // Each run starts from a file with the device's address alone, so nothing of the case
        // before can show through.
        EXPECT_EQ(read_file(programs_.file("seen")), "192.168.0.1") << c.what;
    }
    EXPECT_EQ(ui_.boxes, "");
    // Deleting one end of the pair takes ad2 with it.
    run_command({"ip", "link", "del", "ad1"});
}

// discover_local_address on the worker's side, the device's datagram sent
// once netreach listens.
PcAddress discover_with_device(LanPeer& device)
{
    PcAddress found;
    // The call blocks until netreach is done, so it needs a thread of its own while this one plays
    // the device.
    std::thread worker([&] { found = discover_local_address("192.168.0.1"); });
    // A datagram sent before the port is bound would be lost, hence the wait.
    const bool listening = wait_for_udp_port(61112, 5000);
    // The length is 6 + 11 + 20 = 37 bytes; the zero bytes are added as a std::string of given
    // length, since a plain literal would end at the first.
    const std::string datagram = std::string("QuEnBy192.168.0.1") + std::string(20, '\0');
    if (listening)
        device.send_udp("192.168.0.100", 61112, datagram);
    // found is written by the worker, so it may be read only after the join.
    worker.join();
    EXPECT_TRUE(listening);
    return found;
}

TEST_F(HelperPrograms, RealNetreachFindsTheAdapterThatReachesTheDevice)
{
    set_program_directory(LANFLASH_BIN_DIR);
    LanPeer device({"192.168.0.100/24"}, {"192.168.0.1/24"});
    ASSERT_TRUE(device.ok());
    const PcAddress found = discover_with_device(device);
    EXPECT_EQ(found.address, "192.168.0.100");
    EXPECT_EQ(found.adapter, static_cast<int32_t>(device.pc_index()));
    EXPECT_EQ(exchange_file(), "192.168.0.1\n192.168.0.100");
}

TEST_F(HelperPrograms, RealNetreachWithoutAnswerFallsBackToTheDeviceAddress)
{
    set_program_directory(LANFLASH_BIN_DIR);
    LanPeer device({"192.168.0.100/24"}, {"192.168.0.1/24"});
    ASSERT_TRUE(device.ok());
    // The device still sends its datagram but answers no ping, and that alone leaves the address
    // at the device's own with no adapter, without a box.
    ASSERT_EQ(device.run({"sysctl", "-q", "-w", "net.ipv4.icmp_echo_ignore_all=1"}), 0);
    const PcAddress found = discover_with_device(device);
    EXPECT_EQ(found.address, "192.168.0.1");
    EXPECT_EQ(found.adapter, -1);
    EXPECT_EQ(ui_.boxes, "");
}

}  // namespace
