/*
 * Turns signals, a periodic timer and wake-ups from other threads into readable descriptors, so
 * that one poll can wait for them together with the caller's code channel and input. open() must
 * succeed first, since the other methods work on the three descriptors it makes. wait_once() then
 * polls, empties what is ready and calls the matching handler on its own thread.
 */
#include "upgrade/tui/event_loop.h"

#include <cerrno>
#include <csignal>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include "upgrade/core/ui.h"

namespace {
constexpr long kTickNs = long{kTickMs} * 1000 * 1000;
}

int EventLoop::open()
{
    // A signalfd delivers only signals that are blocked; unblocked, they would take their normal
    // action instead.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    if (int err = pthread_sigmask(SIG_BLOCK, &set, nullptr); err != 0)
        return -err;
    signals_.reset(signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK));
    timer_.reset(timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK));
    wake_.reset(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!signals_ || !timer_ || !wake_)
        return -errno;
    return 0;
}

void EventLoop::wake()
{
    // The eventfd keeps its count until read: a wake before the poll ends the next wait at once,
    // and several merge into one.
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(wake_.get(), &one, sizeof one);
}

void EventLoop::set_ticking(bool running)
{
    // An all-zero it_value disarms the timer, so stopping needs no other call.
    itimerspec period{};
    if (running) {
        period.it_interval.tv_nsec = kTickNs;
        period.it_value.tv_nsec = kTickNs;
    }
    timerfd_settime(timer_.get(), 0, &period, nullptr);
}

void EventLoop::take_signals(Events& events)
{
    signalfd_siginfo info{};
    while (::read(signals_.get(), &info, sizeof info) == static_cast<ssize_t>(sizeof info))
        events.on_signal(info.ssi_signo);
}

void EventLoop::take_tick(Events& events)
{
    // One read takes all expirations since the last, so a late loop gets one on_tick(), not a
    // burst.
    uint64_t expirations = 0;
    if (::read(timer_.get(), &expirations, sizeof expirations) > 0)
        events.on_tick();
}

void EventLoop::wait_once(Events& events, int codesFd, int inFd)
{
    pollfd fds[5];
    nfds_t n = 0;
    fds[n++] = {wake_.get(), POLLIN, 0};
    fds[n++] = {signals_.get(), POLLIN, 0};
    fds[n++] = {timer_.get(), POLLIN, 0};
    if (codesFd >= 0)
        fds[n++] = {codesFd, POLLIN, 0};
    if (inFd >= 0)
        fds[n++] = {inFd, POLLIN, 0};
    if (poll(fds, n, -1) <= 0)
        return;
    if (fds[0].revents) {
        uint64_t v = 0;
        [[maybe_unused]] ssize_t r = ::read(wake_.get(), &v, sizeof v);
    }
    if (fds[1].revents)
        take_signals(events);
    if (fds[2].revents)
        take_tick(events);
    // Optional entries follow the three fixed ones: input is fds[4] beside a code channel, but
    // fds[3] without one, as i then stays put.
    nfds_t i = 3;
    if (codesFd >= 0 && fds[i++].revents)
        events.on_codes();
    if (inFd >= 0 && fds[i].revents)
        events.on_input();
}
