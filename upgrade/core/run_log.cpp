/*
 * Writes the run's log and decides which lines the person also sees. open_run_log creates the
 * file, thins out old logs and writes the first entry; run_log then stamps and appends entries,
 * and drops them while no log is open. Client lines arrive through the sink set by
 * route_client_lines_to_log; errors and helper lines have functions of their own. These three log
 * first, then show the text through g_show or, without it, on a standard stream. One mutex guards
 * the descriptor and path, while the display settings are atomics.
 */
#include "upgrade/core/run_log.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "common/unique_fd.h"
#include "common/write_all.h"

namespace {

constexpr char kPrefix[] = "upgrade-";
constexpr char kSuffix[] = ".log";

std::mutex g_mutex;  // guards the two below
UniqueFd g_fd;
std::string g_path;

std::atomic<bool> g_verbose{false};
std::atomic<ClientSink> g_show{nullptr};

bool is_run_log(const std::string& name)
{
    const std::string_view n(name);
    // sizeof counts both terminating zeros, so the name needs more than 14 characters, at least
    // three of them between prefix and suffix.
    return n.size() > sizeof kPrefix + sizeof kSuffix && n.starts_with(kPrefix) &&
           n.ends_with(kSuffix);
}

// Oldest first: the names start with the time they were made.
void remove_old_logs(const std::string& dir)
{
    UniqueFd dirFd(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
    if (!dirFd)
        return;
    DIR* d = fdopendir(dup(dirFd.get()));
    if (d == nullptr)
        return;
    std::vector<std::string> logs;
    while (const dirent* e = readdir(d))
        if (is_run_log(e->d_name))
            logs.emplace_back(e->d_name);
    closedir(d);
    std::sort(logs.begin(), logs.end());
    const std::size_t kept = kRunLogsKept;
    // This run's log already exists and is counted: of 12 logs, i = 0 and 1 go and the newest 10
    // stay.
    for (std::size_t i = 0; i + kept < logs.size(); ++i)
        unlinkat(dirFd.get(), logs[i].c_str(), 0);
}

std::string time_text(const char* format, bool millis)
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm local{};
    localtime_r(&now.tv_sec, &local);
    char text[64];
    std::size_t n = std::strftime(text, sizeof text, format, &local);
    // Appends at n, over strftime's terminating zero; 7000000 ns gives ".007".
    if (millis)
        std::snprintf(text + n, sizeof text - n, ".%03ld", now.tv_nsec / 1000000);
    return text;
}

void log_client_line(ClientLine kind, std::string_view text)
{
    run_log(kind == ClientLine::Error   ? "error"
            : kind == ClientLine::Trace ? "trace"
                                        : "tftp",
            text);
    // The line is logged whatever the setting; only errors are shown without verbose mode.
    if (kind != ClientLine::Error && !g_verbose.load())
        return;
    if (ClientSink show = g_show.load()) {
        show(kind, text);
        return;
    }
    FILE* to = kind == ClientLine::Report ? stdout : stderr;
    std::fwrite(text.data(), 1, text.size(), to);
    std::fflush(to);
}

}  // namespace

int open_run_log(const std::string& dir, const std::string& command)
{
    const std::string path = dir + "/" + kPrefix + time_text("%Y%m%d-%H%M%S", false) + "-" +
                             std::to_string(getpid()) + kSuffix;
    UniqueFd fd(
        open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd)
        return -errno;
    // The mode asked for may have been narrowed by the umask, never widened.
    if (fchmod(fd.get(), 0600) != 0)
        return -errno;
    {
        std::lock_guard lock(g_mutex);
        g_fd = std::move(fd);
        g_path = path;
    }
    remove_old_logs(dir);
    // Must stay outside the locked scope above, because run_log takes the same mutex.
    run_log("start", time_text("%Y-%m-%d %H:%M:%S %z", false) + ": " + command);
    return 0;
}

std::string run_log_path()
{
    std::lock_guard lock(g_mutex);
    return g_path;
}

namespace {

// Said once per run, on the terminal (or standard error): a log that cannot
// be written must not pass for a log of the whole run.
std::atomic<bool> g_writeFailSaid{false};

void say_log_not_written(const std::string& path, int err)
{
    if (g_writeFailSaid.exchange(true))
        return;
    const std::string text = "upgrade: cannot write the run log " + path + " (" +
                             std::strerror(err) + "); the rest of this run is not logged\n";
    // Shown directly and not through report_error, which would write to the failing log again.
    if (ClientSink show = g_show.load())
        show(ClientLine::Error, text);
    else
        std::fputs(text.c_str(), stderr);
}

}  // namespace

void run_log(std::string_view what, std::string_view text)
{
    std::unique_lock lock(g_mutex);
    if (!g_fd)
        return;
    // One stamp for the whole entry, so its lines carry the same time.
    const std::string stamp = time_text("%H:%M:%S", true) + " " + std::string(what) + ": ";
    std::string entry;
    // Cuts text at line feeds; of "a", an empty line and "b", two lines are logged.
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        if (!line.empty()) {
            entry += stamp;
            entry += line;
            entry += '\n';
        }
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
    if (entry.empty() || write_all(g_fd.get(), entry))
        return;
    // Read before anything else can change errno; EIO stands in when the failed write left it at
    // 0.
    const int err = errno ? errno : EIO;
    const std::string path = g_path;
    // Released first, since show may lead back to run_log, which would lock the mutex a second
    // time.
    lock.unlock();
    say_log_not_written(path, err);
}

void close_run_log()
{
    std::lock_guard lock(g_mutex);
    g_fd.reset();
    g_path.clear();
}

void route_client_lines_to_log(bool verbose, ClientSink show)
{
    // Both settings are stored before the sink is installed, so the first line routed here finds
    // them set.
    g_verbose.store(verbose);
    g_show.store(show);
    set_client_sink(log_client_line);
}

void report_error(std::string_view text)
{
    // Takes the bare text, as run_log adds its own stamp; only the shown copy gets the program's
    // name.
    run_log("error", text);
    const std::string whole = "upgrade: " + std::string(text) + "\n";
    if (ClientSink show = g_show.load()) {
        show(ClientLine::Error, whole);
        return;
    }
    std::fwrite(whole.data(), 1, whole.size(), stderr);
    std::fflush(stderr);
}

void log_helper_line(std::string_view program, std::string_view line)
{
    run_log(program, line);
    // Unlike an error, a helper's line is shown only in verbose mode.
    if (!g_verbose.load())
        return;
    const std::string whole = std::string(program) + ": " + std::string(line) + "\n";
    if (ClientSink show = g_show.load()) {
        show(ClientLine::Error, whole);  // Error: never the standard output
        return;
    }
    std::fwrite(whole.data(), 1, whole.size(), stderr);
    std::fflush(stderr);
}
