// upgrade: checks the device cabled to the LAN port, sends the package's
// firmware and carries the device's settings across; "upgrade -restore" puts
// back settings that an earlier run saved.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include "common/command_line.h"
#include "upgrade/core/client_output.h"
#include "upgrade/core/code_environment.h"
#include "upgrade/core/fatal.h"
#include "upgrade/core/json_events.h"
#include "upgrade/core/process.h"
#include "upgrade/core/run_dir.h"
#include "upgrade/core/run_log.h"
#include "upgrade/core/ui.h"
#include "upgrade/flow/adapter_choice.h"
#include "upgrade/flow/app.h"
#include "upgrade/flow/command_line.h"
#include "upgrade/flow/real_device.h"
#include "upgrade/flow/real_ops.h"
#include "upgrade/flow/run_status.h"
#include "upgrade/flow/version_after.h"
#include "upgrade/gui/desktop.h"
#include "upgrade/localnet/net_helper.h"
#include "upgrade/tui/terminal_front.h"

namespace {

TerminalFrontEnd* g_terminal = nullptr;
bool g_packageHint = false;    // started in a folder without upgrade.ini
JsonEvents* g_json = nullptr;  // --json
// The run's device; its state is the process's words, so it has none to lose
// when the process ends from any thread.
RealDevice g_device;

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
    if (const std::string dir = run_dir_path(); status != RunDone && !dir.empty())
        std::fprintf(stderr, "upgrade: the files of this run are kept in %s\n", dir.c_str());
    // What the device sent stays for a look when the run did not end well.
    close_run_dir(status == RunDone);
    if (const std::string log = run_log_path(); status != RunDone && !log.empty())
        std::fprintf(stderr, "upgrade: this run's log is %s\n", log.c_str());
    if (g_json)
        g_json->on_result(status, run_status_name(status), run_log_path());
    end_process(status);
}

// The terminal front end where no display is available or where it was asked
// for; it is also the only one a build without the Qt programs has.
// A run driven by a program (--json, --yes, --address) is a terminal run too.
bool use_terminal(const CommandLine& command)
{
    return command.terminal || command.json || command.yes || !command.address.empty() ||
           !desktop_available();
}

// The client's lines that are shown go through the terminal's one writer;
// the dialogs leave them to the standard streams.
void shown_on_terminal(ClientLine kind, std::string_view text)
{
    if (g_terminal) {
        g_terminal->show_lines(text);
        return;
    }
    FILE* to = kind == ClientLine::Report ? stdout : stderr;
    std::fwrite(text.data(), 1, text.size(), to);
    std::fflush(to);
}

}  // namespace

int main(int argc, char** argv)
{
    harden_process();
    // Before Qt or any other library reads them.
    clear_code_loading_environment_if_privileged();
    // A reader gone from a pipe or socket is an error value for its writer,
    // never an end without the exit cleanups (the helpers get the default back).
    std::signal(SIGPIPE, SIG_IGN);
    const CommandLine command = parse_command_line(std::vector<std::string>(argv + 1, argv + argc));
    // Before any window, lock or state directory.
    if (const int status = answer_standard_request(command); status >= 0)
        return status;
    // The password file is named from where upgrade was started: read before
    // it changes into the package (and never looked for there).
    if (std::string problem;
        !command.passwordFile.empty() && !take_password_file(command.passwordFile, &problem)) {
        print_error("upgrade", problem);
        return RunFatal;
    }
    if (std::string problem;
        !command.package.empty() && !enter_package(command.package, &problem)) {
        print_error("upgrade", problem);
        return RunFatal;
    }
    if (std::string problem;
        !command.interface.empty() && !take_interface(g_device, command.interface, &problem)) {
        print_error("upgrade", problem);
        return kRunUsage;
    }
    route_client_lines_to_log(command.verbose, shown_on_terminal);
    set_boxes_answered(command.yes);
    set_older_allowed(command.allowOlder);
    JsonEvents json(STDOUT_FILENO);
    if (command.json) {
        g_json = &json;
        set_ui_observer(&json);
    }
    set_exit_hook(leave);
    // The program with the network capabilities, at the beginning of the
    // run: what it does for the run goes when this process ends, however.
    net_helper_start();
    RealFlowOps ops(g_device);
    if (!use_terminal(command))
        leave(run_on_desktop(argv[0], command, ops, g_device));
    TerminalFrontEnd terminal(STDIN_FILENO, command.json ? STDERR_FILENO : STDOUT_FILENO);
    if (int err = terminal.open(ops.progress_codes()); err != 0) {
        std::fprintf(stderr, "upgrade: cannot set up the terminal (error %d)\n", -err);
        return RunFatal;
    }
    g_terminal = &terminal;
    if (!command.address.empty() || command.yes)
        terminal.answer_start(command.address);
    // A program that reads --json has no prompt to press Enter at.
    if (command.yes || command.json)
        terminal.exit_when_done();
    g_packageHint = command.mode == AppMode::Upgrade && !package_here();
    set_ui(&terminal);
    leave(run_application(command, terminal, ops, g_device));
}
