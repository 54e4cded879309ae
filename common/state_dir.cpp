#include "common/state_dir.h"

#include <cerrno>
#include <cstdlib>
#include <sys/stat.h>

std::string state_dir_path()
{
    const char* env = std::getenv("LANFLASH_STATE_DIR");
    std::string dir = (env && *env) ? env : "/var/lib/lanflash";
    while (dir.size() > 1 && dir.back() == '/')
        dir.pop_back();
    return dir;
}

int ensure_state_dir()
{
    std::string dir = state_dir_path();
    if (mkdir(dir.c_str(), 0700) == 0)
        return 0;
    if (errno != EEXIST)
        return -errno;
    struct stat st{};
    if (stat(dir.c_str(), &st) != 0)
        return -errno;
    return S_ISDIR(st.st_mode) ? 0 : -ENOTDIR;
}

std::string state_file_path(const char* name) { return state_dir_path() + "/" + name; }
