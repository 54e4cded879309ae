/*
 * Counts down an atomic number of refusals, so that racing starts use up exactly that many.
 */
#include "upgrade/core/thread_start.h"

namespace {
std::atomic<int> g_refusals{0};
}

void fail_thread_starts_for_test(int count) { g_refusals.store(count); }

bool thread_start_refused()
{
    int left = g_refusals.load();
    while (left > 0 && !g_refusals.compare_exchange_weak(left, left - 1)) {
    }
    return left > 0;
}
