/*
 * Keeps a list of cleanups and runs it from a direct call or after a signal. For a signal, the
 * handler passes the number through a pipe to a detached thread, which runs the list and raises
 * the same signal again with its default action. One mutex covers the list and the whole run, so a
 * second caller waits and then finds the list empty.
 */
#include "upgrade/core/exit_cleanup.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <mutex>
#include <thread>
#include <unistd.h>
#include <vector>

#include "upgrade/core/run_log.h"
#include "upgrade/core/thread_start.h"

namespace {

std::mutex g_mutex;  // guards g_cleanups and serialises the runs
std::vector<ExitCleanup> g_cleanups;
std::atomic<bool> g_started{false};

std::atomic<int> g_signalWrite{-1};
std::atomic<bool> g_installed{false};
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

void on_signal(int signo)
{
    // write may change errno, which the interrupted code may be about to read.
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(signo);
    // Only write(2) here: it is async-signal-safe. A full pipe means a
    // signal is already on its way to the thread.
    [[maybe_unused]] const ssize_t n = ::write(g_signalWrite.load(), &byte, 1);
    errno = saved;
}

void serve_signals(int readFd)
{
    unsigned char byte = 0;
    for (;;) {
        const ssize_t n = ::read(readFd, &byte, 1);
        if (n == 1)
            break;
        if (n < 0 && errno == EINTR)
            continue;
        return;  // the pipe is gone: nothing left to serve
    }
    const int signo = byte;
    run_exit_cleanups();
    std::fflush(nullptr);
    std::signal(signo, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signo);
    // raise signals this thread; with an inherited mask that blocks the signal, it would stay
    // pending and _exit would end the process instead.
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    std::raise(signo);
    _exit(128 + signo);  // the signal was ignored after all
}

}  // namespace

void register_exit_cleanup(ExitCleanup fn)
{
    const std::lock_guard lock(g_mutex);
    for (ExitCleanup known : g_cleanups)
        if (known == fn)
            return;
    g_cleanups.push_back(fn);
}

void run_exit_cleanups()
{
    const std::lock_guard lock(g_mutex);
    g_started.store(true);
    while (!g_cleanups.empty()) {
        const ExitCleanup fn = g_cleanups.back();
        // Removed before the call, so it runs once. g_mutex is still held, so a cleanup must not
        // register another or start a run itself.
        g_cleanups.pop_back();
        fn();
    }
}

bool exit_cleanups_started() { return g_started.load(); }

int install_exit_signal_handling()
{
    if (g_installed.exchange(true))
        return 0;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        g_installed.store(false);
        return -errno;
    }
    ::fcntl(fds[1], F_SETFL, O_NONBLOCK);
    // Stored before any handler is installed, so that on_signal finds a valid descriptor from the
    // first signal on.
    g_signalWrite.store(fds[1]);
    std::thread server;
    if (std::string problem; !start_thread(server, "signal", problem, serve_signals, fds[0])) {
        report_error(problem);
        g_signalWrite.store(-1);
        ::close(fds[0]);
        ::close(fds[1]);
        g_installed.store(false);
        return -EAGAIN;
    }
    server.detach();
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signo : kSignals)
        if (sigaction(signo, &action, nullptr) != 0)
            return -errno;
    return 0;
}

void exit_cleanups_reset_for_test()
{
    const std::lock_guard lock(g_mutex);
    g_cleanups.clear();
    g_started.store(false);
}
