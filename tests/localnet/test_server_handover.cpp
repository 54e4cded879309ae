// What upgrade hands to imgserv: the TFTP socket that it binds itself, the
// channel and the environment; and where a helper's output goes (the run
// log, never upgrade's own standard output).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "common/imgserv_channel.h"
#include "common/unique_fd.h"
#include "tests/support/netns.h"
#include "upgrade/core/run_log.h"
#include "upgrade/localnet/helper_programs.h"
#include "upgrade/localnet/net_helper.h"
#include "upgrade/localnet/progress_channel.h"
#include "upgrade/localnet/server_socket.h"

namespace {

std::string g_shown;  // what the run log's show callback got

void record_shown(ClientLine kind, std::string_view text)
{
    g_shown += std::string(kind == ClientLine::Report ? "out|" : "err|") + std::string(text);
}

class ServerHandover : public ::testing::Test {
protected:
    void SetUp() override
    {
        NETNS_REQUIRED();
        set_program_directory(programs_.path().c_str());
        ASSERT_EQ(open_run_log(logs_.path(), "test"), 0);
        g_shown.clear();
    }
    void TearDown() override
    {
        notify_server_shutdown();
        set_program_directory(nullptr);
        route_client_lines_to_log(false, nullptr);
        set_client_sink(nullptr);
        close_run_log();
    }
    void script(const std::string& name, const std::string& body)
    {
        ASSERT_TRUE(write_file(programs_.file(name), "#!/bin/sh\n" + body + "\n", 0755));
    }
    std::string log_text() const { return read_file(run_log_path()); }

    TempDir programs_;
    TempDir logs_;
};

TEST(ServerSocket, PortSixtyNineIsOursOnceOrSaysWhyNot)
{
    NETNS_REQUIRED();
    // Port 69 comes from the real lanflash-net of this build.
    set_program_directory(LANFLASH_BIN_DIR);
    struct Back {
        ~Back()
        {
            net_helper_stop();
            set_program_directory(nullptr);
        }
    } back;
    std::string problem;
    const UniqueFd first(open_tftp_server_socket(&problem));
    ASSERT_TRUE(first) << problem;
    EXPECT_NE(fcntl(first.get(), F_GETFD) & FD_CLOEXEC, 0);
    sockaddr_in bound{};
    socklen_t len = sizeof bound;
    ASSERT_EQ(getsockname(first.get(), reinterpret_cast<sockaddr*>(&bound), &len), 0);
    EXPECT_EQ(ntohs(bound.sin_port), kTftpServerPort);
    EXPECT_EQ(bound.sin_addr.s_addr, htonl(INADDR_ANY));

    // Nobody else serves the device meanwhile: a second bind is refused.
    EXPECT_EQ(open_tftp_server_socket(&problem), -EADDRINUSE);
    EXPECT_NE(problem.find("Another program of this PC already serves UDP port 69"),
              std::string::npos)
        << problem;

    // Without the capability (another user, in a child): said as such.
    int words[2];
    ASSERT_EQ(pipe(words), 0);
    const pid_t child = fork();
    if (child == 0) {
        std::string why;
        const int rc = setresuid(65534, 65534, 65534) == 0 ? open_tftp_server_socket(&why, 68) : 0;
        const std::string reply = std::to_string(rc) + "|" + why;
        _exit(write(words[1], reply.data(), reply.size()) > 0 ? 0 : 1);
    }
    close(words[1]);
    char reply[512] = "";
    const ssize_t n = read(words[0], reply, sizeof reply - 1);
    close(words[0]);
    waitpid(child, nullptr, 0);
    ASSERT_GT(n, 0);
    const std::string got(reply, static_cast<size_t>(n));
    EXPECT_EQ(got.substr(0, got.find('|')), std::to_string(-EACCES)) << got;
    EXPECT_NE(got.find("upgrade lacks CAP_NET_BIND_SERVICE"), std::string::npos) << got;
    EXPECT_NE(got.find("cap_net_bind_service"), std::string::npos) << got;
}

TEST_F(ServerHandover, TheSocketTheChannelAndTheNamesReachTheChildAsNamed)
{
    // The stand-in says what it got: the socket's port at descriptor 4, the
    // channel at 3, the variables; then it reads the notice from its channel.
    script("imgserv",
           "python3 -c 'import socket,os; "
           "print(socket.socket(fileno=4).getsockname()[1], socket.socket(fileno=3).family == "
           "socket.AF_UNIX, "
           "os.environ[\"" +
               std::string(kTftpSocketFdVariable) + "\"], os.environ[\"" + kChannelFdVariable +
               "\"], os.environ[\"" + kClientVariable + "\"], os.environ[\"" + kImagesVariable +
               "\"])' > " + programs_.file("got") + "\ndd bs=1 count=1 <&3 >/dev/null 2>&1");
    std::string problem;
    const UniqueFd tftp(open_tftp_server_socket(&problem, 6969));
    ASSERT_TRUE(tftp) << problem;
    ProgressChannel channel;
    ASSERT_EQ(channel.open(), 0);
    ChildHandover handover;
    handover.channel_fd = channel.peer_fd();
    handover.tftp_fd = tftp.get();
    handover.environment = {std::string(kClientVariable) + "=192.168.0.1",
                            std::string(kImagesVariable) + "=kernel.img/rootfs.img"};
    // Ours, which the handover replaces.
    setenv(kClientVariable, "10.9.9.9", 1);
    ASSERT_EQ(run_program("imgserv -qnby", false, handover), 0);
    unsetenv(kClientVariable);
    channel.close_peer();
    std::string got;
    for (int i = 0; i < 500 && got.find('\n') == std::string::npos; ++i) {
        usleep(10000);
        got = read_file(programs_.file("got"));
    }
    EXPECT_EQ(got, "6969 True 4 3 192.168.0.1 kernel.img/rootfs.img\n");
    const pid_t pid = server_process_id();
    notify_server_shutdown();
    for (int i = 0; i < 500 && kill(pid, 0) == 0; ++i)
        usleep(10000);
}

TEST_F(ServerHandover, HelperOutputGoesToTheLogLineByLineAndIsShownOnlyWithVerbose)
{
    // Standard output and error, a last line without its line end: the
    // netreach result line is one of those.
    script("netreach", "echo first; echo to-error >&2; printf 'Ver 1.8: This PC is connected'");
    route_client_lines_to_log(false, record_shown);
    ASSERT_EQ(run_program("netreach", true), 0);
    const std::string log = log_text();
    for (const char* line : {" netreach: first\n", " netreach: to-error\n",
                             " netreach: Ver 1.8: This PC is connected\n"})
        EXPECT_NE(log.find(line), std::string::npos) << log;
    EXPECT_EQ(g_shown, "");

    // --verbose: each line whole, on the writer that is not the JSON stream.
    route_client_lines_to_log(true, record_shown);
    ASSERT_EQ(run_program("netreach", true), 0);
    EXPECT_EQ(g_shown,
              "err|netreach: first\nerr|netreach: to-error\n"
              "err|netreach: Ver 1.8: This PC is connected\n");
}

}  // namespace
