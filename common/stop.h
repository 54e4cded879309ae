#pragma once
// Cooperative stop. A thread started with std::jthread installs its stop
// token here; every wait of the transfer, probe and merge code asks
// stop_requested() so that a stopped thread sends, writes and changes nothing
// afterwards. Threads that never installed a token are never stopped.
#include <stop_token>

void set_thread_stop_token(std::stop_token st);
std::stop_token thread_stop_token();

namespace stop_detail {
extern thread_local std::stop_token t_stopToken;
}
// Asked once per received datagram: inline, so it costs a load or two.
inline bool stop_requested() { return stop_detail::t_stopToken.stop_requested(); }

// Sleeps on the installed clock; false when the wait was cut by a stop request.
bool sleep_unless_stopped(unsigned ms);
