// upgrade: checks the device cabled to the LAN port, sends the package's
// firmware and carries the device's settings across; "upgrade -restore" puts
// back settings that an earlier run saved.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include "common/command_line.h"
#include "upgrade/core/fatal.h"
#include "upgrade/core/process.h"
#include "upgrade/core/run_log.h"
#include "upgrade/core/ui.h"
#include "upgrade/flow/app.h"
#include "upgrade/flow/command_line.h"
#include "upgrade/flow/real_ops.h"
#include "upgrade/flow/run_status.h"
#include "upgrade/gui/desktop.h"
#include "upgrade/tui/terminal_front.h"

namespace {

TerminalFrontEnd* g_terminal = nullptr;
bool g_packageHint = false;  // started in a folder without upgrade.ini

// Every way out of the process (FatalError, a declined box, the password
// prompt's Exit) gives the terminal its settings back first; end_process
// then runs the exit cleanups (the temporary address, imgserv). SIGINT,
// SIGTERM and SIGHUP come to the terminal's event loop instead of the
// cleanup handlers: Ctrl-C asks before it ends anything, the others run Exit.
void leave(int status)
{
    if (g_terminal)
        g_terminal->restore_terminal();
    if (g_packageHint && status != 0)
        print_error("upgrade",
                    "start it in the folder of the upgrade package (the one that holds "
                    "upgrade.ini): cd into that folder first, or name it with --package DIR");
    // Every run that did not end well says where to read what happened.
    run_log("end", "exit status " + std::to_string(status));
    if (const std::string log = run_log_path(); status != RunDone && !log.empty())
        std::fprintf(stderr, "upgrade: this run's log is %s\n", log.c_str());
    end_process(status);
}

// The terminal front end where no display is available or where it was asked
// for; it is also the only one a build without the Qt programs has.
bool use_terminal(const CommandLine& command) { return command.terminal || !desktop_available(); }

}  // namespace

int main(int argc, char** argv)
{
    harden_process();
    const CommandLine command = parse_command_line(std::vector<std::string>(argv + 1, argv + argc));
    // Before any window, lock or state directory.
    if (const int status = answer_standard_request(command); status >= 0)
        return status;
    if (std::string problem;
        !command.package.empty() && !enter_package(command.package, &problem)) {
        print_error("upgrade", problem);
        return RunFatal;
    }
    route_client_lines_to_log(command.verbose);
    set_exit_hook(leave);
    RealFlowOps ops;
    if (!use_terminal(command))
        leave(run_on_desktop(argv[0], command, ops));
    TerminalFrontEnd terminal(STDIN_FILENO, STDOUT_FILENO);
    if (int err = terminal.open(ops.progress_codes()); err != 0) {
        std::fprintf(stderr, "upgrade: cannot set up the terminal (error %d)\n", -err);
        return RunFatal;
    }
    g_terminal = &terminal;
    g_packageHint = command.mode == AppMode::Upgrade && !package_here();
    set_ui(&terminal);
    leave(run_application(command, terminal, ops));
}
