/*
 * Builds a second host for network tests out of a network namespace and a veth pair, and runs
 * programs with their output caught. The LanPeer constructor lays the link step by step and keeps
 * the outcome in ok_; afterwards run() reaches the peer through "ip netns exec" and send_udp()
 * through a forked child that switches namespace. CapturedRun starts its program in the
 * constructor; finish() waits for it and reads the output, while the destructor kills a program
 * that was not finished.
 */
#include "tests/support/lan.h"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "tests/support/netns.h"

extern char** environ;

namespace {

std::atomic<int> g_seq{0};

}  // namespace

LanPeer::LanPeer(const std::vector<std::string>& pc_cidrs,
                 const std::vector<std::string>& peer_cidrs,
                 const std::vector<std::string>& peer_routes, bool pc_up)
{
    // Outside the private namespace nothing is created: ok_ stays false, and the empty name_ tells
    // the destructor that there is nothing to delete.
    if (!in_private_netns())
        return;
    const int seq = g_seq++;
    // Namespace names live in /run/netns, which other test processes can share, so the pid is part
    // of the name; the interface sits in our private namespace, where the sequence number is
    // enough.
    name_ = "lflan-" + std::to_string(getpid()) + "-" + std::to_string(seq);
    pcIf_ = "lan" + std::to_string(seq);
    // The namespace has to exist before the link, whose far end is created straight inside it.
    ok_ = run_command({"ip", "netns", "add", name_}) == 0 &&
          run_command({"ip", "link", "add", pcIf_, "type", "veth", "peer", "name", "eth0", "netns",
                       name_}) == 0 &&
          run({"ip", "link", "set", "lo", "up"}) == 0 &&
          run({"ip", "link", "set", "eth0", "up"}) == 0;
    for (const std::string& cidr : pc_cidrs)
        ok_ = ok_ && run_command({"ip", "addr", "add", cidr, "dev", pcIf_}) == 0;
    for (const std::string& cidr : peer_cidrs)
        ok_ = ok_ && run({"ip", "addr", "add", cidr, "dev", "eth0"}) == 0;
    if (pc_up)
        ok_ = ok_ && run_command({"ip", "link", "set", pcIf_, "up"}) == 0;
    for (const std::string& route : peer_routes) {
        std::vector<std::string> argv = {"ip", "route", "add"};
        size_t start = 0;
        while (start < route.size()) {
            size_t end = route.find(' ', start);
            if (end == std::string::npos)
                end = route.size();
            argv.push_back(route.substr(start, end - start));
            start = end + 1;
        }
        ok_ = ok_ && run(argv) == 0;
    }
    // Duplicate address detection does not apply to IPv4, but a new veth
    // takes a moment to carry traffic: wait until the link reports it does.
    for (int i = 0; ok_ && pc_up && i < 100; ++i) {
        if (capture({"cat", "/sys/class/net/" + pcIf_ + "/operstate"}).out.rfind("up", 0) == 0)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

LanPeer::~LanPeer()
{
    if (name_.empty())
        return;
    run_command({"ip", "link", "del", pcIf_});
    run_command({"ip", "netns", "del", name_});
}

uint32_t LanPeer::pc_index() const { return if_nametoindex(pcIf_.c_str()); }

int LanPeer::run(const std::vector<std::string>& argv)
{
    std::vector<std::string> full = {"ip", "netns", "exec", name_};
    full.insert(full.end(), argv.begin(), argv.end());
    return run_command(full);
}

bool LanPeer::send_udp(const std::string& to, uint16_t port, const std::string& bytes,
                       const std::string& from)
{
    sockaddr_in dst{};
    dst.sin_family = AF_INET;
    dst.sin_port = htons(port);
    if (inet_pton(AF_INET, to.c_str(), &dst.sin_addr) != 1)
        return false;
    sockaddr_in src{};
    src.sin_family = AF_INET;
    if (!from.empty() && inet_pton(AF_INET, from.c_str(), &src.sin_addr) != 1)
        return false;
    // Built before the fork, because making a string may allocate, which the child must not do.
    const std::string nsPath = "/run/netns/" + name_;
    const pid_t pid = fork();
    if (pid < 0)
        return false;
    if (pid == 0) {
        // Only async-signal-safe calls in the child of a threaded process.
        const int ns = open(nsPath.c_str(), O_RDONLY | O_CLOEXEC);
        // Only the child changes namespace. The socket has to be made after this, as it belongs to
        // the namespace it was created in.
        if (ns < 0 || setns(ns, CLONE_NEWNET) != 0)
            _exit(2);
        const int fd = socket(AF_INET, SOCK_DGRAM, 0);
        if (fd < 0)
            _exit(3);
        // src has port 0, so the kernel picks the source port and only the address is fixed.
        if (!from.empty() && bind(fd, reinterpret_cast<const sockaddr*>(&src), sizeof src) != 0)
            _exit(5);
        const ssize_t n = sendto(fd, bytes.data(), bytes.size(), 0,
                                 reinterpret_cast<const sockaddr*>(&dst), sizeof dst);
        _exit(n == static_cast<ssize_t>(bytes.size()) ? 0 : 4);
    }
    return wait_status(pid) == 0;
}

CapturedRun::CapturedRun(const std::vector<std::string>& argv)
{
    char tmpl[] = "/tmp/lanflash-capture-XXXXXX";
    if (!mkdtemp(tmpl))
        return;
    dir_ = tmpl;
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // Files instead of pipes: a program with much output can't block on a full pipe while finish()
    // waits for its end before reading.
    posix_spawn_file_actions_addopen(&fa, 1, (dir_ + "/out").c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_addopen(&fa, 2, (dir_ + "/err").c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    if (posix_spawnp(&pid_, args[0], &fa, nullptr, args.data(), environ) != 0)
        pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
}

CapturedRun::~CapturedRun()
{
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        wait_status(pid_);
    }
    if (!dir_.empty()) {
        std::remove((dir_ + "/out").c_str());
        std::remove((dir_ + "/err").c_str());
        rmdir(dir_.c_str());
    }
}

Captured CapturedRun::finish()
{
    Captured result;
    if (pid_ <= 0)
        return result;
    result.status = wait_status(pid_);
    // The pid is reaped, so the destructor must not signal it; a second finish() returns an empty
    // result with status -1.
    pid_ = -1;
    result.out = read_file(dir_ + "/out");
    result.err = read_file(dir_ + "/err");
    return result;
}

Captured capture(const std::vector<std::string>& argv)
{
    CapturedRun run(argv);
    return run.finish();
}

bool wait_for_udp_port(uint16_t port, int timeout_ms)
{
    return wait_for_port(getpid(), 17, port, timeout_ms);
}
