/*
 * Makes, names and clears away the directory that holds one run's files. open_run_dir creates it,
 * tests it with a probe file, publishes its path in g_dir and then thins out older ones; until
 * then run_file_path gives bare names. close_run_dir takes the path back and deletes the directory
 * if the run ended well. The mutex guards only the path, not the files behind it.
 */
#include "upgrade/core/run_dir.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "common/unique_fd.h"

namespace {

constexpr char kPrefix[] = "run-";
constexpr char kProbe[] = ".probe";
constexpr std::size_t kRunDirsKept = 10;

std::mutex g_mutex;  // guards g_dir
std::string g_dir;

int fail(std::string* problem, int err, const std::string& text)
{
    if (problem)
        *problem = text;
    return -err;
}

// Removes the files of dir (a run directory holds nothing else), then dir.
void remove_dir(int parent, const char* name)
{
    // With O_NOFOLLOW a symbolic link that has a run's name is not opened, so nothing is deleted
    // at its target.
    UniqueFd fd(openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd)
        return;
    // closedir closes the descriptor it was given, so it gets a duplicate; fd is still needed for
    // unlinkat.
    DIR* d = fdopendir(dup(fd.get()));
    if (d == nullptr)
        return;
    // Names are gathered first, since deleting while readdir walks the directory leaves open what
    // it still returns.
    std::vector<std::string> names;
    while (const dirent* e = readdir(d))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
            names.emplace_back(e->d_name);
    closedir(d);
    for (const std::string& n : names)
        unlinkat(fd.get(), n.c_str(), 0);
    // Fails, and leaves the directory, if something such as a subdirectory is still in it.
    unlinkat(parent, name, AT_REMOVEDIR);
}

// Oldest first: the names start with the time they were made.
void remove_old_run_dirs(const std::string& state_dir, const std::string& mine)
{
    UniqueFd fd(open(state_dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd)
        return;
    DIR* d = fdopendir(dup(fd.get()));
    if (d == nullptr)
        return;
    std::vector<std::string> runs;
    while (const dirent* e = readdir(d))
        if (std::strncmp(e->d_name, kPrefix, sizeof kPrefix - 1) == 0 && e->d_name != mine)
            runs.emplace_back(e->d_name);
    closedir(d);
    std::sort(runs.begin(), runs.end());
    // One place is kept for this run, which is not in the list: with 12 older ones i stops at 3,
    // so 3 go and 9 stay.
    for (std::size_t i = 0; i + kRunDirsKept - 1 < runs.size(); ++i)
        remove_dir(fd.get(), runs[i].c_str());
}

std::string dir_name()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    return std::string(kPrefix) + stamp + "-" + std::to_string(getpid());
}

}  // namespace

int open_run_dir(const std::string& state_dir, std::string* problem)
{
    const std::string fix =
        "; free some space there or name another directory of your own in "
        "LANFLASH_STATE_DIR.";
    // A fresh directory: one that is already there is not this run's.
    std::string name, dir;
    int made = -1;
    // Only a name already taken leads to another try, with -1, -2 and so on added; after 100 tries
    // EEXIST is reported.
    for (int n = 0; n < 100 && made != 0; ++n) {
        name = dir_name() + (n ? "-" + std::to_string(n) : "");
        dir = state_dir + "/" + name;
        made = mkdir(dir.c_str(), 0700) == 0 ? 0 : errno;
        if (made != EEXIST && made != 0)
            break;
    }
    if (made != 0)
        return fail(problem, made,
                    "The run directory " + dir + " cannot be made (" + std::strerror(made) + ")" +
                        fix);
    const std::string probe = dir + "/" + kProbe;
    UniqueFd fd(open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    // Saved at once, as the close and unlink below may change errno.
    const int err = fd ? 0 : errno;
    fd.reset();
    unlink(probe.c_str());
    if (err != 0 || chmod(dir.c_str(), 0700) != 0) {
        const int why = err != 0 ? err : errno;
        rmdir(dir.c_str());
        return fail(problem, why,
                    "The run directory " + dir + " cannot hold a file (" + std::strerror(why) +
                        ")" + fix);
    }
    {
        std::lock_guard lock(g_mutex);
        g_dir = dir;
    }
    remove_old_run_dirs(state_dir, name);
    return 0;
}

std::string run_file_path(const char* name)
{
    std::lock_guard lock(g_mutex);
    return g_dir.empty() ? std::string(name) : g_dir + "/" + name;
}

std::string run_dir_path()
{
    std::lock_guard lock(g_mutex);
    return g_dir;
}

void close_run_dir(bool done)
{
    std::string dir;
    {
        std::lock_guard lock(g_mutex);
        // Emptied under the lock, so a second call finds nothing to do and later paths are bare
        // names.
        dir.swap(g_dir);
    }
    if (dir.empty() || !done)
        return;
    const std::size_t slash = dir.rfind('/');
    UniqueFd parent(open(dir.substr(0, slash).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (parent)
        remove_dir(parent.get(), dir.c_str() + slash + 1);
}
