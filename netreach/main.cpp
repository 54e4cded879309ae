// netreach: finds the device cabled to this PC, makes sure the PC reaches
// it directly, and leaves the device address and the PC address that
// reaches it in the state directory's "localip.ini" for upgrade.
// Arguments are ignored, except the standard options, which are answered
// before anything is touched.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <net/if.h>
#include <unistd.h>

#include "common/adapter_binding.h"
#include "common/command_line.h"
#include "netreach/connection_check.h"

namespace {
constexpr int kUsageStatus = 4;

constexpr char kHelp[] =
    "Usage: netreach\n"
    "\n"
    "Finds the router/gateway cabled to this PC, makes sure that the PC reaches\n"
    "it directly (it repairs the route where it must), and leaves the device's\n"
    "address and the PC address that reaches it in localip.ini in the state\n"
    "directory, for upgrade, which starts netreach itself. It needs\n"
    "CAP_NET_ADMIN and CAP_NET_RAW (or root).\n"
    "\n"
    "It takes the device's address only from a datagram sent from that address\n"
    "(when upgrade started it, only the address upgrade was given), and removes\n"
    "only the routes that it added itself (route protocol 76). Started by\n"
    "upgrade, it hears and pings the device only on the adapter that upgrade\n"
    "found it on.\n"
    "\n"
    "  -h, --help  show this help and exit\n"
    "  --version   show the version and exit\n"
    "\n"
    "Exit status: 0 when the PC reaches the device, 255 when it does not.\n";

// Started by upgrade, the check keeps to the adapter that upgrade found the
// device on, as upgrade's own sockets do. False when that adapter is gone.
bool keep_to_named_adapter()
{
    const char* name = std::getenv(kAdapterVariable);
    if (name == nullptr || *name == '\0')
        return true;
    if (std::strlen(name) >= IF_NAMESIZE || if_nametoindex(name) == 0) {
        print_error("netreach",
                    std::string("the device's adapter is not there: ") +
                        (std::strlen(name) >= IF_NAMESIZE ? "(too long a name)" : name));
        return false;
    }
    set_device_binding(name);
    return true;
}
}  // namespace

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(kHelp, stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            print_version("netreach");
            return 0;
        }
    }
    for (int i = 1; i < argc; ++i) {
        if (argv[i][0] == '-') {
            print_error("netreach", std::string("unknown option '") + argv[i] + "'");
            std::fputs("usage: netreach | --help | --version\n", stderr);
            return kUsageStatus;
        }
    }
    const std::string missing = missing_privileges_line();
    if (!missing.empty())
        print_error_line(missing);
    const int result = keep_to_named_adapter() ? run_connection_check() : -1;
    std::fputs(result == 0 ? kTextConnected : kTextFailed, stdout);
    // The result is the program's last word: on a terminal, the shell's
    // prompt goes on a line of its own.
    if (isatty(STDOUT_FILENO) == 1)
        std::fputc('\n', stdout);
    std::fflush(stdout);
    return result;  // -1 reaches the shell as 255
}
