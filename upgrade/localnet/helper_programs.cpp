#include "upgrade/localnet/helper_programs.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "common/imgserv_channel.h"
#include "common/local_addresses.h"
#include "common/replace_file.h"
#include "common/state_dir.h"
#include "common/unique_fd.h"
#include "upgrade/core/exit_cleanup.h"
#include "upgrade/core/fatal.h"
#include "upgrade/core/shared.h"
#include "upgrade/localnet/abstract_socket.h"
#include "upgrade/localnet/temporary_address.h"

extern char** environ;

char g_localIp[kLocalIpSize] = "";
std::atomic<int32_t> g_adapterIndex{-1};

namespace {

constexpr char kNetworkProblem[] = "Network problem: please check your IP configuration.";
constexpr char kExchangeFile[] = "localip.ini";
constexpr int kLineBufferSize = 32;

// The program started without waiting (imgserv), until it is released.
std::atomic<pid_t> g_serverProcess{0};
std::string g_programDirectory;  // empty: beside this executable

std::string program_directory()
{
    if (!g_programDirectory.empty())
        return g_programDirectory;
    char self[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return ".";
    const std::string path(self, static_cast<size_t>(n));
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
}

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
        const char quit = 'q';
        send_abstract_datagram(kShutdownChannelName, &quit, 1);
    }
}

}  // namespace

std::string helper_program_path(const char* name) { return program_directory() + "/" + name; }

void set_program_directory(const char* directory)
{
    g_programDirectory = directory ? directory : "";
}

pid_t server_process_id() { return g_serverProcess.load(); }

int run_program(const char* command_line, bool wait)
{
    const std::vector<std::string> words = split_words(command_line ? command_line : "");
    if (words.empty())
        return -1;
    const std::string path = program_directory() + "/" + words[0];
    std::vector<char*> argv;
    for (const std::string& w : words)
        argv.push_back(const_cast<char*>(w.c_str()));
    argv.push_back(nullptr);

    // No descriptor of ours but the standard three reaches the child, and no
    // signal that this process blocks or ignores stays blocked or ignored there.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (int signo : {SIGINT, SIGTERM, SIGHUP, SIGPIPE})
        sigaddset(&defaults, signo);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, path.c_str(), &actions, &attr, argv.data(), environ);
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
    int status = 0;
    for (;;) {
        if (::waitpid(pid, &status, 0) == pid)
            return 0;  // whatever its exit status
        if (errno != EINTR)
            return -1;
    }
}

bool discover_local_address(std::atomic<int32_t>& adapter_index)
{
    if (ensure_state_dir() != 0)
        return false;
    const std::string path = state_file_path(kExchangeFile);
    if (replace_file(path, g_deviceIp, std::strlen(g_deviceIp), 0644) != 0)
        return false;

    if (run_program("netreach", true) != 0)
        FatalError(kNetworkProblem);

    std::unique_ptr<FILE, int (*)(FILE*)> file(nullptr, std::fclose);
    if (UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC)); fd) {
        file.reset(::fdopen(fd.get(), "r"));
        if (file)
            fd.release();  // the stream owns it now
    }
    if (!file) {
        g_localIp[0] = '\0';
        return false;
    }
    // Two lines read into one buffer: without a second line the first stays,
    // which after a failed netreach run is the device address.
    char line[kLineBufferSize] = "";
    for (int i = 0; i < 2 && std::fgets(line, sizeof line, file.get()) != nullptr; ++i) {
    }
    file.reset();

    const char* start = line + std::strspn(line, " \n\r\t");
    const size_t len = std::strcspn(start, " \n\r\t");
    std::memcpy(g_localIp, start, len);
    g_localIp[len] = '\0';
    if (len == 0)
        return false;

    std::vector<LocalAddress> addresses;
    if (list_local_ipv4(addresses) != 0)
        return false;
    for (const LocalAddress& entry : addresses)
        if (entry.text == g_localIp) {
            adapter_index.store(static_cast<int32_t>(entry.index));
            return true;
        }
    return false;
}

void notify_server_shutdown()
{
    // Nobody listening (no imgserv runs) is no error.
    const char quit = 'q';
    send_abstract_datagram(kShutdownChannelName, &quit, 1);
    release_server();
}
