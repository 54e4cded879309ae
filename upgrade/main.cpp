// upgrade: checks the device cabled to the LAN port, sends the package's
// firmware and carries the device's settings across; "upgrade -restore" puts
// back settings that an earlier run saved.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include "upgrade/core/fatal.h"
#include "upgrade/core/process.h"
#include "upgrade/core/ui.h"
#include "upgrade/flow/app.h"
#include "upgrade/flow/real_ops.h"
#include "upgrade/flow/run_status.h"
#include "upgrade/gui/desktop.h"
#include "upgrade/tui/terminal_front.h"

namespace {

TerminalFrontEnd* g_terminal = nullptr;

// Every way out of the process (FatalError, a declined box, the password
// prompt's Exit) gives the terminal its settings back first; end_process
// then runs the exit cleanups (the temporary address, imgserv). SIGINT,
// SIGTERM and SIGHUP come to the terminal's event loop instead of the
// cleanup handlers: Ctrl-C asks before it ends anything, the others run Exit.
void leave(int status)
{
    if (g_terminal)
        g_terminal->restore_terminal();
    end_process(status);
}

// The terminal front end where no display is available or where it was asked
// for; it is also the only one a build without the Qt programs has.
bool use_terminal(const CommandLine& command) { return command.terminal || !desktop_available(); }

}  // namespace

int main(int argc, char** argv)
{
    harden_process();
    // A reader gone from a pipe or socket is an error value for its writer,
    // never an end without the exit cleanups (the helpers get the default back).
    std::signal(SIGPIPE, SIG_IGN);
    const CommandLine command = parse_command_line(std::vector<std::string>(argv + 1, argv + argc));
    RealFlowOps ops;
    if (!use_terminal(command))
        leave(run_on_desktop(argv[0], command, ops));
    TerminalFrontEnd terminal(STDIN_FILENO, STDOUT_FILENO);
    if (int err = terminal.open(ops.progress_codes()); err != 0) {
        std::fprintf(stderr, "upgrade: cannot set up the terminal (error %d)\n", -err);
        return RunFatal;
    }
    g_terminal = &terminal;
    set_ui(&terminal);
    set_exit_hook(leave);
    leave(run_application(command, terminal, ops));
}
