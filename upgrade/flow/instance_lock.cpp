// The single-instance guard: a lock file per network namespace (app.h).
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/state_dir.h"
#include "upgrade/core/outside_text.h"
#include "upgrade/flow/app.h"

namespace {

constexpr size_t kHolderMax = 200;

std::string user_name(uid_t uid)
{
    char buf[1024];
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(uid, &entry, buf, sizeof buf, &found) == 0 && found)
        return found->pw_name;
    return "uid " + std::to_string(uid);
}

// The lock file's name: the same for every process of this network
// namespace, whichever user or PID namespace it runs in.
int lock_file_name(std::string* out)
{
    struct stat ns {};
    if (::stat("/proc/self/ns/net", &ns) != 0)
        return -errno;
    *out = "upgrade-net-" + std::to_string(ns.st_ino) + ".lock";
    return 0;
}

// A directory that only root can fill: root's, written by no one outside
// its group, no symbolic link.
bool trusted_directory(const struct stat& st)
{
    return S_ISDIR(st.st_mode) && st.st_uid == 0 && (st.st_mode & S_IWOTH) == 0;
}

// The package's own copy of upgrade belongs to the group that owns its lock
// directory; a build tree's copy does not, and keeps to its state directory
// even where the package is installed beside it.
bool installed_copy(const struct stat& directory)
{
    struct stat self {};
    return ::stat("/proc/self/exe", &self) == 0 && self.st_gid == directory.st_gid;
}

}  // namespace

int InstanceLock::acquire()
{
    if (int err = ensure_state_dir(&problem_); err != 0)
        return err;
    std::string dir = directory_;
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0) {
        if (errno != ENOENT) {
            const int err = errno;
            problem_ = "Error: cannot use " + dir + ": " + std::strerror(err);
            return -err;
        }
        dir = state_dir_path();  // not installed: a build tree's run
    } else if (!trusted_directory(st)) {
        problem_ = "Error: " + dir +
                   " is not a directory of root's that only root and its group can write; "
                   "reinstall the package or remove it.";
        return -EPERM;
    } else if (directory_ == kInstanceLockDirectory && !installed_copy(st)) {
        // The package's directory is for the package's copy only; a test
        // that names a directory of its own stands for the package.
        dir = state_dir_path();
    }
    std::string name;
    if (int err = lock_file_name(&name); err != 0) {
        problem_ = std::string("Error: cannot tell this network namespace: ") + std::strerror(-err);
        return err;
    }
    return lock_file(dir + "/" + name);
}

int InstanceLock::lock_file(const std::string& path)
{
    constexpr int kFlags = O_NOFOLLOW | O_CLOEXEC | O_NOCTTY;
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | kFlags, 0664));
    // A file another member made may be ours to read only: a lock on it
    // holds as well, without the holder's line.
    if (!fd && errno == EACCES)
        fd.reset(::open(path.c_str(), O_RDONLY | kFlags));
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        const int err = fd ? EINVAL : errno;
        problem_ =
            "Error: cannot open the lock " + path + ": " + std::strerror(err) +
            (err == EACCES ? " (only root and members of the group lanflash run upgrade)" : "");
        return -err;
    }
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK) {
            const int err = errno;
            problem_ = "Error: cannot lock " + path + ": " + std::strerror(err);
            return -err;
        }
        char buf[kHolderMax];
        const ssize_t n = ::pread(fd.get(), buf, sizeof buf, 0);
        // Written by another user: shown as text, never as it stands.
        const std::string line = n > 0 ? shown_text(std::string_view(buf, n)) : "";
        holder_ = line.empty() ? "" : "It is " + line + ".";
        return 1;
    }
    // Members after us must be able to open it for writing too.
    if (st.st_uid == ::geteuid())
        ::fchmod(fd.get(), 0664);
    const std::string line =
        "process " + std::to_string(::getpid()) + " of user " + user_name(::geteuid());
    if (::ftruncate(fd.get(), 0) == 0 && ::pwrite(fd.get(), line.data(), line.size(), 0) < 0) {
        // Read-only to us: the lock holds without the line.
    }
    fd_ = std::move(fd);
    return 0;
}
