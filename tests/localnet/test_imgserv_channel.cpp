// The progress channel that imgserv reports on, with real senders: the
// codes, and the datagrams it must drop.
#include <gtest/gtest.h>

#include <cerrno>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/imgserv_channel.h"
#include "tests/support/netns.h"
#include "upgrade/localnet/abstract_socket.h"
#include "upgrade/localnet/progress_channel.h"
#include "upgrade/localnet/temporary_address.h"

namespace {

bool readable(const ProgressChannel& channel)
{
    pollfd p{channel.fd(), POLLIN, 0};
    return poll(&p, 1, 1000) == 1;
}

int send_bytes(const std::string& bytes)
{
    return send_abstract_datagram(kProgressChannelName, bytes.data(), bytes.size());
}

TEST(ImgservChannel, CodesArriveInOrderLittleEndian)
{
    NETNS_REQUIRED();
    ProgressChannel channel;
    ASSERT_EQ(channel.open(), 0);
    ProgressChannel second;
    EXPECT_EQ(second.open(), -EADDRINUSE);

    for (int32_t code : {kImgservStarted, 37, kImgservDone, -2})
        ASSERT_EQ(send_progress_code(code), 0);
    ASSERT_EQ(send_bytes(std::string("\x13\x27\0\0", 4)), 0);  // 10003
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
    for (const std::string& bytes :
         {std::string(), std::string("\x12\x27\0", 3), std::string("\x12\x27\0\0\0\0\0\0", 8)}) {
        ASSERT_EQ(send_bytes(bytes), 0);
        ASSERT_TRUE(readable(channel));
        int32_t code = 7;
        EXPECT_FALSE(channel.read_code(code)) << bytes.size();
        EXPECT_EQ(code, 7);
    }
    ASSERT_EQ(send_progress_code(55), 0);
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
        if (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0)
            _exit(2);
        _exit(send_progress_code(kImgservDone) == 0 ? 0 : 3);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    ASSERT_TRUE(readable(channel));
    int32_t code = 0;
    EXPECT_FALSE(channel.read_code(code));
    EXPECT_EQ(send_progress_code(kImgservDone), 0);
    EXPECT_TRUE(channel.read_code(code));
}

TEST(ImgservChannel, ShutdownNoticeWithoutListenerIsNoError)
{
    NETNS_REQUIRED();
    EXPECT_EQ(send_progress_code(1), -ECONNREFUSED);
    notify_server_shutdown();  // returns at once, nothing to release
    SUCCEED();
}

}  // namespace
