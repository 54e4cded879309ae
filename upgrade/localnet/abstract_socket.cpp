#include "upgrade/localnet/abstract_socket.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

sockaddr_un abstract_address(const char* name, socklen_t* len)
{
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // sun_path[0] stays NUL: that byte puts the name in the abstract namespace.
    const size_t n = std::min(std::strlen(name), sizeof addr.sun_path - 1);
    std::memcpy(addr.sun_path + 1, name, n);
    *len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + n);
    return addr;
}
