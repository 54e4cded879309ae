#include "upgrade/localnet/helper_programs.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <spawn.h>
#include <stop_token>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <tuple>
#include <unistd.h>
#include <vector>

#include "common/beside_executable.h"
#include "common/imgserv_channel.h"
#include "common/local_addresses.h"
#include "common/replace_file.h"
#include "common/state_dir.h"
#include "common/stop.h"
#include "common/unique_fd.h"
#include "common/unique_file.h"
#include "upgrade/core/exit_cleanup.h"
#include "upgrade/core/fatal.h"
#include "upgrade/core/run_log.h"
#include "upgrade/core/shared.h"
#include "upgrade/localnet/progress_channel.h"

extern char** environ;

namespace {

constexpr char kNetworkProblem[] = "Network problem: please check your IP configuration.";
constexpr char kExchangeFile[] = "localip.ini";
constexpr int kLineBufferSize = 32;

// The program started without waiting (imgserv), until it is released.
std::atomic<pid_t> g_serverProcess{0};
// The program being waited for (netreach), until it is reaped.
std::atomic<pid_t> g_waitedProcess{0};
std::string g_programDirectory;  // empty: beside this executable

std::vector<std::string> split_words(const char* line)
{
    std::vector<std::string> words;
    std::string word;
    for (const char* p = line;; ++p) {
        if (*p == '\0' || *p == ' ' || *p == '\t') {
            if (!word.empty())
                words.push_back(std::move(word));
            word.clear();
            if (*p == '\0')
                return words;
        } else {
            word += *p;
        }
    }
}

void wait_for_end(pid_t pid)
{
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

// Gives up the server child: reaped now if it has ended, else by a thread
// that waits for its end, so that it never lingers as a zombie.
void release_server()
{
    const pid_t pid = g_serverProcess.exchange(0);
    if (pid <= 0)
        return;
    if (::waitpid(pid, nullptr, WNOHANG) != 0)
        return;  // reaped, or not ours to reap any more
    std::thread(wait_for_end, pid).detach();
}

// Exit cleanup: the running imgserv is told to quit with upgrade.
void tell_server_on_exit()
{
    if (g_serverProcess.load() > 0) {
        send_shutdown_notice();
    }
}

// Exit cleanup: a program still waited for ends with upgrade, at once.
void end_waited_program()
{
    if (const pid_t pid = g_waitedProcess.load(); pid > 0)
        ::kill(pid, SIGTERM);
}

// Waits for the child's end without a limit, ending it at once when the
// calling thread is asked to stop. It is only reaped after the stop callback
// is gone, so its process id cannot be another's by the time a signal is sent.
bool wait_for_program(pid_t pid)
{
    g_waitedProcess.store(pid);
    register_exit_cleanup(end_waited_program);
    bool ended = false;
    {
        const std::stop_callback end_on_stop(thread_stop_token(), [pid] { ::kill(pid, SIGTERM); });
        siginfo_t info{};
        for (;;) {
            if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) == 0) {
                ended = true;
                break;
            }
            if (errno != EINTR)
                break;
        }
    }
    g_waitedProcess.store(0);
    if (!ended)
        return false;
    wait_for_end(pid);
    return true;
}

// The child's standard output and error, a line at a time, to the run log
// (and with --verbose to the terminal); a last line without its line end
// still counts as one. Ends when every writer has closed the pipe.
void forward_output(UniqueFd fd, std::string program)
{
    std::string pending;
    char chunk[4096];
    for (;;) {
        const ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        pending.append(chunk, static_cast<std::size_t>(n));
        for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
            log_helper_line(program, std::string_view(pending).substr(0, end));
            pending.erase(0, end + 1);
        }
    }
    if (!pending.empty())
        log_helper_line(program, pending);
}

bool has_name(const char* entry, const std::string& name)
{
    return std::strncmp(entry, name.c_str(), name.size()) == 0 && entry[name.size()] == '=';
}

// Ours, without the entries that the handover sets, then the handover's.
std::vector<std::string> child_environment(const std::vector<std::string>& added)
{
    std::vector<std::string> environment;
    for (char** e = environ; *e; ++e) {
        bool replaced = false;
        for (const std::string& entry : added)
            replaced = replaced || has_name(*e, entry.substr(0, entry.find('=')));
        if (!replaced)
            environment.emplace_back(*e);
    }
    environment.insert(environment.end(), added.begin(), added.end());
    return environment;
}

// Every signal unblocked, the ending ones at their defaults, a process group
// of its own.
void set_child_attributes(posix_spawnattr_t& attr)
{
    posix_spawnattr_init(&attr);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (int signo : {SIGINT, SIGTERM, SIGHUP, SIGPIPE})
        sigaddset(&defaults, signo);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF |
                                        POSIX_SPAWN_SETPGROUP);
}

// No descriptor of ours but the standard three and the handover's reaches the
// child (its standard output and error are output_fd), and no signal that
// this process blocks or ignores stays blocked or ignored there. A process
// group of its own: the terminal's Ctrl-C is upgrade's to answer, and only
// upgrade decides when its helpers end. The child's process id, or -1.
pid_t spawn_child(const std::string& path, std::vector<char*>& argv, const ChildHandover& handover,
                  int output_fd)
{
    std::vector<std::string> added = handover.environment;
    // Each source moves out of the way of the targets first: the descriptor
    // numbers of the handover may be each other's targets.
    std::vector<UniqueFd> sources;
    const auto source = [&sources](int fd) {
        sources.emplace_back(::fcntl(fd, F_DUPFD_CLOEXEC, 10));
        return sources.back().get();
    };
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const int out = source(output_fd);
    posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out, STDERR_FILENO);
    int last = STDERR_FILENO;
    for (const auto& [fd, target, variable] :
         {std::tuple{handover.channel_fd, kChannelFd, kChannelFdVariable},
          std::tuple{handover.tftp_fd, kTftpSocketFd, kTftpSocketFdVariable}}) {
        if (fd < 0)
            continue;
        posix_spawn_file_actions_adddup2(&actions, source(fd), target);
        added.push_back(std::string(variable) + "=" + std::to_string(target));
        last = std::max(last, target);
    }
    posix_spawn_file_actions_addclosefrom_np(&actions, last + 1);
    std::vector<std::string> environment = child_environment(added);
    std::vector<char*> envp;
    for (std::string& e : environment)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawnattr_t attr;
    set_child_attributes(attr);
    pid_t pid = 0;
    bool moved = true;
    for (const UniqueFd& fd : sources)
        moved = moved && fd.valid();
    const int rc =
        moved ? posix_spawn(&pid, path.c_str(), &actions, &attr, argv.data(), envp.data()) : -1;
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

}  // namespace

std::string helper_program_path(const char* name)
{
    if (!g_programDirectory.empty())
        return g_programDirectory + "/" + name;
    const std::string path = beside_executable(name);
    return path.empty() ? std::string("./") + name : path;
}

void set_program_directory(const char* directory)
{
    g_programDirectory = directory ? directory : "";
}

pid_t server_process_id() { return g_serverProcess.load(); }

int run_program(const char* command_line, bool wait, int channel_fd)
{
    ChildHandover handover;
    handover.channel_fd = channel_fd;
    return run_program(command_line, wait, handover);
}

int run_program(const char* command_line, bool wait, const ChildHandover& handover)
{
    const std::vector<std::string> words = split_words(command_line ? command_line : "");
    if (words.empty())
        return -1;
    const std::string path = helper_program_path(words[0].c_str());
    std::vector<char*> argv;
    for (const std::string& w : words)
        argv.push_back(const_cast<char*>(w.c_str()));
    argv.push_back(nullptr);

    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0)
        return -1;
    UniqueFd reader(out[0]);
    UniqueFd writer(out[1]);
    const pid_t pid = spawn_child(path, argv, handover, writer.get());
    writer.reset();  // the child's copy is the only writer: its end is the pipe's end
    if (pid <= 0)
        return -1;
    std::thread forwarding(forward_output, std::move(reader), words[0]);

    if (!wait) {
        forwarding.detach();  // it may outlive upgrade's interest, even upgrade
        release_server();
        g_serverProcess.store(pid);
        register_exit_cleanup(tell_server_on_exit);
        return 0;
    }
    const bool ran = wait_for_program(pid);
    forwarding.join();    // its last lines are logged before the caller reads its results
    return ran ? 0 : -1;  // whatever its exit status
}

PcAddress discover_local_address(const std::string& device)
{
    PcAddress found;
    if (ensure_state_dir() != 0)
        return found;
    const std::string path = state_file_path(kExchangeFile);
    if (replace_file(path, device.data(), device.size(), 0644) != 0)
        return found;

    if (run_program("netreach", true) != 0)
        FatalError(kNetworkProblem);

    UniqueFile file;
    if (UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC)); fd) {
        file.reset(::fdopen(fd.get(), "r"));
        if (file)
            fd.release();  // the stream owns it now
    }
    if (!file)
        return found;
    // Two lines read into one buffer: without a second line the first stays,
    // which after a failed netreach run is the device address.
    char line[kLineBufferSize] = "";
    for (int i = 0; i < 2 && std::fgets(line, sizeof line, file.get()) != nullptr; ++i) {
    }
    file.reset();

    const char* start = line + std::strspn(line, " \n\r\t");
    const size_t len = std::strcspn(start, " \n\r\t");
    found.address.assign(start, len);
    if (len == 0)
        return found;

    std::vector<LocalAddress> addresses;
    if (list_local_ipv4(addresses) != 0)
        return found;
    for (const LocalAddress& entry : addresses)
        if (entry.text == found.address) {
            found.adapter = static_cast<int32_t>(entry.index);
            break;
        }
    return found;
}

bool server_has_ended()
{
    const pid_t pid = g_serverProcess.load();
    if (pid <= 0)
        return false;
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
        info.si_pid != pid)
        return false;
    // Ended: reaped here, unless the shutdown notice released it meanwhile.
    pid_t expected = pid;
    if (g_serverProcess.compare_exchange_strong(expected, 0))
        wait_for_end(pid);
    return true;
}

void notify_server_shutdown()
{
    // Nobody listening (no imgserv runs) is no error.
    send_shutdown_notice();
    release_server();
}
