#include "upgrade/localnet/progress_channel.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

namespace {
// Our end of the open channel, for the shutdown notice from any thread.
std::atomic<int> g_channelFd{-1};
}  // namespace

ProgressChannel::~ProgressChannel()
{
    int mine = fd_.get();
    g_channelFd.compare_exchange_strong(mine, -1);
}

int ProgressChannel::open()
{
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pair) != 0)
        return -errno;
    UniqueFd ours(pair[0]);
    UniqueFd theirs(pair[1]);
    // The kernel then attaches each sender's credentials to its datagram.
    const int on = 1;
    if (::setsockopt(ours.get(), SOL_SOCKET, SO_PASSCRED, &on, sizeof on) != 0)
        return -errno;
    // imgserv's end blocks: it decides itself how long a code may wait.
    if (::fcntl(theirs.get(), F_SETFL, 0) != 0)
        return -errno;
    int mine = fd_.get();
    g_channelFd.compare_exchange_strong(mine, -1);
    fd_ = std::move(ours);
    peer_ = std::move(theirs);
    g_channelFd.store(fd_.get());
    return 0;
}

bool ProgressChannel::read_code(int32_t& code)
{
    if (!fd_)
        return false;
    uint8_t bytes[4];
    iovec iov{bytes, sizeof bytes};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    // MSG_TRUNC: the datagram's real length, so a longer one is seen and dropped.
    const ssize_t n = ::recvmsg(fd_.get(), &msg, MSG_DONTWAIT | MSG_TRUNC | MSG_CMSG_CLOEXEC);
    if (n != static_cast<ssize_t>(sizeof bytes))
        return false;
    bool known = false;
    ucred sender{};
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c))
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS &&
            c->cmsg_len == CMSG_LEN(sizeof(ucred))) {
            std::memcpy(&sender, CMSG_DATA(c), sizeof sender);
            known = true;
        }
    // The kernel reports the sender's real user id; only our own user's
    // imgserv may move the dialog.
    if (!known || sender.uid != ::getuid())
        return false;
    code = static_cast<int32_t>(uint32_t{bytes[0]} | (uint32_t{bytes[1]} << 8) |
                                (uint32_t{bytes[2]} << 16) | (uint32_t{bytes[3]} << 24));
    return true;
}

int send_shutdown_notice()
{
    const int fd = g_channelFd.load();
    if (fd < 0)
        return -ENOTCONN;
    const char quit = 'q';
    return ::send(fd, &quit, 1, MSG_DONTWAIT | MSG_NOSIGNAL) < 0 ? -errno : 0;
}

int send_progress_code(const ProgressChannel& channel, int32_t code)
{
    const uint32_t v = static_cast<uint32_t>(code);
    const uint8_t bytes[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8),
                              static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 24)};
    return ::send(channel.peer_fd(), bytes, sizeof bytes, MSG_DONTWAIT | MSG_NOSIGNAL) < 0 ? -errno
                                                                                           : 0;
}
