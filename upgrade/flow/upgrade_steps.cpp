/*
 * Takes the upgrade worker from the device's version line to a running script.
 * check_firmware_version compares device and package and stores the choice in g_upgradePath; the
 * later steps read the path from there, so it must succeed first. prepare_upgrade_path shows the
 * path's boxes and takes the settings backup, check_run_needs and let_device_traffic_in look for
 * obstacles, and start_upgrade_script hands the opened script to the runner thread through
 * g_scriptFile. A stop request makes these steps give up without a message of their own, while
 * other obstacles mostly end in FatalError.
 */
#include "upgrade/flow/upgrade_steps.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

#include "common/default_address.h"
#include "common/package_files.h"
#include "common/regular_file.h"
#include "common/state_dir.h"
#include "common/stop.h"
#include "common/text_line.h"
#include "upgrade/core/decimal_int.h"
#include "upgrade/core/fatal.h"
#include "upgrade/core/shared.h"
#include "upgrade/core/ui.h"
#include "upgrade/core/watchdog.h"
#include "upgrade/flow/package_settings.h"
#include "upgrade/flow/texts.h"
#include "upgrade/flow/tokens.h"
#include "upgrade/res/string_table.h"
#include "upgrade/restore/backup.h"
#include "upgrade/restore/settings_file.h"
#include "upgrade/tftp/script.h"
#include "upgrade/tftp/transfer.h"

std::atomic<int32_t> g_versionCheckActive{0};
PcAddress g_localAddress;

namespace {

// The device's name for its version line.
constexpr char kDeviceVersionRemote[] = "ver.dat";
// Bytes, put into g_getLimit for the fetch of the version file only.
constexpr int64_t kDeviceVersionLimit = 4096;
// Holds 511 characters and the closing zero.
constexpr std::size_t kVersionLineSize = 512;
constexpr std::size_t kScriptTotalLineSize = 255;  // 254 characters at a time

// Ends the process the way a declined box does: at once, status 1, no box.
bool decline()
{
    request_process_exit(1);
    // The constant false lets a caller write "return decline();" and leave its own step in the
    // same statement.
    return false;
}

// A stop request that came while the box was open overrides the answer, even the wanted one.
bool confirmed(BoxAnswer answer, BoxAnswer wanted) { return answer == wanted && !stop_requested(); }

// The fixed text with its one "%s" replaced by name: outside text is never
// used as a format.
std::string with_name(const char* text, const std::string& name)
{
    // The text must contain "%s": without it find() gives npos and replace() throws
    // std::out_of_range.
    std::string out = text;
    out.replace(out.find("%s"), 2, name);
    return out;
}

// Saves the device's settings as the backup, keeping an earlier one.
bool take_backup(FlowOps& ops)
{
    std::string problem;
    // The order matters and the first failure ends the chain: keep_earlier_backup works on the
    // path built first and links into the state directory, and it must have moved the old file
    // away before save_settings_backup writes a new one.
    if (build_backup_path() != 0 || ensure_state_dir(&problem) != 0 || keep_earlier_backup() != 0 ||
        ops.save_settings_backup() != 0) {
        if (stop_requested())
            return false;
        // Only ensure_state_dir can fill problem; the other failures get the general text that
        // names the state directory.
        if (problem.empty())
            problem = with_name(flow_text::kBackupFailed, state_dir_path());
        FatalError(problem.c_str());
        return false;
    }
    return !stop_requested();
}

}  // namespace

VersionLine parse_version_line(const char* line)
{
    // Whatever the line lacks keeps its default: an empty text, no product type, zeros in numbers.
    VersionLine v;
    const char* p = line;
    if (!next_token(p, " -\r\n", v.versionText))
        return v;
    // The dash is a separator for the version text but not here, so a product type may hold dashes
    // itself.
    v.hasProductType = next_token(p, " \r\n", v.productType);
    const char* q = v.versionText.c_str();
    std::string part;
    // "1.60.10.0.30-ALDER" has the version text "1.60.10.0.30", which gives numbers 1, 60, 10, 0,
    // 30, 0, 0, 0. Numbers past the eighth are ignored.
    for (int i = 0; i < 8 && next_token(q, ". ", part); ++i)
        v.numbers[i] = decimal_int(part.c_str());
    return v;
}

bool read_version_file(const char* path, VersionLine& out)
{
    std::FILE* file = open_regular_file(path, "r");
    if (file == nullptr)
        return false;
    char line[kVersionLineSize];
    // An empty file counts as no version, just like one that does not open; out is then left as it
    // was.
    const bool got = read_text_line(file, line, sizeof line) > 0;
    std::fclose(file);
    if (got)
        out = parse_version_line(line);
    return got;
}

UpgradePath choose_upgrade_path(const VersionLine& device, const VersionLine& package,
                                const int32_t lim[8])
{
    // This rule comes before the limits: a device at 1.60.9 with a package at 1.60.10 takes the
    // ServerPath whatever lim holds.
    if (device.numbers[2] < 10 && package.numbers[2] >= 10)
        return UpgradePath::ServerPath;
    // The first slot that differs decides, and the later ones no longer count. With 10, 0, 30 in
    // lim slots 2 to 4, a device at 1.60.10.0.29 takes the LegacyPath, but 1.60.10.1.5 takes the
    // DirectPath because 1 is above 0 in slot 3. A device equal in all three takes the DirectPath.
    for (int i = 2; i <= 4; ++i) {
        if (device.numbers[i] != lim[i])
            return device.numbers[i] < lim[i] ? UpgradePath::LegacyPath : UpgradePath::DirectPath;
    }
    return UpgradePath::DirectPath;
}

namespace {

// The package's own "ver.dat"; a missing or empty one ends the program.
bool read_package_version(VersionLine& package)
{
    std::FILE* file = open_regular_file(kPackageVersionFile, "r");
    if (file == nullptr) {
        FatalError(flow_text::kNoPackageVersion);
        return false;
    }
    char line[kVersionLineSize];
    const bool got = read_text_line(file, line, sizeof line) > 0;
    std::fclose(file);
    if (!got) {
        FatalError(flow_text::kEmptyPackageVersion);
        return false;
    }
    package = parse_version_line(line);
    return true;
}

}  // namespace

int32_t check_firmware_version(FlowOps& ops)
{
    // Set before the put and the get, which both run in this mode.
    g_transferMode.store(Octet);
    start_watchdog(VersionTimer);
    ops.put_file(kLockKeyFile, kLockKeyFile);
    // A version file is one line: a device's file past a few KiB is not one,
    // and none of it is kept.
    g_getLimit.store(kDeviceVersionLimit);
    ops.get_file(kDeviceVersionRemote, kDeviceVersionFile);
    // Back to 0 at once, so that the small limit does not carry over to later gets.
    g_getLimit.store(0);
    stop_watchdog(VersionTimer);
    // Checked before the file is read: a stopped fetch must report kCheckStopped, not a missing
    // version.
    if (stop_requested())
        return kCheckStopped;

    VersionLine device;
    // The one failure without a FatalError here: the caller learns of it from the result and
    // decides what follows.
    if (!read_version_file(kDeviceVersionFile, device))
        return kCheckNoVersion;
    g_versionCheckActive.store(1);
    std::string deviceType;
    // The device's own line has precedence; the board is asked only when the line names no product
    // type.
    if (device.hasProductType) {
        deviceType = device.productType;
    } else {
        const char* board = ops.identify_board();
        if (stop_requested())
            return kCheckStopped;
        if (board == nullptr) {
            FatalError(flow_text::kUnknownHardware);
            return kCheckStopped;
        }
        deviceType = board;
    }

    VersionLine package;
    if (!read_package_version(package))
        return kCheckStopped;
    // A package line without a product type passes this check for every device.
    if (package.hasProductType && package.productType != deviceType) {
        FatalError(flow_text::kProductMismatch);
        return kCheckStopped;
    }
    // The second number must match too: a device at 1.60 refuses a package at 1.61. A 0 on the
    // device's side, which is also what a line with a single number gives, skips the check.
    if (device.numbers[1] != 0 && device.numbers[1] != package.numbers[1]) {
        FatalError(flow_text::kProductMismatch);
        return kCheckStopped;
    }

    const UpgradePath path = choose_upgrade_path(device, package, g_packageSettings.lim);
    switch (path) {
    case UpgradePath::ServerPath:
        // An imgserv left from an earlier run must quit before a new one starts.
        ops.notify_server_shutdown();
        break;
    case UpgradePath::LegacyPath:
    case UpgradePath::DirectPath:
        break;
    }
    // Reached only after all checks passed; a run refused above leaves g_upgradePath as it was.
    g_upgradePath.store(path);
    g_versionCheckActive.store(0);
    return kCheckChosen;
}

namespace {

// The ServerPath asks more: the PC's address decides whether the settings
// can come back after the reboot.
bool prepare_server_path(FlowOps& ops)
{
    PcAddress found = ops.discover_local_address();
    if (stop_requested())
        return false;
    // Published only after the stop check, so a stopped discovery does not replace the earlier
    // address.
    g_localAddress = std::move(found);

    // Compares the leading characters as text. An empty or too short address does not match either
    // and so counts as outside.
    const bool outside =
        g_localAddress.address.compare(0, std::strlen(kDefaultSubnet), kDefaultSubnet) != 0;
    // Read before the store further down, so that the branches below tell a restore that was
    // already unavailable from one that the address rules out now.
    const bool unavailable = g_restoreState.load() == RestoreUnavailable;
    const char* warning = (unavailable || outside) ? kText110 : kText108;
    // confirmed() is false for a refusal and for a stop alike. Only a refusal requests the process
    // exit; a stop just ends the step.
    if (!confirmed(ui().message_box(warning, BoxButtons::YesNo), BoxAnswer::Yes))
        return stop_requested() ? false : decline();
    if (unavailable) {
        if (!confirmed(ui().message_box(kText109, BoxButtons::OkCancel), BoxAnswer::Ok))
            return stop_requested() ? false : decline();
    } else if (outside) {
        // From here on the settings will not be restored automatically; the state is set before
        // the box opens, and the answer does not change it back.
        g_restoreState.store(RestoreUnavailable);
        if (!confirmed(ui().message_box(kText111, BoxButtons::OkCancel), BoxAnswer::Ok))
            return stop_requested() ? false : decline();
    }
    // The backup is taken even when the restore is unavailable, and only after the person has
    // agreed to the boxes above.
    if (!take_backup(ops))
        return false;
    ui().message_box(kText107, BoxButtons::Ok);
    return !stop_requested();
}

// What the status says while the path's script begins.
const char* script_status(UpgradePath path)
{
    switch (path) {
    case UpgradePath::DirectPath:
        return flow_text::kPreparingData;
    case UpgradePath::LegacyPath:
    case UpgradePath::ServerPath:
        return flow_text::kConnecting;
    }
    return flow_text::kConnecting;
}

}  // namespace

bool prepare_upgrade_path(FlowOps& ops)
{
    switch (g_upgradePath.load()) {
    // The only path without a backup.
    case UpgradePath::DirectPath:
        ui().message_box(kText105, BoxButtons::Ok);
        return !stop_requested();
    case UpgradePath::LegacyPath:
        if (!take_backup(ops))
            return false;
        // Comes after take_backup, so that the backup of this very run is already in place.
        ops.load_backup_credentials();
        ui().message_box(kText106, BoxButtons::Ok);
        return !stop_requested();
    case UpgradePath::ServerPath:
        return prepare_server_path(ops);
    }
    // Reached only with a value outside the three paths; the worker then goes no further.
    return false;
}

const char* script_file_for(UpgradePath path)
{
    switch (path) {
    case UpgradePath::LegacyPath:
        return "tftpupdt.ini";
    case UpgradePath::ServerPath:
        return "tftpupd2.ini";
    case UpgradePath::DirectPath:
        return "tftpupd1.ini";
    }
    return "tftpupd1.ini";
}

ScriptFiles scan_script_files(std::FILE* script)
{
    // Reads from the current position to the end and leaves the script open: the caller rewinds it
    // before reading again, and closes it. A file named by two put lines is counted twice, as it
    // is sent twice.
    ScriptFiles files;
    char line[kScriptTotalLineSize];
    std::string command, local;
    while (read_text_line(script, line, sizeof line) > 0) {
        const char* p = line;
        std::string remote;
        // A put line with one name only is the runner's command error, not
        // a file of the package: it adds nothing.
        if (!next_token(p, " \t\r\n", command) || command != "put" ||
            !next_token(p, " \t\r\n", local) || !next_token(p, " \t\r\n", remote))
            continue;
        std::FILE* file = std::fopen(local.c_str(), "rb");
        if (file == nullptr) {
            files.missing.push_back(local);
            continue;
        }
        struct stat st {};
        // The key must still open, or it is listed as missing; only its size stays out of the
        // total.
        if (local != kLockKeyFile && fstat(fileno(file), &st) == 0)
            files.total += st.st_size;
        std::fclose(file);
    }
    return files;
}

std::string missing_for_run(FlowOps& ops)
{
    // Collects every problem instead of ending at the first, one line each, so that the person can
    // mend them all before the next run.
    std::string missing;
    const char* name = script_file_for(g_upgradePath.load());
    if (std::FILE* script = std::fopen(name, "r")) {
        for (const std::string& file : scan_script_files(script).missing)
            missing += with_name(flow_text::kNotFoundFormat, file) + "\n";
        std::fclose(script);
    } else {
        // Without the script its put lines are unknown, so only the script itself is named.
        missing += with_name(flow_text::kNotFoundFormat, name) + "\n";
    }
    std::string problem;
    if (ensure_state_dir(&problem) != 0)
        missing +=
            (problem.empty() ? with_name(flow_text::kBackupFailed, state_dir_path()) : problem) +
            "\n";
    missing += ops.missing_privileges(g_upgradePath.load());
    // The heading is added only when something is missing, because callers take an empty string as
    // "all is there".
    return missing.empty() ? missing : flow_text::kCannotStartHead + missing;
}

bool check_run_needs(FlowOps& ops)
{
    const std::string missing = missing_for_run(ops);
    // Before the message is looked at: a stopped run must not end in a FatalError about missing
    // pieces.
    if (stop_requested())
        return false;
    if (missing.empty())
        return true;
    FatalError(missing.c_str());
    return false;
}

namespace {

// What the device starts sending on the ServerPath: netreach's discovery
// datagram, then its TFTP requests to imgserv.
constexpr uint16_t kDevicePorts[] = {61112, 69};

std::string joined(const std::vector<std::string>& items, const char* between, const char* last)
{
    std::string out;
    // With ", " and " and ", two items give "61112 and 69", three give "a, b and c", and a single
    // item stands alone.
    for (size_t i = 0; i < items.size(); ++i)
        out += (i == 0 ? "" : i + 1 == items.size() ? last : between) + items[i];
    return out;
}

// The fixed text with its "%s" replaced in order by the values.
std::string with_values(const char* text, const std::vector<std::string>& values)
{
    std::string out = text;
    size_t at = 0;
    for (const std::string& v : values) {
        at = out.find("%s", at);
        if (at == std::string::npos)
            break;
        out.replace(at, 2, v);
        // Continues behind the inserted value, so a "%s" inside a value is never filled in.
        // Placeholders without a value stay, and surplus values are dropped.
        at += v.size();
    }
    return out;
}

// The commands that let the traffic in, for nft, ufw and firewalld.
std::string allow_commands(const std::string& device, const std::vector<std::string>& ports,
                           const std::vector<std::string>& chains)
{
    // nft takes a single port bare and several as a set: "69" or "{ 61112, 69 }".
    const std::string set = ports.size() == 1 ? ports[0] : "{ " + joined(ports, ", ", ", ") + " }";
    std::string out;
    // "insert" puts the rule at the head of the chain, ahead of the rules already there; at the
    // end it could come after one that drops the packet.
    for (const std::string& chain : chains)
        out += "  sudo nft insert rule " + chain + " ip saddr " + device + " udp dport " + set +
               " accept\n";
    out += "or with ufw:\n  sudo ufw allow proto udp from " + device + " to any port " +
           joined(ports, ",", ",") + "\nor with firewalld:\n";
    for (const std::string& port : ports)
        out += "  sudo firewall-cmd --add-rich-rule='rule family=\"ipv4\" source address=\"" +
               device + "\" port port=\"" + port + "\" protocol=\"udp\" accept'\n";
    return out;
}

}  // namespace

bool let_device_traffic_in(FlowOps& ops)
{
    // Only the ServerPath has the device open traffic towards the PC, so the other paths ask
    // nothing.
    if (g_upgradePath.load() != UpgradePath::ServerPath)
        return true;
    const std::string device = g_deviceIp;
    // ports and numbers hold the same blocked ports in the same order, as text for the messages
    // and as values for allow_inbound.
    std::vector<std::string> chains, ports;
    std::vector<uint16_t> numbers;
    for (const uint16_t port : kDevicePorts) {
        const std::vector<std::string> dropping = ops.dropping_chains(device, port);
        if (dropping.empty())
            continue;
        numbers.push_back(port);
        ports.push_back(std::to_string(port));
        for (const std::string& c : dropping)
            if (std::find(chains.begin(), chains.end(), c) == chains.end())
                chains.push_back(c);
    }
    if (stop_requested())
        return false;
    if (chains.empty())
        return true;
    const std::string portText = joined(ports, ", ", " and ");
    const BoxAnswer answer = ui().message_box(
        with_values(flow_text::kFirewallAsk, {portText, device}), BoxButtons::YesNo);
    if (stop_requested())
        return false;
    // A No and a failed allow_inbound both fall through to the message with the manual commands.
    if (answer == BoxAnswer::Yes && ops.allow_inbound(device, numbers, chains) == 0)
        return !stop_requested();
    std::vector<std::string> where;
    for (const std::string& c : chains)
        where.push_back("chain " + c);
    FatalError(
        (with_values(flow_text::kFirewallBlocked, {portText, device, joined(where, ", ", ", ")}) +
         allow_commands(device, ports, chains))
            .c_str());
    return false;
}

bool start_upgrade_script(FlowOps& ops, std::jthread& runner)
{
    const UpgradePath path = g_upgradePath.load();
    const char* name = script_file_for(path);
    // Cleared first, so that a total from an earlier run does not stand while this script is being
    // examined.
    g_bytesToSend.store(0);
    std::FILE* script = std::fopen(name, "r");
    if (script == nullptr) {
        FatalError(with_name(flow_text::kNotFoundFormat, name).c_str());
        return false;
    }
    const ScriptFiles files = scan_script_files(script);
    // Only the first missing file is named here; missing_for_run gives the full list.
    if (!files.missing.empty()) {
        // A package without one of its images must not rewrite the device's
        // flash with the others.
        std::fclose(script);
        FatalError(with_name(flow_text::kNotFoundFormat, files.missing.front()).c_str());
        return false;
    }
    // The words are 32 bits wide; a larger package shows a full bar early.
    const int64_t total = std::min<int64_t>(files.total, std::numeric_limits<int32_t>::max());

    ui().set_status(script_status(path));
    // The scan left the script at its end, where the runner would find no commands.
    std::rewind(script);
    // The handle is published before the thread exists, so the runner finds it from its first line
    // on.
    g_scriptFile.store(script);
    g_bytesToSend.store(static_cast<int32_t>(total));
    if (stop_requested())
        return false;
    install_interrupt_guard();
    // ops is held by reference and must outlive the runner. Assigning to a jthread that is still
    // running asks the old thread to stop and waits for it.
    runner = std::jthread([&ops](std::stop_token st) {
        set_thread_stop_token(std::move(st));
        ops.run_script();
    });
    return true;
}

int32_t keep_earlier_backup()
{
    struct stat st {};
    // lstat does not follow links, so even a dangling symbolic link counts as an existing backup.
    // g_backupPath must have been built before.
    if (lstat(g_backupPath, &st) != 0)
        return errno == ENOENT ? 0 : -1;
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    const std::string base = state_file_path("router80-") + stamp;
    // Tries the plain stamp, then "-1" up to "-99", for backups kept within the same second.
    for (int n = 0; n < 100; ++n) {
        const std::string kept = base + (n ? "-" + std::to_string(n) : "") + ".cfg";
        // link() never replaces a file: an earlier kept backup stays too.
        if (link(g_backupPath, kept.c_str()) != 0) {
            // Only a taken name is worth another try; other errors would come back under the next
            // name.
            if (errno == EEXIST)
                continue;
            return -1;
        }
        // The old name goes last, so the settings have at least one name throughout. A failure
        // here can leave both names, but loses nothing. Both are one file, so chmod acts on
        // either.
        if (chmod(kept.c_str(), 0600) != 0 || unlink(g_backupPath) != 0)
            return -1;
        return 0;
    }
    // All hundred names are taken; take_backup then ends the run rather than overwrite a backup.
    return -1;
}
