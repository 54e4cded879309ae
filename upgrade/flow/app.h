#pragma once
// The start of upgrade: the single-instance guard, the command line and the
// application-name captions. The front end (terminal or Qt) runs the dialog
// that the command line asks for.
#include <string>
#include <vector>

#include "common/unique_fd.h"
#include "upgrade/flow/flow_ops.h"

class DialogLogic;

enum class AppMode { Upgrade, Restore, Usage };

// The standard options, answered before anything else is touched.
enum class StandardRequest { None, Help, Version, BadOption };

struct CommandLine {
    AppMode mode = AppMode::Upgrade;
    bool terminal = false;     // "--terminal": the terminal front end was asked for
    bool verbose = false;      // "--verbose": the TFTP and echo lines shown, not only logged
    std::string package;       // "--package DIR": the package folder to change into
    std::string address;       // "--address ADDR": the device's address, not asked for
    bool yes = false;          // "--yes": every box and the start answered, Exit at the end
    bool allowOlder = false;   // "--allow-older": the same or an older firmware without asking
    std::string passwordFile;  // "--password-file FILE": the admin password's file
    bool json = false;         // "--json": JSON lines on standard output
    StandardRequest request = StandardRequest::None;
    std::string problem;  // what is wrong with a BadOption
};

// args without the program name. "--terminal", "--verbose" and "--package
// DIR" are taken out wherever they stand; "--help", "-h" and "--version" win over all else;
// any other word that starts with "--" is a bad option. The rest, joined by
// blanks, must be empty (upgrade) or exactly "-restore" (restore); anything
// else asks for the usage box. (command_line.cpp)
CommandLine parse_command_line(const std::vector<std::string>& args);

// The guard that keeps a second upgrade from running on the same network,
// whoever runs it: the name "QUENBY_LAR_UPGRADE" bound in the abstract Unix
// socket namespace, which belongs to the network namespace (so runs as root,
// through setcap and as another user meet, and runs in separate namespaces do
// not) and which the kernel releases when the process ends, however it ends.
// The state directory must be usable too: every run needs it.
class InstanceLock {
public:
    // 0 held; 1 another process holds it; -errno when the state directory
    // or the name cannot be had.
    int acquire();
    // Why the state directory cannot be used, for the person.
    const std::string& problem() const { return problem_; }

private:
    UniqueFd fd_;
    std::string problem_;
};

inline constexpr char kInstanceLockName[] = "QUENBY_LAR_UPGRADE";

class FrontEnd {
public:
    virtual ~FrontEnd() = default;
    // Open the dialog's window, run it until the logic closes it and give the
    // run's status.
    virtual int run_dialog(DialogLogic& dialog) = 0;
};

// Runs upgrade as the command line asks: the guard, the run log
// (upgrade/core/run_log.h), then the upgrade dialog,
// the restore dialog after its "Attention" box, or the usage box. The
// process's exit status (run_status.h).
int run_application(const CommandLine& command, FrontEnd& front, FlowOps& ops);
