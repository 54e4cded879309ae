/*
 * Keeps one stop token per thread and hands it to the installed clock, so that a stop request can
 * cut a sleep short.
 */
#include "common/stop.h"

#include "common/clock.h"

namespace stop_detail {
thread_local std::stop_token t_stopToken;
}
using stop_detail::t_stopToken;

void set_thread_stop_token(std::stop_token st) { t_stopToken = std::move(st); }

std::stop_token thread_stop_token() { return t_stopToken; }

bool sleep_unless_stopped(unsigned ms) { return clock_source().sleep_ms(ms, t_stopToken); }
