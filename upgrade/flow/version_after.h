#pragma once
// The device's firmware against the package's: told and, where the package
// is not newer, asked about before anything is sent; read once more when the
// device answers again after the path, so that no run says done unless the
// device runs the package's firmware.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "upgrade/flow/flow_ops.h"
#include "upgrade/flow/version_check.h"

// By the eight numbers: below 0 when a is older than b, 0 the same, above 0 newer.
int compare_versions(const VersionLine& a, const VersionLine& b);

// --allow-older: a package that is not newer than the device goes on without
// the question. Before the run starts.
void set_older_allowed(bool allowed);

// The two version lines of this run, kept by the version check. Any thread.
void remember_versions(const VersionLine& device, const VersionLine& package);
VersionLine remembered_device_version();
VersionLine remembered_package_version();

// "device 1.60.10.0.30 → package 1.60.10.0.68"
std::string versions_text();

// Tells the versions (status, run log); when the package is not newer than
// the device, asks first (No unless the person says Yes, or --allow-older).
// False when the answer is No: nothing has been sent. Worker thread.
bool confirm_versions();

// Fetches the device's version file once more and reads it into out; false
// when nothing readable came. The one place where the run's later fetch of
// the version is made.
bool fetch_device_version(Device& device, VersionLine& out);

// The fetch after the path, on a thread of its own, watched by the ticks.
enum class AfterResult : int32_t { NotStarted, Running, Same, Differs, Unreadable };
class AfterVersionCheck {
public:
    ~AfterVersionCheck() { stop(); }
    // Once; later calls do nothing.
    void start(FlowOps& ops, Device& device);
    AfterResult result() const { return static_cast<AfterResult>(result_.load()); }
    // What the device named, once the result is Same or Differs.
    std::string device_version() const;
    // Stops the fetch and waits for its thread; it changes nothing afterwards.
    void stop();
    // Waits until the thread ended by itself (tests).
    void wait();
    // Stops it and makes it startable again.
    void reset();

private:
    std::atomic<int32_t> result_{static_cast<int32_t>(AfterResult::NotStarted)};
    mutable std::mutex m_;  // guards version_
    std::string version_;
    std::jthread thread_;
};
