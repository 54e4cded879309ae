/*
 * Decides whether a run may go on, in two gates. check_before_sending looks at the package folder
 * and the state directory and then confines the scripts to the device; check_run_needs looks at
 * what the chosen path needs, and then at its images. Behind each gate a function returns the
 * problems as text, empty when there are none, and the gate turns that text into a FatalError.
 * Both gates also return false when a stop was requested, so false does not always mean that a
 * message was given.
 */
#include "upgrade/flow/run_needs.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "common/package_files.h"
#include "common/regular_file.h"
#include "common/state_dir.h"
#include "common/stop.h"
#include "common/unique_fd.h"
#include "common/unique_file.h"
#include "common/write_all.h"
#include "upgrade/core/fatal.h"
#include "upgrade/core/shared.h"
#include "upgrade/flow/fill_text.h"
#include "upgrade/flow/path_script.h"
#include "upgrade/flow/texts.h"
#include "upgrade/tftp/script_check.h"

std::string missing_for_run(FlowOps& ops)
{
    // Problems are added up rather than returned at the first, so one message names them all.
    std::string missing;
    const char* name = script_file_for(g_upgradePath.load());
    if (const UniqueFile script{open_regular_file(name, "r")}) {
        for (const std::string& file : scan_script_files(script.get()).missing)
            missing += with_values(flow_text::kNotFoundFormat, {file}) + "\n";
    } else {
        missing += with_values(flow_text::kNotFoundFormat, {name}) + "\n";
    }
    std::string problem;
    if (ensure_state_dir(&problem) != 0)
        missing += (problem.empty() ? with_values(flow_text::kBackupFailed, {state_dir_path()})
                                    : problem) +
                   "\n";
    missing += ops.missing_privileges(g_upgradePath.load());
    return missing.empty() ? missing : flow_text::kCannotStartHead + missing;
}

bool check_run_needs(FlowOps& ops, const std::string& device)
{
    std::string missing = missing_for_run(ops);
    // The images are read and hashed only when nothing else is missing.
    if (missing.empty())
        missing = image_problems(g_upgradePath.load(), device);
    // Looked at before the message, so a stopped run ends without an error box.
    if (stop_requested())
        return false;
    if (missing.empty())
        return true;
    FatalError(missing.c_str());
    return false;
}

namespace {

// Room for the backup, the device's settings twice and the log.
constexpr std::size_t kSpaceBlock = 256 * 1024;
constexpr const char* kScripts[] = {"tftpupdt.ini", "tftpupd1.ini", "tftpupd2.ini"};

std::string package_problem(const std::string& device)
{
    char cwd[4096];
    const std::string here = getcwd(cwd, sizeof cwd) ? cwd : ".";
    const std::string fix =
        "; start upgrade in the folder of the upgrade package, or name it "
        "with --package DIR.";
    std::string why, problems;
    for (const char* name : {kPackageVersionFile, kLockKeyFile}) {
        const UniqueFd fd(open_package_file(name, &why));
        // Only a missing version file gets this text of its own; a missing lock key, or either
        // file failing in another way, is reported with the folder and the reason.
        if (!fd && errno == ENOENT && name == kPackageVersionFile)
            return flow_text::kNoPackageVersion;
        if (!fd)
            return "The package folder " + here + ": " + why + fix;
    }
    for (const char* name : kScripts) {
        UniqueFd fd(open_package_file(name, &why));
        if (!fd && errno == ENOENT)
            continue;  // the chosen path's own is asked for once it is known
        const UniqueFile script(fd ? fdopen(fd.get(), "r") : nullptr);
        if (!script)
            return "The package folder " + here + ": " + why + fix;
        // The stream owns the descriptor from here on, and releasing it prevents a second close.
        // Had fdopen failed, fd would still own it and close it.
        fd.release();
        // The problems of all the scripts are gathered before the function returns.
        for (const std::string& p : review_script(script.get(), name, device).problems)
            problems += p + "\n";
    }
    if (problems.empty())
        return "";
    return "The package in " + here +
           " breaks the rules of a package (nothing has been sent to the device):\n" + problems +
           "Its scripts may name only plain files inside the package folder and only the "
           "device; get a sound package.";
}

std::string state_space_problem()
{
    const std::string dir = state_dir_path();
    std::string problem;
    if (ensure_state_dir(&problem) != 0)
        return problem;
    // The process id keeps two runs that share the directory from using the same probe file.
    const std::string probe = dir + "/.space-" + std::to_string(getpid());
    int err = 0;
    {
        // O_EXCL refuses a name that already exists and O_NOFOLLOW a symbolic link, so the probe
        // never writes into another file.
        const UniqueFd fd(
            open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!fd)
            err = errno;
        else if (!write_all(fd.get(), std::string(kSpaceBlock, '\0')) || fsync(fd.get()) != 0)
            err = errno ? errno : EIO;
    }
    unlink(probe.c_str());
    const std::string fix =
        "; free some space there, or name another directory of your own in LANFLASH_STATE_DIR.";
    // A full disk and a used-up quota get the text with the size needed: 262144 / 1024 gives 256
    // KiB.
    if (err == ENOSPC || err == EDQUOT)
        return "The upgrade cannot start: no space left in " + dir + " (the settings backup and " +
               "this run's files need " + std::to_string(kSpaceBlock / 1024) + " KiB there)" + fix;
    if (err != 0)
        return "The upgrade cannot start: the state directory " + dir + " cannot be written (" +
               std::strerror(err) + ")" + fix;
    return "";
}

}  // namespace

std::string missing_before_sending(const std::string& device)
{
    std::string problem = package_problem(device);
    // The state directory is tried only when the package has no problem, so the person sees one
    // kind of problem at a time.
    return problem.empty() ? state_space_problem() : problem;
}

bool check_before_sending(const std::string& device)
{
    const std::string problem = missing_before_sending(device);
    if (!problem.empty()) {
        FatalError(problem.c_str());
        return false;
    }
    // Reached only when both checks found nothing.
    confine_scripts(device);
    return !stop_requested();
}
