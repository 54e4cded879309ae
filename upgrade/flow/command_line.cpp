#include "upgrade/flow/command_line.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "common/command_line.h"
#include "upgrade/flow/run_status.h"

namespace {
constexpr char kTerminalOption[] = "--terminal";
constexpr char kVerboseOption[] = "--verbose";
constexpr char kRestoreOption[] = "-restore";
constexpr char kPackageOption[] = "--package";
constexpr char kProgram[] = "upgrade";

constexpr char kUsageLine[] =
    "usage: upgrade [--terminal] [--verbose] [--package DIR] [-restore] | --help | --version\n";

constexpr char kHelp[] =
    "Usage: upgrade [--terminal] [--verbose] [--package DIR] [-restore]\n"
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
    "  --verbose      also show the TFTP and echo lines (the run log has them)\n"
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
    "(upgrade-*.log).\n"
    "\n"
    "Exit status: 0 done; 1 a fatal error; 2 ended by Exit or the hot key;\n"
    "3 ended without the whole job; 4 a usage error; 5 another upgrade runs\n"
    "on this network, or the state directory cannot be used.\n";

bool is_directory(const std::string& path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
}  // namespace

CommandLine parse_command_line(const std::vector<std::string>& args)
{
    CommandLine command;
    std::string text;
    bool first = true;
    const auto bad = [&command](const std::string& problem) {
        if (command.request == StandardRequest::None) {
            command.request = StandardRequest::BadOption;
            command.problem = problem;
        }
    };
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == kTerminalOption || arg == kVerboseOption) {
            (arg == kTerminalOption ? command.terminal : command.verbose) = true;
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
        if (arg == kPackageOption || arg.starts_with("--package=")) {
            const bool joined = arg != kPackageOption;
            if (!joined && i + 1 == args.size()) {
                bad("--package needs the folder of an upgrade package");
                continue;
            }
            command.package = joined ? arg.substr(std::strlen(kPackageOption) + 1) : args[++i];
            if (command.package.empty())
                bad("--package needs the folder of an upgrade package");
            continue;
        }
        if (arg.starts_with("--")) {
            bad("unknown option '" + arg + "'");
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

bool package_here() { return access("upgrade.ini", F_OK) == 0; }
