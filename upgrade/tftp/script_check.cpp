/*
 * Keeps a package's script to one device and to plain files of the package folder. review_script
 * reads a whole script with the interpreter's own line reader and tokenizer and collects the
 * problems. The confined_ functions and get_target judge single lines against the device that
 * confine_scripts stored; while that is empty they let everything pass. Transfers take the same
 * path in both cases, through transfer_problem.
 */
#include "upgrade/tftp/script_check.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

#include "common/unique_fd.h"
#include "upgrade/core/run_dir.h"
#include "upgrade/tftp/script.h"

namespace {

std::mutex g_mutex;  // guards g_device
std::string g_device;

std::string at_line(const char* script, int line, const std::string& why)
{
    return std::string(script) + " line " + std::to_string(line) + ": " + why;
}

// The rules of one transfer line; "" when it keeps to them.
std::string transfer_problem(bool put, const char* local, const char* remote,
                             const std::string& device)
{
    // Checked for a get too, where local is the name to be written.
    if (const std::string bad = local_name_problem(local); !bad.empty())
        return bad;
    // The host is what stands before the first ':', so "unit:a:b" names the host "unit". Without a
    // ':' there is no host to compare.
    if (const char* colon = std::strchr(remote, ':')) {
        const std::string host(remote, colon);
        if (!is_device_host(host.c_str(), device))
            return "the host " + host + " is not the device " + device;
    }
    if (!put)
        return "";
    std::string why;
    // This relies on open_package_file setting errno on every -1 it returns: ENOENT must mean that
    // the file is missing and nothing else.
    const UniqueFd fd(open_package_file(local, &why));
    // A missing file is the caller's to name; anything else in its place is not a file to send.
    return fd || errno == ENOENT ? "" : why;
}

void add_once(std::vector<std::string>& names, const char* name)
{
    for (const std::string& n : names)
        if (n == name)
            return;
    names.emplace_back(name);
}

}  // namespace

std::string local_name_problem(const char* name)
{
    const std::string shown = std::string("the local name \"") + name + "\"";
    if (name[0] == '\0' || std::strcmp(name, "-") == 0)
        return shown + " is no file name";
    if (std::strchr(name, '/'))
        return shown + " is not a plain name inside the package folder";
    if (name[0] == '.')
        return shown + " begins with a dot";
    return "";
}

int open_package_file(const char* name, std::string* why)
{
    const std::string shown = std::string("\"") + name + "\"";
    if (const std::string bad = local_name_problem(name); !bad.empty()) {
        *why = bad;
        // Set so that an ENOENT left by an earlier call can't make this refusal look like a
        // missing file.
        errno = EINVAL;
        return -1;
    }
    // O_NONBLOCK: a FIFO would wait for a writer; O_NOFOLLOW: a symbolic
    // link could lead out of the package.
    UniqueFd fd(open(name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd) {
        // Saved first, because building the message may change errno.
        const int err = errno;
        *why =
            shown + (err == ELOOP ? " is a symbolic link"
                                  : " cannot be opened (" + std::string(std::strerror(err)) + ")");
        errno = err;
        return -1;
    }
    struct stat st {};
    // Asked of the open descriptor, not of the name, so the answer is about the very file that was
    // opened.
    if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        *why = shown + " is not a regular file";
        errno = EINVAL;
        return -1;
    }
    // From here the caller owns the descriptor and has to close it.
    return fd.release();
}

bool is_device_host(const char* host, const std::string& device)
{
    if (device == host)
        return true;
    // Nothing is resolved here: a host name matches only by the same text, above, and two
    // addresses match by value.
    in_addr a{}, b{};
    return inet_pton(AF_INET, host, &a) == 1 && inet_pton(AF_INET, device.c_str(), &b) == 1 &&
           a.s_addr == b.s_addr;
}

ScriptReview review_script(std::FILE* script, const char* script_name, const std::string& device)
{
    ScriptReview review;
    char command[kWordSize], first[kWordSize], second[kWordSize];
    // Counts the parts that read_script_line hands out, blank ones included; a line of 600
    // characters makes two, of 511 and 89.
    for (int line = 1; read_script_line(script); ++line) {
        if (!get_token(command))
            continue;
        const bool put = std::strcmp(command, "put") == 0;
        std::string bad;
        if (std::strcmp(command, "connect") == 0) {
            // Each get_token moves the cursor on, so the order of the calls decides which word is
            // which. A line that lacks a needed word is passed over.
            if (get_token(first) && !is_device_host(first, device))
                bad = std::string("connect names the host ") + first + ", not the device " + device;
        } else if ((put || std::strcmp(command, "get") == 0) && get_token(first) &&
                   get_token(second)) {
            // put local remote; get remote local.
            bad = put ? transfer_problem(true, first, second, device)
                      : transfer_problem(false, second, first, device);
            // Only a put without a problem is listed, so a refused name never reaches the caller
            // as a file to look for.
            if (put && bad.empty())
                add_once(review.puts, first);
        }
        if (!bad.empty())
            review.problems.push_back(at_line(script_name, line, bad));
    }
    return review;
}

void confine_scripts(const std::string& device)
{
    std::lock_guard lock(g_mutex);
    g_device = device;
}

std::string confined_device()
{
    std::lock_guard lock(g_mutex);
    return g_device;
}

std::string confined_transfer_problem(bool put, const char* local, const char* remote)
{
    // A copy, so the lock is not held while files are opened.
    const std::string device = confined_device();
    if (device.empty())
        return "";
    const std::string bad = transfer_problem(put, local, remote, device);
    if (!bad.empty() || !put)
        return bad;
    // transfer_problem lets a missing file pass for the review's sake. At this point the put is
    // about to need it, so every failure to open counts, ENOENT included.
    std::string why;
    const UniqueFd fd(open_package_file(local, &why));
    return fd ? "" : why;
}

std::string confined_connect_problem(const char* host)
{
    const std::string device = confined_device();
    if (device.empty() || is_device_host(host, device))
        return "";
    return std::string("connect names the host ") + host + ", not the device " + device;
}

std::string get_target(const char* local)
{
    if (confined_device().empty())
        return local;
    const std::string path = run_file_path(local);
    // Removes the name itself: a symbolic link left there goes, not its target, and the get can't
    // write through it. The result is ignored because usually there is nothing to remove.
    unlink(path.c_str());
    return path;
}
