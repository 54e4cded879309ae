/*
 * Answers capability questions from two sources: the calling thread's effective set, read by the
 * capget system call, and the capability attribute stored on a program file. Nothing is cached, so
 * each call sees the present state.
 */
#include "common/capability.h"

#include <cstdint>
#include <endian.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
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
    // The set is split into 32-bit words: capability 13 is bit 13 of word 0, capability 38 is bit
    // 6 of word 1.
    return (data[cap / 32].effective >> (cap % 32)) & 1u;
}

bool has_any_capability()
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
    if (syscall(SYS_capget, &header, data) != 0)
        return true;  // unknown: taken for privileged
    for (const auto& d : data)
        if (d.effective != 0)
            return true;
    return false;
}

bool program_gets_capability(const char* path, int cap)
{
    if (cap < 0 || cap > CAP_LAST_CAP)
        return false;
    if (geteuid() == 0)
        return true;
    vfs_ns_cap_data data{};  // the largest form; the others are its start
    const ssize_t n = getxattr(path, "security.capability", &data, sizeof data);
    // A missing attribute gives -1 and lands here too, so a file without capabilities grants
    // nothing.
    if (n < static_cast<ssize_t>(XATTR_CAPS_SZ_1))
        return false;
    const uint32_t magicEtc = le32toh(data.magic_etc);
    const uint32_t magic = magicEtc & VFS_CAP_REVISION_MASK;
    if (magic != VFS_CAP_REVISION_1 && magic != VFS_CAP_REVISION_2 && magic != VFS_CAP_REVISION_3)
        return false;
    // Without this flag the program would start with the capability permitted but not effective.
    // It is one flag for the whole file.
    if (!(magicEtc & VFS_CAP_FLAGS_EFFECTIVE))
        return false;
    // Revision 1 stores a single 32-bit word, so higher capabilities have no bit in it.
    if (cap >= 32 && magic == VFS_CAP_REVISION_1)
        return false;
    return (le32toh(data.data[cap / 32].permitted) >> (cap % 32)) & 1u;
}
