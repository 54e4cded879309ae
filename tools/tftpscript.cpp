// tftpscript: runs a TFTP command script against a device through the same
// interpreter that upgrade uses for the package's scripts. For package
// authors who want to try a script, and for the benchmark.
//
// Only the line loop is shared with upgrade's script runner: the runner's
// waits after the script (the 1000 ms pause and the reboot watch of the
// DirectPath) belong to the upgrade dialog, so this program ends as soon as
// the last line has run. SIGINT ends it as by default (after the firewall
// helper's table is gone), so that a person can always interrupt a script
// they are trying.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <getopt.h>
#include <stop_token>
#include <string>
#include <unistd.h>

#include "common/command_line.h"
#include "common/stop.h"
#include "common/unique_file.h"
#include "tools/console_transfers.h"
#include "upgrade/core/exit_cleanup.h"
#include "upgrade/core/fatal.h"
#include "upgrade/core/process.h"
#include "upgrade/core/shared.h"
#include "upgrade/core/ui.h"
#include "upgrade/localnet/firewall.h"
#include "upgrade/tftp/script.h"
#include "upgrade/tftp/transfer.h"

namespace {

constexpr int kUsageError = 2;

constexpr const char* kUsage =
    "usage: tftpscript [-t] [-w SECONDS] HOST [SCRIPT]\n"
    "\n"
    "Runs a TFTP command script against the TFTP server of the device at HOST\n"
    "(UDP port 69). SCRIPT is a text file with one command per line, such as the\n"
    "tftpupd1.ini of an upgrade package; without SCRIPT, or with \"-\", the commands\n"
    "are read from standard input after the prompt \"tftp: \".\n"
    "Local file names in the script are taken relative to the current directory.\n"
    "This developer's tool takes any local path and any host in a script; upgrade\n"
    "holds a package's scripts to plain file names inside the package folder (a get\n"
    "writes into the run's own directory) and to the device's address.\n"
    "\n"
    "Commands: ascii, binary, mode ascii|binary, put LOCAL REMOTE, get REMOTE LOCAL,\n"
    "connect HOST [PORT], status, trace, verbose, help (or ?), exit (or quit).\n"
    "A remote name may carry the host in front, as in HOST:NAME.\n"
    "\n"
    "Where it holds CAP_NET_ADMIN, it adds an nftables table of its own for its run,\n"
    "with the TFTP conntrack helper for its requests: a stateful firewall on this PC\n"
    "then lets the server's answers in (they come from a port of the server's own).\n"
    "The table goes when the program ends, also on SIGINT, SIGTERM and SIGHUP.\n"
    "\n"
    "Options:\n"
    "  -t          trace: show every packet (as a \"trace\" line at the start would)\n"
    "  -w SECONDS  give a transfer up when the server sends nothing for SECONDS\n"
    "              (0 waits as long as the TFTP client does). Without -w a get\n"
    "              is given up after 15 s, and a put follows the client's own\n"
    "              schedule (its request is sent again every 30 s, for 300 s)\n"
    "  -h, --help  show this help\n"
    "  --version   show the version\n"
    "\n"
    "Exit status: 0 when every transfer of the script happened and the script ran\n"
    "to its end or to an \"exit\" line; 1 when a transfer failed or did not happen\n"
    "(a local file that cannot be opened, a host that is unknown or missing; the\n"
    "reason is on standard error); 2 on a usage error or a script that cannot be\n"
    "read. Other command errors are reported and the script goes on. A get that\n"
    "fails leaves no local file behind (unless it wrote to standard output).\n";

int usage_error(const char* what, const std::string& arg)
{
    print_error("tftpscript", arg.empty() ? what : what + (": " + arg));
    std::fputs("Try 'tftpscript --help' for help.\n", stderr);
    return kUsageError;
}

// The option that getopt did not take: the whole word of a long one (getopt
// has gone past it), or the letter of a short one, which may stand inside
// a group such as "-tx". The long options end the program when taken, so no
// earlier word is long.
std::string unknown_option(char** argv)
{
    const std::string last = argv[optind - 1];
    if (last.starts_with("--"))
        return last;
    return std::string("-") + static_cast<char>(optopt);
}

// Whole seconds from 0 to kMaxSilenceLimitS; false for anything else.
bool parse_seconds(const char* text, uint32_t* seconds)
{
    if (text[0] < '0' || text[0] > '9')
        return false;
    errno = 0;
    char* end = nullptr;
    const unsigned long v = std::strtoul(text, &end, 10);
    if (errno != 0 || *end != '\0' || v > kMaxSilenceLimitS)
        return false;
    *seconds = static_cast<uint32_t>(v);
    return true;
}

// What the command line asks for.
struct Options {
    bool trace = false;
    uint32_t silenceLimitS = kDefaultSilenceLimitS;
    bool limitPuts = false;
    const char* host = nullptr;
    const char* path = "-";
};

// Reads the command line into options. -1 when the program goes on, else
// its exit status (after the help, the version or a usage error).
int read_options(int argc, char** argv, Options& options)
{
    int opt;
    opterr = 0;
    constexpr int kVersionOption = 256;
    const option longOptions[] = {
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, kVersionOption},
        {nullptr, 0, nullptr, 0},
    };
    while ((opt = getopt_long(argc, argv, "+thw:", longOptions, nullptr)) != -1) {
        switch (opt) {
        case 't':
            options.trace = true;
            break;
        case 'w':
            if (!parse_seconds(optarg, &options.silenceLimitS))
                return usage_error("-w needs whole seconds from 0 to 86400", optarg);
            options.limitPuts = true;
            break;
        case 'h':
            std::fputs(kUsage, stdout);
            return 0;
        case kVersionOption:
            print_version("tftpscript");
            return 0;
        default:
            if (optopt == 'w')
                return usage_error("-w needs a number of seconds", "");
            return usage_error("unknown option", unknown_option(argv));
        }
    }
    const int rest = argc - optind;
    if (rest < 1)
        return usage_error("missing HOST", "");
    if (rest > 2)
        return usage_error("too many arguments", argv[optind + 2]);
    options.host = argv[optind];
    if (rest == 2)
        options.path = argv[optind + 1];
    if (options.host[0] == '\0')
        return usage_error("HOST is empty", "");
    if (std::strlen(options.host) >= kWordSize)
        return usage_error("HOST is longer than 127 characters", "");
    return -1;
}

}  // namespace

int main(int argc, char** argv)
{
    // The device's settings files pass through this process too.
    harden_process();
    Options options;
    if (const int status = read_options(argc, argv, options); status >= 0)
        return status;
    const char* path = options.path;

    // Whole lines, so that the transfer lines keep their place among the
    // trace lines of standard error when both go to one log.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    set_application_name("tftpscript");
    ConsoleDevice device;
    device.set_address(options.host);
    if (options.trace)
        g_trace.store(true);
    set_exit_hook(console_exit);
    std::stop_source giveUp;
    set_thread_stop_token(giveUp.get_token());
    SilenceLimit silenceLimit(datagram_io(), options.silenceLimitS * 1000, giveUp,
                              options.limitPuts);
    set_datagram_io(&silenceLimit);

    const bool fromStdin = std::strcmp(path, "-") == 0;
    // stdin stays open; a named script is closed on every way out.
    const UniqueFile named(fromStdin ? nullptr : std::fopen(path, "r"));
    FILE* script = fromStdin ? stdin : named.get();
    if (!script) {
        print_error("tftpscript",
                    std::string("cannot read the script ") + path + ": " + std::strerror(errno));
        return kUsageError;
    }
    std::string problem;
    if (add_tftp_helper(&problem) < 0)
        print_error("tftpscript", "no TFTP conntrack helper: " + problem);
    // The helper's table goes on these signals too; each still ends the
    // program as its default would.
    install_exit_signal_handling();
    set_script_prompt(fromStdin);
    write_script_prompt();
    const ScriptOutcome outcome = run_script_lines(script, device);
    if (std::ferror(script)) {
        print_error("tftpscript",
                    std::string("error reading the script ") + path + ": " + std::strerror(errno));
        end_process(kUsageError);
    }
    if (fromStdin && isatty(STDIN_FILENO))
        std::fputc('\n', stdout);  // leave the terminal on a fresh line after ^D
    // An "exit" line ends the process inside the interpreter; whatever
    // returns here ran to its end, or was given up.
    end_process(outcome == ScriptStopped || console_failed_transfers() > 0 ? 1 : 0);
}
