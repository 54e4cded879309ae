// The channel that imgserv reports on, with real senders: the codes, the
// datagrams it must drop, and the fixed names nobody else can use against it.
#include <gtest/gtest.h>

#include <cerrno>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/imgserv_channel.h"
#include "common/unique_fd.h"
#include "tests/support/netns.h"
#include "upgrade/localnet/abstract_socket.h"
#include "upgrade/localnet/helper_programs.h"
#include "upgrade/localnet/progress_channel.h"

namespace {

// Waits at most one second, so a datagram that never arrives fails the test instead of hanging it.
// True means only that something is queued or the socket reports an event; whether a valid code is
// there is for read_code to decide.
bool readable(const ProgressChannel& channel)
{
    pollfd p{channel.fd(), POLLIN, 0};
    return poll(&p, 1, 1000) == 1;
}

// Another process of the user holding one of the old fixed names.
UniqueFd bind_name(const char* name)
{
    socklen_t len = 0;
    const sockaddr_un addr = abstract_address(name, &len);
    UniqueFd fd(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (bind(fd.get(), reinterpret_cast<const sockaddr*>(&addr), len) != 0)
        fd.reset();
    return fd;
}

// Goes around send_progress_code so that a test can choose any size and byte order. A full queue
// gives -EAGAIN at once, because of MSG_DONTWAIT.
int send_bytes(const ProgressChannel& channel, const std::string& bytes)
{
    return send(channel.peer_fd(), bytes.data(), bytes.size(), MSG_DONTWAIT) < 0 ? -errno : 0;
}

TEST(ImgservChannel, CodesArriveInOrderLittleEndian)
{
    NETNS_REQUIRED();
    // Whoever holds the old fixed name first changes nothing.
    const UniqueFd squatter = bind_name(kProgressChannelName);
    ASSERT_TRUE(squatter);
    ProgressChannel channel;
    ASSERT_EQ(channel.open(), 0);
    ProgressChannel second;
    EXPECT_EQ(second.open(), 0);

    // All the codes are queued before the first read, so the loop below checks their order as well
    // as their values, and -2 checks that the sign survives.
    for (int32_t code : {kImgservStarted, 37, kImgservDone, -2})
        ASSERT_EQ(send_progress_code(channel, code), 0);
    // Low byte first: 0x13 + 0x27 * 256 = 19 + 9984 = 10003, which the loop expects as
    // kImgservNoDevice. The length is given because the literal holds NUL bytes.
    ASSERT_EQ(send_bytes(channel, std::string("\x13\x27\0\0", 4)), 0);  // 10003
    for (int32_t expected : {kImgservStarted, 37, kImgservDone, -2, kImgservNoDevice}) {
        ASSERT_TRUE(readable(channel));
        int32_t code = 12345;
        ASSERT_TRUE(channel.read_code(code));
        EXPECT_EQ(code, expected);
    }
    int32_t code = 0;
    EXPECT_FALSE(channel.read_code(code));
}

TEST(ImgservChannel, DatagramsOfAnotherSizeAreDropped)
{
    NETNS_REQUIRED();
    ProgressChannel channel;
    ASSERT_EQ(channel.open(), 0);
    // Both non-empty strings start with 0x12 0x27, so a reader that padded a short datagram or
    // took the first four bytes of a long one would report 10002.
    for (const std::string& bytes :
         {std::string(), std::string("\x12\x27\0", 3), std::string("\x12\x27\0\0\0\0\0\0", 8)}) {
        ASSERT_EQ(send_bytes(channel, bytes), 0);
        // Proves that the datagram was queued, even the empty one, so the false below means it was
        // dropped and not that nothing came.
        ASSERT_TRUE(readable(channel));
        int32_t code = 7;
        EXPECT_FALSE(channel.read_code(code)) << bytes.size();
        EXPECT_EQ(code, 7);
    }
    ASSERT_EQ(send_progress_code(channel, 55), 0);
    int32_t code = 0;
    EXPECT_TRUE(channel.read_code(code));
    EXPECT_EQ(code, 55);
}

TEST(ImgservChannel, DatagramFromAnotherUserIsDropped)
{
    NETNS_REQUIRED();
    ProgressChannel channel;
    ASSERT_EQ(channel.open(), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        // The group goes first: once the user is no longer root, the process may not change its
        // groups.
        if (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0)
            _exit(2);
        _exit(send_progress_code(channel, kImgservDone) == 0 ? 0 : 3);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    ASSERT_TRUE(readable(channel));
    int32_t code = 0;
    EXPECT_FALSE(channel.read_code(code));
    // The same code through the same end is accepted from the test's own user, so only the
    // sender's identity made the difference.
    EXPECT_EQ(send_progress_code(channel, kImgservDone), 0);
    EXPECT_TRUE(channel.read_code(code));
}

TEST(ImgservChannel, ShutdownNoticeGoesOnlyToTheChannel)
{
    NETNS_REQUIRED();
    // A listener on the old fixed name hears nothing.
    const UniqueFd squatter = bind_name(kShutdownChannelName);
    ASSERT_TRUE(squatter);
    {
        ProgressChannel channel;
        ASSERT_EQ(channel.open(), 0);
        ASSERT_EQ(send_shutdown_notice(), 0);
        char byte = 0;
        EXPECT_EQ(recv(channel.peer_fd(), &byte, 1, MSG_DONTWAIT), 1);
        EXPECT_EQ(byte, 'q');
        channel.close_peer();
        EXPECT_EQ(send_shutdown_notice(), -ECONNREFUSED);
        notify_server_shutdown();  // returns at once, nothing to release
    }
    EXPECT_EQ(send_shutdown_notice(), -ENOTCONN);
    char byte = 0;
    EXPECT_EQ(recv(squatter.get(), &byte, 1, MSG_DONTWAIT), -1);
}

}  // namespace
