// lanflash-net: the one program of lanflash that holds network capabilities
// (CAP_NET_ADMIN, CAP_NET_RAW, CAP_NET_BIND_SERVICE). upgrade starts it with
// one end of a socket pair as its standard input and asks it, one message at
// a time, for what a run needs (common/net_request.h); every request is
// checked against what the run chose (checks.h). When upgrade's end closes,
// however upgrade ended, everything done for it is undone at once.
//
// It reads no environment variable, opens no file, and takes nothing but
// requests from its socket.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <linux/capability.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "common/net_request.h"
#include "netpriv/actions.h"
#include "upgrade/core/exit_cleanup.h"

namespace {

constexpr int kChannel = 0;

// Keeps only the three capabilities of the run, also when started by root.
void narrow_capabilities()
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
    if (syscall(SYS_capget, &header, data) != 0)
        return;
    const uint32_t keep =
        (1u << CAP_NET_ADMIN) | (1u << CAP_NET_RAW) | (1u << CAP_NET_BIND_SERVICE);
    data[0].permitted &= keep;
    data[0].effective &= keep;
    data[0].inheritable = 0;
    data[1] = {};
    syscall(SYS_capset, &header, data);
}

bool is_channel(int fd)
{
    int type = 0;
    socklen_t len = sizeof type;
    return getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) == 0 && type == SOCK_SEQPACKET;
}

// One request; false once the other end has gone.
bool serve_one(NetSession& session)
{
    char buf[kNetMessageMax];
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 8)];
    iovec iov{buf, sizeof buf};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    const ssize_t n = recvmsg(kChannel, &msg, MSG_CMSG_CLOEXEC);
    if (n < 0 && errno == EINTR)
        return true;
    if (n <= 0)
        return false;
    // Nothing is taken from upgrade but text: descriptors sent along are closed.
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c))
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS)
            for (size_t i = 0; i < (c->cmsg_len - CMSG_LEN(0)) / sizeof(int); ++i) {
                int fd = -1;
                std::memcpy(&fd, CMSG_DATA(c) + i * sizeof fd, sizeof fd);
                close(fd);
            }
    NetRequest request;
    UniqueFd fd;
    std::string reply = "refused 22";
    if (!(msg.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) &&
        parse_net_request(std::string_view(buf, static_cast<size_t>(n)), &request))
        reply = serve_net_request(session, request, &fd);
    iovec out{reply.data(), reply.size()};
    msghdr answer{};
    answer.msg_iov = &out;
    answer.msg_iovlen = 1;
    alignas(cmsghdr) char outControl[CMSG_SPACE(sizeof(int))]{};
    if (fd) {
        answer.msg_control = outControl;
        answer.msg_controllen = sizeof outControl;
        cmsghdr* c = CMSG_FIRSTHDR(&answer);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(sizeof(int));
        const int raw = fd.get();
        std::memcpy(CMSG_DATA(c), &raw, sizeof raw);
    }
    while (sendmsg(kChannel, &answer, MSG_NOSIGNAL) < 0)
        if (errno != EINTR)
            return false;
    return true;
}

}  // namespace

int main(int argc, char**)
{
    clearenv();
    narrow_capabilities();
    if (argc != 1 || !is_channel(kChannel)) {
        std::fputs("lanflash-net is started by upgrade, with its socket as standard input\n",
                   stderr);
        return 2;
    }
    close_range(3, ~0u, 0);
    std::signal(SIGPIPE, SIG_IGN);
    // SIGTERM, SIGINT and SIGHUP undo the same as a closed socket.
    install_exit_signal_handling();
    NetSession session;
    while (serve_one(session)) {
    }
    run_exit_cleanups();
    return 0;
}
