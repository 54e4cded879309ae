#include "upgrade/tftp/local_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "common/unique_fd.h"
#include "upgrade/core/outside_text.h"
#include "upgrade/tftp/diagnostics.h"

namespace {
namespace text {
constexpr char kReadError[] = "read error on local file";
constexpr char kGetcError[] = "read err from getc on local file";
constexpr char kWriteError[] = "write error to local file, i = %d";
constexpr char kPutcError[] = "write error from putc to local file";
constexpr char kCrFollowedBy[] = "CR followed by 0x%02x";
constexpr char kFinalCr[] = "final character was a CR";
constexpr char kNextchar[] = "nextchar >= 0";
constexpr char kFcloseError[] = "fclose error";
constexpr char kUnknownModeValue[] = "unknown MODE value";
constexpr char kTraceOpen[] = "file_open: opened %s, mode = %s";
}  // namespace text

constexpr uint8_t CR = '\r';
constexpr uint8_t LF = '\n';

// Netascii reader: the byte still owed to the output (-1: none).
int32_t nextchar = -1;
// Netascii writer: a CR arrived and the byte after it has not.
bool g_crPending = false;

// The descriptor of the file that file_open opened last: asking the stream
// for it on every block costs more than the rest of the block's bookkeeping.
FILE* g_openFile = nullptr;
int g_openFd = -1;

int descriptor_of(FILE* file) { return file == g_openFile ? g_openFd : fileno(file); }

int32_t read_octet(FILE* file, uint8_t* buffer, int32_t capacity)
{
    // Straight from the descriptor into the packet. Loop on short counts so
    // that a pipe cannot cut a block short (a short block ends the put); a
    // regular file needs one read per block.
    const int fd = descriptor_of(file);
    int32_t got = 0;
    while (got < capacity) {
        const ssize_t r = read(fd, buffer + got, static_cast<size_t>(capacity - got));
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0) {
            report_failure(text::kReadError);
            return -1;
        }
        if (r == 0)
            break;
        got += static_cast<int32_t>(r);
    }
    return got;
}

int32_t read_netascii(FILE* file, uint8_t* buffer, int32_t capacity)
{
    int32_t out = 0;
    while (out < capacity) {
        if (nextchar >= 0) {
            buffer[out++] = static_cast<uint8_t>(nextchar);
            nextchar = -1;
            continue;
        }
        const int c = getc_unlocked(file);
        if (c == EOF) {
            if (ferror(file)) {
                report_failure(text::kGetcError);
                return -1;
            }
            break;
        }
        if (c == LF) {
            buffer[out++] = CR;
            nextchar = LF;
        } else if (c == CR) {
            buffer[out++] = CR;
            nextchar = 0;
        } else {
            buffer[out++] = static_cast<uint8_t>(c);
        }
    }
    return out;
}

void write_octet(FILE* file, const uint8_t* data, int32_t length)
{
    const int fd = descriptor_of(file);
    int32_t done = 0;
    ssize_t w = 0;
    while (done < length) {
        w = write(fd, data + done, static_cast<size_t>(length - done));
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            break;
        done += static_cast<int32_t>(w);
    }
    if (done != length)
        report_failure(text::kWriteError, done == 0 && w < 0 ? -1 : done);
}

void write_netascii(FILE* file, const uint8_t* data, int32_t length)
{
    for (int32_t i = 0; i < length; ++i) {
        const uint8_t b = data[i];
        int r;
        if (g_crPending) {
            g_crPending = false;
            if (b == LF) {
                r = putc_unlocked(LF, file);
            } else if (b == 0) {
                r = putc_unlocked(CR, file);
            } else {
                report_failure(text::kCrFollowedBy, static_cast<unsigned>(b));
                r = putc_unlocked(b, file);
            }
        } else if (b == CR) {
            g_crPending = true;
            continue;
        } else {
            r = putc_unlocked(b, file);
        }
        if (r == EOF)
            report_failure(text::kPutcError);
    }
}
// Opened close-on-exec: helper programs started later must not inherit an
// image or a settings file. A file the device's bytes go into is never
// reached through a symbolic link: upgrade may run as root in a directory
// that others can write.
FILE* open_named(const char* name, const char* mode)
{
    if (mode[0] != 'w') {
        char withCloexec[8];
        std::snprintf(withCloexec, sizeof withCloexec, "%se", mode);
        return std::fopen(name, withCloexec);
    }
    UniqueFd fd(open(name, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!fd)
        return nullptr;
    FILE* file = fdopen(fd.get(), mode);
    if (file)
        fd.release();
    return file;
}
}  // namespace

FILE* file_open(const char* name, const char* mode)
{
    FILE* file = nullptr;
    if (std::strcmp(name, "-") == 0) {
        if (mode[0] != 'w')
            return nullptr;
        // Octet writes bypass the stream: what stdio holds must go first.
        std::fflush(stdout);
        file = stdout;
    } else {
        file = open_named(name, mode);
    }
    if (file == nullptr)
        return nullptr;
    g_openFile = file;
    g_openFd = fileno(file);
    g_crPending = false;
    nextchar = -1;
    if (tracing())
        tftp_trace(text::kTraceOpen, shown_text(name).c_str(), mode);
    return file;
}

int32_t read_local(FILE* file, uint8_t* buffer, int32_t capacity, int32_t mode)
{
    if (mode == Octet)
        return capacity > 0 ? read_octet(file, buffer, capacity) : 0;
    if (mode == Netascii)
        return capacity > 0 ? read_netascii(file, buffer, capacity) : 0;
    report_failure(text::kUnknownModeValue);
    return 0;
}

void write_local(FILE* file, const uint8_t* data, int32_t length, int32_t mode)
{
    if (mode == Octet)
        write_octet(file, data, length);
    else if (mode == Netascii)
        write_netascii(file, data, length);
    else
        report_failure(text::kUnknownModeValue);
}

void file_close(FILE* file)
{
    if (file == g_openFile)
        g_openFile = nullptr;
    if (g_crPending)
        report_failure(text::kFinalCr);
    if (nextchar >= 0)
        report_failure(text::kNextchar);
    if (file == stdout) {
        std::fflush(stdout);
        return;
    }
    if (std::fclose(file) != 0)
        report_failure(text::kFcloseError);
}

void file_release(FILE* file)
{
    if (file == g_openFile)
        g_openFile = nullptr;
    if (file == nullptr)
        return;
    if (file == stdout)
        std::fflush(stdout);
    else
        std::fclose(file);
}
