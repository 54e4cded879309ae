#pragma once
// Thread starts that can fail: the system may have no thread to give
// (std::system_error, EAGAIN). A start that fails is told, and its caller goes
// its failure way; nothing ends in std::terminate.
#include <atomic>
#include <string>
#include <system_error>
#include <utility>

// Test seam: the next count starts fail as the system's would.
void fail_thread_starts_for_test(int count);
// Whether this start is one the test seam refuses (and counts it).
bool thread_start_refused();

// Makes the thread into out from args (std::thread or std::jthread). False
// when it could not be started: out is left as it was, and problem says so
// ("cannot start the <what> thread: <reason>") for the caller to report.
template <typename Thread, typename... Args>
bool start_thread(Thread& out, const char* what, std::string& problem, Args&&... args)
{
    try {
        if (thread_start_refused())
            throw std::system_error(
                std::make_error_code(std::errc::resource_unavailable_try_again));
        out = Thread(std::forward<Args>(args)...);
        return true;
    } catch (const std::system_error& e) {
        problem = std::string("cannot start the ") + what + " thread: " + e.what();
        return false;
    }
}
