#include "upgrade/localnet/progress_channel.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <unistd.h>

#include "common/imgserv_channel.h"
#include "upgrade/localnet/abstract_socket.h"

sockaddr_un abstract_address(const char* name, socklen_t* len)
{
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // sun_path[0] stays NUL: that byte puts the name in the abstract namespace.
    const size_t n = std::min(std::strlen(name), sizeof addr.sun_path - 1);
    std::memcpy(addr.sun_path + 1, name, n);
    *len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + n);
    return addr;
}

int send_abstract_datagram(const char* name, const void* bytes, size_t len)
{
    const UniqueFd fd(::socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd)
        return -errno;
    socklen_t addrLen = 0;
    const sockaddr_un addr = abstract_address(name, &addrLen);
    if (::sendto(fd.get(), bytes, len, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&addr),
                 addrLen) < 0)
        return -errno;
    return 0;
}

int ProgressChannel::open()
{
    fd_.reset(::socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd_)
        return -errno;
    // The kernel then attaches each sender's credentials to its datagram.
    const int on = 1;
    socklen_t addrLen = 0;
    const sockaddr_un addr = abstract_address(kProgressChannelName, &addrLen);
    if (::setsockopt(fd_.get(), SOL_SOCKET, SO_PASSCRED, &on, sizeof on) != 0 ||
        ::bind(fd_.get(), reinterpret_cast<const sockaddr*>(&addr), addrLen) != 0) {
        const int err = errno;
        fd_.reset();
        return -err;
    }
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

int send_progress_code(int32_t code)
{
    const uint32_t v = static_cast<uint32_t>(code);
    const uint8_t bytes[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8),
                              static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 24)};
    return send_abstract_datagram(kProgressChannelName, bytes, sizeof bytes);
}
