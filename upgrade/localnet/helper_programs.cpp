#include "upgrade/localnet/helper_programs.h"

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
    const std::vector<std::string> words = split_words(command_line ? command_line : "");
    if (words.empty())
        return -1;
    const std::string path = helper_program_path(words[0].c_str());
    std::vector<char*> argv;
    for (const std::string& w : words)
        argv.push_back(const_cast<char*>(w.c_str()));
    argv.push_back(nullptr);

    // No descriptor of ours but the standard three reaches the child, and no
    // signal that this process blocks or ignores stays blocked or ignored there.
    // A process group of its own: the terminal's Ctrl-C is upgrade's to
    // answer, and only upgrade decides when its helpers end.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    std::vector<std::string> environment;
    if (channel_fd >= 0) {
        posix_spawn_file_actions_adddup2(&actions, channel_fd, kChannelFd);
        for (char** e = environ; *e; ++e)
            if (std::strncmp(*e, kChannelFdVariable, std::strlen(kChannelFdVariable)) != 0 ||
                (*e)[std::strlen(kChannelFdVariable)] != '=')
                environment.emplace_back(*e);
        environment.push_back(std::string(kChannelFdVariable) + "=" + std::to_string(kChannelFd));
    }
    posix_spawn_file_actions_addclosefrom_np(&actions, channel_fd >= 0 ? kChannelFd + 1 : 3);
    std::vector<char*> envp;
    for (std::string& e : environment)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawnattr_t attr;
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
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, path.c_str(), &actions, &attr, argv.data(),
                               channel_fd >= 0 ? envp.data() : environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return -1;

    if (!wait) {
        release_server();
        g_serverProcess.store(pid);
        register_exit_cleanup(tell_server_on_exit);
        return 0;
    }
    return wait_for_program(pid) ? 0 : -1;  // whatever its exit status
}

PcAddress discover_local_address()
{
    PcAddress found;
    if (ensure_state_dir() != 0)
        return found;
    const std::string path = state_file_path(kExchangeFile);
    const std::string device = device_ip();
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
