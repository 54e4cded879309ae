/*
 * Hands each test double to the product's setter and records it as a bit in installed_; returning
 * the object lets the calls chain. restore() undoes just the seams whose bit is set.
 */
#include "tests/support/seams.h"

#include <utility>

#include "common/stop.h"

TestSeams& TestSeams::ui(UserInterface& u)
{
    set_ui(&u);
    installed_ |= Ui;
    return *this;
}

TestSeams& TestSeams::exit_hook(ExitHook hook)
{
    set_exit_hook(hook);
    installed_ |= Exit;
    return *this;
}

TestSeams& TestSeams::watchdog_host(WatchdogHost& host)
{
    set_watchdog_host(&host);
    installed_ |= Watchdog;
    return *this;
}

TestSeams& TestSeams::clock(Clock& c)
{
    set_clock_source(&c);
    installed_ |= ClockSeam;
    return *this;
}

TestSeams& TestSeams::datagram_io(DatagramIo& io)
{
    set_datagram_io(&io);
    installed_ |= Datagram;
    return *this;
}

TestSeams& TestSeams::stop_token(std::stop_token st)
{
    set_thread_stop_token(std::move(st));
    installed_ |= Stop;
    return *this;
}

void TestSeams::restore()
{
    if (installed_ & Stop)
        set_thread_stop_token({});
    if (installed_ & Datagram)
        set_datagram_io(nullptr);
    if (installed_ & ClockSeam)
        set_clock_source(nullptr);
    if (installed_ & Watchdog)
        set_watchdog_host(nullptr);
    if (installed_ & Exit)
        set_exit_hook(nullptr);
    if (installed_ & Ui)
        set_ui(nullptr);
    // Forgets the seams, so that the destructor, after an explicit restore(), doesn't reset what
    // another object has installed since.
    installed_ = 0;
}
