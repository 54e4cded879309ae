#pragma once
// The start of upgrade: the single-instance guard, the command line and the
// application-name captions. The front end (terminal or Qt) runs the dialog
// that the command line asks for.
#include <string>
#include <utility>
#include <vector>

#include "common/unique_fd.h"
#include "upgrade/core/device.h"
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
    std::string interface;     // "--interface IFACE": the adapter cabled to the device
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
// whoever runs it: an exclusive lock (flock) on a file named by the network
// namespace's identity (the inode of /proc/self/ns/net), so runs as root and
// as members of the group meet and runs in separate namespaces do not; the
// kernel releases it when the process ends, however it ends. The file lies
// in the package's directory /run/lanflash (root's, group lanflash, made at
// boot by systemd-tmpfiles), where no other user can make or hold it. A run
// from a build tree (a copy of upgrade whose group is not that directory's,
// or where the directory does not exist) locks in its state directory
// instead (its user's own): it then excludes only runs that share that state
// directory. The holder writes its process id and user into the
// file for the person who meets the guard. The state directory must be
// usable too: every run needs it.
class InstanceLock {
public:
    explicit InstanceLock(std::string directory = kInstanceLockDirectory)
        : directory_(std::move(directory))
    {
    }
    // 0 held; 1 another process holds it (holder() says which); -errno when
    // the state directory or the lock cannot be had (problem() says why).
    int acquire();
    // Why the guard cannot be had, for the person.
    const std::string& problem() const { return problem_; }
    // Who holds it, as a sentence ("" when unknown).
    const std::string& holder() const { return holder_; }

    static constexpr char kInstanceLockDirectory[] = "/run/lanflash";

private:
    int lock_file(const std::string& path);

    std::string directory_;
    UniqueFd fd_;
    std::string problem_;
    std::string holder_;
};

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
int run_application(const CommandLine& command, FrontEnd& front, FlowOps& ops, Device& device);
