#include "common/capability.h"

#include <sys/syscall.h>
#include <unistd.h>

bool has_capability(int cap)
{
    if (cap < 0 || cap > CAP_LAST_CAP)
        return false;
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
    // glibc has no wrapper of its own; libcap would be a dependency for one call.
    if (syscall(SYS_capget, &header, data) != 0)
        return false;
    return (data[cap / 32].effective >> (cap % 32)) & 1u;
}
