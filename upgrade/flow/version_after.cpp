/*
 * Compares the firmware of the device with that of the package, once before the upgrade and once
 * after it. remember_versions keeps both lines under one mutex, and it must run before
 * confirm_versions, which shows them and asks when the package is not newer. After the path,
 * AfterVersionCheck fetches the device's version again on its own thread and compares it with the
 * remembered package line. Its atomic result_ serves both as the guard against a second start and
 * as the signal that the check is over.
 */
#include "upgrade/flow/version_after.h"

#include <cerrno>
#include <unistd.h>

#include "common/package_files.h"
#include "common/stop.h"
#include "upgrade/core/run_dir.h"
#include "upgrade/core/run_log.h"
#include "upgrade/core/run_versions.h"
#include "upgrade/core/ui.h"
#include "upgrade/flow/fill_text.h"
#include "upgrade/flow/texts.h"
#include "upgrade/tftp/transfer.h"

namespace {

constexpr int64_t kDeviceVersionLimit = 4096;

std::atomic<bool> g_olderAllowed{false};
std::mutex g_versionsMutex;  // guards the two below
VersionLine g_deviceBefore;
VersionLine g_package;

}  // namespace

int compare_versions(const VersionLine& a, const VersionLine& b)
{
    // The first difference decides: 1.60.10.0.30 is older than 1.60.10.0.68 because 30 is below 68
    // in the fifth place. Absent numbers are 0, so 1.60 equals 1.60.0, and the product type plays
    // no part.
    for (int i = 0; i < 8; ++i)
        if (a.numbers[i] != b.numbers[i])
            return a.numbers[i] < b.numbers[i] ? -1 : 1;
    return 0;
}

void set_older_allowed(bool allowed) { g_olderAllowed.store(allowed); }

void remember_versions(const VersionLine& device, const VersionLine& package)
{
    {
        // One lock covers both copies; the note below works on the parameters and needs no lock.
        std::lock_guard lock(g_versionsMutex);
        g_deviceBefore = device;
        g_package = package;
    }
    note_versions_before(device.versionText, package.versionText);
}

VersionLine remembered_device_version()
{
    std::lock_guard lock(g_versionsMutex);
    return g_deviceBefore;
}

VersionLine remembered_package_version()
{
    std::lock_guard lock(g_versionsMutex);
    return g_package;
}

std::string versions_text()
{
    return with_values(flow_text::kVersionsFormat, {remembered_device_version().versionText,
                                                    remembered_package_version().versionText});
}

bool confirm_versions()
{
    const VersionLine device = remembered_device_version();
    const VersionLine package = remembered_package_version();
    ui().set_status(versions_text());
    run_log("versions", "device " + device.versionText + ", package " + package.versionText);
    // The package comes first, so a positive order means that it is newer and needs no question.
    const int order = compare_versions(package, device);
    if (order > 0)
        return true;
    if (g_olderAllowed.load()) {
        run_log("versions", "the package is not newer than the device: going on (--allow-older)");
        return true;
    }
    const std::string question =
        order == 0 ? with_values(flow_text::kSamePackageFormat, {device.versionText})
                   : with_values(flow_text::kOlderPackageFormat,
                                 {package.versionText, device.versionText});
    // Any answer but Yes counts as No.
    return ui().message_box(question, BoxButtons::YesNoPersonOnly) == BoxAnswer::Yes;
}

bool fetch_device_version(Device& device, VersionLine& out)
{
    // What was read before the path must not pass for what the device says now.
    const std::string fetched = run_file_path(kDeviceVersionFile);
    // A file that was not there is fine; one that cannot be removed ends the fetch, since it could
    // be read as the new answer.
    if (unlink(fetched.c_str()) != 0 && errno != ENOENT)
        return false;
    g_transferMode.store(Octet);
    g_getLimit.store(kDeviceVersionLimit);
    const int32_t got = device.read_version(fetched.c_str());
    g_getLimit.store(0);
    if (stop_requested() || got != 0)
        return false;
    return read_version_file(fetched.c_str(), out);
}

void AfterVersionCheck::start(FlowOps& ops, Device& device)
{
    int32_t expected = static_cast<int32_t>(AfterResult::NotStarted);
    // Only the call that turns NotStarted into Running goes on, even when two threads call at
    // once.
    if (!result_.compare_exchange_strong(expected, static_cast<int32_t>(AfterResult::Running)))
        return;
    // ops and device are held by reference and must outlive the thread.
    thread_ = std::jthread([this, &ops, &device](std::stop_token st) {
        set_thread_stop_token(std::move(st));
        VersionLine now;
        // Back from its reboot, the device may answer from another MAC address.
        ops.forget_device_neighbour();
        const bool read = fetch_device_version(device, now);
        // A stopped check stores no result: it stays at Running until reset().
        if (stop_requested())
            return;
        AfterResult r = AfterResult::Unreadable;
        if (read) {
            {
                std::lock_guard lock(m_);
                version_ = now.versionText;
            }
            note_version_after(now.versionText);
            r = compare_versions(now, remembered_package_version()) == 0 ? AfterResult::Same
                                                                         : AfterResult::Differs;
        }
        run_log("versions", read ? "after the upgrade the device runs " + now.versionText
                                 : std::string("after the upgrade the device's version could "
                                               "not be read"));
        // Stored last, so that whoever sees Same or Differs finds version_ already filled.
        result_.store(static_cast<int32_t>(r));
    });
}

std::string AfterVersionCheck::device_version() const
{
    std::lock_guard lock(m_);
    return version_;
}

void AfterVersionCheck::stop()
{
    // False after a join or before any start, so stop() may be repeated, as the destructor does
    // after an explicit call.
    if (thread_.joinable()) {
        thread_.request_stop();
        thread_.join();
    }
}

void AfterVersionCheck::reset()
{
    // The thread must have ended first, or it could still store its old result over NotStarted.
    stop();
    result_.store(static_cast<int32_t>(AfterResult::NotStarted));
}

void AfterVersionCheck::wait()
{
    // Requests no stop, so it blocks for as long as the fetch takes.
    if (thread_.joinable())
        thread_.join();
}
