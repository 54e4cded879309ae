/*
 * Keeps one child process at the far end of a socket pair and turns each request into a text
 * message, a text reply and, for sockets, a descriptor passed along with it. The choose and socket
 * functions fill a NetRequest and go through net_helper_request, which starts the child if no
 * channel is open. g_mutex guards channel and pid together: the public entry points take it, and
 * the functions ending in _locked expect it held. Stopping closes the channel first and then reaps
 * the child.
 */
#include "upgrade/localnet/net_helper.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>

#include "upgrade/core/exit_cleanup.h"
#include "upgrade/localnet/helper_programs.h"

namespace {

constexpr char kProgram[] = "lanflash-net";
// How long the helper may take to undo its work once upgrade's end closes.
constexpr auto kUndoWait = std::chrono::seconds(3);

std::mutex g_mutex;
UniqueFd g_channel;
pid_t g_pid = 0;

int spawn_locked()
{
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0)
        return -errno;
    UniqueFd ours(pair[0]), theirs(pair[1]);
    const std::string path = helper_program_path(kProgram);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copy made by dup2 lacks close-on-exec, so the child keeps its end as standard input
    // while both original descriptors close at exec.
    posix_spawn_file_actions_adddup2(&actions, theirs.get(), 0);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    // A blocked mask and ignored signals survive exec, so both are reset; otherwise the child
    // would inherit whatever the calling thread had blocked.
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    // A group of its own: the terminal's Ctrl-C is upgrade's to answer.
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF |
                                        POSIX_SPAWN_SETPGROUP);
    char* argv[] = {const_cast<char*>(kProgram), nullptr};
    char* envp[] = {nullptr};  // it reads none; none is handed over
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, path.c_str(), &actions, &attr, argv, envp);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0)
        return -rc;
    // Stored only after a successful spawn, so a failure leaves no channel and the next request
    // tries again. Our copy of the child's end closes on return, which lets a receive see end of
    // file once the child is gone.
    g_channel = std::move(ours);
    g_pid = pid;
    return 0;
}

void stop_locked()
{
    // Must come before the wait: the closed channel tells the child to finish, and without it the
    // loop would just run out its time.
    g_channel.reset();
    if (g_pid == 0)
        return;
    const auto until = std::chrono::steady_clock::now() + kUndoWait;
    while (waitpid(g_pid, nullptr, WNOHANG) == 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    g_pid = 0;
}

int exchange_locked(const std::string& text, std::string* reply, UniqueFd* fd)
{
    if (send(g_channel.get(), text.data(), text.size(), MSG_NOSIGNAL) < 0)
        return -EPIPE;
    char buf[kNetMessageMax];
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
    iovec iov{buf, sizeof buf};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    ssize_t n;
    while ((n = recvmsg(g_channel.get(), &msg, MSG_CMSG_CLOEXEC)) < 0 && errno == EINTR) {
    }
    // 0 means that the other end has closed, which is reported like a failed receive.
    if (n <= 0)
        return -EPIPE;
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c))
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS) {
            int received = -1;
            std::memcpy(&received, CMSG_DATA(c), sizeof received);
            // Owned at once, so a descriptor that the caller did not ask for is closed here and
            // does not leak.
            UniqueFd owned(received);
            if (fd)
                *fd = std::move(owned);
        }
    reply->assign(buf, static_cast<size_t>(n));
    return 0;
}

// "ok[ detail]" gives 0; "refused E" and "failed E ..." give -E.
int result_of(const std::string& reply, std::string* detail)
{
    if (reply == "ok" || reply.rfind("ok ", 0) == 0 || reply.rfind("ok\n", 0) == 0) {
        if (detail)
            *detail = reply.size() > 3 ? reply.substr(3) : "";
        return 0;
    }
    const size_t space = reply.find(' ');
    const int err = space == std::string::npos ? 0 : std::atoi(reply.c_str() + space + 1);
    if (detail)
        *detail = reply;
    // "refused 13" gives -13; a reply without a positive number after its first space gives -EIO,
    // so an unknown reply never passes for success.
    return err > 0 ? -err : -EIO;
}

}  // namespace

int net_helper_start()
{
    const std::lock_guard lock(g_mutex);
    if (g_channel)
        return 0;
    register_exit_cleanup(net_helper_stop);
    return spawn_locked();
}

int net_helper_request(const NetRequest& request, std::string* detail, UniqueFd* fd)
{
    // Called before the lock is taken, since it locks the same non-recursive mutex itself.
    if (int rc = net_helper_start(); rc != 0)
        return rc;
    const std::lock_guard lock(g_mutex);
    // A stop from another thread may have come between the two locks.
    if (!g_channel)
        return -EPIPE;
    std::string reply;
    if (int rc = exchange_locked(format_net_request(request), &reply, fd); rc != 0)
        return rc;
    return result_of(reply, detail);
}

void net_helper_stop()
{
    const std::lock_guard lock(g_mutex);
    stop_locked();
}

int net_helper_pid()
{
    const std::lock_guard lock(g_mutex);
    return g_pid;
}

int net_helper_choose_device(const std::string& device)
{
    NetRequest r;
    r.op = NetOp::Device;
    if (inet_pton(AF_INET, device.c_str(), &r.address) != 1)
        return -EINVAL;
    return net_helper_request(r);
}

int net_helper_choose_adapter(uint32_t adapter)
{
    NetRequest r;
    r.op = NetOp::Adapter;
    r.number = adapter;
    return net_helper_request(r);
}

namespace {
int socket_of(NetSocketKind kind, UniqueFd* fd, uint32_t number = 0, uint32_t adapter = 0)
{
    NetRequest r;
    r.op = NetOp::Socket;
    r.socket = kind;
    r.number = number;
    r.onAdapter = adapter;
    UniqueFd got;
    if (int rc = net_helper_request(r, nullptr, &got); rc != 0)
        return rc;
    // An "ok" that brought no descriptor counts as a failure; *fd is written only on success.
    if (!got)
        return -EIO;
    *fd = std::move(got);
    return 0;
}
}  // namespace

int net_helper_tftp_server_socket(UniqueFd* fd) { return socket_of(NetSocketKind::TftpServer, fd); }

int net_helper_icmp_socket(UniqueFd* fd) { return socket_of(NetSocketKind::Icmp, fd); }

int net_helper_arp_socket(uint32_t adapter, UniqueFd* fd)
{
    constexpr uint32_t kEtherTypeArp = 0x0806;
    return socket_of(NetSocketKind::AdapterPacket, fd, kEtherTypeArp, adapter);
}
