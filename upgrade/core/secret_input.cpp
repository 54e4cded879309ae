/*
 * Reads one line as a secret, with echo off when the descriptor is a terminal. read_secret clears
 * the string, silences the terminal through EchoOff and collects bytes up to a line feed; on a
 * result other than Ok it wipes the string again.
 */
#include "upgrade/core/secret_input.h"

#include <cerrno>
#include <cstring>
#include <termios.h>
#include <unistd.h>

namespace {

// Echo off on a terminal for the lifetime of the object.
class EchoOff {
public:
    explicit EchoOff(int fd) : fd_(fd)
    {
        if (!isatty(fd) || tcgetattr(fd, &saved_) != 0)
            return;
        termios quiet = saved_;
        quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
        quiet.c_lflag |= ECHONL;  // the Enter still moves to a new line
        active_ = tcsetattr(fd, TCSAFLUSH, &quiet) == 0;
    }
    ~EchoOff()
    {
        if (active_)
            tcsetattr(fd_, TCSAFLUSH, &saved_);
    }
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;

private:
    int fd_;
    termios saved_{};
    bool active_ = false;
};

}  // namespace

void wipe_secret(std::string& s)
{
    // Stretches the string over its whole buffer without reallocating, so bytes beyond the current
    // length are wiped too.
    s.resize(s.capacity());
    explicit_bzero(s.data(), s.size());
    s.clear();
}

SecretRead read_secret(int fd, std::string& secret, std::size_t max_length)
{
    wipe_secret(secret);
    secret.reserve(max_length + 1);  // empty now: growing it leaves nothing behind
    const EchoOff echoOff(fd);
    bool tooLong = false;
    bool any = false;
    SecretRead result = SecretRead::Ok;
    for (;;) {
        char c = 0;
        // Byte by byte, so nothing after the line feed is taken from fd.
        const ssize_t n = read(fd, &c, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            result = SecretRead::Failed;
            break;
        }
        if (n == 0) {
            // Input that ends after some bytes but without a line feed still counts as Ok.
            if (!any)
                result = SecretRead::End;
            break;
        }
        any = true;
        if (c == '\n')
            break;
        // Past the limit the rest of the line is still consumed: with max_length 4, "abcde" stores
        // four bytes, then ends as TooLong.
        if (secret.size() < max_length)
            secret.push_back(c);
        else
            tooLong = true;
        explicit_bzero(&c, sizeof c);
    }
    if (result == SecretRead::Ok && tooLong)
        result = SecretRead::TooLong;
    if (result != SecretRead::Ok)
        wipe_secret(secret);
    return result;
}
