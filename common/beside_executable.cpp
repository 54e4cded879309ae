/*
 * Resolves the running program through /proc/self/exe and swaps its last path component for name:
 * /opt/x/upgrade with netreach gives /opt/x/netreach.
 */
#include "common/beside_executable.h"

#include <climits>
#include <unistd.h>

std::string beside_executable(const std::string& name)
{
    char self[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return {};
    const std::string path(self, static_cast<std::size_t>(n));
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return {};
    return path.substr(0, slash + 1) + name;
}
