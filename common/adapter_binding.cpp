/*
 * Keeps one adapter name for the whole process under a mutex and applies it to each socket handed
 * in; changing the name later does not rebind sockets bound before.
 */
#include "common/adapter_binding.h"

#include <cerrno>
#include <mutex>
#include <net/if.h>
#include <sys/socket.h>

namespace {
std::mutex g_mutex;
std::string g_name;
}  // namespace

void set_device_binding(const std::string& name)
{
    const std::lock_guard lock(g_mutex);
    // IF_NAMESIZE counts the ending NUL, so at 16 a name of 15 characters is kept and one of 16
    // becomes empty, which turns binding off.
    g_name = name.size() < IF_NAMESIZE ? name : std::string();
}

std::string device_binding()
{
    const std::lock_guard lock(g_mutex);
    return g_name;
}

int bind_to_device_adapter(int fd)
{
    const std::string name = device_binding();
    if (name.empty())
        return 0;
    if (setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, name.c_str(),
                   static_cast<socklen_t>(name.size() + 1)) != 0)
        return -errno;
    return 0;
}
