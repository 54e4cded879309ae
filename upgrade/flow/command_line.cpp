#include "upgrade/flow/command_line.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/command_line.h"
#include "common/unique_fd.h"
#include "upgrade/core/secret_input.h"
#include "upgrade/core/ui.h"
#include "upgrade/flow/run_status.h"

namespace {
constexpr char kTerminalOption[] = "--terminal";
constexpr char kVerboseOption[] = "--verbose";
constexpr char kRestoreOption[] = "-restore";
constexpr char kYesOption[] = "--yes";
constexpr char kJsonOption[] = "--json";
constexpr char kAllowOlderOption[] = "--allow-older";

// The options that take a value, as "--name VALUE" or "--name=VALUE".
struct ValueOption {
    const char* name;
    std::string CommandLine::*field;
    const char* needs;  // what the value is, for the message when it is missing
};
const ValueOption kValueOptions[] = {
    {"--package", &CommandLine::package, "the folder of an upgrade package"},
    {"--address", &CommandLine::address, "the device's IP address"},
    {"--password-file", &CommandLine::passwordFile, "a file that holds the admin password"},
    {"--interface", &CommandLine::interface, "the adapter cabled to the device"},
};
constexpr char kProgram[] = "upgrade";

constexpr char kUsageLine[] =
    "usage: upgrade [--terminal] [--verbose] [--package DIR] [--address ADDR] [--yes]\n"
    "               [--allow-older] [--password-file FILE] [--interface IFACE] [--json]\n"
    "               [-restore] | --help | --version\n";

constexpr char kHelp[] =
    "Usage: upgrade [--terminal] [--verbose] [--package DIR] [--address ADDR] [--yes]\n"
    "               [--allow-older] [--password-file FILE] [--interface IFACE] [--json]\n"
    "               [-restore]\n"
    "\n"
    "Upgrades the firmware of the router/gateway cabled to this PC's LAN port\n"
    "with the upgrade package in the current directory (the folder that holds\n"
    "upgrade.ini), and carries the device's settings across the upgrade.\n"
    "\n"
    "  -restore       put back the settings that an earlier run saved (only\n"
    "                 when upgrade told you to)\n"
    "  --package DIR  change into the upgrade package DIR first; DIR may also\n"
    "                 name the package's upgrade.ini\n"
    "  --terminal     use the terminal even where a display is available\n"
    "  --verbose      also show the TFTP and echo lines and what netreach and\n"
    "                 imgserv write (the run log has them all)\n"
    "  --address ADDR the device's address, instead of asking for it\n"
    "  --yes          answer every box with its first button (OK, Yes), take the\n"
    "                 address (or Start) without asking, and exit at the end;\n"
    "                 it does not answer whether to install a package that is\n"
    "                 not newer than the device's firmware\n"
    "  --allow-older  install the package's firmware even where it is the same\n"
    "                 as the device's or older, without asking\n"
    "  --password-file FILE\n"
    "                 the device's admin password, from the first line of FILE\n"
    "                 (a relative FILE is read from where upgrade was started);\n"
    "                 a password that the device refuses ends the run\n"
    "  --interface IFACE\n"
    "                 the PC's adapter that is cabled to the device (an Ethernet\n"
    "                 adapter that is up); a wrong name lists the adapters\n"
    "  --json         one JSON object per line on standard output (status,\n"
    "                 progress, boxes and answers, the result); the terminal's\n"
    "                 own lines go to standard error\n"
    "  -h, --help     show this help and exit\n"
    "  --version      show the version and exit\n"
    "\n"
    "With a display, upgrade shows its dialogs; started there in a folder\n"
    "without upgrade.ini, it first asks for the package folder. Without a\n"
    "display it runs in the terminal.\n"
    "\n"
    "The settings backup lives in the state directory: /var/lib/lanflash for\n"
    "root, else $XDG_STATE_HOME/lanflash or ~/.local/state/lanflash, or the\n"
    "directory named by LANFLASH_STATE_DIR, beside the logs of the last 10 runs\n"
    "(upgrade-*.log) and the files that a run fetched from the device (run-*,\n"
    "kept where the run did not end done).\n"
    "\n"
    "Exit status: 0 done; 1 a fatal error; 2 ended by Exit or the hot key;\n"
    "3 ended without the whole job (the device does not report the package's\n"
    "version afterwards, say); 4 a usage error; 5 another upgrade runs\n"
    "on this network, or the state directory cannot be used.\n";

bool is_directory(const std::string& path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The first problem is the one told; --help and --version win over it.
void note_bad_option(CommandLine& command, const std::string& problem)
{
    if (command.request == StandardRequest::None) {
        command.request = StandardRequest::BadOption;
        command.problem = problem;
    }
}

bool* flag_of(CommandLine& command, const std::string& arg)
{
    return arg == kTerminalOption     ? &command.terminal
           : arg == kVerboseOption    ? &command.verbose
           : arg == kYesOption        ? &command.yes
           : arg == kJsonOption       ? &command.json
           : arg == kAllowOlderOption ? &command.allowOlder
                                      : nullptr;
}

// Takes args[i] (and its value, stepping i over it) when it is one of the
// options with a value. False when it is none of them.
bool take_value_option(const std::vector<std::string>& args, std::size_t& i, CommandLine& command)
{
    const std::string& arg = args[i];
    for (const ValueOption& o : kValueOptions) {
        const std::string joinedPrefix = std::string(o.name) + "=";
        if (arg != o.name && !arg.starts_with(joinedPrefix))
            continue;
        const bool joined = arg != o.name;
        if (!joined && i + 1 == args.size()) {
            note_bad_option(command, std::string(o.name) + " needs " + o.needs);
            return true;
        }
        std::string& value = command.*o.field;
        value = joined ? arg.substr(joinedPrefix.size()) : args[++i];
        if (value.empty())
            note_bad_option(command, std::string(o.name) + " needs " + o.needs);
        return true;
    }
    return false;
}
}  // namespace

CommandLine parse_command_line(const std::vector<std::string>& args)
{
    CommandLine command;
    std::string text;
    bool first = true;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (bool* flag = flag_of(command, arg)) {
            *flag = true;
            continue;
        }
        if (arg == "--help" || arg == "-h") {
            command.request = StandardRequest::Help;
            command.problem.clear();
            return command;
        }
        if (arg == "--version") {
            command.request = StandardRequest::Version;
            command.problem.clear();
            continue;
        }
        if (take_value_option(args, i, command))
            continue;
        if (arg.starts_with("--")) {
            note_bad_option(command, "unknown option '" + arg + "'");
            continue;
        }
        if (!first)
            text += ' ';
        text += arg;
        first = false;
    }
    if (first)
        command.mode = AppMode::Upgrade;
    else if (text == kRestoreOption)
        command.mode = AppMode::Restore;
    else
        command.mode = AppMode::Usage;
    return command;
}

int answer_standard_request(const CommandLine& command)
{
    switch (command.request) {
    case StandardRequest::None:
        return -1;
    case StandardRequest::Help:
        std::fputs(kHelp, stdout);
        std::fflush(stdout);
        return 0;
    case StandardRequest::Version:
        print_version(kProgram);
        return 0;
    case StandardRequest::BadOption:
        print_error(kProgram, command.problem);
        std::fputs(kUsageLine, stderr);
        return kRunUsage;
    }
    return -1;
}

bool enter_package(const std::string& path, std::string* problem)
{
    std::string dir = path;
    if (!is_directory(dir)) {
        const std::size_t slash = dir.rfind('/');
        dir = slash == std::string::npos ? "." : slash == 0 ? "/" : dir.substr(0, slash);
        if (access(path.c_str(), F_OK) != 0) {
            *problem =
                "the package folder " + path + " cannot be found (" + std::strerror(errno) + ")";
            return false;
        }
    }
    if (chdir(dir.c_str()) != 0) {
        *problem =
            "cannot change into the package folder " + dir + " (" + std::strerror(errno) + ")";
        return false;
    }
    return true;
}

bool take_password_file(const std::string& path, std::string* problem)
{
    const UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (!fd) {
        *problem = "cannot read the password file " + path + " (" + std::strerror(errno) + ")";
        return false;
    }
    std::string secret;
    secret.reserve(kAdminPasswordMax + 1);
    switch (read_secret(fd.get(), secret, kAdminPasswordMax)) {
    case SecretRead::Ok:
        set_given_password(secret, path);
        return true;
    case SecretRead::End:
        *problem = "the password file " + path + " is empty";
        return false;
    case SecretRead::TooLong:
        *problem = "the password in " + path + " has more than " +
                   std::to_string(kAdminPasswordMax) + " characters";
        return false;
    case SecretRead::Failed:
        break;
    }
    *problem = "cannot read the password file " + path + " (" + std::strerror(errno) + ")";
    return false;
}

bool package_here() { return access("upgrade.ini", F_OK) == 0; }
