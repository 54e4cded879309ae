/*
 * Works out the state directory from the environment afresh on each call, caching nothing, and
 * checks it before use. The path functions only build the name; ensure_state_dir alone creates and
 * inspects the directory, so it has to succeed before a path from state_file_path is relied on.
 * Its checks run in order and the first that fails supplies both the errno and the sentence.
 */
#include "common/state_dir.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr char kSystemDir[] = "/var/lib/lanflash";

std::string without_trailing_slashes(std::string dir)
{
    // Stops at one character so that "/" survives; "/a//" becomes "/a".
    while (dir.size() > 1 && dir.back() == '/')
        dir.pop_back();
    return dir;
}

std::string home_dir()
{
    const char* home = std::getenv("HOME");
    // An empty HOME counts as unset, and the password entry of the effective user decides.
    if (home && *home)
        return home;
    const passwd* pw = getpwuid(geteuid());
    return pw && pw->pw_dir ? pw->pw_dir : "";
}

std::string user_state_dir()
{
    // A relative XDG_STATE_HOME is invalid and ignored.
    const char* xdg = std::getenv("XDG_STATE_HOME");
    if (xdg && xdg[0] == '/')
        return without_trailing_slashes(xdg) + "/lanflash";
    const std::string home = without_trailing_slashes(home_dir());
    if (home.empty())
        return kSystemDir;  // nothing else to go by; ensure_state_dir says why it fails
    return home + "/.local/state/lanflash";
}

// err is a positive errno; it comes back negated, so a caller can report and return in one
// statement.
int fail(std::string* problem, int err, const std::string& text)
{
    if (problem)
        *problem = text;
    return -err;
}

// Makes each missing component of dir, owner only.
int make_dirs(const std::string& dir)
{
    // For "/a/b" this makes "/a", then "/a/b". Searching from 1 skips the root slash; at npos
    // substr yields the whole path, so the last component is made before the return.
    for (size_t slash = dir.find('/', 1);; slash = dir.find('/', slash + 1)) {
        const std::string part = dir.substr(0, slash);
        // EEXIST also covers a file or a link of that name; ensure_state_dir tells these apart for
        // the last component.
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
            return -errno;
        if (slash == std::string::npos)
            return 0;
    }
}

}  // namespace

std::string state_dir_path() { return state_dir_path_as(geteuid() == 0); }

std::string state_dir_path_as(bool root)
{
    const char* env = std::getenv("LANFLASH_STATE_DIR");
    return without_trailing_slashes((env && *env) ? env : root ? kSystemDir : user_state_dir());
}

int ensure_state_dir(std::string* problem)
{
    const std::string dir = state_dir_path();
    const std::string named = "The state directory " + dir;
    if (const int rc = make_dirs(dir); rc != 0)
        return fail(problem, -rc,
                    named + " cannot be created (" + std::strerror(-rc) +
                        "); name a directory of your own in LANFLASH_STATE_DIR.");
    struct stat st {};
    // lstat, since stat would follow a link and S_ISLNK could never hold. A trailing slash would
    // make lstat follow it too, which is why the path comes stripped.
    if (lstat(dir.c_str(), &st) != 0)
        return fail(problem, errno, named + " cannot be read (" + std::strerror(errno) + ").");
    if (S_ISLNK(st.st_mode))
        return fail(problem, ELOOP, named + " is a symbolic link; it is not used.");
    if (!S_ISDIR(st.st_mode))
        return fail(problem, ENOTDIR, named + " is not a directory.");
    if (st.st_uid != geteuid())
        return fail(problem, EPERM, named + " belongs to another user; it is not used.");
    // mkdir leaves an existing directory's mode alone, so it is tested here: 0755 passes, 0775
    // does not.
    if (st.st_mode & (S_IWGRP | S_IWOTH))
        return fail(problem, EPERM,
                    named + " can be written by other users; it is not used (chmod go-w).");
    return 0;
}

std::string state_file_path(const char* name) { return state_dir_path() + "/" + name; }
