#include "upgrade/restore/merge.h"

#include <array>
#include <atomic>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

#include "common/package_files.h"
#include "common/stop.h"
#include "common/unique_fd.h"
#include "common/unique_file.h"
#include "upgrade/core/device.h"
#include "upgrade/core/run_dir.h"
#include "upgrade/core/shared.h"
#include "upgrade/core/watchdog.h"
#include "upgrade/restore/settings_file.h"
#include "upgrade/restore/write_gate.h"
#include "upgrade/tftp/transfer.h"

namespace {

constexpr const char* kDeviceConfig = kDeviceSettingsFile;
// Both local files are files of the run (upgrade/core/run_dir.h).
std::string new_config_file() { return run_file_path(kNewSettingsFile); }
std::string merged_file() { return run_file_path(kDeviceSettingsFile); }

// Carried when no filter is bound; exact, case-sensitive matches.
constexpr std::array<std::string_view, 21> builtInKeys = {
    "SYS_Name",
    "SYS_Password",
    "PPP_Name",
    "PPP_Password",
    "ppp_static",
    "Vci",
    "Vpi",
    "Mode",
    "WAN_IP",
    "WAN_MASK",
    "WAN_Gateway_IP",
    "unnumbered",
    "unnumbered_ip",
    "unnumbered_mask",
    "LAN_IP",
    "DHCP_Server",
    "DHCPD_StartIP",
    "DHCPD_EndIP",
    "DHCPD_Mask",
    "RemoteManage",
    "mac",
};

// Process-wide so that a merge whose thread was stopped can leave them open
// and the next merge close them. Never destroyed: a stopped worker may still
// hold them while the program ends.
SavedSettings g_savedSettings;
struct OpenFiles {
    UniqueFile backup;
    UniqueFile newConfig;
    UniqueFile merged;
};
OpenFiles& g_files = *new OpenFiles;

bool is_builtin_key(std::string_view key)
{
    for (std::string_view k : builtInKeys)
        if (k == key)
            return true;
    return false;
}

std::string_view strip_trailing_blanks(std::string_view v)
{
    std::size_t end = v.find_last_not_of(" \t\r\n");
    return end == std::string_view::npos ? std::string_view{} : v.substr(0, end + 1);
}

// The merged file holds the device's passwords: owner only, and never through
// a planted link.
std::FILE* create_merged_file()
{
    UniqueFd fd(
        open(merged_file().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd || fchmod(fd.get(), 0600) != 0)
        return nullptr;
    std::FILE* f = fdopen(fd.get(), "wb");
    if (!f)
        return nullptr;
    fd.release();  // the stream owns it now
    // Every line goes straight to the file: nothing is left in a buffer that
    // a later close would write.
    std::setvbuf(f, nullptr, _IONBF, 0);
    return f;
}

void remove_file(const std::string& name)
{
    write_unless_stopped([&name] { unlink(name.c_str()); });
}

// The fetched file holds the device's passwords too: it is made owner only
// before the transfer writes into it.
bool create_owner_only(const std::string& name)
{
    const UniqueFd fd(
        open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
    return fd && fchmod(fd.get(), 0600) == 0;
}

// Closes the merge's files on every way out, except after a stop request:
// a stopped merge leaves them for the next one to close.
class MergeFiles {
public:
    MergeFiles() { close_all(); }
    ~MergeFiles()
    {
        if (!stop_requested())
            close_all();
    }
    MergeFiles(const MergeFiles&) = delete;
    MergeFiles& operator=(const MergeFiles&) = delete;

private:
    // Closing a reader writes nothing; the merged file is unbuffered, so
    // closing it does not write either.
    static void close_all()
    {
        g_files.backup.close();
        g_files.newConfig.close();
        g_files.merged.close();
    }
};

}  // namespace

int collect_saved_settings(std::FILE* backup, KeyFilterFn filter, SavedSettings& saved)
{
    std::string line;
    SettingsLine s;
    while (read_settings_line(backup, line)) {
        if (!split_settings_line(line, s))
            continue;
        std::string_view value = s.hasValue ? strip_trailing_blanks(s.value) : std::string_view{};
        if (filter) {
            if (s.key.find("Version") != std::string_view::npos)
                continue;
            std::string key(s.key);
            std::string text(value);
            if (filter(key.c_str(), s.hasValue ? text.c_str() : nullptr) == 0)
                continue;
            saved.insert_or_assign(std::move(key), std::move(text));
        } else {
            if (!is_builtin_key(s.key) || !s.hasValue)
                continue;
            saved.insert_or_assign(std::string(s.key), std::string(value));
        }
    }
    return std::ferror(backup) ? -1 : 0;
}

int write_merged_settings(std::FILE* newConfig, const SavedSettings& saved, std::FILE* out,
                          int* carried)
{
    if (carried)
        *carried = 0;
    std::string line;
    std::string merged;
    SettingsLine s;
    while (read_settings_line(newConfig, line)) {
        if (!split_settings_line(line, s))
            continue;
        if (!s.hasEquals) {
            merged = line;
        } else {
            merged.assign(s.key);
            merged.push_back('=');
            auto it = saved.find(s.key);
            if (it != saved.end()) {
                merged += it->second;
                if (carried)
                    ++*carried;
            } else if (s.hasValue)
                merged += s.value;
            merged.push_back('\n');
        }
        bool ok = false;
        if (!write_unless_stopped([&] { ok = write_settings_text(out, merged); }) || !ok)
            return -1;
    }
    // A new configuration that could not be read to its end must not reach
    // the device cut short.
    return std::ferror(newConfig) ? -1 : 0;
}

namespace {

// Fetches the device's new configuration (after the lock key) and opens it,
// and creates the merged file. False when the merge goes no further.
bool fetch_new_config(Device& device)
{
    device.put_file(kLockKeyFile, kLockKeyFile);
    if (stop_requested())
        return false;
    bool fresh = false;
    const std::string fetched = new_config_file();
    if (!write_unless_stopped([&] { fresh = create_owner_only(fetched); }) || !fresh)
        return false;
    const bool whole = device.get_file(kDeviceConfig, fetched.c_str()) == 0;
    if (stop_requested())
        return false;
    // Only a whole file is merged: a cut one would drop the settings after the cut.
    if (!whole) {
        remove_file(fetched);
        return false;
    }

    g_files.newConfig.reset(std::fopen(fetched.c_str(), "rb"));
    if (!g_files.newConfig)
        return false;
    if (!write_unless_stopped([] { g_files.merged.reset(create_merged_file()); }))
        return false;
    if (!g_files.merged) {
        remove_file(fetched);
        return false;
    }
    return true;
}

}  // namespace

int32_t merge_settings(Device& device)
{
    MergeFiles files;
    if (stop_requested())
        return kMergeFailed;

    g_files.backup.reset(std::fopen(g_backupPath, "rb"));
    if (!g_files.backup)
        return kMergeFailed;

    if (!write_unless_stopped([] { g_transferMode.store(Octet); }))
        return kMergeFailed;
    // Outside the gate: a watchdog host may wait for the user-interface
    // thread, which may be waiting for the gate to stop this thread.
    WatchdogScope timer(RestoreTimer);
    if (!fetch_new_config(device))
        return kMergeFailed;

    g_savedSettings.clear();
    // A backup that cannot be read to its end fails the restore rather than
    // quietly dropping the settings it could not read; the backup stays for
    // another try.
    bool whole =
        collect_saved_settings(g_files.backup.get(), bound_key_filter(), g_savedSettings) == 0;
    g_files.backup.close();

    int carried = 0;
    whole = whole && write_merged_settings(g_files.newConfig.get(), g_savedSettings,
                                           g_files.merged.get(), &carried) == 0;
    if (stop_requested())
        return kMergeFailed;
    whole = g_files.merged.close() && whole;
    g_files.newConfig.close();
    remove_file(new_config_file());
    // Never send a merged file that is not whole, or that carries nothing
    // (an empty file from the device): the device would lose the settings
    // missing from it, and the backup would be deleted as if they were back.
    if (!whole || carried == 0) {
        remove_file(merged_file());
        return kMergeFailed;
    }
    if (stop_requested())
        return kMergeFailed;

    device.put_file(kDeviceConfig, merged_file().c_str());
    return g_restoreState.load() == RestoreRunning ? kMergeSent : kMergeTimedOut;
}
