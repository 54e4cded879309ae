#pragma once
// The restore worker's writes and stop_restore_worker's stop request are made
// under one lock, so that once the request has been made no write of the
// stopped worker follows (a check of stop_requested() alone could race with
// it).
#include <mutex>

#include "common/stop.h"

std::mutex& restore_write_gate();

// Runs write() unless the calling thread has been asked to stop; true when it
// ran. write must be short and must not wait for anything.
template <class F>
bool write_unless_stopped(F&& write)
{
    std::lock_guard lock(restore_write_gate());
    if (stop_requested())
        return false;
    write();
    return true;
}
