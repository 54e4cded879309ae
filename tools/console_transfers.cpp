#include "tools/console_transfers.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "common/clock.h"
#include "common/stop.h"
#include "common/unique_fd.h"
#include "upgrade/core/fatal.h"
#include "upgrade/core/shared.h"
#include "upgrade/tftp/engine.h"
#include "upgrade/tftp/transfer.h"

namespace {

constexpr char kSilenceText[] =
    "No answer from the TFTP server for %u seconds: the transfer is given up.";

std::atomic<int32_t> g_failedTransfers{0};
// Set while a put runs, on the thread that runs the script.
std::atomic<bool> g_putRunning{false};
// The local file of the get in progress while it may be removed; only the
// thread that runs the script and the exit on that thread touch it.
std::string g_partialFile;

// Whether a failed get may remove local: a regular file (or none) that this
// process can open for writing without following a link, as the get will.
// Anything else (a device, a pipe, a file the get cannot open) stays.
bool removable_on_failure(const char* local)
{
    if (std::strcmp(local, "-") == 0)
        return false;
    struct stat st {};
    if (lstat(local, &st) == 0 && !S_ISREG(st.st_mode))
        return false;
    const UniqueFd fd(open(local, O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666));
    return fd && fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode);
}

// Runs one transfer; true when it happened. The transfer zeroes the byte
// count once its file and socket are open, and every failure after that is
// fatal, so a count still negative, or a stop, means it did not happen.
template <typename Transfer>
bool transferred(Transfer transfer, const char* remote, const char* local)
{
    g_transferBytes.store(-1);
    const bool whole = transfer(remote, local) == 0;
    if (whole && g_transferBytes.load() >= 0 && !stop_requested())
        return true;
    g_failedTransfers.fetch_add(1);
    return false;
}

}  // namespace

SilenceLimit::SilenceLimit(DatagramIo& inner, uint32_t limit_ms, std::stop_source stop,
                           bool limit_puts)
    : inner_(inner), limit_ms_(limit_ms), stop_(std::move(stop)), limit_puts_(limit_puts)
{
}

int32_t SilenceLimit::open(const NetAddr* peer)
{
    last_ms_ = clock_source().now_ms();
    heard_ = false;
    server_ip_ = peer ? peer->ip : 0;
    return inner_.open(peer);
}

void SilenceLimit::close(int32_t handle) { inner_.close(handle); }

int32_t SilenceLimit::send(int32_t handle, const uint8_t* data, int32_t length, const NetAddr& to)
{
    server_ip_ = to.ip;
    return inner_.send(handle, data, length, to);
}

int32_t SilenceLimit::recv(int32_t handle, uint8_t* buffer, int32_t capacity, NetAddr* from)
{
    const int32_t n = inner_.recv(handle, buffer, capacity, from);
    // Datagrams of other hosts are dropped above and keep nothing alive.
    if (n >= 0 && from->ip == server_ip_) {
        // No clock here: this runs once per block, and the silence can only
        // begin once a wait ends empty.
        heard_ = true;
        return n;
    }
    if (n >= 0)
        return n;
    const uint32_t now = clock_source().now_ms();
    // The server was last heard before this empty wait began.
    if (heard_) {
        heard_ = false;
        last_ms_ = now - kReceiveTimeoutMs;
    }
    const bool limited = limit_ms_ != 0 && (limit_puts_ || !g_putRunning.load());
    if (limited && now - last_ms_ >= limit_ms_) {
        char text[128];
        std::snprintf(text, sizeof text, kSilenceText, static_cast<unsigned>(limit_ms_ / 1000));
        last_ms_ = now;
        FatalError(text);
        stop_.request_stop();
    }
    return n;
}

std::string ConsoleDevice::address() const
{
    const std::lock_guard lock(m_);
    return address_;
}

void ConsoleDevice::set_address(const char* text)
{
    const std::lock_guard lock(m_);
    // Cut as upgrade's own device cuts it.
    address_.assign(text ? text : "");
    if (address_.size() > kDeviceIpSize - 1)
        address_.resize(kDeviceIpSize - 1);
}

int32_t ConsoleDevice::get_file(const char* remote, const char* local)
{
    if (removable_on_failure(local))
        g_partialFile = local;
    const std::string host = address();
    const bool whole = transferred(
        [&host](const char* r, const char* l) { return tftp_get_file(host.c_str(), r, l); }, remote,
        local);
    if (!whole)
        console_discard_partial();
    g_partialFile.clear();
    return whole ? 0 : -1;
}

void ConsoleDevice::put_file(const char* remote, const char* local)
{
    g_putRunning.store(true);
    const std::string host = address();
    transferred(
        [&host](const char* r, const char* l) {
            tftp_put_file(host.c_str(), r, l);
            return 0;
        },
        remote, local);
    g_putRunning.store(false);
}

int32_t console_failed_transfers() { return g_failedTransfers.load() + script_refused_transfers(); }

void console_discard_partial()
{
    if (!g_partialFile.empty())
        unlink(g_partialFile.c_str());
    g_partialFile.clear();
}

void console_exit(int status)
{
    console_discard_partial();
    end_process(status);
}

void console_reset_for_test()
{
    g_failedTransfers.store(0);
    g_partialFile.clear();
}
