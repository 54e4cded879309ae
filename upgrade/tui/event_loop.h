#pragma once
// The terminal front end's event loop: one poll over its wake-up, the
// signals SIGINT, SIGTERM and SIGHUP (taken through a signalfd), the 300 ms
// tick (a timerfd), imgserv's progress codes and standard input. Each
// wait_once() waits for the next of them and hands what came to Events.
//
// Threads: open() and wait_once() on the loop's thread, the thread that owns
// the terminal; wake() and set_ticking() from any thread.
#include <cstdint>

#include "common/unique_fd.h"

class EventLoop {
public:
    // What the loop hands on, on its own thread.
    class Events {
    public:
        virtual void on_signal(uint32_t signo) = 0;
        virtual void on_tick() = 0;
        virtual void on_codes() = 0;
        virtual void on_input() = 0;

    protected:
        ~Events() = default;
    };

    // Blocks the signals in the calling thread (and so in every thread
    // started later) and makes the descriptors. Call once, before any other
    // thread starts. 0 or -errno.
    int open();
    // Ends the wait that runs now, or the next one.
    void wake();
    // Starts (or stops) the 300 ms tick.
    void set_ticking(bool running);
    // Waits until something comes and hands it on. codesFd is -1 while no
    // code channel is open; inFd is -1 once input has ended.
    void wait_once(Events& events, int codesFd, int inFd);

private:
    void take_signals(Events& events);
    void take_tick(Events& events);

    UniqueFd signals_, timer_, wake_;
};
