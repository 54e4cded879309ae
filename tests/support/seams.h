#pragma once
// The product's test seams, installed for the life of one object: each call
// puts a test double in place, and the destructor puts the product's own back
// for every seam that was installed. Set up and torn down on the test's
// thread (the stop token is the calling thread's).
#include <stop_token>

#include "common/clock.h"
#include "upgrade/core/fatal.h"
#include "upgrade/core/ui.h"
#include "upgrade/core/watchdog.h"
#include "upgrade/tftp/transport.h"

class TestSeams {
public:
    TestSeams() = default;
    ~TestSeams() { restore(); }
    TestSeams(const TestSeams&) = delete;
    TestSeams& operator=(const TestSeams&) = delete;

    TestSeams& ui(UserInterface& u);
    TestSeams& exit_hook(ExitHook hook);
    TestSeams& watchdog_host(WatchdogHost& host);
    TestSeams& clock(Clock& c);
    TestSeams& datagram_io(DatagramIo& io);
    TestSeams& stop_token(std::stop_token st);

    // Puts the product's own back now for every seam installed so far.
    void restore();

private:
    enum Seam : unsigned {
        Ui = 1,
        Exit = 2,
        Watchdog = 4,
        ClockSeam = 8,
        Datagram = 16,
        Stop = 32
    };
    unsigned installed_ = 0;
};
