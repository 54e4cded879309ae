/*
 * Gives network tests a private namespace, a device namespace joined to it, and helpers for
 * processes, ports and files. enter_private_netns() has to succeed first, because DeviceNetns
 * builds nothing until g_inPrivate is set. Commands reach the device side through "ip netns exec";
 * background servers are remembered in pids_ so that stop() and the destructor can end them. Port
 * and datagram checks read /proc through a process that lives in the namespace in question, so the
 * caller need not enter it.
 */
#include "tests/support/netns.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <ftw.h>
#include <sched.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "tests/support/program.h"

namespace {
bool g_inPrivate = false;
std::atomic<int> g_seq{0};

// Quiet: both output streams to /dev/null; a log path takes both instead.
pid_t spawn_argv(const std::vector<std::string>& argv, const std::string& log, bool quiet)
{
    ProgramIo io;
    if (!log.empty()) {
        io.out = log;
        io.merge_err = true;
    } else if (quiet) {
        io.out = "/dev/null";
        io.err = "/dev/null";
    }
    return spawn_program(argv, io);
}
}  // namespace

int wait_status(pid_t pid)
{
    int st = 0;
    // A signal can interrupt the wait while the child still runs, so EINTR means waiting again;
    // other errors, such as a pid that is not our child, give -1.
    while (waitpid(pid, &st, 0) < 0)
        if (errno != EINTR)
            return -1;
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

bool enter_private_netns()
{
    if (unshare(CLONE_NEWNET) != 0)
        return false;
    // Loopback starts down in a new namespace. Programs started from here on inherit the
    // namespace, so this "ip" already acts on the new one.
    g_inPrivate = run_command({"ip", "link", "set", "lo", "up"}) == 0;
    return g_inPrivate;
}

bool in_private_netns() { return g_inPrivate; }

int run_command(const std::vector<std::string>& argv, bool quiet)
{
    return wait_program(spawn_argv(argv, "", quiet));
}

DeviceNetns::DeviceNetns()
{
    // Only ever inside our private namespace: the veth pair and every address
    // below then exist nowhere else.
    if (!g_inPrivate)
        return;
    const int seq = g_seq++;
    name_ = "lfdev-" + std::to_string(getpid()) + "-" + std::to_string(seq);
    pcIf_ = "lfpc" + std::to_string(seq);
    const std::string& pcIf = pcIf_;
    // The namespace must exist before the link that puts eth0 into it. The first failure skips the
    // remaining steps, but name_ is already set, so the destructor still removes what was made.
    ok_ = run_command({"ip", "netns", "add", name_}) == 0 &&
          run_command({"ip", "link", "add", pcIf, "type", "veth", "peer", "name", "eth0", "netns",
                       name_}) == 0 &&
          run_command({"ip", "addr", "add", std::string(kPcIp) + "/24", "dev", pcIf}) == 0 &&
          run_command({"ip", "link", "set", pcIf, "up"}) == 0 &&
          run({"ip", "link", "set", "lo", "up"}) == 0 &&
          run({"ip", "addr", "add", std::string(kDeviceIp) + "/24", "dev", "eth0"}) == 0 &&
          run({"ip", "link", "set", "eth0", "up"}) == 0;
    // The first packets over a new veth can be lost while the link settles.
    for (int i = 0; ok_ && i < 50; ++i) {
        if (run_command({"ping", "-c", "1", "-W", "1", kDeviceIp}) == 0)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

DeviceNetns::~DeviceNetns()
{
    // Iterates over a copy, because stop() erases from pids_.
    for (pid_t pid : std::vector<pid_t>(pids_))
        stop(pid);
    if (name_.empty())
        return;
    // Servers fork per transfer; their children are ours too and would keep
    // the namespace, and with it the veth and our address, alive.
    struct stat nsStat {};
    const std::string nsPath = "/run/netns/" + name_;
    // Repeats because a process may fork between the directory scan and its kill; a round that
    // finds no process in the namespace ends the loop, and 50 rounds bound it.
    for (int round = 0; round < 50 && stat(nsPath.c_str(), &nsStat) == 0; ++round) {
        bool any = false;
        if (DIR* proc = opendir("/proc")) {
            while (dirent* e = readdir(proc)) {
                pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
                struct stat st {};
                // Names in /proc that are not numbers become 0 through atoi and are skipped here,
                // as is pid 1. A process that ended since the scan fails the stat.
                if (pid <= 1 ||
                    stat(("/proc/" + std::string(e->d_name) + "/ns/net").c_str(), &st) != 0)
                    continue;
                // Two paths mean the same namespace when both inode and device number match.
                if (st.st_ino == nsStat.st_ino && st.st_dev == nsStat.st_dev) {
                    kill(pid, SIGKILL);
                    any = true;
                }
            }
            closedir(proc);
        }
        if (!any)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Deleting our end removes the pair at once, whatever still holds the
    // device namespace.
    run_command({"ip", "link", "del", pcIf_});
    run_command({"ip", "netns", "del", name_});
}

int DeviceNetns::run(const std::vector<std::string>& argv, bool quiet)
{
    std::vector<std::string> full = {"ip", "netns", "exec", name_};
    full.insert(full.end(), argv.begin(), argv.end());
    return run_command(full, quiet);
}

pid_t DeviceNetns::spawn(const std::vector<std::string>& argv, const std::string& log_path)
{
    std::vector<std::string> full = {"ip", "netns", "exec", name_};
    full.insert(full.end(), argv.begin(), argv.end());
    // "ip netns exec" execs the command, so the pid is the server's own.
    pid_t pid = spawn_argv(full, log_path, true);
    if (pid > 0)
        pids_.push_back(pid);
    return pid;
}

void DeviceNetns::stop(pid_t pid)
{
    bool mine = false;
    // Only pids that spawn() recorded are signalled, and each is forgotten first, so a second
    // stop() with the same pid does nothing and can't hit a process that reused the number.
    for (auto it = pids_.begin(); it != pids_.end(); ++it)
        if (*it == pid) {
            pids_.erase(it);
            mine = true;
            break;
        }
    if (!mine || pid <= 0)
        return;
    kill(pid, SIGTERM);
    // Allows about one second (200 times 5 ms) for a clean end. The waitpid also reaps the child,
    // which would otherwise remain as a zombie.
    for (int i = 0; i < 200; ++i) {
        int st;
        if (waitpid(pid, &st, WNOHANG) == pid)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

bool DeviceNetns::sysctl(const std::string& key, const std::string& value)
{
    return run({"sysctl", "-q", "-w", key + "=" + value}) == 0;
}

bool wait_for_port(pid_t server_pid, int proto, int port, int timeout_ms)
{
    // Under /proc/<pid>/net the kernel shows the tables of that process's namespace, here the IPv4
    // ones.
    const std::string file = std::string("/proc/") + std::to_string(server_pid) + "/net/" +
                             (proto == 17 ? "udp" : "tcp");
    char hex[8];
    // The tables write ports as four uppercase hex digits after the address: port 69 becomes
    // ":0045" and matches the end of "00000000:0045". With the terminator this takes 6 of the 8
    // bytes.
    std::snprintf(hex, sizeof hex, ":%04X", port & 0xffff);
    for (int waited = 0; waited < timeout_ms; waited += 10) {
        std::ifstream in(file);
        std::string line;
        std::getline(in, line);  // header
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state;
            fields >> slot >> local >> remote >> state;
            // A TCP port counts only when listening: connections of earlier
            // tests linger on it in TIME_WAIT.
            if (proto != 17 && state != "0A")
                continue;
            if (local.size() >= 5 && local.compare(local.size() - 5, 5, hex) == 0)
                return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

long udp_in_datagrams(pid_t in_namespace)
{
    std::ifstream snmp("/proc/" + std::to_string(in_namespace) + "/net/snmp");
    std::string line, header;
    while (std::getline(snmp, line)) {
        if (line.rfind("Udp:", 0) != 0)
            continue;
        // The file holds two "Udp:" lines, names first and then values. The first is kept as the
        // header, the second is read against it.
        if (header.empty()) {
            header = line;
            continue;
        }
        std::istringstream names(header), values(line);
        std::string name, value;
        // Both lines are walked in step, so the position of the column doesn't matter: "Udp:
        // InDatagrams NoPorts" over "Udp: 12 0" gives 12.
        while (names >> name && values >> value)
            if (name == "InDatagrams")
                return std::stol(value);
    }
    return -1;
}

TempDir::TempDir()
{
    char tmpl[] = "/tmp/lanflash-test-XXXXXX";
    if (mkdtemp(tmpl))
        path_ = tmpl;
    chmod(path_.c_str(), 0755);  // servers that drop privileges read it
}

TempDir::~TempDir()
{
    if (path_.empty())
        return;
    // FTW_DEPTH visits the content before its directory, since remove() needs an empty one;
    // FTW_PHYS removes symbolic links themselves instead of following them out of the tree.
    nftw(
        path_.c_str(),
        [](const char* p, const struct stat*, int, struct FTW*) { return remove(p); }, 16,
        FTW_DEPTH | FTW_PHYS);
}

std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    // A file that can't be opened gives an empty string, the same as an empty file.
    s << in.rdbuf();
    return s.str();
}

bool write_file(const std::string& path, const std::string& bytes, int mode)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closing before good() lets a failed final flush count as an error. The chmod sets the exact
    // mode, which the umask would otherwise limit.
    out.close();
    return out.good() && chmod(path.c_str(), static_cast<mode_t>(mode)) == 0;
}
