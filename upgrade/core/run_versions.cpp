/*
 * Keeps one mutex-guarded record of the run's versions; readers get a copy, so no reference leaves
 * the lock.
 */
#include "upgrade/core/run_versions.h"

#include <mutex>

#include "upgrade/core/ui.h"

namespace {
std::mutex g_mutex;  // guards g_versions
RunVersions g_versions;
}  // namespace

void note_versions_before(const std::string& device, const std::string& package)
{
    {
        std::lock_guard lock(g_mutex);
        g_versions.device = device;
        g_versions.package = package;
    }
    // Called after the lock ends, so code it reaches may use run_versions() without deadlock.
    observe_versions(device, package);
}

void note_version_after(const std::string& after)
{
    std::lock_guard lock(g_mutex);
    g_versions.after = after;
}

RunVersions run_versions()
{
    std::lock_guard lock(g_mutex);
    return g_versions;
}
