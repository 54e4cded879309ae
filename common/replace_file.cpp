/*
 * Writes the content to a temporary file in the same directory and then renames it over path, so a
 * reader opening path finds the old content or the new, not a half-written file. A failure after
 * creation removes the temporary file.
 */
#include "common/replace_file.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/unique_fd.h"

int replace_file(const std::string& path, const void* bytes, size_t len, mode_t mode)
{
    std::string temp = path + ".XXXXXX";
    // mkstemp creates the name exclusively: nothing planted there is followed.
    UniqueFd fd(mkostemp(temp.data(), O_CLOEXEC));
    if (!fd)
        return -errno;
    int err = 0;
    if (fchmod(fd.get(), mode) != 0) {
        err = errno;
    } else {
        const ssize_t n = ::write(fd.get(), bytes, len);
        if (n < 0)
            err = errno;
        else if (static_cast<size_t>(n) != len)
            err = EIO;
    }
    // release() comes first so that the descriptor is not closed twice. The result counts, since
    // close can report a delayed write error.
    if (err == 0 && ::close(fd.release()) != 0)
        err = errno;
    if (err == 0 && std::rename(temp.c_str(), path.c_str()) != 0)
        err = errno;
    if (err != 0) {
        ::unlink(temp.c_str());
        return -err;
    }
    return 0;
}
