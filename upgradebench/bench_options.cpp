/*
 * Reads upgrade-bench's arguments in one pass, filling BenchOptions as it goes, and checks the
 * address and the list of ports only after the last argument. Options with a value go through
 * value_of, which may move the caller's index; each refusal goes through usage_error, which prints
 * and hands back the status to exit with. --help and --version answer as soon as they are reached,
 * so a bad argument before them wins, one after them is not looked at, and a bad address given
 * earlier goes unreported.
 */
#include "upgradebench/bench_options.h"

#include <arpa/inet.h>
#include <cstdio>
#include <net/if.h>
#include <string>

#include "common/command_line.h"
#include "common/default_address.h"

namespace {

constexpr char kProgram[] = "upgrade-bench";
constexpr char kUsage[] =
    "usage: upgrade-bench [--yes] [--address ADDR] [--password-file FILE] [--json]\n"
    "                     [--package DIR] PORT... | --help | --version\n";
constexpr char kHelp[] =
    "Usage: upgrade-bench [--yes] [--address ADDR] [--password-file FILE] [--json]\n"
    "                     [--package DIR] PORT...\n"
    "\n"
    "Upgrades the devices cabled to the PC's Ethernet ports PORT... at once, one\n"
    "device per port, all with the same upgrade package (the current directory,\n"
    "or --package DIR). Each port goes into a network namespace of its own\n"
    "(lanflash-bench-PORT), where one `upgrade --terminal --json --interface\n"
    "PORT` runs, with a state directory of its own; afterwards, however the\n"
    "bench ends, every port is back where it was, with its addresses and its up\n"
    "state. Needs root (CAP_SYS_ADMIN and CAP_NET_ADMIN).\n"
    "\n"
    "  --yes          answer the boxes as upgrade --yes does\n"
    "  --address ADDR the devices' address (default 192.168.0.1)\n"
    "  --password-file FILE\n"
    "                 the devices' admin password, from the first line of FILE\n"
    "  --json         upgrade's JSON lines, each with a \"port\" member, and a\n"
    "                 last \"summary\" line, on standard output\n"
    "  --package DIR  the upgrade package (read only)\n"
    "  -h, --help     show this help and exit\n"
    "  --version      show the version and exit\n"
    "\n"
    "On a terminal a table shows a line per port; otherwise each change is a\n"
    "line that begins with the port. A question that several runs ask alike\n"
    "is asked once, and its answer goes to each of them. Ctrl-C asks every run\n"
    "whether to abort, as upgrade does (once for all; --yes answers Yes);\n"
    "SIGTERM and SIGHUP end every run.\n"
    "\n"
    "Exit status: 0 every port's run ended done; 1 the bench could not start;\n"
    "2 ended by SIGTERM or SIGHUP before every run was done; 3 a port's run did\n"
    "not end done (the summary names the ports); 4 a usage error.\n";

int usage_error(const std::string& problem)
{
    print_error(kProgram, problem);
    std::fputs(kUsage, stderr);
    return kBenchUsage;
}

// "--name VALUE" or "--name=VALUE"; false when arg is not that option.
bool value_of(const char* name, int argc, char** argv, int& i, std::string& out, bool& missing)
{
    const std::string arg = argv[i];
    const std::string joined = std::string(name) + "=";
    if (arg == name) {
        // A missing value still returns true: the option was recognised, and the caller then says
        // that it needs a value instead of calling it unknown.
        if (i + 1 >= argc) {
            missing = true;
            return true;
        }
        // Moves the caller's loop index too, so the value is not read again as a port. The next
        // argument is taken whatever it looks like: "--address --yes" makes "--yes" the address,
        // which inet_pton refuses later.
        out = argv[++i];
    } else if (arg.starts_with(joined)) {
        out = arg.substr(joined.size());
    } else {
        return false;
    }
    // An empty value counts as missing in both forms, "--package=" as well as "--package" followed
    // by an empty argument.
    missing = out.empty();
    return true;
}

}  // namespace

int parse_bench_options(int argc, char** argv, BenchOptions& o)
{
    // The default goes in first so that --address simply overwrites it; when an option is
    // repeated, the last value stays.
    o.address = kDefaultDeviceAddress;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        bool missing = false;
        if (arg == "--help" || arg == "-h") {
            std::fputs(kHelp, stdout);
            return 0;
        }
        if (arg == "--version") {
            print_version(kProgram);
            return 0;
        }
        if (arg == "--yes" || arg == "--json") {
            (arg == "--yes" ? o.yes : o.json) = true;
        } else if (value_of("--address", argc, argv, i, o.address, missing) ||
                   value_of("--password-file", argc, argv, i, o.passwordFile, missing) ||
                   value_of("--package", argc, argv, i, o.package, missing)) {
            if (missing)
                return usage_error(arg + " needs a value");
        } else if (arg.starts_with("-")) {
            // Comes after the known options and before the port names, so a port can never begin
            // with a dash.
            return usage_error("unknown option '" + arg + "'");
        } else if (arg.size() >= IFNAMSIZ || arg.find('/') != std::string::npos || arg == "." ||
                   arg == "..") {
            // IFNAMSIZ counts the terminating null, so the longest name accepted is one character
            // shorter. The slash and dot names are refused because a port's name also becomes a
            // file name under the record directory.
            return usage_error("'" + arg + "' is no adapter name");
        } else {
            // A port named twice would get two runs on one adapter, and the second could not lock
            // the port's record.
            for (const std::string& p : o.ports)
                if (p == arg)
                    return usage_error(arg + " is named twice");
            o.ports.push_back(arg);
        }
    }
    // Only the check matters here: the parsed form is dropped and the address stays text in the
    // options.
    in_addr a{};
    if (inet_pton(AF_INET, o.address.c_str(), &a) != 1)
        return usage_error("'" + o.address + "' is no IPv4 address");
    if (o.ports.empty())
        return usage_error("name at least one port");
    return -1;
}
